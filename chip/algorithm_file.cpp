/*
 * Reads an algorithm file's text directives into one module description kept in file-scope state,
 * and reads USER= lines into a user-command table. parse_algorithm_directives() puts the per-pass
 * values back to their defaults, then walks the file: the first S-record sets the routine base,
 * and every other line is matched against a fixed keyword table whose handlers read fixed columns
 * and fill the description or write to the target. All handlers share the file's error flag: once
 * set, later conversions stop, the first failing line is printed, and the file ends in a script
 * halt. first_invalid_directive_line() runs the same handlers quietly on given lines and then
 * restores the description.
 */
#include "chip/algorithm_file.h"

#include <functional>
#include <string_view>

#include "image/srecord.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/product.h"
#include "shell/text.h"

namespace {

// Everything kept between calls; algorithm_file_reset() replaces it with a fresh value.
struct TAlgorithmFileState {
    TModuleDescription description;
    TUserCommandTable user_commands;
};

TAlgorithmFileState state;

// One directive line being applied: its text, the shared error flag, and where WRITE_ goes.
class TDirectiveLine {
public:
    // Holds references only: the text, file and target must outlive the object, which
    // apply_directives() keeps within one call.
    TDirectiveLine(const std::string& line, TSrecordTextFile& file, TDirectiveTarget& target)
        : line_(line), file_(file), target_(target) {}

    bool starts_with(std::string_view keyword) const { return line_.starts_with(keyword); }

    // Every listed 1-based column holds a "/".
    bool separators(std::initializer_list<size_t> columns) const {
        for (const size_t column : columns) {
            if (!has(column, '/')) {
                return false;
            }
        }
        return true;
    }

    bool has(size_t column, char c) const {
        // Columns are 1-based; 0 or a column past the end never matches, so a short line fails its
        // separator checks instead of being read out of range.
        return column >= 1 && column <= line_.size() && line_[column - 1] == c;
    }

    std::string field(size_t column, size_t width) const {
        // A column past the end gives an empty field; near the end, substr returns fewer than
        // width characters.
        return column <= line_.size() ? line_.substr(column - 1, width) : std::string();
    }

    // The hexadecimal field at column; false (and the error flag set) when it does not convert,
    // false without a conversion once the flag is set.
    bool hex(size_t column, size_t width, uint32_t& value) {
        // The "$" prefix selects hexadecimal in parse_long; decimal() passes the field bare.
        return convert("$", column, width, value);
    }
    bool decimal(size_t column, size_t width, uint32_t& value) {
        return convert("", column, width, value);
    }

    bool valid() const { return !file_.error(); }
    void set_invalid() { file_.set_error(true); }
    TDirectiveTarget& target() { return target_; }

private:
    bool convert(const char* prefix, size_t column, size_t width, uint32_t& value) {
        // After any failure no field converts, so every handler that needs a value stops before
        // storing it.
        if (file_.error()) {
            return false;
        }
        int32_t converted = 0;
        if (!parse_long(prefix + field(column, width), converted)) {
            file_.set_error(true);
            return false;
        }
        // The cast keeps the 32 bits of the signed result unchanged.
        value = static_cast<uint32_t>(converted);
        return true;
    }

