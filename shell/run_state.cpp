// The one run state. See run_state.h for the contract.
#include "shell/run_state.h"

#include "platform/state_reset.h"

namespace {

// Every flag starts false, the exit code 0, no key and no front-end; run_state_reset assigns a
// fresh value, so a field's initializer is also its reset value.
struct TRunState {
    TFrontEnd* front_end = nullptr;
    bool command_busy = false;
    bool abort_requested = false;
    uint8_t last_key = 0;
    int32_t exit_code = 0;
    bool keep_open_always = false;
    bool keep_open_on_error = false;
    bool quit_requested = false;
    bool exiting = false;
    bool terminating = false;
};

TRunState state;

}  // namespace

void attach_front_end(TFrontEnd* front_end) {
    state.front_end = front_end;
}
TFrontEnd* attached_front_end() {
    return state.front_end;
}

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

int32_t exit_code() {
    return state.exit_code;
}
void set_exit_code(int32_t code) {
    state.exit_code = code;
}
bool keep_open_always() {
    return state.keep_open_always;
}
void set_keep_open_always(bool on) {
    state.keep_open_always = on;
}
bool keep_open_on_error() {
    return state.keep_open_on_error;
}
void set_keep_open_on_error(bool on) {
    state.keep_open_on_error = on;
}
bool quit_requested() {
    return state.quit_requested;
}
void set_quit_requested(bool on) {
    state.quit_requested = on;
}
bool exiting() {
    return state.exiting;
}
void set_exiting(bool on) {
    state.exiting = on;
}
bool application_terminating() {
    return state.terminating;
}

// exiting and abort are set on every call, but terminating guards quit(), so only the first call
// reaches the front-end; later calls just throw again.
void exit_application() {
    state.exiting = true;
    state.abort_requested = true;
    if (!state.terminating) {
        state.terminating = true;
        if (state.front_end != nullptr) {
            state.front_end->quit();
        }
    }
    // Thrown after the flags are set, so a catcher already sees exiting() and abort_requested()
    // true.
    throw CommandException(EXITING_APPLICATION_MESSAGE);
}

void run_state_reset() {
    state = TRunState{};
}

// Registered in the shell reset layer so a state reset clears this module with the others.
const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/run_state", run_state_reset);
