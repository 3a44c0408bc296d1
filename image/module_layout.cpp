/*
 * Keeps the one process-wide module layout, handed out by reference and cleared by the IMAGE reset
 * layer.
 */
#include "image/module_layout.h"
#include "platform/state_reset.h"

namespace {

TModuleLayout layout;

}  // namespace

TModuleLayout& module_layout() {
    return layout;
}

void module_layout_reset() {
    layout = TModuleLayout{};
}

const TStateReset STATE_RESET(TResetLayer::IMAGE, "image/module_layout", module_layout_reset);
