// The polls of running commands: how the user's Abort button or Esc key reaches a command that
// runs. The state they read (command_busy, abort_requested, last_key) is the run state
// (shell/run_state.h), which this header brings.
//
// Contract:
// - poll_abort and take_abort_key are the only places where a running command lets the front-end
//   process events (key presses, button presses, the busy-indicator timer); poll_abort ends the
//   application when it is terminating.
// - Below the output routines: it calls only the run state and the attached front-end.
// - Single thread; no state of its own.
#pragma once

#include "shell/run_state.h"

constexpr int ABORT_KEY_ESCAPE = 283;
constexpr int KEY_ESCAPE = 27;

// Processes pending events; ends the application when it is terminating; returns
// abort_requested without clearing it. A pass through the events costs microseconds (on the
// terminal it includes a look at the single-instance socket), so loops over bytes poll once per
// block of them, not per byte.
bool poll_abort();
// Processes pending events; returns 256 + last_key when an abort was requested, else 32; clears
// abort_requested.
int take_abort_key();
// Whether a key can ever reach a waiting command: not without a front-end, nor when the terminal
// reads a pipe, a file or /dev/null (the program runs unattended).
bool key_input_possible();
