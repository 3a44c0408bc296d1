/*
 * Holds the interface selection number, starting at 1, and derives from it the interface kind and
 * a port-class mask; interface_selection_reset restores the default and is registered with the
 * INTERFACES reset layer.
 */
#include "interfaces/interface_selection.h"
#include "platform/state_reset.h"

namespace {

struct TInterfaceSelectionState {
    int interface_selection = 1;
};

TInterfaceSelectionState state;

}  // namespace

int interface_selection() {
    return state.interface_selection;
}

void set_interface_selection(int selection) {
    state.interface_selection = selection;
}

TInterfaceKind interface_kind() {
    const int selection = state.interface_selection;
    // Zero or below is the parallel interface, 1 the USB pod, and every other number the
    // stand-alone programmer.
    if (selection <= 0) {
        return TInterfaceKind::PARALLEL;
    }
    return selection == 1 ? TInterfaceKind::USB_POD : TInterfaceKind::STAND_ALONE;
}

uint8_t port_class_mask() {
    static constexpr uint8_t MASKS[] = {0x03, 0x04, 0x08, 0x10, 0x20};
    const int selection = state.interface_selection;
    // Selections 0..4 index the table (2 gives 0x08); any other number gives 0.
    return selection >= 0 && selection <= 4 ? MASKS[selection] : 0;
}

void interface_selection_reset() {
    state = TInterfaceSelectionState{};
}

const TStateReset STATE_RESET(TResetLayer::INTERFACES, "interfaces/interface_selection",
                              interface_selection_reset);
