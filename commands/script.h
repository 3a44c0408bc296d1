// The configuration script: its file, the pre-processing check, the current line with its cursor,
// the word reader every operation takes its arguments through, and the settings the command engine
// saves to the desktop file at shutdown.
//
// Contract:
// - The script is a text file read line by line. A line ends at LF, CR LF or a lone CR; only its
//   first 255 characters are kept, the rest of the line is skipped. Any byte value is accepted.
// - script_open() replaces the script that is open (if any). A file that exists but cannot be
//   read prints "Error - Cannot read script file.(<name>)" and ends the script with error 40; so
//   does a read error later, in the pre-processing check or while the script runs, rather than
//   passing for the end of the script.
// - script_read_line() reads the next line into script_line and sets script_pos to 1;
//   script_at_end() tells whether no byte is left (an empty or unopened script is at its end).
// - preprocess_script() rejects a file holding a line whose first non-blank character is ":":
//   it prints "Pre-Processing Error on line <n> of script.('<line>')" and ends with error 47.
// - read_next_word() skips blanks and tabs from script_pos, collects up to the next blank, tab or
//   the end of the line and leaves script_pos on that delimiter (or one past the end).
// - read_hex_argument() reads the next word as bare hexadecimal digits; on failure (also for an
//   empty word or a word with its own "$", "0x" or "H" mark) it prints "Error converting
//   hexadecimal command number." and ends the script with error 39.
// - Ending the script goes through halt_script, so these calls may leave by an exception.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* SAVE_SETTINGS_SECTION = "SAVESETTINGS";

void script_open(const std::string& name);
bool script_at_end();
void script_read_line();

// The current line (at most 255 characters) and the reader's 1-based cursor.
std::string& script_line();
int& script_pos();

void preprocess_script(const std::string& name);
std::string read_next_word();
uint32_t read_hex_argument();

// Writes section SAVESETTINGS of the desktop file (a shutdown step).
void save_command_settings();

// Closes the script and clears the line (tests).
void script_reset();
