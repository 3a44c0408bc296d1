/*
 * Loads a flash algorithm file from the examples folder and runs its routines on a simulated
 * PowerPC core against simulated RAM and two flash models. read_algorithm_file checks the CRC
 * trailer, splits the text before the trailer mark into CR LF lines, and parses S1–S3 records and
 * fixed-column directives. The core is built over the rig itself, whose read and write route each
 * address to RAM, the plain flash array or controller, or the paged flash controller or window.
 * choose_module has to come first: it loads section 0, reads the entry table, sets r2 and r3, and
 * may scale the timing table. run then loads a routine's section on demand, sets argument
 * registers and steps the core until it traps.
 */
#include "tests/sim/algorithms/algorithm_rig.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "image/crc16.h"
#include "sim/mpc5xx/memory_map.h"

namespace {

using namespace mpc5xx_map;

// RAM occupies the last RAM_DEFAULT_SIZE bytes below RAM_END.
constexpr uint32_t RAM_BASE = RAM_END - RAM_DEFAULT_SIZE;
constexpr uint32_t CONTROLLER_SPAN = 0x100;
// The instruction limit is therefore checked only at whole slices.
constexpr uint64_t SLICE = 64;  // instructions between flash clock updates

// Hex field of a directive: `count` digits from 1-based column `column`.
uint32_t hex_field(const std::string& line, size_t column, size_t count) {
    // Digits accumulate most significant first, so "1F" gives 1*16+15 = 31. A missing or non-hex
    // character records a test failure and returns 0 instead of throwing.
    uint32_t value = 0;
    for (size_t i = column - 1; i < column - 1 + count; ++i) {
        if (i >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[i]))) {
            ADD_FAILURE() << "not hex in column " << i + 1 << ": " << line;
            return 0;
        }
        value =
            value * 16 + static_cast<uint32_t>(std::stoul(std::string(1, line[i]), nullptr, 16));
    }
    return value;
}

// Each listed 1-based column must hold '/'. A line too short for a column fails instead of being
// read past its end.
void expect_separators(const std::string& line, std::initializer_list<size_t> columns) {
    for (size_t column : columns) {
        EXPECT_TRUE(line.size() >= column && line[column - 1] == '/')
            << "no '/' in column " << column << ": " << line;
    }
}

// rfind from position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& line, const char* keyword) {
    return line.rfind(keyword, 0) == 0;
}

// Directives have fixed columns. "SRECORD_SECTION_MASK=" is 21 characters long, so its 8 mask
// digits are columns 22–29 and the '/' is at 30. Unknown lines are ignored, and USER lines are
// only counted. The mask has to appear before the first record to affect routine_base.
void read_directive(TAlgorithmFile& file, const std::string& line) {
    if (starts_with(line, "SRECORD_SECTION_MASK=")) {
        expect_separators(line, {30});
        file.section_mask = hex_field(line, 22, 8);
    } else if (starts_with(line, "SET_TIMING=")) {
        expect_separators(line, {44});
        file.timing_length = hex_field(line, 12, 2);
    } else if (starts_with(line, "ADDRESS_PAGING=")) {
        expect_separators(line, {24, 33});
        file.paging = {hex_field(line, 16, 8), hex_field(line, 25, 8)};
    } else if (starts_with(line, "USE_CMF_DRIVER=")) {
        expect_separators(line, {18, 21, 24, 29, 38});
        file.cmf = true;
        file.cmf_block_count_minus_1 = hex_field(line, 16, 2);
        file.cmf_page_bits = hex_field(line, 19, 2);
        file.cmf_array_bits = hex_field(line, 22, 2);
        file.cmf_max_pages = hex_field(line, 25, 4);
    } else if (starts_with(line, "USER=")) {
        expect_separators(line, {39, 48, 57});
        ++file.user_commands;
    }
}

void read_record(TAlgorithmFile& file, const std::string& line) {
    // The type digit sets the address width: S1 gives 4 digits, S2 gives 6 and S3 gives 8. The
    // count covers address, data and checksum bytes, so an S1 record with count 0x13 holds 19-2-1
    // = 16 data bytes, and the checksum byte is skipped.
    const size_t address_digits = (line[1] - '0' + 1) * 2;
    TAlgorithmFile::TRecord record;
    const uint32_t count = hex_field(line, 3, 2);
    record.address = hex_field(line, 5, address_digits);
    const size_t data_count = count - address_digits / 2 - 1;
    for (size_t i = 0; i < data_count; ++i) {
        record.data.push_back(static_cast<uint8_t>(hex_field(line, 5 + address_digits + 2 * i, 2)));
    }
    // The first record's address, reduced to its in-section offset by the mask, becomes the base
    // of the entry table.
    if (file.records.empty()) {
        file.routine_base = record.address & file.section_mask.value_or(~0u);
    }
    file.records.push_back(std::move(record));
}

}  // namespace

