/*
 * Holds one open script stream, its name, the current line and a 1-based cursor in a single
 * file-level state. script_open stores the stream, script_read_line fills the line and resets the
 * cursor, and read_next_word and read_hex_argument consume words by moving that cursor, so a line
 * must be read before its words are taken. All reads pass through read_line and at_end, whose
 * check_readable turns a stream error into halt_script rather than an apparent end of file.
 * preprocess_script scans the whole file on its own stream and leaves the open script untouched.
 */
#include "commands/script.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include "commands/module_state.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"
#include "shell/desktop.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

struct TScriptState {
    std::unique_ptr<std::ifstream> script_file;
    std::string script_name;
    std::string script_line;
    // 1-based index of the next character read_next_word looks at; one past the line's end means
    // nothing is left.
    int script_pos = 1;
};

TScriptState state;

[[noreturn]] void cannot_read(const std::string& name) {
    finish_line();
    print_line("Error - Cannot read script file.(" + name + ")");
    halt_script(ERROR_NO_SCRIPT);
}

// A read error ends the script: it must not pass for the end of the file, which means success.
void check_readable(const std::istream& in, const std::string& name) {
    if (in.bad()) {
        cannot_read(name);
    }
}

// Opens a script file for binary reading, or ends the script when it cannot be read.
std::unique_ptr<std::ifstream> open_or_halt(const std::string& name) {
    auto file = std::make_unique<std::ifstream>(native_path(name), std::ios::binary);
    if (!file->is_open()) {
        cannot_read(name);
    }
    return file;
}

// Reads one line (LF, CR LF or a lone CR ends it), keeping its first MAX_TEXT characters.
std::string read_line(std::istream& in, const std::string& name) {
    std::string line;
    // get() returns an int, so a 0xFF byte stays distinct from end of file.
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            // A CR followed by LF consumes both, so CR LF gives no extra empty line: "A\r\nB"
            // reads as "A", then "B".
            if (in.peek() == '\n') {
                in.get();
            }
            break;
        }
        // Characters past MAX_TEXT are still consumed, so the next read starts at the following
        // line.
        if (line.size() < MAX_TEXT) {
            line.push_back(static_cast<char>(c));
        }
    }
    check_readable(in, name);
    return line;
}

bool at_end(std::istream& in, const std::string& name) {
    const bool end = in.peek() == std::char_traits<char>::eof();
    check_readable(in, name);
    return end;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

void script_open(const std::string& name) {
    state.script_file = open_or_halt(name);
    state.script_name = name;
}

bool script_at_end() {
    return !state.script_file || at_end(*state.script_file, state.script_name);
}

void script_read_line() {
    state.script_line =
        state.script_file ? read_line(*state.script_file, state.script_name) : std::string();
    state.script_pos = 1;
}

std::string& script_line() {
    return state.script_line;
}

int& script_pos() {
    return state.script_pos;
}

void preprocess_script(const std::string& name) {
    if (!file_exists_plain(name)) {
        return;
    }
    auto file = open_or_halt(name);
    // at_end is checked before each read, so a last line without a terminator is still checked and
    // counted.
    for (int number = 1; !at_end(*file, name); ++number) {
        const std::string line = read_line(*file, name);
        if (trim(line).starts_with(':')) {
            finish_line();
            print_line("Pre-Processing Error on line " + std::to_string(number) + " of script.('" +
                       line + "')");
            halt_script(ERROR_SCRIPT_PREPROCESS);
        }
    }
}

std::string read_next_word() {
    const std::string& line = state.script_line;
    const auto end = static_cast<int>(line.size());
    // script_pos is a writable reference, so a cursor below 1 is treated as 1.
    int pos = std::max(state.script_pos, 1);
    while (pos <= end && is_blank(line[pos - 1])) {
        ++pos;
    }
    const int start = pos;
    // Example: "AB  C" from cursor 1 gives "AB" and leaves the cursor at 3; the next call gives
    // "C" with the cursor at 6.
    while (pos <= end && !is_blank(line[pos - 1])) {
        ++pos;
    }
    state.script_pos = pos;
    // When only blanks remain, start is past the end and the word is empty.
    return start <= end ? line.substr(start - 1, pos - start) : std::string();
}

uint32_t read_hex_argument() {
    int32_t value = 0;
    if (!parse_long("$" + read_next_word(), value)) {
        print_line("Error converting hexadecimal command number.");
        halt_script(ERROR_HEX_ARGUMENT);
    }
    return static_cast<uint32_t>(value);
}

void save_command_settings() {
    TModuleState& module = module_state();
    // An S-record not selected or a module not enabled is saved as an empty name.
    if (!module.srecord_selected) {
        module.srecord_file_name.clear();
    }
    if (!module.module_enabled) {
        module.algorithm_file.clear();
    }
    ini_write_string(DESKTOP_FILE, SAVE_SETTINGS_SECTION, "S19FILENAME", module.srecord_file_name,
                     false);
    ini_write_string(DESKTOP_FILE, SAVE_SETTINGS_SECTION, "PRGFILENAME", module.algorithm_file,
                     false);
    ini_write_string(DESKTOP_FILE, SAVE_SETTINGS_SECTION, "PRGFILEPATH", program_dir(), true);
    // Our INI layer keeps unflushed writes in memory; the last key must still reach the file.
    ini_write_string(DESKTOP_FILE, SAVE_SETTINGS_SECTION, "SERIALFILENAME", module.serial_file_name,
                     true);
}

void script_reset() {
    state = TScriptState();
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/script", script_reset);
