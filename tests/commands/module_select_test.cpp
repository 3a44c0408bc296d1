// Module selection in-process: the CM line's base-address rule, the algorithm file's integrity
// trailer, the layout check and the RAM probe against the simulated chip, and routine runs the
// user cancels (the core is left in background mode and the script ends with the cancel code).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chip/algorithm_file.h"
#include "chip/target_init.h"
#include "commands/command_table.h"
#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/routine_calls.h"
#include "commands/script.h"
#include "image/crc16.h"
#include "image/module_layout.h"
#include "shell/text.h"
#include "tests/chip/bdm_fixture.h"

namespace {

using mpc5xx_map::RAM_END;

struct TLineCase {
    const char* line;
    const char* file;
    bool base_given;
    uint32_t base;
};

void PrintTo(const TLineCase& c, std::ostream* os) {
    *os << c.line;
}

class ModuleLineTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(ModuleLineTest, SplitsNameAndBase) {
    const TLineCase& c = GetParam();
    const TModuleLine line = parse_module_line(c.line);
    EXPECT_EQ(line.file, c.file);
    EXPECT_EQ(line.base_given, c.base_given);
    if (c.base_given) {
        EXPECT_EQ(line.base, c.base);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModuleLineTest,
    ::testing::Values(TLineCase{"CM FLASH.PCP 00400000", "FLASH.PCP", true, 0x400000},
                      TLineCase{"CM MY FLASH.PCP", "MY FLASH.PCP", false, 0},
                      TLineCase{"CM FLASH.PCP", "FLASH.PCP", false, 0},
                      TLineCase{"CM   FLASH.PCP   0  ", "FLASH.PCP", true, 0},
                      TLineCase{"CM FLASH.PCP FFFFFFFF", "FLASH.PCP", true, 0xFFFFFFFF},
                      TLineCase{"CM FLASH.PCP $10", "FLASH.PCP $10", false, 0},
                      TLineCase{"CM", "", false, 0}, TLineCase{"CM 12", "12", false, 0}));

struct TTrailerCase {
    const char* name;
    std::string bytes;  // the file; "@" stands for the CRC's two bytes, low first
    bool valid;
};

void PrintTo(const TTrailerCase& c, std::ostream* os) {
    *os << c.name;
}

class TrailerTest : public ::testing::TestWithParam<TTrailerCase> {};

TEST_P(TrailerTest, ChecksTheStoredCrc) {
    const TTrailerCase& c = GetParam();
    const std::string text = "ABC\r\n";
    const uint16_t crc = crc16_of(text);
    std::string bytes = c.bytes;
    const size_t at = bytes.find('@');
    if (at != std::string::npos) {
        bytes.replace(at, 1,
                      std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)});
    }
    const auto path =
        std::filesystem::temp_directory_path() / ("trailer_" + std::to_string(::getpid()) + ".PCP");
    std::ofstream(path, std::ios::binary) << bytes;
    uint16_t computed = 0;
    EXPECT_EQ(algorithm_trailer_valid(path.string(), computed), c.valid);
    EXPECT_EQ(computed, crc16_of(bytes.substr(0, bytes.find('\x1A'))));
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrailerTest,
    ::testing::Values(TTrailerCase{"Valid", "ABC\r\n\x1A@", true},
                      TTrailerCase{"BytesAfterTheTrailer", "ABC\r\n\x1A@xyz", true},
                      TTrailerCase{"NoCtrlZ", "ABC\r\n", false},
                      TTrailerCase{"OneByteAfterCtrlZ", "ABC\r\n\x1A\x01", false},
                      TTrailerCase{"WrongCrc", "ABD\r\n\x1A@", false},
                      TTrailerCase{"Empty", "", false}));

TEST(TrailerTest, MissingFileHasNoTrailer) {
    uint16_t computed = 1;
    EXPECT_FALSE(algorithm_trailer_valid("/nonexistent/FLASH.PCP", computed));
    EXPECT_EQ(computed, 0);
}

struct TLayoutCase {
    const char* name;
    std::vector<std::pair<int, uint32_t>> entries;  // on top of a layout that allows the probe
    bool allowed;
};