// The CRC is checked over all the bytes. If no trailer mark is found, find gives npos and the
// whole text is kept. A final fragment without CR LF fails and ends the split. Lines starting S1
// to S3 are records, and anything else is a directive.
TAlgorithmFile read_algorithm_file(const std::string& name) {
    TAlgorithmFile file;
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/examples/algorithms/" + name,
                     std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(bytes.empty()) << name;
    file.trailer_ok = check_crc_trailer(bytes).matches;
    std::string text(bytes.begin(), bytes.end());
    text = text.substr(0, text.find(static_cast<char>(CRC_TRAILER_MARK)));
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "line without CR LF in " << name;
        if (end == std::string::npos) {
            break;
        }
        file.lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    for (const std::string& line : file.lines) {
        EXPECT_LE(line.size(), 255u);
        if (line.size() >= 2 && line[0] == 'S' && line[1] >= '1' && line[1] <= '3') {
            read_record(file, line);
        } else {
            read_directive(file, line);
        }
    }
    return file;
}

// Missing timings fall back to each model's default, and RAM starts zeroed.
TAlgorithmRig::TAlgorithmRig(const std::string& file_name, TRigOptions options)
    : file_(read_algorithm_file(file_name)),
      timing_factor_r2_(options.timing_factor_r2),
      flash_(options.timing.value_or(TFlashTiming{})),
      paged_flash_(options.paged_pages, options.timing.value_or(PAGED_FLASH_TIMING)),
      ram_(RAM_DEFAULT_SIZE, 0),
      core_(std::make_unique<TPpcCore>(*this)) {
    // Both flash models measure time in executed core instructions, so an operation's progress
    // depends on how long a routine runs.
    flash_.set_time_source([this] { return core_->instruction_count(); });
    paged_flash_.set_time_source([this] { return core_->instruction_count(); });
}

// With a mask, the section is the address bits outside it: mask 0xFFFF turns 0x31200 into section
// 0x30000 and offset 0x1200. Without a mask everything is section 0 and the address is its own
// offset.
uint32_t TAlgorithmRig::section_of(uint32_t address) const {
    return file_.section_mask ? address & ~*file_.section_mask : 0;
}

uint32_t TAlgorithmRig::in_section(uint32_t address) const {
    return file_.section_mask ? address & *file_.section_mask : address;
}

// Copies each record of that section byte by byte to its offset in RAM. A failed ASSERT returns
// before loaded_section_ is updated.
void TAlgorithmRig::load_section(uint32_t section) {
    for (const TAlgorithmFile::TRecord& record : file_.records) {
        if (section_of(record.address) != section) {
            continue;
        }
        for (size_t i = 0; i < record.data.size(); ++i) {
            uint8_t* cell = ram_at(in_section(record.address) + static_cast<uint32_t>(i), 1);
            ASSERT_NE(cell, nullptr) << "routine byte outside RAM";
            *cell = record.data[i];
        }
    }
    loaded_section_ = section;
}

// Section 0 must be in RAM because the table of 18 fixed entries plus one per USER line is read
// from there. A zero entry 15 means there is no enable routine. Otherwise r0 = 0xFFFFFFFF rejects
// the module, and any other r0 addresses timing_length words that are each multiplied in place by
// the r2 factor.
bool TAlgorithmRig::choose_module() {
    load_section(0);
    entries_.clear();
    for (unsigned n = 1; n <= 18 + file_.user_commands; ++n) {
        uint32_t value = 0;
        EXPECT_TRUE(read(file_.routine_base + 4 * (n - 1), 4, value));
        entries_.push_back(value);
    }
    core_->state().gpr[2] = timing_factor_r2_;
    core_->state().gpr[3] = RIG_TIMING_FACTOR_R3;
    if (entry(15) == 0) {
        return true;
    }
    TRoutineResult enabled = run(15);
    EXPECT_TRUE(enabled.trapped) << enabled.problem;
    if (enabled.r0 == 0xFFFFFFFF) {
        return false;
    }
    for (unsigned i = 0; i < file_.timing_length; ++i) {
        uint32_t value = 0;
        EXPECT_TRUE(read(enabled.r0 + 4 * i, 4, value));
        EXPECT_TRUE(write(enabled.r0 + 4 * i, 4, value * timing_factor_r2_));
    }
    return true;
}

// A zero entry returns a problem without running anything. A section is reloaded only when it
// differs from the one in RAM, and execution starts at the entry's in-section offset.
TRoutineResult TAlgorithmRig::run(unsigned n, const TRoutineArgs& args) {
    const uint32_t start = entry(n);
    if (start == 0) {
        return {.problem = "entry " + std::to_string(n) + " is not provided"};
    }
    if (section_of(start) != loaded_section_) {
        load_section(section_of(start));
    }
    set_arguments(args);
    core_->state().pc = in_section(start);
    return run_to_trap();
}

// r1 is set to entry 1 only when that entry is non-zero. Arguments left empty keep whatever the
// previous routine left in their registers.
void TAlgorithmRig::set_arguments(const TRoutineArgs& args) {
    TPpcState& s = core_->state();
    if (entry(1) != 0) {
        s.gpr[1] = entry(1);
    }
    const std::pair<const std::optional<uint32_t>*, unsigned> registers[] = {
        {&args.r0, 0}, {&args.r4, 4}, {&args.r5, 5}, {&args.r6, 6}, {&args.r7, 7}, {&args.r8, 8}};
    for (const auto& [value, index] : registers) {
        if (value->has_value()) {
            s.gpr[index] = **value;
        }
    }
}

