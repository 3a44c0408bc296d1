// Module and file selection: CM (choose the algorithm file, load its routine, read the entry
// table), SS (name the S-record file), CS's name part, SM (hex dump of module memory), the user
// commands 19..24, and the way every operation runs a routine of the algorithm in the target.
//
// Contract:
// - The module state lives in commands/module_state.h; entries are 1-based (ENTRY_* below).
// - File address a <-> target address: target_address(a) = a - base_address + entry 4;
//   file_address(t) = t - entry 4 + base_address (both modulo 2^32).
// - run_routine(entry, wait, announce): the common routine call. r1 := entry 1 when that is
//   non-zero, start PC := select_routine_section(entry, announce), target_go, then the wait. The
//   caller sets the argument registers (r4, r5, ...) before the call and reads r0 after it. It
//   answers true when the routine halted by itself; when the user cancelled the wait, the core is
//   halted into background mode (so r0 can be read safely) and the answer is false, with the abort
//   request left for the caller to take. A wait that ends with the routine not halted and no
//   abort asked for (the target stopped answering) ends the script with 49 or 34
//   (end_if_target_lost, chip/target_init.h).
// - check_routine_ending(): after a routine halted by itself. A routine ends with its trap; when
//   the core entered background mode on any other cause (an illegal instruction, an alignment or
//   bus fault, floating point), the routine did not finish and its registers mean nothing: the
//   programming voltage is switched off (voltage_off_after_failure), ROUTINE_EXCEPTION_TEXT with
//   the cause (ECR) and the address it stopped at is printed and the script ends with
//   ERROR_ROUTINE_EXCEPTION. run_routine and every other routine call of the operations run it
//   before they read a result.
// - select_page(t), paged_address(t), after_read(): the module memory access helpers. select_page
//   and after_read do nothing when entries 17 and 18 are 0.
// - probe_ram_buffer(n): the RAM probe at entry 2 + n - 20; true sets entry 3 := n. The probed
//   bytes are left holding the pattern.
// - Operations (CM, SS, CS, SM, user commands) read script_line from script_pos and end the
//   script through halt_script on failure; they never return after that.
// - Single thread.
#pragma once

#include <cstdint>
#include <string>

// Entry table roles (1-based entry numbers).
constexpr int ENTRY_STACK = 1;
constexpr int ENTRY_RAM_BUFFER = 2;
constexpr int ENTRY_RAM_BUFFER_SIZE = 3;
constexpr int ENTRY_MODULE_START = 4;
constexpr int ENTRY_MODULE_SIZE = 5;
constexpr int ENTRY_BLANK_BYTES = 6;
constexpr int ENTRY_BLANK_WORDS = 7;
constexpr int ENTRY_ERASE_BYTES = 8;
constexpr int ENTRY_ERASE_WORDS = 9;
constexpr int ENTRY_ERASE_MODULE = 10;
constexpr int ENTRY_PROGRAM_BYTES = 11;
constexpr int ENTRY_PROGRAM_WORDS = 12;
constexpr int ENTRY_VOLTAGE_ON = 13;
constexpr int ENTRY_VOLTAGE_OFF = 14;
// ENTRY_ENABLE_MODULE (15) is in commands/module_state.h.
constexpr int ENTRY_SELECT_PAGE = 17;
constexpr int ENTRY_AFTER_READ = 18;
constexpr int TABLE_ENTRY_COUNT = 18;

// The RAM probe's sizes, tried in this order by the layout check.
constexpr uint32_t RAM_PROBE_LARGE = 0x1C00;
constexpr uint32_t RAM_PROBE_SMALL = 0xC00;
constexpr uint32_t RAM_PROBE_LENGTH = 20;

// How run_routine waits for the routine to halt.
enum class TWaitKind {
    UNTIL_HALT,      // target_wait_halt: until it halts or the user cancels
    TWO_SECONDS,     // target_wait_halt_ms(2000)
    POLL_THEN_WAIT,  // target_poll_halt, then target_wait_halt when the poll did not see it
};

constexpr const char* PCP_MISSING_TEXT = ".PCP file does not exist.";
constexpr const char* PCP_MODIFIED_TEXT =
    "WARNING - Selected .PCP file has been modified. CRC16 = $";
constexpr const char* ENABLE_FAILED_TEXT = "Error enabling module just selected.";
constexpr const char* START_NOT_IN_MODULE_TEXT = "Starting address is not in module.";
constexpr const char* END_NOT_IN_MODULE_TEXT =
    "Ending address is not in module or is less than starting address.";
constexpr const char* USER_ERROR_TEXT = "Error reported from part.";
constexpr const char* ROUTINE_CANCELLED_TEXT = "Canceled by user.";
constexpr const char* ROUTINE_EXCEPTION_TEXT = "Error - routine stopped by an exception: ECR $";

// Address translation between file addresses (S-records, arguments) and target addresses.
uint32_t target_address(uint32_t file_address);
uint32_t file_address(uint32_t target_address);

bool run_routine(int entry, TWaitKind wait, bool announce = true);
void check_routine_ending();
void select_page(uint32_t target_address);
uint32_t paged_address(uint32_t target_address);
void after_read();
bool probe_ram_buffer(uint32_t size);

// What a CM line names: the file, and the base address when the line's last word is hex.
struct TModuleLine {
    std::string file;
    bool base_given = false;
    uint32_t base = 0;
};
TModuleLine parse_module_line(const std::string& line);

// The integrity trailer check: true when the file's trailer holds the CRC-16 of its text;
// `computed` receives the CRC of the text up to the first Ctrl-Z.
bool algorithm_trailer_valid(const std::string& file, uint16_t& computed);

// Whether the entry table's layout allows the RAM probe (entries 1 and 6..18 below entry 2).
bool layout_allows_probe();

void choose_module();
void specify_srecord();
// CS's name part: names the serial file; true when it exists (the caller then reads it).
bool choose_serial_file_name();
void show_module();
void run_user_command(int command_number);