    const std::string& line_;
    TSrecordTextFile& file_;
    TDirectiveTarget& target_;
};

TModuleDescription& desc() {
    return state.description;
}

void directive_no_base_address(TDirectiveLine& line) {
    // Set before the address is checked, so a bare NO_BASE_ADDRESS still fixes the base, at the 0
    // that start_pass() left.
    desc().base_address_fixed = true;
    uint32_t value = 0;
    // Layout: '=' at column 16, eight hex digits in 17 to 24, '/' at 25.
    if (line.has(16, '=') && line.separators({25}) && line.hex(17, 8, value)) {
        desc().base_address = value;
    }
}

void directive_addr_range(TDirectiveLine& line) {
    uint32_t start = 0;
    uint32_t end = 0;
    // A missing separator returns quietly; only a failed conversion or the range limit below marks
    // the file invalid.
    if (!line.separators({20, 29}) || !line.hex(12, 8, start) || !line.hex(21, 8, end)) {
        return;
    }
    // The table holds MAX_ADDRESS_RANGES ranges; a file that needs more is not one we can serve.
    if (desc().address_range_count >= MAX_ADDRESS_RANGES) {
        line.set_invalid();
        return;
    }
    desc().address_ranges[desc().address_range_count++] = TAddressRange{start, end};
}

void directive_blocking_mask(TDirectiveLine& line) {
    uint32_t value = 0;
    if (line.separators({23}) && line.hex(15, 8, value)) {
        // A block is padded to the mask in the host's block buffer: only low-bit masks that fit.
        if (value > MAX_BLOCKING_MASK || (value & (value + 1)) != 0) {
            line.set_invalid();
            return;
        }
        desc().blocking_mask = value;
        desc().blocking_mask_set = true;
    }
}

void directive_delay(TDirectiveLine& line) {
    uint32_t ms = 0;
    // The delay runs only when the target reports live(); otherwise the field is still converted
    // and checked.
    if (line.separators({11}) && line.decimal(7, 4, ms) && line.target().live()) {
        delay_ms(static_cast<int32_t>(ms));
    }
}

void directive_boundary_mask(TDirectiveLine& line) {
    uint32_t value = 0;
    if (line.separators({23}) && line.hex(15, 8, value)) {
        desc().boundary_mask = value;
        desc().boundary_mask_set = true;
    }
}

void directive_force_table_addr(TDirectiveLine& line) {
    uint32_t index = 0;
    uint32_t address = 0;
    if (!line.separators({26, 35}) || !line.hex(18, 8, index) || !line.hex(27, 8, address)) {
        return;
    }
    // Entries are 1-based: index 0 or one above MAX_FORCED_ENTRIES is ignored without an error,
    // and forced_entries[0] is never written here.
    if (index >= 1 && index <= MAX_FORCED_ENTRIES) {
        desc().forced_entries[index] = address;
        desc().table_forced = true;
    }
}

void directive_set_timing(TDirectiveLine& line) {
    uint32_t value = 0;
    // Only the two hex digits at columns 12 and 13 are read; the text up to the '/' at 44 is not
    // parsed.
    if (line.separators({44}) && line.hex(12, 2, value)) {
        desc().timing_table_length = static_cast<uint16_t>(value);
    }
}

void directive_address_paging(TDirectiveLine& line) {
    uint32_t mask = 0;
    uint32_t value = 0;
    if (line.separators({24, 33}) && line.hex(16, 8, mask) && line.hex(25, 8, value)) {
        desc().paging_mask = mask;
        desc().paging_value = value;
        // The complement is stored with the mask: e.g. mask 0xFFFF0000 gives inverse 0x0000FFFF.
        desc().paging_inverse_mask = ~mask;
        desc().paging_set = true;
    }
}

void directive_section_mask(TDirectiveLine& line) {
    uint32_t value = 0;
    if (line.separators({30}) && line.hex(22, 8, value)) {
        desc().section_mask = value;
        desc().section_mask_set = true;
    }
}

// The algorithm file is closed here because halt_script does not return, so the close at the end
// of parse_algorithm_directives is never reached.
[[noreturn]] void version_too_new(TDirectiveLine& line, const std::string& version) {
    beep();
    spinner_stop();
    finish_line();
    print_line("Error loading algorithm. This algorithm requires ");
    print_line("      version " + version + " of the flash programmer.");
    print_line(std::string("      You are currently running version ") + PROGRAM_VERSION_NUMBER +
               ".");
    line.target().record_reset_command();
    line.target().module_not_selected();
    algorithm_text_file().close();
    halt_script(ERROR_ALGORITHM_LOAD);
}

void directive_requires_version(TDirectiveLine& line) {
    // Skipped once an earlier line has failed, so a file already invalid is reported as such, not
    // as needing a newer version.
    if (!line.separators({27}) || !line.valid()) {
        return;
    }
    // Expects a version such as 1.05: the dot at column 24, read with the digit before it and two
    // after as a four-character field up to the '/' at 27.
    if (!line.has(24, '.')) {
        line.set_invalid();
        return;
    }
    const std::string version = line.field(23, 4);
    // Plain text order: equal-width versions such as "1.05" and "1.10" compare as their numbers
    // do.
    if (std::string(PROGRAM_VERSION_NUMBER) < version) {
        // A target that is not live only marks the line invalid; a live one prints the message and
        // halts.
        if (!line.target().live()) {
            line.set_invalid();
            return;
        }
        version_too_new(line, version);
    }
}

void directive_use_cmf_driver_values(TDirectiveLine& line) {
    // Set before the fields are checked, so the flag holds even when the values are missing or
    // refused.
    desc().cmf_driver = true;
    uint32_t blocks = 0;
    uint32_t page_bits = 0;
    uint32_t array_bits = 0;
    uint32_t max_pages = 0;
    uint32_t fifth = 0;
    if (!line.separators({18, 21, 24, 29, 38}) || !line.hex(16, 2, blocks) ||
        !line.hex(19, 2, page_bits) || !line.hex(22, 2, array_bits) ||
        !line.hex(25, 4, max_pages) || !line.hex(30, 8, fifth)) {
        return;
    }
    // The values become shift counts and table sizes: a geometry outside the page table's 16
    // blocks of at most 512 pages of 4 bytes or more, with shifts within 32 bits, is refused.
    if (blocks > MAX_CMF_BLOCK_INDEX || page_bits < MIN_CMF_PAGE_BITS ||
        page_bits > MAX_CMF_PAGE_BITS || array_bits < page_bits ||
        array_bits - page_bits > MAX_CMF_PAGE_INDEX_BITS) {
        line.set_invalid();
        return;
    }
    desc().cmf_block_count_minus_1 = static_cast<uint16_t>(blocks);
    desc().cmf_page_bits = static_cast<uint16_t>(page_bits);
    desc().cmf_array_bits = static_cast<uint16_t>(array_bits);
    desc().cmf_max_pages_per_call = static_cast<uint16_t>(max_pages);
    // Recomputed here because the masks in the description must follow every change of page or
    // array bits.
    derive_cmf_values(desc());
}

void directive_write_long(TDirectiveLine& line) {
    uint32_t value = 0;
    uint32_t address = 0;
    if (line.separators({20, 29}) && line.hex(12, 8, value) && line.hex(21, 8, address)) {
        // WRITE_ directives act on the target at once, in file order, while the file is being
        // parsed.
        line.target().write_long(address, value);
    }
}

void directive_write_word(TDirectiveLine& line) {
    uint32_t value = 0;
    uint32_t address = 0;
    if (line.separators({16, 25}) && line.hex(12, 4, value) && line.hex(17, 8, address)) {
        line.target().write_word(address, static_cast<uint16_t>(value));
    }
}

void directive_write_byte(TDirectiveLine& line) {
    uint32_t value = 0;
    uint32_t address = 0;
    if (line.separators({14, 23}) && line.hex(12, 2, value) && line.hex(15, 8, address)) {
        line.target().write_byte(address, static_cast<uint8_t>(value));
    }
}

void directive_write_spr(TDirectiveLine& line) {
    uint32_t value = 0;
    uint32_t spr = 0;
    // The value is eight hex digits at columns 11 to 18, the SPR number four at 20 to 23.
    if (line.separators({19, 24}) && line.hex(11, 8, value) && line.hex(20, 4, spr)) {
        line.target().write_spr(static_cast<uint16_t>(spr), value);
    }
}

// A keyword and its handler; the handler runs when the line starts with the keyword.
struct TDirective {
    std::string_view keyword;
    std::function<void(TDirectiveLine&)> apply;
};

// In this order: a line may match more than one keyword (USE_CMF_DRIVER= also matches
// USE_CMF_DRIVER, NO_BASE_ADDRESS=... also matches NO_BASE_ADDRESS).
const std::array<TDirective, 22> DIRECTIVES{{
    {"NOSORT", [](TDirectiveLine&) { desc().sort_enabled = false; }},
    {"NO_BASE_ADDRESS", directive_no_base_address},
    {"ADDR_RANGE=", directive_addr_range},
    {"BLOCKING_MASK=", directive_blocking_mask},
    {"DELAY=", directive_delay},
    {"BOUNDARY_MASK=", directive_boundary_mask},
    {"SHORT_TABLE", [](TDirectiveLine&) { desc().short_table = true; }},
    {"FORCE_TABLE_ADDR=", directive_force_table_addr},
    {"BLANK_MODULE_ONLY", [](TDirectiveLine&) { desc().blank_module_only = true; }},
    {"SET_TIMING=", directive_set_timing},
    {"ADDRESS_PAGING=", directive_address_paging},
    {"SRECORD_SECTION_MASK=", directive_section_mask},
    {"PROGRAMMING_ALSO_DOES_VERIFY",
     [](TDirectiveLine&) { desc().programming_also_verifies = true; }},
    {"NO_ON_CHIP_RAM", [](TDirectiveLine&) { desc().on_chip_ram = false; }},
    {"NO_TIMING_TEST", [](TDirectiveLine&) { desc().timing_test = false; }},
    {"REQUIRES_PROG_VERSION=", directive_requires_version},
    {"USE_CMF_DRIVER", [](TDirectiveLine&) { desc().cmf_driver = true; }},
    {"USE_CMF_DRIVER=", directive_use_cmf_driver_values},
    {"WRITE_LONG=", directive_write_long},
    {"WRITE_WORD=", directive_write_word},
    {"WRITE_BYTE=", directive_write_byte},
    {"WRITE_SPR=", directive_write_spr},
}};

// The values every directive pass starts from.
void start_pass(TModuleDescription& d) {
    // Leaves base_address_fixed, paging_set, cmf_driver, on_chip_ram, timing_test and sort_enabled
    // as they were; begin_module_choice() sets the first five of these.
    d.base_address = 0;
    d.address_range_count = 0;
    d.address_ranges = {};
    d.blocking_mask_set = false;
    d.blocking_mask = 1;
    d.boundary_mask_set = false;
    d.boundary_mask = 0xFFFFFFFF;
    d.short_table = false;
    d.table_forced = false;
    d.forced_entries = {};
    d.blank_module_only = false;
    d.timing_table_length = 0;
    d.paging_mask = 0xFFFFFFFF;
    d.paging_value = 0;
    // An inverse of 0 matches the all-ones paging mask, as directive_address_paging would derive
    // it.
    d.paging_inverse_mask = 0;
    d.section_mask_set = false;
    d.section_mask = 0xFFFFFFFF;
    d.programming_also_verifies = false;
    // Also puts the CMF geometry back to its defaults and recomputes its derived masks.
    set_cmf_defaults(d);
}

void apply_directives(const std::string& text, TSrecordTextFile& file, TDirectiveTarget& target) {
    TDirectiveLine line(text, file, target);
    // Every keyword is tried, not only the first match, so USE_CMF_DRIVER=... runs the bare CMF
    // handler and then the valued one; a line that matches nothing is ignored.
    for (const TDirective& directive : DIRECTIVES) {
        if (line.starts_with(directive.keyword)) {
            directive.apply(line);
        }
    }
}

void report_invalid_line(const std::string& text) {
    print_line("");
    print_text("Invalid algorithm line : " + text + "\a");
}

[[noreturn]] void invalid_file(TDirectiveTarget& target) {
    spinner_stop();
    // halt_script ends the script, so parse_algorithm_directives never returns after an invalid
    // file.
    print_text("Invalid programmer file : " + desc().algorithm_file + "\a\a");
    target.module_not_selected();
    halt_script(ERROR_TARGET_ACCESS_36);
}

void open_algorithm_file(TSrecordTextFile& file, const std::string& name) {
    // A file that cannot be opened throws, unlike an invalid one, which halts.
    if (!file.open(name)) {
        throw TAlgorithmFileError("Cannot open file " + name);
    }
}

}  // namespace

