/*
 * Holds the single TModuleState behind module_state(), clears its module selection on request, and
 * registers a reset that restores its start values.
 */
#include "commands/module_state.h"
#include "platform/state_reset.h"

namespace {

TModuleState state;

}  // namespace

TModuleState& module_state() {
    return state;
}

void clear_module_selection() {
    state.module_enabled = false;
    state.entry[ENTRY_ENABLE_MODULE] = 0;
}

void module_state_reset() {
    state = TModuleState();
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/module_state", module_state_reset);
