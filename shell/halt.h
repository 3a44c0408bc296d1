// Ending a script: halt_script, the unexpected failure, the process's end and the error numbers
// every operation ends with. The exit code and the keep-open and quit flags it reads are the run
// state (shell/run_state.h, brought by this header, with exit_application).
//
// Contract:
// - halt_script and exit_application never return. They leave by throwing:
//   - CommandException ("Halting Script..." or "Exiting Application..."): the command timer absorbs
//     it and the program keeps waiting (keep-open) or its event loop ends (exit_application);
//   - TProcessExit: the process ends with its code. The entry point (shell/startup.h) catches it,
//     runs the shutdown sequence and returns the code. TProcessExit deliberately does not derive
//     from std::exception, so handlers of ordinary errors never swallow it; code must never catch
//     everything (catch (...)) without rethrowing.
// - Operations holding files or ports close them before halting, or in a destructor.
// - Above the output routines (it prints the error, sets the status bar and turns the button into
//   "Quit"); called by the commands and the main window. Single thread; no state of its own.
#pragma once

#include <cstdint>
#include <exception>

#include "shell/run_state.h"

// The process ends with `code`; caught only by the entry point.
struct TProcessExit {
    int32_t code;
};

// Error numbers: what halt_script receives and the process returns.
constexpr int32_t ERROR_NONE = 0;
constexpr int32_t ERROR_CANCELLED = 1;
constexpr int32_t ERROR_SRECORD_RANGE_READ = 2;
constexpr int32_t ERROR_VERIFY_DIFFERENCE = 3;
constexpr int32_t ERROR_VERIFY_CANCELLED = 4;
constexpr int32_t ERROR_NO_SRECORD_FILE = 5;
constexpr int32_t ERROR_START_NOT_IN_MODULE = 6;
constexpr int32_t ERROR_END_NOT_IN_MODULE = 7;
constexpr int32_t ERROR_UPLOAD_FILE_OPEN = 8;
constexpr int32_t ERROR_UPLOAD_WRITE = 9;
constexpr int32_t ERROR_UPLOAD_CANCELLED = 10;
constexpr int32_t ERROR_ALGORITHM_OPEN = 11;
constexpr int32_t ERROR_ALGORITHM_READ = 12;
constexpr int32_t ERROR_ALGORITHM_LOAD = 14;
constexpr int32_t ERROR_MODULE_ENABLE = 15;
constexpr int32_t ERROR_FILE_NOT_FOUND = 16;
constexpr int32_t ERROR_PROGRAMMING = 18;
constexpr int32_t ERROR_PROGRAM_START_NOT_IN_MODULE = 19;
constexpr int32_t ERROR_PROGRAM_LAST_BYTE = 20;
constexpr int32_t ERROR_PROGRAM_WORD_BOUNDARY = 22;
constexpr int32_t ERROR_PROGRAM_LAST_WORD = 23;
constexpr int32_t ERROR_ERASE_MODULE = 24;
constexpr int32_t ERROR_WORD_NOT_ERASED = 25;
constexpr int32_t ERROR_NO_BYTE_CHECK = 26;
constexpr int32_t ERROR_BYTE_NOT_ERASED = 27;
constexpr int32_t ERROR_ERASE_WORD_START_ODD = 28;
constexpr int32_t ERROR_ERASE_WORD_END_ODD = 29;
constexpr int32_t ERROR_USER_COMMAND_RANGE = 30;
constexpr int32_t ERROR_USER_COMMAND_FAILED = 31;
constexpr int32_t ERROR_PORT_NOT_AVAILABLE = 32;
constexpr int32_t ERROR_COMMAND_INACTIVE = 33;
constexpr int32_t ERROR_BACKGROUND_MODE = 34;
constexpr int32_t ERROR_PROCESSOR_ACCESS = 35;
constexpr int32_t ERROR_TARGET_ACCESS_36 = 36;
constexpr int32_t ERROR_RAM_ACCESS = 37;
constexpr int32_t ERROR_INIT_CANCELLED = 38;
constexpr int32_t ERROR_HEX_ARGUMENT = 39;
constexpr int32_t ERROR_NO_SCRIPT = 40;
constexpr int32_t ERROR_CHOOSE_MODULE = 41;
constexpr int32_t ERROR_COMMAND_LINE_VALUE = 42;
constexpr int32_t ERROR_COMMAND_LINE_PARAMETER = 43;
constexpr int32_t ERROR_DELAY_VALUE = 44;
constexpr int32_t ERROR_INTERFACE_CONTACT = 45;
constexpr int32_t ERROR_SCRIPT_PREPROCESS = 47;
constexpr int32_t ERROR_CABLE_NOT_DETECTED = 49;
constexpr int32_t ERROR_CHECKSUM_50 = 50;
constexpr int32_t ERROR_CHECKSUM_51 = 51;
constexpr int32_t ERROR_CHECKSUM_52 = 52;
constexpr int32_t ERROR_SERIAL_FILE = 53;
constexpr int32_t ERROR_PORT_INTERFACE_SETTINGS = 54;
// The same number ends a serial-number file that cannot be written back.
constexpr int32_t ERROR_SERIAL_WRITE = ERROR_PORT_INTERFACE_SETTINGS;
constexpr int32_t ERROR_SERIAL_INCREMENT = 55;
constexpr int32_t ERROR_SERIAL_PROGRAMMING = 56;
// Another station held the serial-number file's lock for longer than the wait allows.
constexpr int32_t ERROR_SERIAL_LOCK = 57;
// A routine of the algorithm file stopped on an exception instead of its own ending.
constexpr int32_t ERROR_ROUTINE_EXCEPTION = 58;
constexpr int32_t ERROR_DESKTOP_INVALID = 97;
constexpr int32_t ERROR_DESKTOP_DEFAULT_MISSING = 98;
constexpr int32_t ERROR_DESKTOP_INDEX_MISSING = 99;
// Not one of the script's errors: an unexpected failure (an exception that is no halt) ended the
// command-line processing or the script. It must never pass for success.
constexpr int32_t ERROR_UNEXPECTED = 100;

// Ends the script with `code` (0 = success): status bar and "ERROR <code> during script!" line,
// then either the process ends with `code` or, with a keep-open parameter, the program waits with
// its Quit button. Quit (the QU command) wins over keep-open.
[[noreturn]] void halt_script(int32_t code);
// An exception that is no halt ended the command-line processing or the script: completes the
// pending line, prints "WARNING!!!! = " and its message, and makes the exit code ERROR_UNEXPECTED
// unless it already holds an error. Then it ends as an error halt does: with "!" or "?" the button
// turns into "Quit" and the program waits for the user (it returns); otherwise the process ends
// with the exit code (TProcessExit), so an unattended run never waits after a failure.
void report_unexpected_exception(const std::exception& e);
// Ends the process with `code` at once (no status output): the Quit button and close box with a
// non-zero exit code, and start-up failures before the windows exist.
[[noreturn]] void end_process(int32_t code);
