// The main window's behaviour, apart from its drawing: the Abort/Quit button pressed, the close
// box, the command timer that runs the command loop, the busy-indicator timer and the routing of
// key presses. The front-end reports user actions to main_window_events(); the handlers act on the
// run state and tell the output routines (shell/output.h owns the button's caption and focus).
//
// Contract:
// - Every event handler behaves like the application-wide exception hook: a CommandException with
//   the message "Exiting Application..." is absorbed silently, any other exception is shown in a
//   message box. TProcessExit (shell/halt.h) passes through to the entry point.
// - The command timer fires once: it runs the command loop given by set_command_loop(); a
//   CommandException ending the loop is absorbed (the program waits with its Quit button), any
//   other exception is reported by report_unexpected_exception() (shell/halt.h).
// - create_main_window() runs the main window's creation after the desktop check: the window moved
//   to (0, 0), then the "MAINWIN" placement of "vantrel.dsk" applied over its current values, the
//   window shown unless hidden, its caption set, and (unless hidden) the start-up box shown (the
//   caller hides it once the status window exists). place_status_window() applies the "STATUS"
//   placement the same way.
// - The status window's "&Help..." item prints "Error opening Help File": this system has no
//   viewer for the program's help file.
// - The top of the shell below start-up: it calls the halting routines, the output routines, the
//   desktop file and the run state; none of them calls it.
// - Single thread. main_window_reset() restores the initial state for tests.
#pragma once

#include <functional>
#include <string>

#include "ui/front_end.h"

constexpr uint32_t COMMAND_TIMER_MS = 100;
constexpr uint32_t SPINNER_TIMER_MS = 200;

// The Abort/Quit button pressed: "Abort" requests an abort and turns into "Quit" (exit code 1);
// "Quit" ends the program with the exit code.
void press_cancel_button();
// The close box: refused while a close is in progress; ends the program with the exit code.
void request_close();

// The command timer's handler and what it runs.
void set_command_loop(std::function<void()> loop);
void command_timer_tick();
// Called whenever events are processed (activation requests).
void set_idle_handler(std::function<void()> handler);

// The main window's creation (after ensure_desktop_file) and the status window's placement.
void create_main_window(TFrontEnd& front_end, bool hidden);
void place_status_window(TFrontEnd& front_end);

// The sink the front-end reports to.
TFrontEndEvents& main_window_events();

void main_window_reset();
