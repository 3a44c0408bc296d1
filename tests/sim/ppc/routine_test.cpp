// The routines the programmer loads into target RAM, run exactly as the host ships them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/sim/ppc/ppc_fixture.h"

namespace {

using namespace enc;

// CRC-16, polynomial 0x1021, most significant bit first: T[i] is i * x^16 mod P.
std::array<uint16_t, 256> crc_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

// The checksum routine: 14 instructions, then the table as big-endian halfwords.
std::vector<uint32_t> crc_routine() {
    std::vector<uint32_t> words = {0x429E'0005, 0x7D48'02A6, 0x394A'0034, 0x3884'FFFF, 0x540B'442E,
                                   0x7C0C'3E70, 0x718C'01FE, 0x8C04'0001, 0x7C00'5A78, 0x7D6A'622E,
                                   0x7C00'5A78, 0x34A5'FFFF, 0x4082'FFE0, 0x7FE0'0008};
    const std::array<uint16_t, 256> table = crc_table();
    for (unsigned i = 0; i < 256; i += 2) {
        words.push_back(static_cast<uint32_t>(table[i]) << 16 | table[i + 1]);
    }
    return words;
}

class RoutineTest : public ::testing::TestWithParam<bool> {
protected:
    RoutineTest() : core(bus) {
        if (GetParam()) {
            core.set_direct_regions({bus.region()});
        }
        core.state().msr = 0x2002;
    }

    // Runs until the routine's trap; the trap must be the exception.
    void run_to_trap(uint64_t limit) {
        const TPpcRunResult result = core.run(limit);
        ASSERT_EQ(result.reason, TPpcStopReason::EXCEPTION);
        ASSERT_EQ(core.exception().program_cause, TPpcProgramCause::TRAP);
    }

    TFlatBus bus;
    TPpcCore core;
    TPpcState& s = core.state();
};

TEST_P(RoutineTest, ChecksumRoutineMatchesTheHostCrc) {
    constexpr uint32_t ROUTINE = 0x2000, DATA = 0x4000;
    const std::vector<uint32_t> routine = crc_routine();
    ASSERT_EQ(routine.size(), 142u);
    bus.put_program(ROUTINE, routine);
    struct TCase {
        std::string text;
        uint32_t crc;
    };
    const TCase cases[] = {{"123456789", 0xBEEF}, {"abc", 0x1EE4}, {"Z", 'Z'}};
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.text);
        for (size_t i = 0; i < t.text.size(); ++i) {
            bus.memory[DATA + i] = static_cast<uint8_t>(t.text[i]);
        }
        s.pc = ROUTINE;
        s.gpr[0] = 0;
        s.gpr[4] = DATA;
        s.gpr[5] = static_cast<uint32_t>(t.text.size());
        run_to_trap(10'000);
        EXPECT_EQ(s.gpr[0], t.crc);
        EXPECT_EQ(s.pc, ROUTINE + 0x34);
        EXPECT_EQ(s.gpr[4], DATA + t.text.size() - 1);
        EXPECT_EQ(s.gpr[5], 0u);
    }
}

// The speed test: a counting loop, and a loop that stores on each pass.
TEST_P(RoutineTest, TimingRoutineCountsAndStores) {
    constexpr uint32_t BASE = 0x3000;
    bus.put_program(BASE, {0x34E7'FFFF, 0x4082'FFFC, 0x7FE0'0008, 0x90A6'0000, 0x34E7'FFFF,
                           0x4082'FFF8, 0x7FE0'0008});
    s.pc = BASE;
    s.gpr[7] = 1'000'000;
    ASSERT_EQ(core.run(20'000).executed, 20'000u);
    EXPECT_EQ(s.gpr[7], 1'000'000u - 10'000u);  // two instructions a pass

    s.gpr[7] = 3;
    run_to_trap(100);
    EXPECT_EQ(s.gpr[7], 0u);
    EXPECT_EQ(s.pc, BASE + 8);

    // As the development port resumes it: state saved at the trap, SRR0 set, rfi fed.
    core.save_exception_state(core.exception());
    s.gpr[30] = BASE + 12;
    ASSERT_EQ(core.execute(0x7C00'03A6 | 30u << 21 | 26u << 16), TPpcExecuteResult::COMPLETED);
    s.srr1 = 0x2002;
    s.gpr[5] = 0x1234;
    s.gpr[6] = BASE + 32;
    s.gpr[7] = 5;
    ASSERT_EQ(core.execute(RFI), TPpcExecuteResult::RETURNED);
    EXPECT_EQ(s.pc, BASE + 12);
    const uint64_t before = core.instruction_count();
    run_to_trap(100);
    EXPECT_EQ(core.instruction_count() - before, 5u * 3 + 1);
    EXPECT_EQ(bus.word(BASE + 32), 0x1234u);
    EXPECT_EQ(s.pc, BASE + 24);
    EXPECT_EQ(s.msr, 0x2002u);
}

INSTANTIATE_TEST_SUITE_P(Paths, RoutineTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "direct" : "bus";
                         });

}  // namespace
