// The debug interface in use: the current port, opening and contacting it, and the pod's
// identification. The lines and frames of each port are the development-port engine's links
// (chip/bdm_link.h).
//
// Ports are numbered 1..119 (interfaces/port_registry.h). Port kinds: 0 parallel port (1-9),
// 1 PCI card (10-19), 2 USB pod (20-39), 3 serial (40-59), 4 network (60-99).
//
// Contract:
// - The interface selection and its kind are those of interfaces/interface_selection.h.
// - select_port(p) runs the port scan when it has not run since it was invalidated, then makes p
//   current: a parallel port's I/O address, a PCI card (its regions made current, region 4
//   written CARD_LINES_AT_OPEN and region 3 0xFFFFFFFF) or a USB pod (opened through the D2XX
//   transport). It answers false (current_port() 0, addresses 0) for an absent port, an unmapped
//   card, a pod that cannot be opened, and every serial, network or stand-alone port. Selecting
//   the port already open changes nothing (a pod is opened once).
// - port_selected() tells whether select_port() last succeeded, whatever the port's kind.
//   data_port() is the selected parallel port's I/O address; status_port() and control_port()
//   are its other two registers; all three are 0 for any other port and while none is selected.
// - open_interface() sets the link usable again; for a USB pod it resets the pod, reads its
//   identification, starts its application firmware when the pod's checks allow, sends the send
//   delay and prints the detection line ("<name> detected - Flash Version X.YZ") or "Could not
//   contact Quorlan Hardware Interface. Check Power and Connections." (also for the stand-alone
//   programmer, which this program cannot reach). The first successful contact of the
//   run starts the firmware-update check (interfaces/firmware_update.h) with POD_UPDATE_PATTERN
//   in the program's folder; the stand-alone programmer's updates are not offered.
// - close_interface() closes an open pod (the port stays current but must be selected again).
// - interface_reset() restores the start state (tests); it does not touch the transports.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/interface_selection.h"

enum class TPortKind { PARALLEL = 0, PCI_CARD = 1, USB_POD = 2, SERIAL = 3, NETWORK = 4 };

constexpr const char* COULD_NOT_CONTACT =
    "Could not contact Quorlan Hardware Interface. Check Power and Connections.";
constexpr const char* POD_UPDATE_PATTERN = "USBSVPPCBDM_ENS.???";

bool select_port(uint16_t port);
uint16_t current_port();
void set_current_port(uint16_t port);
TPortKind port_kind();
bool port_selected();
uint32_t data_port();
uint32_t status_port();
uint32_t control_port();

void open_interface();
void close_interface();

// The pod's identity after open_interface().
struct TInterfaceIdentity {
    uint8_t type_code = 0;             // 255 when the identification area is erased
    uint8_t firmware_version = 0;      // two decimal digits
    std::string version_text = "   ";  // three characters; "XXX" when erased
};
const TInterfaceIdentity& interface_identity();
// The name printed for a type code, with its trailing blank.
std::string interface_name(uint8_t type_code);

// The pod's send delay (desktop key usbserravo_send_delay), sent by open_interface().
uint8_t usb_send_delay();
void set_usb_send_delay(uint8_t delay);

void interface_reset();
