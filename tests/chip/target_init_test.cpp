// Connection and initialisation against the simulated chip over the cable: RE's reset-only path,
// the failures that end the script, the timing factors (known, skipped and measured), and the
// routine's load, verify and section switch.
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chip/algorithm_file.h"
#include "chip/target_init.h"
#include "shell/text.h"
#include "tests/chip/bdm_fixture.h"
#include "tests/support/srecord_text.h"

namespace {

// Counts each mark the initialisation makes, so tests can check which marks were recorded on each
// path.
class TRecordedMarks : public TCommandMarks {
public:
    void module_not_selected() override { ++not_selected; }
    void record_reset_command() override { ++reset_recorded; }
    int not_selected = 0;
    int reset_recorded = 0;
};

// Builds an S3 line, with a 32-bit address, from the bytes for the algorithm file.
std::string s3(uint32_t address, const std::vector<uint8_t>& bytes) {
    return srecord_line('3', address, bytes);
}

class TargetInitTest : public BdmCableTest {
protected:
    // The process id in the file name keeps test processes that run at the same time from sharing
    // one file.
    void SetUp() override {
        BdmCableTest::SetUp();
        file_ = std::filesystem::temp_directory_path() /
                ("target_init_" + std::to_string(::getpid()) + ".PCP");
    }
    // Removes the algorithm file before the rig is torn down.
    void TearDown() override {
        std::filesystem::remove(file_);
        BdmCableTest::TearDown();
    }

    // Writes lines ending in CR LF and points the module description at the file, so the next
    // initialisation reads it.
    void write_algorithm(const std::vector<std::string>& lines) {
        std::ofstream out(file_, std::ios::binary);
        for (const std::string& line : lines) {
            out << line << "\r\n";
        }
        module_description().algorithm_file = file_.string();
    }

    // Runs the initialisation; the exit code when it ended the script.
    std::optional<int32_t> initialise() {
        // initialize_target ends the script by throwing TProcessExit; catching it turns the throw
        // into a returned exit code.
        try {
            initialize_target(marks_);
        } catch (const TProcessExit& exit) {
            return exit.code;
        }
        return std::nullopt;
    }

    std::string last_line() const { return status_lines().back(); }
    // The line before halt_script's own "ERROR n during script!".
    std::string failure_line() const { return status_lines()[status_lines().size() - 2]; }

