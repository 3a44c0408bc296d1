// The command vocabulary and the command loop: 35 numbered command rows with two-letter mnemonics,
// titles, active flags and operations; the recognition and echo of script lines; the loop that runs
// one command after the other.
//
// Contract:
// - A script line is a command when its first word, upper-cased, is exactly two characters and
//   equals the mnemonic of a row (the first equal row of 1..35). It is echoed after "CMD>" and
//   COLOR_MARK, the whole line staying pending; then the line is cut before its first ";". An
//   inactive command appends "Command is inactive for this .PCP file." to the echo and ends the
//   script with error 33. Every other line is echoed after "REM>" and skipped.
// - After recognition script_pos stands just after the mnemonic, for the operation's word reader.
// - At the end of the script next_script_command prints two empty lines and "All programming steps
//   completed." and ends the script with code 0.
// - run_command_loop returns only when the application is terminating; it normally leaves through
//   halt_script or exit_application (by exception). command_busy is set exactly while an
//   operation runs: it falls back also when the operation ends by an exception, and
//   abort_requested is cleared after each command that returns.
// - Operations take no arguments, read script_line from script_pos, and end the script through
//   halt_script on failure.
// - command_active changes only through reset_command_tables, set_command_active (the module
//   choice) and the RE command.
#pragma once

#include <cstdint>
#include <string>

constexpr int COMMAND_COUNT = 35;
constexpr int COMMAND_TITLE_WIDTH = 22;
constexpr int FIRST_USER_COMMAND = 19;
constexpr int LAST_USER_COMMAND = 24;

constexpr const char* INACTIVE_COMMAND_TEXT = "Command is inactive for this .PCP file.";
constexpr const char* SCRIPT_COMPLETED_TEXT = "All programming steps completed.";

// Command numbers of the rows the command engine refers to by name.
constexpr int COMMAND_CM = 9;
constexpr int COMMAND_HE = 16;
constexpr int COMMAND_QU = 17;
constexpr int COMMAND_RE = 18;
constexpr int COMMAND_DE = 25;
constexpr int COMMAND_PT = 27;
constexpr int COMMAND_SA = 28;
constexpr int COMMAND_GO = 31;
constexpr int FIRST_PLACEHOLDER_COMMAND = 32;

using TOperation = void (*)();

struct TCommandRow {
    std::string mnemonic;  // exactly two characters
    std::string title;     // COMMAND_TITLE_WIDTH characters, padded with blanks
    bool command_active = false;
    TOperation operation = nullptr;
};

// Row n (1..COMMAND_COUNT); out-of-range numbers are a programming error (std::out_of_range).
const TCommandRow& command_row(int n);
bool command_active(int n);
void set_command_active(int n, bool active);
// Rows 19..24 take the mnemonic (its first two characters) and title a module defines.
void set_user_command(int n, const std::string& name, const std::string& title);

// The command being run; 0 before the first one.
uint16_t current_command();
// Records command n as the current one: a failing step names the command to repeat.
void set_current_command(uint16_t n);

// Restores every row's mnemonic, title and active flag and clears the module selection.
void reset_command_tables();
void next_script_command();
void run_command_loop();

// reset_command_tables plus current_command back to 0 (tests).
void command_table_reset();
