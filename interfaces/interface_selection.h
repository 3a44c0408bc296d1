// The debug interface the user chose: the selection (0..4, INTERFACE_LIST in interfaces/
// connection_settings.h), the kind of interface it names and the port classes it may use.
//
// Contract:
// - interface_kind() and port_class_mask() follow interface_selection(): selection 0 is the
//   parallel cable or the PCI card (TInterfaceKind::PARALLEL), 1 the USB pod, 2..4 the stand-alone
//   programmer, which this program cannot reach (no working path).
// - port_class_mask() answers the port classes of interfaces/port_registry.h the selection may
//   use (bit 0 parallel ports, 1 PCI cards, 2 USB pods, 3 serial, 4 network, 5 stand-alone USB);
//   0 for a selection outside 0..4.
// - interface_selection_reset() restores the start state (selection 1, the USB pod) for tests.
#pragma once

#include <cstdint>

enum class TInterfaceKind { PARALLEL, USB_POD, STAND_ALONE };

int interface_selection();
void set_interface_selection(int selection);
TInterfaceKind interface_kind();
uint8_t port_class_mask();

void interface_selection_reset();