// The same file-scope description that desc() returns, for use outside this file.
TModuleDescription& module_description() {
    return state.description;
}

TUserCommandTable& user_command_table() {
    return state.user_commands;
}

void begin_module_choice() {
    // Sets the flags that start_pass() leaves alone: base not fixed, no paging, no CMF driver,
    // on-chip RAM and timing test on; the file's directives may then change them.
    desc().base_address_fixed = false;
    desc().paging_set = false;
    desc().cmf_driver = false;
    desc().on_chip_ram = true;
    desc().timing_test = true;
}

void set_cmf_defaults(TModuleDescription& description) {
    // Defaults of 16 blocks (15 + 1), 6 page bits and 15 array bits derive a page mask of 63, 511
    // pages per block minus 1 and 15 words per page minus 1.
    description.cmf_block_count_minus_1 = 15;
    description.cmf_page_bits = 6;
    description.cmf_array_bits = 15;
    description.cmf_max_pages_per_call = 9999;
    derive_cmf_values(description);
}

void derive_cmf_values(TModuleDescription& description) {
    // The % 32 keeps every shift below 32, whatever bit counts the description holds.
    const uint32_t page_shift = description.cmf_page_bits % 32u;
    const uint32_t block_shift =
        static_cast<uint32_t>(description.cmf_array_bits - description.cmf_page_bits) % 32u;
    description.cmf_page_mask = static_cast<uint16_t>((uint32_t{1} << page_shift) - 1);
    description.cmf_pages_per_block_minus_1 =
        static_cast<uint16_t>((uint32_t{1} << block_shift) - 1);
    // Four bytes per word: bytes per page (mask + 1) divided by 4, less 1; with 6 page bits, 64 /
    // 4 - 1 = 15.
    description.cmf_words_per_page_minus_1 =
        static_cast<uint16_t>((int32_t{description.cmf_page_mask} + 1) / 4 - 1);
}

