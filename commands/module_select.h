// Module and file selection: CM (choose the algorithm file, load its routine, read the entry
// table), SS (name the S-record file), CS's name part, SM (hex dump of module memory), the user
// commands 19..24, and the translation between file and target addresses.
//
// Contract:
// - The module state and the entry table's roles (ENTRY_*, 1-based) live in
//   commands/module_state.h.
// - File address a <-> target address: target_address(a) = a - base_address + entry 4;
//   file_address(t) = t - entry 4 + base_address (both modulo 2^32).
// - The routines run through the named calls of commands/routine_calls.h: CM runs the enable
//   routine once, SM reads between select_page and after_read, a user command runs its routine
//   and fails with USER_ERROR_TEXT (ERROR_USER_COMMAND_FAILED) when r0 is not 0.
// - probe_ram_buffer(n): the RAM probe at entry 2 + n - 20; true sets entry 3 := n. The probed
//   bytes are left holding the pattern.
// - Operations (CM, SS, CS, SM, user commands) read script_line from script_pos and end the
//   script through halt_script on failure; they never return after that.
// - Single thread.
#pragma once

#include <cstdint>
#include <string>

// The entries the module choice reads from the routine's table.
constexpr int TABLE_ENTRY_COUNT = 18;

// The RAM probe's sizes, tried in this order by the layout check.
constexpr uint32_t RAM_PROBE_LARGE = 0x1C00;
constexpr uint32_t RAM_PROBE_SMALL = 0xC00;
constexpr uint32_t RAM_PROBE_LENGTH = 20;

constexpr const char* PCP_MISSING_TEXT = ".PCP file does not exist.";
constexpr const char* PCP_MODIFIED_TEXT =
    "WARNING - Selected .PCP file has been modified. CRC16 = $";
constexpr const char* ENABLE_FAILED_TEXT = "Error enabling module just selected.";
constexpr const char* START_NOT_IN_MODULE_TEXT = "Starting address is not in module.";
constexpr const char* END_NOT_IN_MODULE_TEXT =
    "Ending address is not in module or is less than starting address.";
constexpr const char* USER_ERROR_TEXT = "Error reported from part.";
// What PM and VM say when SS has named no file.
constexpr const char* NO_SRECORD_TEXT = "Error - S record file is not selected.";

// Address translation between file addresses (S-records, arguments) and target addresses.
uint32_t target_address(uint32_t file_address);
uint32_t file_address(uint32_t target_address);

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
