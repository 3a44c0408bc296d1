// Head calibration: strobe value, NVRAM check and repair, level table and lightness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/thermlink/printer_fixture.h"
#include "tests/thermlink/scripted_printer.h"
#include "thermlink/calibration.h"
#include "thermlink/link.h"
#include "thermlink/thermlink.h"
#include "thermlink/tone_tables.h"

namespace {

TEST(StrobeValue, RoundsFromHalfOfTheDivisor) {
    // Resistance maps to strobe at roughly 0.866 to 1.
    EXPECT_EQ(strobe_value(1100), 952);
    // At remainder exactly 500 the result stays at 866, while 648 rounds up to 865 for 999. So
    // only a remainder above half rounds up. 65535 checks the largest 16-bit input.
    EXPECT_EQ(strobe_value(1000), 866);     // remainder exactly 500
    EXPECT_EQ(strobe_value(1001), 866);     // remainder 352
    EXPECT_EQ(strobe_value(999), 865);      // remainder 648
    EXPECT_EQ(strobe_value(65535), 56718);  // remainder 620
}

// The tone tables pass exactly through the measured values at both ends of the grey scale.
TEST(ToneTables, PassThroughTheMeasuredEndsAndFallTowardsWhite) {
    // Exact double equality, so these literals must match the table entries bit for bit.
    const std::vector<std::pair<size_t, double>> a_points = {
        {0, 11.8486},  {1, 11.8393},  {2, 11.8123},  {3, 11.7684},  {248, 0.4037}, {249, 0.2991},
        {250, 0.2098}, {251, 0.1358}, {252, 0.0775}, {253, 0.0351}, {254, 0.009},  {255, 0.0}};
    const std::vector<std::pair<size_t, double>> b_points = {
        {0, 0.0552},     {1, 0.0552},     {2, 0.0552},     {3, 0.0552},
        {4, 0.0552},     {5, 0.0552},     {6, 0.0553},     {7, 0.0553},
        {248, 0.00064},  {249, 0.000475}, {250, 0.000334}, {251, 0.000217},
        {252, 0.000124}, {253, 0.000057}, {254, 0.000016}, {255, 0.000002}};
    for (const auto& [v, value] : a_points) {
        EXPECT_EQ(TONE_TABLE_A[v], value) << "A[" << v << "]";
    }
    for (const auto& [v, value] : b_points) {
        EXPECT_EQ(TONE_TABLE_B[v], value) << "B[" << v << "]";
    }
    // A falls strictly at every step down to 0 at 255.
    for (size_t v = 1; v < TONE_TABLE_SIZE; ++v) {
        EXPECT_LT(TONE_TABLE_A[v], TONE_TABLE_A[v - 1]) << "A[" << v << "]";
    }
    // B is flat at first and even rises from 0.0552 to 0.0553 at index 6, so its non-increase is
    // only checked from index 8. EXPECT_LE allows flat runs, and B must stay above zero through
    // 255 while A reaches 0.
    for (size_t v = 8; v < TONE_TABLE_SIZE; ++v) {
        EXPECT_LE(TONE_TABLE_B[v], TONE_TABLE_B[v - 1]) << "B[" << v << "]";
        EXPECT_GT(TONE_TABLE_B[v], 0.0) << "B[" << v << "]";
    }
}

class TablesTest : public TPrinterTest {
protected:
    void build_nominal() {
        set_strip_height(8);
        // 952 is strobe_value(1100), so these tables match a head whose NVRAM needs no repair.
        ASSERT_EQ(build_thc_tables(1100.0f, 952 * STROBE_UNIT), STATUS_SUCCESS);
    }
};

TEST_F(TablesTest, NominalHeadLevelTable) {
    build_nominal();
    EXPECT_NEAR(energy_per_level(1100.0f, 952 * STROBE_UNIT), 0.0677, 0.0001);
    // The 65 entries cover levels 1 to 63 with 5 and 60 each listed twice. The list is 10 entries
    // up to 9, then 46 entries for 10 to 55, then 9 more.
    std::vector<int16_t> expected = {1, 2, 3, 4, 5, 5, 6, 7, 8, 9};
    for (int16_t j = 10; j <= 55; ++j) {
        expected.push_back(j);
    }
    for (int16_t j : {56, 57, 58, 59, 60, 60, 61, 62, 63}) {
        expected.push_back(j);
    }
    ASSERT_TRUE(thc_tables_ready());
    EXPECT_EQ(std::vector<int16_t>(level_table(), level_table() + 65), expected);
    // Full energy goes to value 0 (black) and none to value 255 (white).
    EXPECT_NEAR(thc_params().energy[0], 175.0, 1.0);
    EXPECT_EQ(thc_params().energy[255], 0.0f);
}

TEST_F(TablesTest, LightnessZeroLeavesTablesBitIdentical) {
    build_nominal();
    const TThcParams before = thc_params();
    apply_lightness(0.0);
    // memcmp compares every byte, so lightness 0 must not rewrite any field, not even with a value
    // that rounds to the same float.
    EXPECT_EQ(std::memcmp(&before, &thc_params(), sizeof before), 0);
}

TEST_F(TablesTest, LightnessMovesMidGreysAndKeepsTheEnds) {
    struct TCase {
        double lightness;
        bool lighter;
    };
    for (const TCase c :
         {TCase{3.0, true}, TCase{1.0, true}, TCase{-1.0, false}, TCase{-3.0, false}}) {
        SCOPED_TRACE(c.lightness);
        // The tables are rebuilt for each case, so lightness values do not accumulate.
        build_nominal();
        const TThcParams before = thc_params();
        apply_lightness(c.lightness);
        const TThcParams& after = thc_params();
        EXPECT_EQ(after.energy[0], before.energy[0]);
        EXPECT_EQ(after.energy[255], before.energy[255]);
        for (int v : {64, 128, 192}) {
            // Positive lightness must lower both energy and temperature coefficient at these mid
            // greys, and negative lightness must not lower them.
            EXPECT_EQ(after.energy[v] < before.energy[v], c.lighter) << v;
            EXPECT_EQ(after.temp_coef[v] < before.temp_coef[v], c.lighter) << v;
        }
    }
}

// The printer's NVRAM at initialisation and what the library should make of it.
struct TNvramCase {
    // NVRAM word 14 holds the resistance, word 16 the duty cycle and word 18 the strobe.
    uint16_t resistance;
    uint16_t duty_cycle;
    uint16_t strobe;
    // This value goes into the printer's first status word; 0x8000 is the last-strip warning in
    // the cases below.
    uint16_t error_word;
    // repaired tells whether initialisation should rewrite the NVRAM.
    bool repaired;
    uint16_t status;
    bool port_open;
};

class NvramRepairTest : public TPrinterTest, public ::testing::WithParamInterface<TNvramCase> {
protected:
    TFakeRegisters registers_;
    // Members are built in declaration order, so registers_ exists before the printer whose
    // answers read it.
    TScriptedPrinter printer_{[this](const TReceivedCommand& c) { return registers_.answer(c); }};
};

TEST_P(NvramRepairTest, InitialisationChecksAndRepairs) {
    const TNvramCase& c = GetParam();
    registers_.set_nvram_word(14, c.resistance);
    registers_.set_nvram_word(16, c.duty_cycle);
    registers_.set_nvram_word(18, c.strobe);
    registers_.status[0] = c.error_word;
    set_port_device(1, printer_.path());

    // A lightness of 0.0 keeps the tables at their nominal values for the gain check below.
    EXPECT_EQ(InitializePrinter(1, 0.0, 16), c.status);
    EXPECT_EQ(printer_port_is_open(), c.port_open);
    EXPECT_EQ(is_calibrated(), c.resistance != 0);
    if (c.repaired) {
        // A repair keeps the resistance, sets duty cycle 4 and the strobe computed from the
        // resistance, sets bytes 20 and 21 to 60 and 32, and sends the commit block exactly once.
        EXPECT_EQ(registers_.writes.size(), 5u);
        EXPECT_EQ(registers_.nvram_word(14), c.resistance);
        EXPECT_EQ(registers_.nvram_word(16), 4);
        EXPECT_EQ(registers_.nvram_word(18), strobe_value(c.resistance));
        EXPECT_EQ(registers_.nvram[20], 60);
        EXPECT_EQ(registers_.nvram[21], 32);
        const auto commands = printer_.commands();
        const std::array<uint8_t, 8> commit = {0x83, 1, 2, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [&](const TReceivedCommand& r) { return r.block == commit; }),
                  1);
    } else {
        EXPECT_TRUE(registers_.writes.empty());
    }
    // The tables are built only when the port stays open and the head has a nonzero resistance.
    EXPECT_EQ(thc_tables_ready(), c.port_open && c.resistance != 0);
    if (thc_tables_ready()) {
        // The tables follow the strobe value computed from the head, not the one in the NVRAM.
        const float energy =
            energy_per_level(c.resistance, strobe_value(c.resistance) * STROBE_UNIT);
        // Gain at value 0 is 15 times the energy per level.
        EXPECT_EQ(thc_params().gain[0], 15.0f * energy);
    }
}

