// The abort state: how the user's Abort button or Esc key reaches a running command.
//
// Contract:
// - `command_busy` is set by the command loop while a command runs; `abort_requested` by the
//   Abort button, an Esc typed while a command runs, and the halting routines; `last_key` holds the
//   last key typed in the main or status window.
// - poll_abort and take_abort_key are the only places where a running command lets the front-end
//   process events (key presses, button presses, the busy-indicator timer); poll_abort ends the
//   application when it is terminating.
// - Single thread. abort_reset() restores the initial state for tests.
#pragma once

#include <cstdint>

constexpr int ABORT_KEY_ESCAPE = 283;
constexpr int KEY_ESCAPE = 27;

bool command_busy();
void set_command_busy(bool busy);
bool abort_requested();
void set_abort_requested(bool requested);
uint8_t last_key();
void set_last_key(uint8_t key);
// Processes pending events; ends the application when it is terminating; returns
// abort_requested without clearing it. A pass through the events costs microseconds (on the
// terminal it includes a look at the single-instance socket), so loops over bytes poll once per
// block of them, not per byte.
bool poll_abort();
// Processes pending events; returns 256 + last_key when an abort was requested, else 32; clears
// abort_requested.
int take_abort_key();
// Key routing: a key typed in the main or status window. Without a status window, or while the
// application terminates, it only beeps; Esc while a command runs requests an abort.
void route_key(int key);
// Whether a key can ever reach a waiting command: not without a front-end, nor when the terminal
// reads a pipe, a file or /dev/null (the program runs unattended).
bool key_input_possible();

void abort_reset();