    std::filesystem::path file_;
    TRecordedMarks marks_;
};

// With the reset-only marker set, the initialisation stops after the register check, leaves the
// core frozen with SRR1 at 2 and records no reset command.
TEST_F(TargetInitTest, ResetOnlyStopsAfterTheRegisterCheck) {
    set_reset_only_marker();
    EXPECT_EQ(initialise(), std::nullopt);
    EXPECT_EQ(last_line(), "Initializing.  Target has been RESET and is active.");
    EXPECT_TRUE(chip().frozen());
    EXPECT_EQ(target_context().srr1, 0x2u);
    EXPECT_EQ(marks_.reset_recorded, 0);
    // The marker is cleared: the next initialisation reads the algorithm file.
    write_algorithm({"NO_TIMING_TEST", s3(ram(), {0x7F, 0xE0, 0, 8})});
    EXPECT_EQ(initialise(), std::nullopt);
    EXPECT_EQ(last_line(), "Initializing.  Initialized.");
}

// The core never enters background mode, so even the reset-only path fails with code 34.
TEST_F(TargetInitTest, NoBackgroundModeEndsWith34) {
    TSimConfig config;
    config.no_background_mode = true;
    build(config);
    set_reset_only_marker();
    EXPECT_EQ(initialise(), 34);
    EXPECT_EQ(failure_line(), "Initializing.  Cannot enter background mode. Check connections.");
}

// connect_target must not return without a cable; it must end the script with 49.
TEST_F(TargetInitTest, ConnectWithoutCableEndsWith49) {
    cable_->set_plugged(false);
    try {
        connect_target();
        FAIL() << "connect_target returned";
    } catch (const TProcessExit& exit) {
        EXPECT_EQ(exit.code, 49);
    }
    EXPECT_EQ(failure_line(), "PowerPC Cable not detected.");
}

TEST_F(TargetInitTest, ConnectLeavesTheTargetInBackgroundMode) {
    connect_target();
    EXPECT_TRUE(chip().frozen());
    EXPECT_TRUE(target_context().valid);
}

struct TFactorCase {
    const char* name;
    std::optional<int32_t> frequency_hz;
    bool timing_test;
    int32_t r2;
    int32_t r3;
};

void PrintTo(const TFactorCase& c, std::ostream* os) {
    *os << c.name;
}

class TimingFactors : public TargetInitTest, public ::testing::WithParamInterface<TFactorCase> {};

// The cases show how the factors are chosen. At 40 MHz, r3 is 40 and r2 is 40 * 5 / 9 = 22 by
// integer division. At 1 MHz they are 1 and 0, at 500 kHz 1 and 0, and with no frequency and no
// timing test both are 1. The same values must also end up in GPR2 and GPR3.
TEST_P(TimingFactors, ComeFromTheFrequencyOrAreOne) {
    const TFactorCase c = GetParam();
    if (c.frequency_hz) {
        set_bus_frequency_hz(*c.frequency_hz);
    }
    std::vector<std::string> lines = {s3(ram(), {0x7F, 0xE0, 0, 8})};
    if (!c.timing_test) {
        lines.insert(lines.begin(), "NO_TIMING_TEST");
    }
    write_algorithm(lines);
    ASSERT_EQ(initialise(), std::nullopt);
    EXPECT_EQ(module_description().timing_factor_r2, c.r2);
    EXPECT_EQ(module_description().timing_factor_r3, c.r3);
    EXPECT_EQ(bdm_read_gpr(2), static_cast<uint32_t>(c.r2));
    EXPECT_EQ(bdm_read_gpr(3), static_cast<uint32_t>(c.r3));
}

INSTANTIATE_TEST_SUITE_P(Cases, TimingFactors,
                         ::testing::Values(TFactorCase{"Known40MHz", 40'000'000, true, 22, 40},
                                           TFactorCase{"Known1MHz", 1'000'000, true, 0, 1},
                                           TFactorCase{"KnownSlow", 500'000, false, 0, 1},
                                           TFactorCase{"NoTimingTest", std::nullopt, false, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The timing routine measures the simulated core's 40 MHz as 40 and 40 * 5 / 9.
TEST_F(TargetInitTest, TimingTestMeasuresTheCoreClock) {
    // There is no known frequency and no NO_TIMING_TEST line, so the timing routine runs and
    // measures the factors, within 1 of 40 and 22.
    write_algorithm({s3(ram(), {0x7F, 0xE0, 0, 8})});
    ASSERT_EQ(initialise(), std::nullopt);
    EXPECT_NEAR(module_description().timing_factor_r3, 40, 1);
    EXPECT_NEAR(module_description().timing_factor_r2, 22, 1);
    EXPECT_EQ(bdm_read_long(ram() + 32), 0x1234u) << "the store loop ran";
}

// The routine's base lies outside RAM, so the RAM check fails with 37. It records one reset
// command and one not-selected mark.
TEST_F(TargetInitTest, RamThatDoesNotHoldEndsWith37) {
    write_algorithm({s3(0, {0x7F, 0xE0, 0, 8})});  // routine base in the flash
    EXPECT_EQ(initialise(), 37);
    EXPECT_EQ(failure_line(),
              "Initializing.  Not able to access processor RAM. Try a software reset.");
    EXPECT_EQ(marks_.reset_recorded, 1);
    EXPECT_EQ(marks_.not_selected, 1);
}

// The simulator's fault knobs reach each failure path of the initialisation.
struct TFaultCase {
    const char* name;
    TSimConfig config;
    int32_t code;
    std::string line;
    int reset_recorded;
    int not_selected;
};

void PrintTo(const TFaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Applies one setter to a default config, so each fault case below can be written inline.
TSimConfig fault_config(void (*set)(TSimConfig&)) {
    TSimConfig config;
    set(config);
    return config;
}

class InitialisationFaults : public TargetInitTest,
                             public ::testing::WithParamInterface<TFaultCase> {};

// Each case rebuilds the rig with its fault before the same one-record routine is loaded.
TEST_P(InitialisationFaults, EndTheScriptWithTheirCode) {
    const TFaultCase c = GetParam();
    build(c.config);
    write_algorithm({s3(ram(), {0x7F, 0xE0, 0, 8})});
    EXPECT_EQ(initialise(), c.code);
    EXPECT_EQ(failure_line(), "Initializing.  " + c.line);
    EXPECT_EQ(marks_.reset_recorded, c.reset_recorded);
    EXPECT_EQ(marks_.not_selected, c.not_selected);
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, InitialisationFaults,
    ::testing::Values(
        TFaultCase{"Gpr7HighBit", fault_config([](TSimConfig& c) {
                       // A stuck high bit and a stuck low bit of GPR7 both end with 35, but the
                       // two failure lines differ in wording.
                       c.gpr_stuck_bits = {{7, 0x8000'0000, false}};
                   }),
                   35, "Not able to access processor. Try a software reset.", 1, 0},
        TFaultCase{"Gpr7LowBit", fault_config([](TSimConfig& c) {
                       c.gpr_stuck_bits = {{7, 0x2, true}};
                   }),
                   35, "Not able to access processor. Try software reset.", 1, 0},
        TFaultCase{"RamByte", fault_config([](TSimConfig& c) {
                       // The stuck bit is in byte 5 from the start of RAM.
                       c.ram_stuck_bits = {{mpc5xx_map::RAM_END - c.ram_size + 5, 0x80, false}};
                   }),
                   37, "Not able to access processor RAM. Try a software reset.", 1, 1},
        TFaultCase{"HaltIgnored", fault_config([](TSimConfig& c) { c.halt_ignored = true; }), 38,
                   "Initialization canceled by user.", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A core that ignores the halt request keeps running the timing loop; the failure path resets it
// into background mode, so the script does not end with the target left running.
TEST_F(TargetInitTest, TimingRunThatDoesNotStopLeavesTheCoreInBackgroundMode) {
    // The failure path must leave the chip frozen, not running the timing loop.
    build(fault_config([](TSimConfig& c) { c.halt_ignored = true; }));
    write_algorithm({s3(ram(), {0x7F, 0xE0, 0, 8})});
    EXPECT_EQ(initialise(), ERROR_INIT_CANCELLED);
    EXPECT_TRUE(chip().frozen());
}

struct TAssemblerCase {
    const char* name;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> expected;  // the eight bytes from offset & ~3, over a 0xEE background
};

void PrintTo(const TAssemblerCase& c, std::ostream* os) {
    *os << c.name;
}

class RoutineAssembler : public TargetInitTest,
                         public ::testing::WithParamInterface<TAssemblerCase> {};

// The eight bytes around the record are first filled with 0xEE, and a non-record "free text" line
// comes first in the file. Only the record's own bytes may change; for ThreeAtOdd, offset 1 puts
// 1, 2, 3 at window bytes 1 to 3.
TEST_P(RoutineAssembler, KeepsTheNeighbouringBytes) {
    const TAssemblerCase c = GetParam();
    const uint32_t word = ram() + 0x100 + (c.offset & ~3u);
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(chip().poke(word + i, 1, 0xEE));
    }
    write_algorithm({"free text", s3(ram() + 0x100 + c.offset, c.bytes)});
    ASSERT_TRUE(target_reset_to_debug());
    ASSERT_TRUE(load_algorithm_routine(file_.string()));
    std::vector<uint8_t> actual;
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t value = 0;
        ASSERT_TRUE(chip().peek(word + i, 1, value));
        actual.push_back(static_cast<uint8_t>(value));
    }
    EXPECT_EQ(actual, c.expected);
    EXPECT_TRUE(verify_algorithm_routine(file_.string()));
}

INSTANTIATE_TEST_SUITE_P(
    Records, RoutineAssembler,
    ::testing::Values(
        TAssemblerCase{"ThreeAtOdd", 1, {1, 2, 3}, {0xEE, 1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE}},
        TAssemblerCase{"OneAtEven", 2, {7}, {0xEE, 0xEE, 7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        TAssemblerCase{"TwoAtOdd", 3, {4, 5}, {0xEE, 0xEE, 0xEE, 4, 5, 0xEE, 0xEE, 0xEE}},
        TAssemblerCase{"ThreeAtEven", 0, {1, 2, 3}, {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        TAssemblerCase{"SixAtOdd", 1, {1, 2, 3, 4, 5, 6}, {0xEE, 1, 2, 3, 4, 5, 6, 0xEE}}),
    [](const auto& info) { return std::string(info.param.name); });

// The malformed second record stops the load and sets the file's error flag. The first record has
// already been written, and the third is never reached.
TEST_F(TargetInitTest, BadRecordStopsTheLoadAndSetsTheErrorFlag) {
    write_algorithm({s3(ram(), {1, 2, 3, 4}), "S3090000ZZ", s3(ram() + 4, {5})});
    ASSERT_TRUE(target_reset_to_debug());
    EXPECT_FALSE(load_algorithm_routine(file_.string()));
    EXPECT_TRUE(algorithm_text_file().error());
    EXPECT_EQ(bdm_read_long(ram()), 0x0102'0304u);
}

// Overwriting one loaded byte makes the verify end the script with 14, naming that byte's address.
TEST_F(TargetInitTest, VerifyMismatchEndsWith14) {
    write_algorithm({s3(ram() + 0x40, {1, 2, 3, 4, 5, 6})});
    ASSERT_TRUE(target_reset_to_debug());
    ASSERT_TRUE(load_algorithm_routine(file_.string()));
    bdm_write_byte(ram() + 0x44, 0x99);
    try {
        verify_algorithm_routine(file_.string());
        FAIL() << "verify passed";
    } catch (const TProcessExit& exit) {
        EXPECT_EQ(exit.code, 14);
    }
    EXPECT_EQ(failure_line(), "Error loading .PCP file : " + file_.string() + " at address " +
                                  hex_long(ram() + 0x44));
}

// Two sections folded onto RAM by SRECORD_SECTION_MASK=00FFFFFF/: only one is in RAM at a time.
TEST_F(TargetInitTest, EntryInAnotherSectionReloadsTheRoutine) {
    // Both records map to the same RAM address once the mask drops the top byte, so only one
    // section's code can be in RAM at a time.
    write_algorithm({s3(0x0100'0000 | ram(), {0x11, 0x11, 0x11, 0x11}),
                     s3(0x0200'0000 | ram(), {0x22, 0x22, 0x22, 0x22})});
    module_description().section_mask_set = true;
    module_description().section_mask = 0x00FF'FFFF;
    ASSERT_TRUE(target_reset_to_debug());
    bdm_write_long(ram(), 0);
    // Neither record is in section 0, so the first load leaves RAM at 0.
    ASSERT_TRUE(load_algorithm_routine(file_.string()));
    EXPECT_EQ(bdm_read_long(ram()), 0u) << "section 0 holds nothing";
    // Selecting an address in section 0x01000000 loads that section and returns the masked
    // address.
    EXPECT_EQ(select_routine_section(0x0100'0000 | (ram() + 0x10), false), ram() + 0x10);
    EXPECT_EQ(loaded_section(), 0x0100'0000u);
    EXPECT_EQ(bdm_read_long(ram()), 0x1111'1111u);
    EXPECT_EQ(select_routine_section(0, true), 0u);
    print_text("busy");
    // With true, the switch prints its own loading line after the "busy" line instead of on it.
    EXPECT_EQ(select_routine_section(0x0200'0000 | (ram() + 0x10), true), ram() + 0x10);
    EXPECT_EQ(loaded_section(), 0x0200'0000u);
    EXPECT_EQ(bdm_read_long(ram()), 0x2222'2222u);
    EXPECT_EQ(status_lines().back(), "Loading programming algorithm routine...Done.");
    EXPECT_EQ(status_lines()[status_lines().size() - 2], "busy");
    EXPECT_TRUE(verify_algorithm_routine(file_.string())) << "verifies the loaded section only";
    const size_t lines = status_lines().size();
    // An address in the section already loaded returns without reloading and prints nothing.
    EXPECT_EQ(select_routine_section(0x0200'0000 | ram(), true), ram()) << "same section";
    EXPECT_EQ(status_lines().size(), lines);
}

}  // namespace