// For R = 1000 the computed strobe is 866, so a stored 865 to 867 is accepted while 868 or a duty
// cycle of 3 triggers a repair. Resistances 935 and 1265 pass while 934 and 1266 do not, so both
// limits are inclusive. A resistance of 0 gives "not calibrated" with the port still open.
INSTANTIATE_TEST_SUITE_P(
    Heads, NvramRepairTest,
    ::testing::Values(TNvramCase{1100, 4, 952, 0, false, STATUS_SUCCESS, true},
                      TNvramCase{1000, 4, 866, 0, false, STATUS_SUCCESS, true},
                      TNvramCase{1000, 4, 867, 0, false, STATUS_SUCCESS, true},
                      TNvramCase{1000, 4, 865, 0, false, STATUS_SUCCESS, true},
                      TNvramCase{1000, 4, 868, 0, true, STATUS_SUCCESS, true},
                      TNvramCase{1000, 3, 866, 0, true, STATUS_SUCCESS, true},
                      TNvramCase{934, 4, 808, 0, false, STATUS_HEAD_RESISTANCE_OUT_OF_RANGE, true},
                      TNvramCase{935, 4, 809, 0, false, STATUS_SUCCESS, true},
                      TNvramCase{1265, 4, 1095, 0, false, STATUS_SUCCESS, true},
                      TNvramCase{1266, 4, 1096, 0, false, STATUS_HEAD_RESISTANCE_OUT_OF_RANGE,
                                 true},
                      TNvramCase{0, 4, 0, 0, false, STATUS_PRINTER_NOT_CALIBRATED, true},
                      // A pending last-strip warning lets initialisation start but ends it
                      // after a repair.
                      TNvramCase{1100, 4, 952, 0x8000, false, STATUS_SUCCESS, true},
                      TNvramCase{1000, 4, 868, 0x8000, true, STATUS_LAST_STRIP_WARNING, false}));