void PrintTo(const TLayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class LayoutTest : public ::testing::TestWithParam<TLayoutCase> {
protected:
    void TearDown() override { module_state_reset(); }
};

TEST_P(LayoutTest, ProbesOnlyWhenRoutinesLieBelowTheBuffer) {
    module_state_reset();
    auto& entry = module_state().entry;
    entry[ENTRY_STACK] = 0x3F9EF0;
    entry[ENTRY_RAM_BUFFER] = 0x3FA000;
    for (int n = ENTRY_BLANK_BYTES; n <= TABLE_ENTRY_COUNT; ++n) {
        entry[static_cast<size_t>(n)] = 0x3F8000 + 4 * static_cast<uint32_t>(n);
    }
    for (const auto& [n, value] : GetParam().entries) {
        entry[static_cast<size_t>(n)] = value;
    }
    EXPECT_EQ(layout_allows_probe(), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LayoutTest,
    ::testing::Values(TLayoutCase{"RoutinesBelow", {}, true},
                      TLayoutCase{"UnusedEntriesZero", {{8, 0}, {17, 0}, {18, 0}}, true},
                      TLayoutCase{"StackEqualsBuffer", {{1, 0x3FA000}}, true},
                      TLayoutCase{"StackAbove", {{1, 0x3FA004}}, false},
                      TLayoutCase{"VoltageOnAtBuffer", {{13, 0x3FA000}}, false},
                      TLayoutCase{"SectionAbove", {{10, 0x013F8000}}, false},
                      TLayoutCase{"AfterReadAbove", {{18, 0x3FB000}}, false},
                      TLayoutCase{"SignedNegativeBelow", {{6, 0x80000000}}, true},
                      TLayoutCase{"BufferNegative", {{2, 0x80000000}}, false}));

// The chip over the cable with a fresh module state.
class ModuleTargetTest : public BdmCableTest {
protected:
    void SetUp() override {
        BdmCableTest::SetUp();
        ASSERT_TRUE(target_reset_to_debug());
    }
    void TearDown() override { BdmCableTest::TearDown(); }

    // Runs `step`; the exit code when it ended the script.
    template <typename TStep>
    std::optional<int32_t> run(TStep step) {
        try {
            step();
        } catch (const TProcessExit& exit) {
            return exit.code;
        }
        return std::nullopt;
    }

    // A routine at `at` that never ends: a branch to itself.
    void endless_routine(uint32_t at) { bdm_write_long(at, 0x48000000); }
    // User command XX on a routine that never halts, with its script line in place.
    void arrange_endless_user_command(uint32_t at) {
        endless_routine(at);
        arrange_user_command(at);
    }
    // User command XX on the routine at `at`, with its script line in place.
    void arrange_user_command(uint32_t at) {
        TUserCommandTable& table = user_command_table();
        table.count = 1;
        table.commands[0] = {"XX Test", false, "", 0, 0, at};
        module_state().entry[FIRST_USER_COMMAND] = at;
        script_line() = "XX";
        script_pos() = 3;
    }
};

struct TProbeCase {
    const char* name;
    uint32_t buffer_below_ram_end;  // entry 2 = RAM_END - this
    std::vector<uint32_t> stuck;    // RAM bytes (offsets from entry 2) that do not hold a write
    uint32_t entry3;                // after the layout check's probes (0x1000 unchanged)
};

void PrintTo(const TProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class RamProbeTest : public ModuleTargetTest, public ::testing::WithParamInterface<TProbeCase> {};

TEST_P(RamProbeTest, SizesTheBufferToTheRamFound) {
    const TProbeCase& c = GetParam();
    TSimConfig config;
    const uint32_t buffer = RAM_END - c.buffer_below_ram_end;
    for (const uint32_t offset : c.stuck) {
        config.ram_stuck_bits.push_back({buffer + offset, 0x01, true});
    }
    build(config);
    ASSERT_TRUE(target_reset_to_debug());
    module_state().entry[ENTRY_RAM_BUFFER] = buffer;
    module_state().entry[ENTRY_RAM_BUFFER_SIZE] = 0x1000;
    if (!probe_ram_buffer(RAM_PROBE_LARGE)) {
        probe_ram_buffer(RAM_PROBE_SMALL);
    }
    EXPECT_EQ(module_state().entry[ENTRY_RAM_BUFFER_SIZE], c.entry3);
}

INSTANTIATE_TEST_SUITE_P(
    Rams, RamProbeTest,
    ::testing::Values(TProbeCase{"LargeBufferPresent", 0x6000, {}, 0x1C00},
                      TProbeCase{"ExactlyLarge", 0x1C00, {}, 0x1C00},
                      TProbeCase{"OnlySmall", 0x1000, {}, 0xC00},
                      TProbeCase{"NeitherFits", 0x800, {}, 0x1000},
                      TProbeCase{"LargeStuckByte", 0x6000, {0x1C00 - 18}, 0xC00},
                      TProbeCase{"BothStuck", 0x6000, {0x1C00 - 18, 0xC00 - 18}, 0x1000}));

TEST_F(ModuleTargetTest, ProbeLeavesThePatternInRam) {
    const uint32_t buffer = ram() + 0x2000;
    module_state().entry[ENTRY_RAM_BUFFER] = buffer;
    ASSERT_TRUE(probe_ram_buffer(RAM_PROBE_SMALL));
    EXPECT_EQ(bdm_read_long(buffer + RAM_PROBE_SMALL - 20), 0xFFFF0001u);
    EXPECT_EQ(bdm_read_long(buffer + RAM_PROBE_SMALL - 4), 0x0E0FFFFFu);
}

TEST_F(ModuleTargetTest, CancelledRoutineIsHaltedIntoBackgroundMode) {
    const uint32_t at = ram() + 0x100;
    endless_routine(at);
    module_state().entry[ENTRY_ERASE_MODULE] = at;
    set_abort_requested(true);
    EXPECT_FALSE(run_routine(ENTRY_ERASE_MODULE, TWaitKind::UNTIL_HALT));
    EXPECT_TRUE(target_is_halted());
    EXPECT_TRUE(abort_requested());
}

TEST_F(ModuleTargetTest, CancelledTwoSecondWaitEndsHalted) {
    const uint32_t at = ram() + 0x100;
    endless_routine(at);
    module_state().entry[ENTRY_ERASE_MODULE] = at;
    set_abort_requested(true);
    EXPECT_FALSE(run_routine(ENTRY_ERASE_MODULE, TWaitKind::TWO_SECONDS));
    EXPECT_TRUE(target_is_halted());
}

// A user command whose routine is at `at`, with the given range and parameter flag.
struct TUserCase {
    const char* name;
    std::string line;
    bool has_parameter;
    uint32_t minimum;
    uint32_t maximum;
    std::optional<int32_t> code;
    uint32_t r0_seen;  // the parameter the routine found in r0 (stored by it at its data word)
};

void PrintTo(const TUserCase& c, std::ostream* os) {
    *os << c.name;
}

class UserCommandTest : public ModuleTargetTest, public ::testing::WithParamInterface<TUserCase> {};

// The routine stores r0 at `data`, clears r0 and traps: stw r0,0(r9); li r0,0; trap.
TEST_P(UserCommandTest, ChecksTheRangeAndPassesTheParameter) {
    const TUserCase& c = GetParam();
    const uint32_t at = ram() + 0x100;
    const uint32_t data = ram() + 0x200;
    bdm_write_long(at, 0x90090000);
    bdm_write_long(at + 4, 0x38000000);
    bdm_write_long(at + 8, 0x7FE00008);
    bdm_write_long(data, 0xDEADBEEF);
    bdm_write_gpr(9, data);
    TUserCommandTable& table = user_command_table();
    table.count = 1;
    table.commands[0] = {"XX Test", c.has_parameter, "", c.minimum, c.maximum, at};
    module_state().entry[FIRST_USER_COMMAND] = at;
    script_line() = c.line;
    script_pos() = 3;
    EXPECT_EQ(run([] { run_user_command(FIRST_USER_COMMAND); }), c.code);
    if (!c.code) {
        EXPECT_EQ(bdm_read_long(data), c.r0_seen);
        EXPECT_EQ(status_lines().back(), "Started.  Done.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UserCommandTest,
    ::testing::Values(TUserCase{"NoParameter", "XX", false, 0, 0xD, std::nullopt, 0},
                      TUserCase{"NoParameterMinimumOne", "XX", false, 1, 0xD, 30, 0},
                      TUserCase{"AtMaximum", "XX D", true, 0, 0xD, std::nullopt, 0xD},
                      TUserCase{"AboveMaximum", "XX E", true, 0, 0xD, 30, 0},
                      TUserCase{"BelowMinimum", "XX 1", true, 2, 0xD, 30, 0},
                      TUserCase{"NotHex", "XX Z", true, 0, 0xD, 39, 0}));

TEST_F(ModuleTargetTest, CancelledUserCommandEndsWithTheCancelCode) {
    arrange_endless_user_command(ram() + 0x100);
    set_abort_requested(true);
    EXPECT_EQ(run([] { run_user_command(FIRST_USER_COMMAND); }), ERROR_CANCELLED);
    EXPECT_TRUE(target_is_halted());
}

// A routine wait that ends because the target stopped answering, with nobody asking to abort, is
// no cancel: a pulled cable ends the script with its own code.
TEST_F(ModuleTargetTest, RoutineOnAPulledCableEndsWith49NotWithTheCancelCode) {
    arrange_endless_user_command(ram() + 0x100);
    // Each register access moves time on by 100 us, so the wait's limit comes after a few frames.
    TVirtualClock fast(clock_.peek_us(), 100);
    TScopedClock scoped(fast);
    set_abort_requested(false);
    cable_->set_drop_after(1);
    EXPECT_EQ(run([] { run_user_command(FIRST_USER_COMMAND); }), ERROR_CABLE_NOT_DETECTED);
    EXPECT_EQ(status_lines()[status_lines().size() - 2], "PowerPC Cable not detected.");
}

TEST_F(ModuleTargetTest, FailingUserRoutineEndsWithError31) {
    const uint32_t at = ram() + 0x100;
    bdm_write_long(at, 0x38000005);  // li r0,5
    bdm_write_long(at + 4, 0x7FE00008);
    arrange_user_command(at);
    EXPECT_EQ(run([] { run_user_command(FIRST_USER_COMMAND); }), ERROR_USER_COMMAND_FAILED);
}

// CM with an example algorithm file: what the module state holds afterwards.
struct TChooseCase {
    const char* file;
    const char* base;
    uint32_t entry3;            // after the RAM probe (or the table's value)
    std::vector<int> active;    // rows of BM, BR, EB, EW, EM, PB, PW, PM found active
    std::vector<int> inactive;  // and found inactive
    bool blocking_mask_set;
};

void PrintTo(const TChooseCase& c, std::ostream* os) {
    *os << c.file;
}

class ChooseModuleTest : public ModuleTargetTest,
                         public ::testing::WithParamInterface<TChooseCase> {};

TEST_P(ChooseModuleTest, FillsTheModuleState) {
    const TChooseCase& c = GetParam();
    const std::string file = std::string(VANTREL_ALGORITHMS_DIR) + "/" + c.file;
    script_line() = "CM " + file + " " + c.base;
    script_pos() = 3;
    ASSERT_EQ(run([] { choose_module(); }), std::nullopt) << status_lines().back();
    const TModuleState& m = module_state();
    EXPECT_TRUE(m.module_enabled);
    EXPECT_EQ(m.algorithm_file, file);
    EXPECT_EQ(m.entry[ENTRY_RAM_BUFFER], 0x3FA000u);
    EXPECT_EQ(m.entry[ENTRY_RAM_BUFFER_SIZE], c.entry3);
    EXPECT_EQ(m.entry[ENTRY_ENABLE_MODULE], 0u);
    for (const int n : c.active) {
        EXPECT_TRUE(command_active(n)) << "row " << n;
    }
    for (const int n : c.inactive) {
        EXPECT_FALSE(command_active(n)) << "row " << n;
    }
    EXPECT_EQ(module_description().blocking_mask_set, c.blocking_mask_set);
    EXPECT_EQ(module_layout().base_address, m.base_address);
    EXPECT_EQ(module_layout().module_size, m.entry[ENTRY_MODULE_SIZE]);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChooseModuleTest,
    ::testing::Values(TChooseCase{"SIMFLASH.PCP", "0", 0x1C00, {1, 2, 3, 4, 5, 6, 7, 8}, {}, true},
                      TChooseCase{"SIMCMF.PCP", "0", 0x1C00, {1, 2, 3, 4, 5, 6, 7, 8}, {}, true},
                      TChooseCase{"SIMSECT.PCP", "0", 0x1000, {1, 5, 6, 7, 8}, {}, true},
                      TChooseCase{"SIMPAGED.PCP", "10000000", 0x1C00, {8, 10, 13}, {}, true}));

// CM with a small algorithm file that forces its entry table.
struct TForcedCase {
    const char* name;
    std::vector<std::string> lines;  // beside entries 1..5 and the routine's one record
    uint32_t entry3;
    std::vector<int> active;
    std::vector<int> inactive;
    bool blocking_mask_set;
    uint32_t blocking_mask = 1;
};

void PrintTo(const TForcedCase& c, std::ostream* os) {
    *os << c.name;
}

std::string forced(int n, uint32_t address) {
    return "FORCE_TABLE_ADDR=" + hex_long(static_cast<uint32_t>(n)) + "/" + hex_long(address) + "/";
}

// A small algorithm file that forces its entry table, written for the test.
class ForcedFileTest : public ModuleTargetTest {
protected:
    void TearDown() override {
        std::filesystem::remove(file_);
        ModuleTargetTest::TearDown();
    }
    // Entries 1..5, `lines` and the routine's one record.
    void write_file(const std::vector<std::string>& lines) {
        std::ofstream out(file_, std::ios::binary);
        out << "NO_TIMING_TEST\r\n"
            << forced(1, 0x3F9EF0) << "\r\n"
            << forced(2, 0x3FA000) << "\r\n"
            << forced(3, 0x1000) << "\r\n"
            << forced(5, 0x70000) << "\r\n";
        for (const std::string& line : lines) {
            out << line << "\r\n";
        }
        out << "S309003F80000000000000\r\n";
    }
    std::filesystem::path file_ =
        std::filesystem::temp_directory_path() / ("forced_" + std::to_string(::getpid()) + ".PCP");
};

class ForcedTableTest : public ForcedFileTest, public ::testing::WithParamInterface<TForcedCase> {};

TEST_P(ForcedTableTest, ActivatesWhatTheTableProvides) {
    const TForcedCase& c = GetParam();
    write_file(c.lines);
    script_line() = "CM " + file_.string() + " 0";
    script_pos() = 3;
    ASSERT_EQ(run([] { choose_module(); }), std::nullopt) << status_lines().back();
    EXPECT_EQ(module_state().entry[ENTRY_RAM_BUFFER_SIZE], c.entry3);
    for (const int n : c.active) {
        EXPECT_TRUE(command_active(n)) << "row " << n;
    }
    for (const int n : c.inactive) {
        EXPECT_FALSE(command_active(n)) << "row " << n;
    }
    EXPECT_EQ(module_description().blocking_mask_set, c.blocking_mask_set);
    EXPECT_EQ(module_description().blocking_mask, c.blocking_mask);
    EXPECT_NE(
        status_lines().back().find("WARNING - Selected .PCP file has been modified. CRC16 = $"),
        std::string::npos);
}

// A file that fixes its base takes it from its own directive, or 0, whatever the CM line gives and
// whatever base the module chosen before had.
TEST_F(ForcedFileTest, FixedBaseComesFromTheFileNotFromEarlierModules) {
    const std::pair<const char*, uint32_t> cases[] = {{"NO_BASE_ADDRESS=0000A000/", 0xA000},
                                                      {"NO_BASE_ADDRESS", 0}};
    for (const auto& [directive, base] : cases) {
        SCOPED_TRACE(directive);
        script_line() = std::string("CM ") + VANTREL_ALGORITHMS_DIR + "/SIMFLASH.PCP 400000";
        script_pos() = 3;
        ASSERT_EQ(run([] { choose_module(); }), std::nullopt) << status_lines().back();
        ASSERT_EQ(module_state().base_address, 0x400000u);
        write_file({directive});
        script_line() = "CM " + file_.string() + " 5000";
        script_pos() = 3;
        ASSERT_EQ(run([] { choose_module(); }), std::nullopt) << status_lines().back();
        EXPECT_EQ(module_state().base_address, base);
        EXPECT_EQ(module_layout().base_address, base);
    }
}

// Rows: BM 1, BR 2, EB 3, EW 4, EM 5, PB 6, PW 7, PM 8.
INSTANTIATE_TEST_SUITE_P(
    Tables, ForcedTableTest,
    ::testing::Values(
        TForcedCase{
            "ProgramWordsOnly", {forced(12, 0x3F8000)}, 0x1C00, {6, 7, 8}, {1, 2, 3, 4, 5}, true},
        TForcedCase{"ProgramBytesOnly", {forced(11, 0x3F8000)}, 0x1C00, {6, 8}, {7}, false},
        TForcedCase{"OwnBlockingMask",
                    {forced(12, 0x3F8000), "BLOCKING_MASK=00000003/"},
                    0x1C00,
                    {6, 7, 8},
                    {},
                    true,
                    3},
        TForcedCase{"BlankModuleOnly",
                    {forced(6, 0x3F8000), "BLANK_MODULE_ONLY"},
                    0x1C00,
                    {1},
                    {2, 6},
                    false},
        TForcedCase{"EraseEntries",
                    {forced(8, 0x3F8000), forced(10, 0x3F8000)},
                    0x1C00,
                    {3, 5},
                    {4},
                    false},
        TForcedCase{
            "VoltageOnAtTheBufferSkipsTheProbe", {forced(13, 0x3FA000)}, 0x1000, {}, {}, false}));

}  // namespace