void parse_algorithm_directives(TDirectiveTarget& target) {
    // The defaults come before the open, so a file that cannot be opened still leaves the
    // description at its pass defaults.
    start_pass(desc());
    TSrecordTextFile& file = algorithm_text_file();
    open_algorithm_file(file, desc().algorithm_file);
    // Clears any error left from an earlier pass, so only this pass's lines can mark the file
    // invalid.
    file.set_error(false);
    bool record_seen = false;
    bool reported = false;
    while (!file.eof()) {
        // A line read as a record only counts toward the routine base; any other line is tried as
        // a directive.
        if (read_algorithm_srecord_line(false)) {
            if (!record_seen) {
                record_seen = true;
                // The first record's address, masked when SRECORD_SECTION_MASK= appeared earlier
                // in the file: e.g. 0x00012340 with mask 0xFFFF0000 gives 0x00010000; a mask given
                // after the first record does not apply here.
                desc().routine_base =
                    desc().section_mask_set ? file.address() & desc().section_mask : file.address();
            }
        } else {
            apply_directives(file.line(), file, target);
        }
        // Only the first failing line is printed; the flag stays set and the remaining lines are
        // still read.
        if (file.error() && !reported) {
            reported = true;
            report_invalid_line(file.line());
        }
    }
    file.close();
    if (file.error()) {
        invalid_file(target);
    }
}

