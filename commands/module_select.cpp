// Module and file selection: CM, SS, CS's name part, SM and the user commands.
#include "commands/module_select.h"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "chip/target_init.h"
#include "commands/command_table.h"
#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/routine_calls.h"
#include "commands/script.h"
#include "commands/target_link.h"
#include "image/crc16.h"
#include "image/crc32.h"
#include "image/module_layout.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/run_log.h"
#include "shell/text.h"

namespace {

// The end of the text that the trailer CRC covers. The two trailer bytes follow the byte just
// after this marker.
constexpr uint8_t END_OF_TEXT = 0x1A;
// The bytes written by the RAM probe and expected back. The array type fixes its length to
// RAM_PROBE_LENGTH.
constexpr std::array<uint8_t, RAM_PROBE_LENGTH> PROBE_PATTERN = {
    0xFF, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF, 0xFF};
// These numbers equal the positions of BM..PM in INITIAL_ROWS.
constexpr int COMMAND_BM = 1;
constexpr int COMMAND_BR = 2;
constexpr int COMMAND_EB = 3;
constexpr int COMMAND_EW = 4;
constexpr int COMMAND_EM = 5;
constexpr int COMMAND_PB = 6;
constexpr int COMMAND_PW = 7;
constexpr int COMMAND_PM = 8;
// VM, VR, UM, UR, SM, VC, SA, CS, PS: active for every module.
constexpr std::array<int, 9> ALWAYS_ACTIVE = {10, 11, 12, 13, 15, 26, 28, 29, 30};

// The at() call turns an entry number outside the table into std::out_of_range instead of a stray
// access.
uint32_t& entry(int n) {
    return module_state().entry.at(static_cast<size_t>(n));
}

TModuleDescription& desc() {
    return module_description();
}

// halt_script ends the script, so callers never continue after fail.
void fail(const std::string& message, int32_t code) {
    print_line("");
    print_text(message);
    halt_script(code);
}

}  // namespace

// For example, with base_address 0x1000 and entry 4 at 0x40000, file address 0x1200 maps to
// 0x40200. The unsigned arithmetic wraps modulo 2^32.
uint32_t target_address(uint32_t file_address) {
    return file_address - module_state().base_address + entry(ENTRY_MODULE_START);
}

uint32_t file_address(uint32_t target_address) {
    return target_address - entry(ENTRY_MODULE_START) + module_state().base_address;
}

bool probe_ram_buffer(uint32_t size) {
    // The probe covers the last 20 bytes of the candidate buffer. For example, with entry 2 at
    // 0x8000 and size 0x1C00, it starts at 0x9BEC.
    const uint32_t at = entry(ENTRY_RAM_BUFFER) + size - RAM_PROBE_LENGTH;
    std::array<uint8_t, RAM_PROBE_LENGTH> read_back{};
    bdm_read_block(at, RAM_PROBE_LENGTH, 4, read_back);
    bdm_write_block(at, PROBE_PATTERN);
    // Filling with 0xFF before the second read keeps bytes from the first read from matching the
    // pattern.
    read_back.fill(0xFF);
    bdm_read_block(at, RAM_PROBE_LENGTH, 4, read_back);
    if (read_back != PROBE_PATTERN) {
        return false;
    }
    // Entry 3 changes only when the read-back matches, so a failed probe leaves the earlier size
    // in place.
    entry(ENTRY_RAM_BUFFER_SIZE) = size;
    return true;
}

// Drops the two-character mnemonic and then trims. A last word that parses as hex becomes the
// base. For example, "CM algo.pcp 4000" gives the file "algo.pcp" and the base 0x4000. A single
// word is taken whole as the file.
TModuleLine parse_module_line(const std::string& line) {
    TModuleLine result;
    result.file = line.size() > 2 ? trim(line.substr(2)) : std::string();
    const size_t blank = result.file.find_last_of(' ');
    if (blank == std::string::npos || blank == 0) {
        return result;
    }
    int32_t value = 0;
    if (parse_long("$" + result.file.substr(blank + 1), value)) {
        result.base_given = true;
        result.base = static_cast<uint32_t>(value);
        result.file = trim(result.file.substr(0, blank));
    }
    return result;
}

// The CRC-16 covers the bytes up to the first 0x1A, and the trailer is read little-endian from the
// two bytes after the byte that follows it. For example, with 0x1A at index 100, the low byte is
// at 101 and the high byte at 102, so the file needs at least 103 bytes. A file with no 0x1A, or
// one that cannot be read, gives false.
bool algorithm_trailer_valid(const std::string& file, uint16_t& computed) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    computed = 0;
    size_t count = 0;
    while (count < bytes.size() && bytes[count] != END_OF_TEXT) {
        computed = crc16_update(computed, bytes[count++]);
    }
    const size_t k = count + 1;
    if (bytes.size() < k + 2) {
        return false;
    }
    return computed == static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8));
}

