// halt_script, exit_application and the process-ending state. See halt.h for the contract.
#include "shell/halt.h"

#include "platform/state_reset.h"
#include "shell/main_window.h"
#include "shell/output.h"

namespace {

struct THaltState {
    int32_t exit_code = 0;
    bool keep_open_always = false;
    bool keep_open_on_error = false;
    bool quit_requested = false;
    bool exiting = false;
    bool terminating = false;
};

THaltState state;

std::string error_text(int32_t code) {
    return "ERROR " + std::to_string(code) + " during script!";
}

void show_error(int32_t code) {
    set_status_bar_colored(error_text(code), COLOR_MAROON);
    focus_cancel_button();
    beep();
    finish_line();
    print_line(error_text(code));
}

}  // namespace

void halt_script(int32_t code) {
    set_abort_requested(true);
    spinner_stop();
    state.exit_code = code;
    if (code != 0) {
        show_error(code);
    } else {
        set_status_bar_colored("SUCCESS - All programming steps completed.", COLOR_NAVY);
        if (state.quit_requested) {
            exit_application();
        }
    }
    if (state.keep_open_always || (state.keep_open_on_error && state.exit_code != 0)) {
        make_cancel_button_quit();
        throw CommandException(HALTING_SCRIPT_MESSAGE);
    }
    throw TProcessExit{code};
}

void exit_application() {
    state.exiting = true;
    set_abort_requested(true);
    if (!state.terminating) {
        state.terminating = true;
        if (TFrontEnd* front_end = attached_front_end()) {
            front_end->quit();
        }
    }
    throw CommandException(EXITING_APPLICATION_MESSAGE);
}

void report_unexpected_exception(const std::exception& e) {
    finish_line();
    print_line(std::string("WARNING!!!! = ") + e.what());
    if (state.exit_code == 0) {
        state.exit_code = ERROR_UNEXPECTED;
    }
    if (!state.keep_open_always && !state.keep_open_on_error) {
        throw TProcessExit{state.exit_code};
    }
    make_cancel_button_quit();
}

void end_process(int32_t code) {
    throw TProcessExit{code};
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

void halt_reset() {
    state = THaltState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/halt", halt_reset);