// Runs the core in SLICE steps until it stops on an exception. Any exception ends the run, but
// only a program trap counts as trapped. r0 and r4 are captured either way, and r1 to r3 must be
// unchanged.
TRoutineResult TAlgorithmRig::run_to_trap() {
    TRoutineResult result;
    for (uint64_t ran = 0; ran < INSTRUCTION_LIMIT; ran += SLICE) {
        if (core_->run(SLICE).reason != TPpcStopReason::EXCEPTION) {
            continue;
        }
        const TPpcException& e = core_->exception();
        result.trapped =
            e.kind == TPpcExceptionKind::PROGRAM && e.program_cause == TPpcProgramCause::TRAP;
        if (!result.trapped) {
            result.problem = "exception " + std::to_string(static_cast<int>(e.kind)) + " at " +
                             std::to_string(e.address);
        }
        const TPpcState& s = core_->state();
        result.r0 = s.gpr[0];
        result.r4 = s.gpr[4];
        EXPECT_EQ(s.gpr[1], entry(1)) << "routine changed r1";
        EXPECT_EQ(s.gpr[2], timing_factor_r2_) << "routine changed r2";
        EXPECT_EQ(s.gpr[3], RIG_TIMING_FACTOR_R3) << "routine changed r3";
        return result;
    }
    result.problem = "no trap within the instruction limit";
    return result;
}

// Entry 13 switches the voltage on and entry 14 switches it off.
void TAlgorithmRig::voltage(bool on) {
    TRoutineResult result = run(on ? 13 : 14);
    EXPECT_TRUE(result.trapped) << result.problem;
}

// Entry 2 is taken as the buffer address. Bytes go through write one at a time, so they reach
// whatever region that address maps to.
void TAlgorithmRig::fill_buffer(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_TRUE(write(entry(2) + static_cast<uint32_t>(i), 1, bytes[i]));
    }
}

// Forwards to the paged model when paged() holds, otherwise to the plain flash.
void TAlgorithmRig::set_locked(uint32_t unit, bool locked) {
    paged() ? paged_flash_.set_locked(unit, locked) : flash_.set_locked(unit, locked);
}

void TAlgorithmRig::set_erase_failure(uint32_t unit, bool failing) {
    paged() ? paged_flash_.set_erase_failure(unit, failing)
            : flash_.set_erase_failure(unit, failing);
}

// Comparing the offset with RAM_DEFAULT_SIZE minus size avoids computing address plus size, so a
// 4-byte access at RAM's last 2 bytes is refused.
uint8_t* TAlgorithmRig::ram_at(uint32_t address, unsigned size) {
    if (address < RAM_BASE || address - RAM_BASE > RAM_DEFAULT_SIZE - size) {
        return nullptr;
    }
    return ram_.data() + (address - RAM_BASE);
}

// Order matters: RAM, then the flash array, then the controllers and the window. RAM holds values
// big-endian. Unsigned subtraction makes an address below a base wrap to a huge offset that fails
// its span check, and an unmapped address returns false.
bool TAlgorithmRig::read(uint32_t address, unsigned size, uint32_t& value) {
    if (uint8_t* cell = ram_at(address, size)) {
        value = flash_load_be(cell, size);
        return true;
    }
    if (address < FLASH_BASE + FLASH_SIZE) {
        return flash_.read_array(address - FLASH_BASE, size, value);
    }
    if (address - FLASH_CONTROLLER_BASE < CONTROLLER_SPAN) {
        return flash_.read_register(address - FLASH_CONTROLLER_BASE, size, value);
    }
    if (address - PAGED_FLASH_CONTROLLER_BASE < CONTROLLER_SPAN) {
        return paged_flash_.read_register(address - PAGED_FLASH_CONTROLLER_BASE, size, value);
    }
    if (address - PAGED_WINDOW_BASE < PAGED_WINDOW_SIZE) {
        return paged_flash_.read_window(address - PAGED_WINDOW_BASE, size, value);
    }
    return false;
}

// Routes addresses exactly as read does, so a routine sees one consistent memory map.
bool TAlgorithmRig::write(uint32_t address, unsigned size, uint32_t value) {
    if (uint8_t* cell = ram_at(address, size)) {
        flash_store_be(cell, size, value);
        return true;
    }
    if (address < FLASH_BASE + FLASH_SIZE) {
        return flash_.write_array(address - FLASH_BASE, size, value);
    }
    if (address - FLASH_CONTROLLER_BASE < CONTROLLER_SPAN) {
        return flash_.write_register(address - FLASH_CONTROLLER_BASE, size, value);
    }
    if (address - PAGED_FLASH_CONTROLLER_BASE < CONTROLLER_SPAN) {
        return paged_flash_.write_register(address - PAGED_FLASH_CONTROLLER_BASE, size, value);
    }
    if (address - PAGED_WINDOW_BASE < PAGED_WINDOW_SIZE) {
        return paged_flash_.write_window(address - PAGED_WINDOW_BASE, size, value);
    }
    return false;
}
