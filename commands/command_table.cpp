/*
 * Holds the 35 command rows in one file-level state, built from INITIAL_ROWS at start and rebuilt
 * on each reset, and drives the script through them. next_script_command reads lines until one
 * names an active row, and run_current_command then calls that row's operation. The order matters:
 * next_script_command sets current_command and leaves script_pos just after the mnemonic, which
 * the operation's word reader relies on. Rows are numbered 1..35 outside this file and indexed
 * 0..34 inside it, and every access goes through row(), which throws for numbers outside that
 * range.
 */
#include "commands/command_table.h"

#include <array>
#include <stdexcept>

#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/read_cache.h"
#include "commands/script.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

// The compile-time form of a row, with a C-string title that initial_rows pads to full width.
struct TInitialRow {
    const char* mnemonic;
    const char* title;
    bool active;
    TOperation operation;
};

// Rows 1..35 as the program starts and as RE restores them.
const std::array<TInitialRow, COMMAND_COUNT> INITIAL_ROWS = {{
    {"BM", "BM Blank check module", false, operation_blank_check_module},
    {"BR", "BR Blank check range", false, operation_blank_check_range},
    {"EB", "EB Erase byte range", false, operation_erase_byte_range},
    {"EW", "EW Erase word range", false, operation_erase_word_range},
    {"EM", "EM Erase module", false, operation_erase_module},
    {"PB", "PB Program bytes", false, operation_program_bytes},
    {"PW", "PW Program words", false, operation_program_words},
    {"PM", "PM Program module", false, operation_program_module},
    {"CM", "CM Choose module .PCP", true, operation_choose_module},
    {"VM", "VM Verify module", false, operation_verify_module},
    {"VR", "VR Verify range", false, operation_verify_range},
    {"UM", "UM Upload module", false, operation_upload_module},
    {"UR", "UR Upload range", false, operation_upload_range},
    {"SS", "SS Specify S record", true, operation_specify_srecord},
    {"SM", "SM Show module", false, operation_show_module},
    {"HE", "HE Help", true, operation_help},
    {"QU", "QU Quit", true, operation_quit},
    {"RE", "RE Reset chip", true, operation_reset_chip},
    {"uc", "", false, operation_user_command},
    {"uc", "", false, operation_user_command},
    {"uc", "", false, operation_user_command},
    {"uc", "", false, operation_user_command},
    {"uc", "", false, operation_user_command},
    {"uc", "", false, operation_user_command},
    {"DE", "DE Delay N Msecs", true, operation_delay},
    {"VC", "VC Verify CRC Checksum", false, operation_verify_checksum},
    {"PT", "PT Program Trim Value", false, operation_none},
    {"SA", "SA Show Algorithm Src", false, operation_none},
    {"CS", "CS Choose Serial File", false, operation_choose_serial_file},
    {"PS", "PS Program Serial Num.", false, operation_program_serial_number},
    {"GO", "GO Start Code Running", true, operation_go},
    {"!}", "", false, operation_none},
    {"!}", "", false, operation_none},
    {"!}", "", false, operation_none},
    {"!}", "", false, operation_none},
}};

using TRows = std::array<TCommandRow, COMMAND_COUNT>;

// Fixes each title to exactly COMMAND_TITLE_WIDTH characters. For example, "HE Help" (7
// characters) gains 15 blanks, and the empty titles of the "uc" and "!}" rows become 22 blanks.
TRows initial_rows() {
    TRows rows;
    for (int n = 0; n < COMMAND_COUNT; ++n) {
        const TInitialRow& initial = INITIAL_ROWS[n];
        std::string title = initial.title;
        title.resize(COMMAND_TITLE_WIDTH, ' ');
        rows[n] = TCommandRow{initial.mnemonic, title, initial.active, initial.operation};
    }
    return rows;
}

// The only mutable state of the table: the rows and the number of the command being run, where 0
// means none.
struct TCommandTableState {
    TRows rows = initial_rows();
    uint16_t current_command = 0;
};

TCommandTableState state;

// Maps a 1-based command number to its array slot. For example, 9 maps to rows[8], which is CM.
TCommandRow& row(int n) {
    if (n < 1 || n > COMMAND_COUNT) {
        throw std::out_of_range("command number " + std::to_string(n));
    }
    return state.rows[n - 1];
}

