// The algorithm file (.PCP): the description of one flash module of the target, read from the
// directive lines, the USER= lines and the S-records of the programming routine.
//
// Contract:
// - One module description and one user-command table for the whole run, in this module;
//   module_description() and user_command_table() give them. algorithm_file_reset() restores the
//   program-start values (tests).
// - The file is a text of lines (LF or CR LF), each taken up to 255 characters; the text ends at
//   the first Ctrl-Z (the CRC trailer follows it) or at the end of the file. Keywords are matched
//   case-sensitively from column 1; columns are 1-based. Any content is safe: binary bytes,
//   over-long lines, truncated files.
// - parse_algorithm_directives(target) is the directive pass: it starts from the pass's initial
//   values, reads module_description().algorithm_file from its first line, applies every
//   directive, carries out WRITE_ directives and DELAY= waits at once (in file order), and sets
//   routine_base from the first S-record line. It returns normally when the file was valid. It
//   ends the script through halt_script: 36 after the whole file when a line was invalid (the
//   first invalid line is reported once), 14 at once when the file needs a newer programmer. A
//   file that cannot be opened raises TAlgorithmFileError (an unexpected failure of the run).
// - first_invalid_directive_line(lines) runs the same directive pass over the given lines (the
//   header of a file being packed) without its effects: nothing is written, nothing waits and the
//   module description is left as it was. It answers the index of the first line the pass would
//   refuse (a value that does not convert, a 17th range, a version this programmer does not meet),
//   or lines.size() when every line would pass.
// - read_algorithm_srecord_line(store_data) reads the next line of algorithm_text_file() (opened
//   by the caller) and answers whether it is an S1/S2/S3 record; the record's address, count,
//   data (with store_data) and the error flag are read from algorithm_text_file(). It is a reader
//   of its own, so routine loads never disturb the reading of the S-record image file.
// - read_user_commands(file, description) is the user-command pass: the table is refilled from
//   the USER= lines (at most six), the first three other lines are handed back for display. False
//   when the file cannot be opened; the caller reports.
// - Single thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/module_layout.h"
#include "image/srecord_text_file.h"

// The file kind: extension, selection mask and the words that name it in messages.
constexpr const char* ALGORITHM_EXTENSION = "PCP";
constexpr const char* ALGORITHM_FILE_MASK = "*.PCP";

constexpr size_t MAX_FORCED_ENTRIES = 25;
// Bounds of directive values that become sizes and shift counts; a line outside them is invalid.
// BLOCKING_MASK= takes masks of low bits (2^n - 1) up to 4 KiB blocks; USE_CMF_DRIVER= takes at
// most 16 blocks, pages of 2^2 to 2^16 bytes and at most 2^9 pages per block.
constexpr uint32_t MAX_BLOCKING_MASK = 0xFFF;
constexpr uint32_t MAX_CMF_BLOCK_INDEX = 15;
constexpr uint32_t MIN_CMF_PAGE_BITS = 2;
constexpr uint32_t MAX_CMF_PAGE_BITS = 16;
constexpr uint32_t MAX_CMF_PAGE_INDEX_BITS = 9;
constexpr size_t MAX_USER_COMMANDS = 6;
constexpr size_t USER_COMMAND_NAME_LENGTH = 22;
constexpr size_t USER_COMMAND_UNIT_LENGTH = 10;
constexpr size_t DESCRIPTION_LINE_COUNT = 3;

// The record address the RE command hands to the initialisation: reset only, no module chosen.
constexpr uint32_t RESET_ONLY_MARKER = 0xFFFFFFFF;