// The comparisons are signed. The stack entry may equal the buffer entry, but each entry from
// ENTRY_BLANK_BYTES through 18 must lie strictly below it.
bool layout_allows_probe() {
    const auto signed_entry = [](int n) { return static_cast<int32_t>(entry(n)); };
    const int32_t buffer = signed_entry(ENTRY_RAM_BUFFER);
    if (signed_entry(ENTRY_STACK) > buffer) {
        return false;
    }
    for (int n = ENTRY_BLANK_BYTES; n <= TABLE_ENTRY_COUNT; ++n) {
        if (signed_entry(n) >= buffer) {
            return false;
        }
    }
    return true;
}

namespace {

// Step 5 of CM: the USER= lines and the description, then the routine into target RAM.
void load_routine(const std::string& file) {
    // The USER= lines are read and the description is printed before the routine is loaded. A file
    // that cannot be opened halts the script before anything is loaded.
    std::vector<std::string> description;
    if (!read_user_commands(file, description)) {
        print_line("Error opening file: " + file);
        halt_script(ERROR_ALGORITHM_OPEN);
    }
    for (const std::string& line : description) {
        print_line("");
        print_text(line);
    }
    const TUserCommandTable& table = user_command_table();
    for (uint16_t i = 0; i < table.count; ++i) {
        const int n = FIRST_USER_COMMAND + i;
        // The command's name serves as both its mnemonic and its title, and each command defined
        // becomes active.
        set_user_command(n, table.commands[i].name, table.commands[i].name);
        set_command_active(n, true);
    }
    if (!load_algorithm_routine(file)) {
        fail("Error reading .PCP file.", ERROR_ALGORITHM_READ);
    }
}

// A trailer mismatch only warns, with the computed CRC and a bell. CM continues.
void check_trailer(const std::string& file) {
    uint16_t computed = 0;
    if (!algorithm_trailer_valid(file, computed)) {
        print_line("");
        print_text(std::string(PCP_MODIFIED_TEXT) + hex_word(computed) + "\a");
    }
}

// Forced entries bypass the target altogether. A short table holds 16-bit words at a 2-byte
// stride, and a long table holds 32-bit values at a 4-byte stride. For example, entry 5 is read at
// offset 8 or 16.
uint32_t read_table_entry(int n, uint32_t short_offset, uint32_t long_offset) {
    if (desc().table_forced) {
        return desc().forced_entries.at(static_cast<size_t>(n));
    }
    if (desc().short_table) {
        return bdm_read_word(desc().routine_base + short_offset);
    }
    return bdm_read_long(desc().routine_base + long_offset);
}

// Steps 8 to 10 of CM: the entry table, the RAM probe, the user-command entries.
void read_entry_table() {
    for (int n = 1; n <= TABLE_ENTRY_COUNT; ++n) {
        const auto i = static_cast<uint32_t>(n - 1);
        entry(n) = read_table_entry(n, 2 * i, 4 * i);
    }
    // The small size is tried only when the large one fails. If both fail, entry 3 keeps the value
    // read from the table.
    if (layout_allows_probe() && !probe_ram_buffer(RAM_PROBE_LARGE)) {
        probe_ram_buffer(RAM_PROBE_SMALL);
    }
    TUserCommandTable& table = user_command_table();
    for (uint16_t i = 0; i < table.count; ++i) {
        const int n = FIRST_USER_COMMAND + i;
        // The user-command entries come right after the 18 table entries: 0x24 is 18×2 and 0x48 is
        // 18×4.
        entry(n) = read_table_entry(n, 0x24 + 2 * i, 0x48 + 4 * i);
        table.commands[i].entry = entry(n);
    }
}

void activate_commands() {
    // BM, PB and PM need either the byte routine or the word routine. BR also needs a description
    // that does not limit blank checks to the whole module, and PW needs the word routine itself.
    const auto any = [](int a, int b) { return entry(a) != 0 || entry(b) != 0; };
    const bool blank = any(ENTRY_BLANK_BYTES, ENTRY_BLANK_WORDS);
    const bool program = any(ENTRY_PROGRAM_BYTES, ENTRY_PROGRAM_WORDS);
    set_command_active(COMMAND_BM, blank);
    set_command_active(COMMAND_BR, blank && !desc().blank_module_only);
    set_command_active(COMMAND_EB, entry(ENTRY_ERASE_BYTES) != 0);
    set_command_active(COMMAND_EW, entry(ENTRY_ERASE_WORDS) != 0);
    set_command_active(COMMAND_EM, entry(ENTRY_ERASE_MODULE) != 0);
    set_command_active(COMMAND_PB, program);
    set_command_active(COMMAND_PW, entry(ENTRY_PROGRAM_WORDS) != 0);
    set_command_active(COMMAND_PM, program);
    for (const int n : ALWAYS_ACTIVE) {
        set_command_active(n, true);
    }
}

void enable_failed(const std::string& message, int32_t code) {
    // Restoring the tables before halting leaves no module command active after a failed enable.
    module_state().module_enabled = false;
    reset_command_tables();
    fail(message, code);
}

// Step 13 of CM: the enable routine, once, and its timing table scaled by the timing factor.
void enable_module() {
    // An entry of 0 means there is no enable routine. Zeroing it after success keeps the routine
    // from running twice for one module choice.
    if (entry(ENTRY_ENABLE_MODULE) == 0) {
        return;
    }
    uint32_t result = 0;
    if (!call_enable_module(result)) {
        take_abort_key();
        enable_failed(ROUTINE_CANCELLED_TEXT, ERROR_CANCELLED);
    }
    // All ones means the enable failed. Any other result is the address of timing_table_length
    // longs, each multiplied in place; for example, 0x64 times a factor of 2 gives 0xC8.
    if (result == 0xFFFFFFFF) {
        enable_failed(std::string(ENABLE_FAILED_TEXT) + "\a", ERROR_MODULE_ENABLE);
    }
    const auto factor = static_cast<uint32_t>(desc().timing_factor_r2);
    for (uint32_t i = 0; i < desc().timing_table_length; ++i) {
        const uint32_t at = result + 4 * i;
        bdm_write_long(at, bdm_read_long(at) * factor);
    }
    entry(ENTRY_ENABLE_MODULE) = 0;
}

// A file that fixes its base (NO_BASE_ADDRESS) brings it from its directive pass: the value of
// NO_BASE_ADDRESS=, else 0, never the base of a module chosen earlier.
void set_base_address(const TModuleLine& line) {
    if (desc().base_address_fixed) {
        module_state().base_address = desc().base_address;
        return;
    }
    // Without a fixed base, the base comes from the CM line's last word or else from the next hex
    // argument at script_pos.
    module_state().base_address = line.base_given ? line.base : read_hex_argument();
}

// The image code's view of the chosen module: where its file addresses lie.
void publish_module_layout() {
    TModuleLayout& layout = module_layout();
    layout.base_address = module_state().base_address;
    layout.module_size = entry(ENTRY_MODULE_SIZE);
    layout.address_range_count = desc().address_range_count;
    layout.address_ranges = desc().address_ranges;
}

}  // namespace

