// The abort state and the polls of running commands. See abort.h for the contract.
#include "shell/abort.h"

#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"

namespace {

struct TAbortState {
    bool command_busy = false;
    bool abort_requested = false;
    uint8_t last_key = 0;
};

TAbortState state;

void process_pending_events() {
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->process_events();
    }
}

}  // namespace

bool command_busy() {
    return state.command_busy;
}
void set_command_busy(bool busy) {
    state.command_busy = busy;
}
bool abort_requested() {
    return state.abort_requested;
}
void set_abort_requested(bool requested) {
    state.abort_requested = requested;
}
uint8_t last_key() {
    return state.last_key;
}
void set_last_key(uint8_t key) {
    state.last_key = key;
}

bool poll_abort() {
    process_pending_events();
    if (application_terminating()) {
        exit_application();
    }
    return state.abort_requested;
}

int take_abort_key() {
    process_pending_events();
    int key = state.abort_requested ? 256 + state.last_key : 32;
    state.abort_requested = false;
    return key;
}

void route_key(int key) {
    if (!status_window_exists() || application_terminating()) {
        beep();
        return;
    }
    state.last_key = static_cast<uint8_t>(key);
    if (key == KEY_ESCAPE && state.command_busy) {
        state.abort_requested = true;
    }
}

bool key_input_possible() {
    const TFrontEnd* front_end = attached_front_end();
    return front_end != nullptr && front_end->key_input_possible();
}

void abort_reset() {
    state = TAbortState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/abort", abort_reset);