// The number of the first row whose mnemonic equals `word`, or 0.
int find_mnemonic(const std::string& word) {
    // The first match wins. A later row with the same mnemonic is never found.
    for (int n = 1; n <= COMMAND_COUNT; ++n) {
        if (state.rows[n - 1].mnemonic == word) {
            return n;
        }
    }
    return 0;
}

// Prints two empty lines and then the prefix, COLOR_MARK and the whole line with no line end, so a
// later message such as the inactive-command text continues the echoed line.
void echo_line(const char* prefix) {
    print_line("");
    print_line("");
    print_text(prefix + std::string(1, COLOR_MARK) + script_line());
}

// halt_script ends the script, so next_script_command never returns from this path.
void end_of_script() {
    print_line("");
    print_line("");
    print_line(SCRIPT_COMPLETED_TEXT);
    halt_script(ERROR_NONE);
}

// Reads one line; returns its command number, or 0 for a remark.
int recognise_line() {
    script_read_line();
    const std::string word = upper_case(read_next_word());
    // The word is upper-cased before the lookup, so a lower-case mnemonic such as the initial "uc"
    // never matches. Only two-character words are looked up at all.
    const int n = word.size() == 2 ? find_mnemonic(word) : 0;
    if (n == 0) {
        echo_line("REM>");
        return 0;
    }
    echo_line("CMD>");
    // The line is cut only after the echo, so the echo still shows the remark while the operation
    // never sees it.
    const auto comment = script_line().find(';');
    if (comment != std::string::npos) {
        script_line().resize(comment);
    }
    // The activity check comes after the echo, so the error text appears on the echoed line.
    if (!row(n).command_active) {
        print_line(INACTIVE_COMMAND_TEXT);
        halt_script(ERROR_COMMAND_INACTIVE);
    }
    return n;
}

// Runs the operation of current_command with command_busy set. The flag falls back however the
// operation ends: a command that fails ends the script, and the program must then see that no
// command runs, or it would keep waiting for one (Esc, end of input, Quit). Each command reads the
// module afresh: the one before may have changed it (a user command, GO, RE).
void run_current_command() {
    // Clears the module cache so this command reads the module afresh.
    invalidate_module_cache();
    // RAII guard: its destructor clears command_busy even when the operation leaves by exception.
    struct TBusy {
        TBusy() { set_command_busy(true); }
        ~TBusy() { set_command_busy(false); }
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;
    } busy;
    // current_command is nonzero here, because next_script_command loops until it is.
    row(state.current_command).operation();
}

}  // namespace

const TCommandRow& command_row(int n) {
    return row(n);
}

bool command_active(int n) {
    return row(n).command_active;
}

void set_command_active(int n, bool active) {
    row(n).command_active = active;
}

// Only rows 19..24 may be renamed. The name is cut to its first two characters, and the title is
// cut or padded to exactly 22.
void set_user_command(int n, const std::string& name, const std::string& title) {
    if (n < FIRST_USER_COMMAND || n > LAST_USER_COMMAND) {
        throw std::out_of_range("user command number " + std::to_string(n));
    }
    row(n).mnemonic = name.substr(0, 2);
    row(n).title = title.substr(0, COMMAND_TITLE_WIDTH);
    row(n).title.resize(COMMAND_TITLE_WIDTH, ' ');
}

uint16_t current_command() {
    return state.current_command;
}

void set_current_command(uint16_t n) {
    state.current_command = n;
}

void reset_command_tables() {
    state.rows = initial_rows();
    clear_module_selection();
}

// Remark lines give 0, so the loop skips them. Resetting script_pos to 1 on each pass makes every
// line's word reading start at its first column.
void next_script_command() {
    state.current_command = 0;
    while (state.current_command == 0) {
        script_pos() = 1;
        if (script_at_end()) {
            end_of_script();
        }
        state.current_command = static_cast<uint16_t>(recognise_line());
    }
}

void run_command_loop() {
    for (;;) {
        next_script_command();
        // A terminating application must not start another command, even when a command line was
        // just recognised.
        if (application_terminating()) {
            return;
        }
        run_current_command();
        // The abort request covers only the command that just returned. Clearing it keeps it from
        // cancelling the next command.
        set_abort_requested(false);
    }
}

void command_table_reset() {
    reset_command_tables();
    state.current_command = 0;
}

// Registers command_table_reset with the COMMANDS reset layer.
const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/command_table", command_table_reset);
