// The debug interface in use: the interface selection and its kind, the current port, the
// remote lines of the PCI card and the USB pod, and the pod's identification.
//
// Ports are numbered 1..119 (interfaces/port_registry.h). Port kinds: 0 parallel port (1-9),
// 1 PCI card (10-19), 2 USB pod (20-39), 3 serial (40-59), 4 network (60-99).
//
// Contract:
// - The interface selection and its kind are those of interfaces/interface_selection.h.
// - select_port(p) runs the port scan when it has not run since it was invalidated, then makes p
//   current: a parallel port's I/O address, a PCI card (its regions made current, region 4
//   written 0xFF and region 3 0xFFFFFFFF) or a USB pod (opened through the D2XX transport); the
//   card and the pod are reached through the remote port numbers 256..258. It answers false
//   (current_port() 0, addresses 0) for an absent port, an unmapped card, a pod that cannot be
//   opened, and every serial, network or stand-alone port. Selecting the port already open
//   changes nothing (a pod is opened once).
// - open_interface() sets the link usable again; for a USB pod it resets the pod, reads its
//   identification, starts its application firmware when the pod's checks allow, sends the send
//   delay and prints the detection line ("<name> detected - Flash Version X.YZ") or "Could not
//   contact Quorlan Hardware Interface. Check Power and Connections." (also for the stand-alone
//   programmer, which this program cannot reach). The first successful contact of the
//   run starts the firmware-update check (interfaces/firmware_update.h) with POD_UPDATE_PATTERN
//   in the program's folder; the stand-alone programmer's updates are not offered.
// - remote_port_write/remote_port_read serve the remote ports 256 (data), 257 (status) and 258
//   (control) of the card and the pod, and the real registers of a parallel port (addresses
//   65 and up; below 65 nothing is accessed: writes are dropped, reads answer 0xFF).
//   They give and take raw register bytes, exactly as a parallel port's registers read and are
//   written: the frame engine applies its XOR 0x90 (status) and 0x03 (control) to the remote
//   ports as to a real port. Data and control reads answer the last byte written (0xFF before
//   any write). A status read through the pod asks the pod (0x07 [0x00]) and then puts bit 5 as
//   the inverse of data bit 4 last written, so the cable loop-back test passes; before any data
//   write, or with the link lost, it answers 0xFF. The card's status is built from its region-4
//   register (bits 31-28 to bits 7-4, bit 21 to bit 3, then XOR 0x80).
// - close_interface() closes an open pod (the port stays current but must be selected again).
// - interface_reset() restores the start state (tests); it does not touch the transports.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/interface_selection.h"

constexpr uint32_t REMOTE_DATA_PORT = 256;
constexpr uint32_t REMOTE_STATUS_PORT = 257;
constexpr uint32_t REMOTE_CONTROL_PORT = 258;

enum class TPortKind { PARALLEL = 0, PCI_CARD = 1, USB_POD = 2, SERIAL = 3, NETWORK = 4 };

constexpr const char* COULD_NOT_CONTACT =
    "Could not contact Quorlan Hardware Interface. Check Power and Connections.";
constexpr const char* POD_UPDATE_PATTERN = "USBSVPPCBDM_ENS.???";

bool select_port(uint16_t port);
uint16_t current_port();
void set_current_port(uint16_t port);
TPortKind port_kind();
uint32_t data_port();
uint32_t status_port();
uint32_t control_port();

void open_interface();
void close_interface();

void remote_port_write(uint32_t port, uint8_t value);
uint8_t remote_port_read(uint32_t port);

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
