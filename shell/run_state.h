// The run state: the one record of where vantrel's run stands, below every other shell module.
// The front-end attached, whether a command runs, what the user asked for (the Abort button or Esc,
// the last key typed) and how the run is to end (the exit code, keep-open, quit, exiting,
// terminating).
//
// Contract:
// - A leaf: it calls no other shell module, only the attached front-end (ui/front_end.h) when the
//   application ends. Every module above reads and sets the state here, so none needs to call
//   upward to learn or change how the run stands.
// - `command_busy` is set by the command loop while a command runs; `abort_requested` by the
//   Abort button, an Esc typed while a command runs, and the halting routines; `last_key` holds the
//   last key typed in the main or status window.
// - exit_application never returns: it leaves by throwing CommandException ("Exiting
//   Application..."); the command timer absorbs it and the front-end's event loop ends.
// - Single thread. run_state_reset() restores the initial state (no front-end attached) for tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ui/front_end.h"

// A script or the application ends: the command loop and the event handlers absorb it.
class CommandException : public std::runtime_error {
public:
    explicit CommandException(const std::string& message) : std::runtime_error(message) {}
};

inline const char* const HALTING_SCRIPT_MESSAGE = "Halting Script...";
inline const char* const EXITING_APPLICATION_MESSAGE = "Exiting Application...";

// The front-end that shows the run (not owned; nullptr detaches).
void attach_front_end(TFrontEnd* front_end);
TFrontEnd* attached_front_end();

bool command_busy();
void set_command_busy(bool busy);
bool abort_requested();
void set_abort_requested(bool requested);
uint8_t last_key();
void set_last_key(uint8_t key);

int32_t exit_code();
void set_exit_code(int32_t code);
bool keep_open_always();
void set_keep_open_always(bool on);
bool keep_open_on_error();
void set_keep_open_on_error(bool on);
bool quit_requested();
void set_quit_requested(bool on);
// Set by exit_application and by a failed start-up: the command loop is not started.
bool exiting();
void set_exiting(bool on);
// The application was asked to terminate: output is ignored, keys beep, poll_abort ends it.
bool application_terminating();

// Ends the application from anywhere (exit code 0): the first call tells the front-end to quit its
// event loop.
[[noreturn]] void exit_application();

void run_state_reset();