void choose_module() {
    // Resetting first means a failure at any later step leaves only the initially active commands.
    // The entry table must be read before activate_commands and enable_module, and the base must
    // be set before the layout is published.
    reset_command_tables();
    begin_module_choice();
    const TModuleLine line = parse_module_line(script_line());
    module_state().algorithm_file = line.file;
    desc().algorithm_file = line.file;
    if (!file_exists_plain(line.file)) {
        fail(std::string(PCP_MISSING_TEXT) + "\a", ERROR_CHOOSE_MODULE);
    }
    initialize_target(command_marks());
    load_routine(line.file);
    verify_algorithm_routine(line.file);
    check_trailer(line.file);
    read_entry_table();
    activate_commands();
    module_state().module_enabled = true;
    enable_module();
    set_base_address(line);
    // A description that sets no blocking mask gets 1 when the module can program words.
    if (!desc().blocking_mask_set && entry(ENTRY_PROGRAM_WORDS) != 0) {
        desc().blocking_mask_set = true;
        desc().blocking_mask = 1;
    }
    publish_module_layout();
    run_log_set_module(line.file);
}

namespace {

// The name of SS and CS: columns 4..255 of the trimmed line, cut before ";", trimmed.
std::string selection_name() {
    // For example, "SS  image.s19 ; main" gives " image.s19 ; main" after the first 3 columns,
    // then " image.s19 " once cut at ';', and "image.s19" once trimmed.
    const std::string line = trim(script_line());
    std::string name = line.size() > 3 ? line.substr(3) : std::string();
    name = name.substr(0, name.find(';'));
    return trim(name);
}

}  // namespace