size_t first_invalid_directive_line(const std::vector<std::string>& lines) {
    // A full copy, so the check pass changes nothing the caller sees; it is put back before
    // returning.
    const TModuleDescription kept = desc();
    start_pass(desc());
    // Never opened: it serves only as the error flag the handlers share.
    TSrecordTextFile unopened;  // holds the pass's error flag
    // Directives that act on a target reach this one, constructed with false, and not the device.
    TSilentDirectiveTarget target(false);
    size_t invalid = lines.size();
    // Stops at the first line that sets the error and returns its index, or lines.size() when none
    // does; e.g. three lines with the second bad give 1.
    for (size_t i = 0; i < lines.size() && invalid == lines.size(); ++i) {
        // Each line is cut to MAX_SRECORD_LINE characters before it is matched.
        apply_directives(lines[i].substr(0, MAX_SRECORD_LINE), unopened, target);
        if (unopened.error()) {
            invalid = i;
        }
    }
    desc() = kept;
    return invalid;
}

TSrecordTextFile& algorithm_text_file() {
    // One file shared by the directive pass, the record reads and the version halt, which closes
    // it.
    static TSrecordTextFile file;
    return file;
}

bool read_algorithm_srecord_line(bool store_data) {
    return algorithm_text_file().read_record(store_data);
}