// The repair's writes go unanswered while the printer holds its last-strip warning: the result is
// the write's failure with the port closed. Combined bit by bit the two would read 3 | 14 = 15,
// "not calibrated", the one failure that promises an open port.
TEST_F(TablesTest, FailedRepairWithAPendingWarningReportsTheWriteFailure) {
    TFakeRegisters registers;
    TScriptedPrinter printer([&](const TReceivedCommand& c) {
        const bool nvram_write = c.block[0] == 0x83 && c.block[1] == 0x82;
        // Every NVRAM write (group 0x83, operation 0x82) gets an empty answer, while all other
        // commands are answered normally.
        return nvram_write ? std::vector<uint8_t>{} : registers.answer(c);
    });
    registers.set_nvram_word(14, 1000);
    registers.set_nvram_word(16, 4);
    // 900 differs from the computed 866 for R = 1000, which forces the repair.
    registers.set_nvram_word(18, 900);
    registers.status[0] = 0x8000;
    set_port_device(1, printer.path());
    EXPECT_EQ(InitializePrinter(1, 0.0, 16), STATUS_COMMUNICATION_ERROR);
    EXPECT_FALSE(printer_port_is_open());
}

// A printer that goes away at any step of the initialisation: 3, and the port is closed again.
struct TVanishCase {
    const char* step;
    // group and operation are matched against the first two bytes of each command block.
    uint8_t group;
    uint8_t operation;
    uint16_t strobe;  // 866 needs no repair for R = 1000, 900 does
};

