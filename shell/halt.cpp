// halt_script, the unexpected failure and the process's end. See halt.h for the contract.
#include "shell/halt.h"

#include <string>

#include "shell/output.h"

namespace {

std::string error_text(int32_t code) {
    return "ERROR " + std::to_string(code) + " during script!";
}

// finish_line ends any partial output line so the error text is printed on a line of its own.
void show_error(int32_t code) {
    set_status_bar_colored(error_text(code), COLOR_MAROON);
    focus_cancel_button();
    beep();
    finish_line();
    print_line(error_text(code));
}

// keep_open_always holds the window for every code, keep_open_on_error only for non-zero codes.
bool keeps_open(int32_t code) {
    return keep_open_always() || (keep_open_on_error() && code != 0);
}

}  // namespace

void halt_script(int32_t code) {
    // Set first so that the polls of a running command see the halt.
    set_abort_requested(true);
    spinner_stop();
    set_exit_code(code);
    if (code != 0) {
        show_error(code);
    } else {
        set_status_bar_colored("SUCCESS - All programming steps completed.", COLOR_NAVY);
        // On success with a quit request the application ends here, before keeps_open is
        // consulted.
        if (quit_requested()) {
            exit_application();
        }
    }
    if (keeps_open(code)) {
        make_cancel_button_quit();
        // Keeping open unwinds the script with a CommandException while the process runs on;
        // otherwise TProcessExit carries the code out.
        throw CommandException(HALTING_SCRIPT_MESSAGE);
    }
    throw TProcessExit{code};
}

void report_unexpected_exception(const std::exception& e) {
    finish_line();
    print_line(std::string("WARNING!!!! = ") + e.what());
    // An earlier non-zero exit code is kept; only 0 becomes ERROR_UNEXPECTED.
    if (exit_code() == 0) {
        set_exit_code(ERROR_UNEXPECTED);
    }
    // Only when neither keep-open setting holds does the process end; otherwise the cancel button
    // turns into a quit button and control returns.
    if (!keep_open_always() && !keep_open_on_error()) {
        throw TProcessExit{exit_code()};
    }
    make_cancel_button_quit();
}

void end_process(int32_t code) {
    throw TProcessExit{code};
}
