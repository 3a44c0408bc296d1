// Start-up and shutdown of vantrel: the program's entry point, the single running copy, and the
// orderly end.
//
// Contract:
// - run_vantrel() is the whole program: app/main.cpp calls it and returns its result as the process
//   exit code. The shell does not know the command engine: the command-line processing and the
//   command loop come in as hooks.
// - Start-up order: the text helpers' start state (default source path, drive checks), guard name
//   and single-instance check (a second copy activates the first and
//   returns 0 at once), HIDEAPP/"?" scan, main window (desktop file check: 97/98/99 end the program
//   with its error box), status window (colour classes, default source path), command-line
//   processing, then the 100 ms one-shot command timer runs the command loop inside the event loop.
// - Shutdown runs whenever the status window existed, also after halt_script ended the process:
//   output suppressed, DEFAULT_SOURCE_PATH saved to "vantrel.dsk", the registered shutdown steps in
//   slot order, every desktop-file write still pending flushed, the status lines released, the
//   guard released.
// - An exception that is no halt ending the command-line processing or the command loop prints
//   "WARNING!!!! = " and its message and ends with ERROR_UNEXPECTED (shell/halt.h) unless the exit
//   code already holds an error: at once, or with "!" or "?" once the user quits.
// - Activation by a second copy: the window front-end restores and raises its main window; the
//   terminal front-end rings the bell (on a terminal) so the user notices the running copy.
// - startup_reset() restores the initial state (hooks, registered steps, flags) for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/product.h"
#include "ui/front_end.h"

struct TStartupHooks {
    // Part of start-up after the windows exist: reads command_line_parameters(), opens the script,
    // connects; ends through halt_script on error.
    std::function<void()> process_command_line;
    // Runs the script; returns only when the application terminates.
    std::function<void()> run_command_loop;
};

// Shutdown steps of the other subsystems run in this order.
enum class TShutdownSlot {
    CONNECTION_SETTINGS,
    COMMAND_SETTINGS,
    IMAGE_STORE,
    PAGE_BUFFERS,
};
// Registers (or replaces) the step of a slot.
void register_shutdown_step(TShutdownSlot slot, std::function<void()> step);

// The program. `front_end` is used when given (tests); otherwise make_front_end() chooses.
int run_vantrel(int argc, char** argv, const TStartupHooks& hooks, TFrontEnd* front_end = nullptr);

// The parameters after the program name, as given.
const std::vector<std::string>& command_line_parameters();
bool hidden_mode();

// The single-instance guard's name, derived from the program file: extension "RUN", every "\" or
// "/" replaced by "K", then "-" and the hash of the full path, so that different program files
// never share a guard (the guard's socket also carries the activation requests).
std::string instance_guard_name(const std::string& program_file);

// The shutdown sequence (run_vantrel calls it; exposed for tests).
void run_shutdown();

void startup_reset();