bool parse_user_command_line(const std::string& line, TUserCommand& command) {
    // '/' at 0-based indexes 38, 47 and 56, that is the 1-based columns 39, 48 and 57 that bound
    // hex_field's fields; a line shorter than 57 characters is not a command.
    if (!line.starts_with("USER=") || line.size() < 57 || line[38] != '/' || line[47] != '/' ||
        line[56] != '/') {
        return false;
    }
    const auto hex_field = [&line](size_t column, size_t width) {
        // A field that does not convert reads as 0, without refusing the line.
        int32_t value = 0;
        return parse_long("$" + line.substr(column - 1, width), value)
                   ? static_cast<uint32_t>(value)
                   : 0u;
    };
    command = TUserCommand{};
    command.name = line.substr(5, USER_COMMAND_NAME_LENGTH);
    // The parameter flag is the single hex digit at column 28; the unit text starts at the next
    // column, index 28.
    command.has_parameter = hex_field(28, 1) != 0;
    command.unit_text = trim(line.substr(28, USER_COMMAND_UNIT_LENGTH));
    command.minimum = hex_field(40, 8);
    command.maximum = hex_field(49, 8);
    return true;
}

bool read_user_commands(const std::string& file_name, std::vector<std::string>& description) {
    TSrecordTextFile file;
    // Cleared before the open, so an unopenable file returns false with an empty description and
    // leaves the command table as it was.
    description.clear();
    if (!file.open(file_name)) {
        return false;
    }
    state.user_commands = TUserCommandTable{};
    TUserCommand command;
    while (file.read_line()) {
        if (parse_user_command_line(file.line(), command)) {
            // Commands past MAX_USER_COMMANDS are dropped without notice; other lines fill the
            // description up to DESCRIPTION_LINE_COUNT and the rest are dropped.
            if (state.user_commands.count < MAX_USER_COMMANDS) {
                state.user_commands.commands[state.user_commands.count++] = command;
            }
        } else if (description.size() < DESCRIPTION_LINE_COUNT) {
            description.push_back(file.line());
        }
    }
    return true;
}

void algorithm_file_reset() {
    // Closes the shared file and clears its error before the description and command table return
    // to their initial values.
    algorithm_text_file().close();
    algorithm_text_file().set_error(false);
    state = TAlgorithmFileState{};
}

// Registers algorithm_file_reset under the CHIP layer of the program's state reset.
const TStateReset STATE_RESET(TResetLayer::CHIP, "chip/algorithm_file", algorithm_file_reset);
