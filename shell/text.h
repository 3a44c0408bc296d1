// Text, number, file-name and timing helpers used everywhere in vantrel.
//
// Texts are single-byte strings; results longer than 255 characters are cut to 255.
//
// Numbers: decimal, or hexadecimal with a "$" prefix, a "0x" prefix or an "H" suffix; an optional
// sign. str_to_long reports failure through a 1-based error position (0 = success).
//
// File names: ":", "\" and "/" all delimit, so Windows-style names behave as written and POSIX
// paths work. native_path() turns a name into one the system can open ("\" becomes "/").
//
// Timing: microseconds from platform/clock.h; the delays busy-wait and never process events. That
// clock is always there, so there is no missing-counter case to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t MAX_TEXT = 255;
constexpr int SPLIT_WORD_MAX = 40;
constexpr std::size_t SPLIT_LINE_WIDTH = 80;

// --- Numbers ---
void str_to_long(const std::string& text, int32_t& value, int& code);
// On failure value holds the error position (length + 1 when the position was not positive).
bool parse_long(const std::string& text, int32_t& value);
void str_to_word(const std::string& text, uint16_t& value, int& code);
bool parse_word(const std::string& text, uint16_t& value);
std::string long_to_str(int32_t value);
std::string hex_byte(uint8_t value);
std::string hex_word(uint16_t value);
std::string hex_long(uint32_t value);

// --- Texts ---
// The text cut to MAX_TEXT characters.
std::string cut_text(const std::string& text);
char upcase_char(char c);
std::string upper_case(const std::string& text);
std::string pad_right(const std::string& text, int width, char fill = ' ');
std::string pad_left(const std::string& text, int width, char fill = ' ');
std::string trim_trailing(const std::string& text);
std::string trim(const std::string& text);
// A word is a maximal run of characters not in delimiters.
int word_count(const std::string& text, const std::string& delimiters);
std::string extract_word(int n, const std::string& text, const std::string& delimiters);

// --- Script words ---
// Splits a script line into at most 40 words (1-based): a ";" after the first character starts a
// comment; only the first 80 characters count; word 1 is upper-cased.
void split_words(const std::string& line);
const std::string& split_word(int n);  // n outside 1..40 gives an empty text
int split_word_total();
const std::string& split_raw_line();     // the line as given
const std::string& split_padded_line();  // comment cut off, cut and padded to 80 characters

// --- File names ---
std::string just_filename(const std::string& path);
std::string just_pathname(const std::string& path);
// Ends a folder name with a delimiter: "\" for Windows-style names (holding "\" or ":"), "/"
// otherwise. Names already ending in one, and relative names of one or two characters, are kept.
std::string add_backslash(const std::string& dir);
// dot_pos: 1-based position of the last "." (0 when there is none).
bool has_extension(const std::string& name, int& dot_pos);
std::string force_extension(const std::string& name, const std::string& extension);
std::string native_path(const std::string& name);
bool file_exists_plain(const std::string& name);
// Drive and path checks answer without printing; a caller that reports a failure prints
// path_check_message() of it.
enum class TPathCheck { VALID, DRIVE_NOT_READY, INVALID_PATH, UNREADABLE_PATH };
// This system has no drive letters: a path whose second character is ":" is never ready.
TPathCheck check_drive(const std::string& path);
// The folder part of the path is empty or an existing folder; UNREADABLE_PATH when the system
// could not tell.
TPathCheck check_path(const std::string& path);
// "Error : Invalid or Not Ready Drive.", "Error : Invalid Path.(<path>)" or "Error - Exception
// occured while reading path.(<path>)."; empty for VALID.
std::string path_check_message(TPathCheck check, const std::string& path);
bool drive_ready(const std::string& path);
bool path_valid(const std::string& path);
// A name without a folder is looked for in default_source_path(), then beside the program; the
// name becomes the path found (cut to max_length). Other names are only checked.
bool locate_file(std::string& name, int max_length);

// The first folder searched for input files without a directory part.
const std::string& default_source_path();
void set_default_source_path(const std::string& path);
// While disabled, drive_ready and path_valid always answer true.
void set_drive_checks_enabled(bool enabled);
bool drive_checks_enabled();

// --- Timing ---
uint64_t timer_us64();
uint32_t timer_us();
void delay_us(int32_t n);
void delay_ms(int32_t n);

// At start: the default source path becomes the program's folder, and drive checks are turned
// off when the program's own path fails them.
void text_init();
// Restores the module's start state (tests).
void text_reset();