struct TModuleDescription {
    // Set once at program start; NOSORT clears it.
    bool sort_enabled = true;
    // Cleared when the choose-module operation starts (begin_module_choice).
    bool base_address_fixed = false;
    uint32_t base_address = 0;
    uint16_t address_range_count = 0;
    std::array<TAddressRange, MAX_ADDRESS_RANGES> address_ranges{};
    bool blocking_mask_set = false;
    uint32_t blocking_mask = 1;
    bool boundary_mask_set = false;
    uint32_t boundary_mask = 0xFFFFFFFF;
    bool short_table = false;
    bool table_forced = false;
    // Entries 1..25 (index 0 unused).
    std::array<uint32_t, MAX_FORCED_ENTRIES + 1> forced_entries{};
    bool blank_module_only = false;
    uint16_t timing_table_length = 0;
    // Cleared when the choose-module operation starts.
    bool paging_set = false;
    uint32_t paging_mask = 0xFFFFFFFF;
    uint32_t paging_value = 0;
    uint32_t paging_inverse_mask = 0;
    bool section_mask_set = false;
    uint32_t section_mask = 0xFFFFFFFF;
    bool programming_also_verifies = false;
    // Set when the choose-module operation starts; recorded only.
    bool on_chip_ram = true;
    // Set when the choose-module operation starts; false skips the RAM and timing test.
    bool timing_test = true;
    // Cleared when the choose-module operation starts.
    bool cmf_driver = false;
    uint16_t cmf_block_count_minus_1 = 15;
    uint16_t cmf_page_bits = 6;
    uint16_t cmf_array_bits = 15;
    uint16_t cmf_max_pages_per_call = 9999;
    uint16_t cmf_page_mask = 63;
    uint16_t cmf_pages_per_block_minus_1 = 511;
    uint16_t cmf_words_per_page_minus_1 = 15;
    // The record address passed in by the caller; the pass sets it from the first S-record.
    uint32_t routine_base = 0;
    // Set by the initialisation after the pass.
    int32_t timing_factor_r2 = 0;
    int32_t timing_factor_r3 = 0;
    // Set by the choose-module operation before the pass.
    std::string algorithm_file;
};

struct TUserCommand {
    std::string name;  // USER_COMMAND_NAME_LENGTH characters as written; the command code is
                       // its first two
    bool has_parameter = false;
    std::string unit_text;  // trimmed
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t entry = 0;  // from the entry table (entries 19..24)
};

struct TUserCommandTable {
    uint16_t count = 0;
    std::array<TUserCommand, MAX_USER_COMMANDS> commands{};
};

// What the directive pass needs from the target side: the immediate writes of the WRITE_
// directives, and the two marks the failure paths leave behind.
class TDirectiveTarget {
public:
    virtual ~TDirectiveTarget() = default;
    virtual void write_long(uint32_t address, uint32_t value) = 0;
    virtual void write_word(uint32_t address, uint16_t value) = 0;
    virtual void write_byte(uint32_t address, uint8_t value) = 0;
    virtual void write_spr(uint16_t spr, uint32_t value) = 0;
    // The module is no longer selected (errors 36 and 14).
    virtual void module_not_selected() = 0;
    // RE becomes the current command (error 14 of the version check).
    virtual void record_reset_command() = 0;
    // False for a target that only checks a file: DELAY= does not wait, and a version check that
    // fails makes its line invalid instead of ending the script.
    virtual bool live() const { return true; }
};

// A target that takes every write and does nothing with it: for checking a file's lines (not
// live) or for running the pass where no chip is behind it.
class TSilentDirectiveTarget : public TDirectiveTarget {
public:
    explicit TSilentDirectiveTarget(bool live) : live_(live) {}
    void write_long(uint32_t, uint32_t) override {}
    void write_word(uint32_t, uint16_t) override {}
    void write_byte(uint32_t, uint8_t) override {}
    void write_spr(uint16_t, uint32_t) override {}
    void module_not_selected() override {}
    void record_reset_command() override {}
    bool live() const override { return live_; }

private:
    bool live_;
};

// The algorithm file could not be opened.
class TAlgorithmFileError : public std::runtime_error {
public:
    explicit TAlgorithmFileError(const std::string& message) : std::runtime_error(message) {}
};

TModuleDescription& module_description();
TUserCommandTable& user_command_table();

// What the choose-module operation resets when it starts: base_address_fixed, paging_set and
// cmf_driver cleared, on_chip_ram and timing_test set.
void begin_module_choice();
// The CMF geometry of USE_CMF_DRIVER= at its defaults, derived values included.
void set_cmf_defaults(TModuleDescription& description);
// Recomputes cmf_page_mask, cmf_pages_per_block_minus_1 and cmf_words_per_page_minus_1.
void derive_cmf_values(TModuleDescription& description);

void parse_algorithm_directives(TDirectiveTarget& target);

TSrecordTextFile& algorithm_text_file();
bool read_algorithm_srecord_line(bool store_data);
size_t first_invalid_directive_line(const std::vector<std::string>& lines);

// A USER= definition: "USER=" in columns 1-5 and "/" in columns 39, 48 and 57. Fields that are
// not hex read as 0. False for any other line.
bool parse_user_command_line(const std::string& line, TUserCommand& command);
bool read_user_commands(const std::string& file_name, std::vector<std::string>& description);

void algorithm_file_reset();