void specify_srecord() {
    const std::string name = selection_name();
    if (!file_exists_plain(name)) {
        fail(".S19 file " + name + " not found.\a", ERROR_FILE_NOT_FOUND);
    }
    module_state().srecord_file_name = name;
    module_state().srecord_selected = true;
    uint32_t crc = 0;
    // The CRC is computed only when the run log is on. A failed CRC only skips the log entry.
    if (run_log_enabled() && file_crc32(native_path(name), crc)) {
        run_log_set_srecord(name, crc);
    }
}

// This either returns true or halts, because a missing file ends the script.
bool choose_serial_file_name() {
    const std::string name = selection_name();
    if (!file_exists_plain(name)) {
        fail(".SER file " + name + " not found.\a", ERROR_FILE_NOT_FOUND);
    }
    module_state().serial_file_name = name;
    module_state().serial_selected = true;
    return true;
}

namespace {

// The signed differences keep the test correct near the 2^32 wrap. For example, with base 0x1000
// and size 0x800 the last address is 0x17FF, and 0x0FFF gives -1, which is outside.
bool in_module(uint32_t address) {
    const uint32_t base = module_state().base_address;
    const uint32_t last = base + entry(ENTRY_MODULE_SIZE) - 1;
    return static_cast<int32_t>(address - base) >= 0 && static_cast<int32_t>(address - last) <= 0;
}

void dump_byte(uint32_t t, uint32_t k, bool& first, uint32_t& last_page) {
    // Starts a new row every 16 bytes, labelled with the byte's file address.
    if (k % 16 == 0) {
        print_line("");
        print_text(hex_long(file_address(t)) + " ");
    }
    uint32_t a = t;
    // The first byte selects a page even without paging, unless its page value equals the initial
    // 0xFFFFFFFF. After that, a page is selected only when paging is set and the page bits change.
    if (desc().paging_set || first) {
        const uint32_t page = t & desc().paging_inverse_mask;
        if (page != last_page) {
            first = false;
            select_page(t);
            last_page = page;
        }
    }
    if (desc().paging_set) {
        a = paged_address(a);
    }
    print_text(hex_byte(bdm_read_byte(a)) + " ");
}

}  // namespace

void show_module() {
    // The start is checked before the end is read. The end must also not lie before the start.
    const uint32_t start = read_hex_argument();
    if (!in_module(start)) {
        fail(std::string(START_NOT_IN_MODULE_TEXT) + "\a", ERROR_START_NOT_IN_MODULE);
    }
    const uint32_t end = read_hex_argument();
    if (!in_module(end) || static_cast<int32_t>(end - start) < 0) {
        fail(std::string(END_NOT_IN_MODULE_TEXT) + "\a", ERROR_END_NOT_IN_MODULE);
    }
    uint32_t last_page = 0xFFFFFFFF;
    bool first = true;
    const uint32_t from = target_address(start);
    // The range is inclusive. For example, start 0x1000 and end 0x100F print 16 bytes in one row.
    for (uint32_t k = 0; k <= end - start; ++k) {
        dump_byte(from + k, k, first, last_page);
    }
    after_read();
}

void run_user_command(int command_number) {
    const TUserCommandTable& table = user_command_table();
    const int index = command_number - FIRST_USER_COMMAND;
    // A number outside 19..(19+count-1) is a programming error and throws instead of halting the
    // script.
    if (index < 0 || index >= table.count) {
        throw std::out_of_range("user command " + std::to_string(command_number));
    }
    const TUserCommand& user = table.commands.at(static_cast<size_t>(index));
    // Without a parameter the value is 0, and it is still checked against the range. A minimum
    // above 0 then fails with ERROR_USER_COMMAND_RANGE.
    const uint32_t parameter = user.has_parameter ? read_hex_argument() : 0;
    if (parameter < user.minimum || parameter > user.maximum) {
        fail("User parameter is not in the range " + hex_long(user.minimum) + " to " +
                 hex_long(user.maximum) + ".",
             ERROR_USER_COMMAND_RANGE);
    }
    // Any nonzero result from the routine ends the script.
    if (call_user_command(command_number, parameter) != 0) {
        print_text(USER_ERROR_TEXT);
        halt_script(ERROR_USER_COMMAND_FAILED);
    }
    print_text("Done.");
}

void operation_choose_module() {
    choose_module();
}

void operation_specify_srecord() {
    specify_srecord();
}

void operation_show_module() {
    show_module();
}

void operation_user_command() {
    // The current command number selects which user command runs, because every user row shares
    // this operation.
    run_user_command(current_command());
}