class VanishingPrinterTest : public TPrinterTest,
                             public ::testing::WithParamInterface<TVanishCase> {
protected:
    TFakeRegisters registers_;
    TScriptedPrinter printer_{[this](const TReceivedCommand& c) {
        // When the printer receives the matching command it hangs up and answers nothing. The
        // lambda reads GetParam() only while the test runs, not while the fixture is being built.
        if (c.block[0] == GetParam().group && c.block[1] == GetParam().operation) {
            printer_.hang_up();
            return std::vector<uint8_t>{};
        }
        return registers_.answer(c);
    }};
};

TEST_P(VanishingPrinterTest, InitialisationFailsWithThePortClosed) {
    registers_.set_nvram_word(14, 1000);
    registers_.set_nvram_word(16, 4);
    registers_.set_nvram_word(18, GetParam().strobe);
    set_port_device(1, printer_.path());
    EXPECT_EQ(InitializePrinter(1, 0.0, 16), STATUS_COMMUNICATION_ERROR);
    EXPECT_FALSE(printer_port_is_open());
    EXPECT_FALSE(thc_tables_ready());
}

INSTANTIATE_TEST_SUITE_P(Steps, VanishingPrinterTest,
                         ::testing::Values(TVanishCase{"printer status", 0x80, 0x83, 866},
                                           TVanishCase{"end of strip", 0x81, 3, 866},
                                           TVanishCase{"NVRAM load", 0x83, 0, 866},
                                           TVanishCase{"NVRAM read", 0x83, 0x81, 866},
                                           TVanishCase{"NVRAM repair", 0x83, 0x82, 900}),
                         [](const auto& info) {
                             // Test names are built from the step, with spaces turned into
                             // underscores so each name is a valid gtest name.
                             std::string name = info.param.step;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// This reuses the fake registers and scripted printer without the parameter, so it runs as a plain
// TEST_F.
class LightnessArgumentTest : public NvramRepairTest {};

TEST_F(LightnessArgumentTest, LimitsAreInclusiveAndNothingElsePasses) {
    registers_.set_nvram_word(14, 1100);
    registers_.set_nvram_word(16, 4);
    registers_.set_nvram_word(18, 952);
    set_port_device(1, printer_.path());
    // Values just past ±3 are refused, and so are NaN and infinity.
    for (double refused : {3.0001, -3.0001, 3.5, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(InitializePrinter(1, refused, 16), STATUS_INCORRECT_PARAMETER) << refused;
    }
    // Refused arguments are rejected before any command reaches the printer.
    EXPECT_TRUE(printer_.commands().empty());
    for (double accepted : {3.0, -3.0}) {
        // The limits ±3 themselves are accepted. Shutting down between the two calls lets the
        // second initialisation start from a closed port.
        EXPECT_EQ(InitializePrinter(1, accepted, 16), STATUS_SUCCESS) << accepted;
        EXPECT_EQ(ShutdownPrinter(), STATUS_SUCCESS);
    }
}

}  // namespace
