// The core running on its own: halt requests, traps and bus errors back into background mode,
// the CRC routine of the checksum verify, and the timing routine at the configured clock.
#include <cmath>

#include "tests/sim/mpc5xx/target_fixture.h"

using namespace bdm_host;

namespace {

// The timing routine: a decrement loop, a trap, a store-and-decrement loop, a trap.
const std::vector<uint32_t> TIMING_ROUTINE = {0x34E7'FFFF, 0x4082'FFFC, 0x7FE0'0008, 0x90A6'0000,
                                              0x34E7'FFFF, 0x4082'FFF8, 0x7FE0'0008};

std::vector<uint32_t> crc_routine() {
    std::vector<uint32_t> words = {0x429E'0005, 0x7D48'02A6, 0x394A'0034, 0x3884'FFFF, 0x540B'442E,
                                   0x7C0C'3E70, 0x718C'01FE, 0x8C04'0001, 0x7C00'5A78, 0x7D6A'622E,
                                   0x7C00'5A78, 0x34A5'FFFF, 0x4082'FFE0, 0x7FE0'0008};
    uint32_t pair = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        pair = (pair << 16) | (crc & 0xFFFF);
        if (i % 2 == 1) {
            words.push_back(pair);
        }
    }
    return words;
}

}  // namespace

class RunTest : public TTargetTest {
protected:
    void load(uint32_t address, const std::vector<uint32_t>& words) {
        ASSERT_TRUE(host().write_block(address, words));
    }
    // Runs from pc for the given time and stops the core with a halt request.
    void run_for(uint32_t pc, uint64_t us) {
        host().go(pc);
        ASSERT_FALSE(chip().frozen());
        clock_.advance_us(us);
        ASSERT_TRUE(host().halt());
    }
    // GPR7 counts down from a million; the count is how far it got.
    uint32_t timing_run(uint32_t pc, uint64_t us) {
        host().write_gpr(7, 1'000'000);
        run_for(pc, us);
        return 1'000'000 - host().read_gpr(7);
    }
};

TEST_P(RunTest, HaltRequestStopsTheRunningCore) {
    reset_to_background();
    load(ram(), TIMING_ROUTINE);
    host().write_gpr(7, 0xFFFF'FFFF);
    host().read_spr(MPC5XX_SPR_ECR);
    run_for(ram(), 5000);
    uint32_t srr0 = host().read_spr(SPR_SRR0);
    EXPECT_TRUE(srr0 == ram() || srr0 == ram() + 4) << std::hex << srr0;
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR), ECR_NON_MASKABLE_BREAKPOINT);
    EXPECT_GT(0xFFFF'FFFF - host().read_gpr(7), 90'000u);
}

TEST_P(RunTest, MaskableRequestWaitsForARecoverableState) {
    reset_to_background();
    load(ram(), TIMING_ROUTINE);
    host().write_gpr(7, 0xFFFF'FFFF);
    host().go(ram(), 0x2000);  // MSR[RI] clear
    host().command(PORT_CMD_MASKABLE_BREAK);
    EXPECT_FALSE(host().is_halted());
    host().command(PORT_CMD_NEGATE_BREAK);
    ASSERT_TRUE(host().halt());

    host().go(ram(), 0x2002);
    host().command(PORT_CMD_MASKABLE_BREAK);
    host().command(PORT_CMD_NEGATE_BREAK);
    EXPECT_TRUE(host().is_halted());
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR) & ECR_MASKABLE_BREAKPOINT, ECR_MASKABLE_BREAKPOINT);
}

TEST_P(RunTest, TrapAndBusErrorReturnToBackgroundModeAsDerSelects) {
    reset_to_background();
    load(ram(), TIMING_ROUTINE);
    host().read_spr(MPC5XX_SPR_ECR);
    host().write_gpr(7, 3);
    host().go(ram());
    EXPECT_TRUE(host().is_halted());
    EXPECT_EQ(host().read_spr(SPR_SRR0), ram() + 8);
    EXPECT_NE(host().read_spr(SPR_SRR1) & PPC_SRR1_TRAP, 0u);
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR), ECR_PROGRAM);
    EXPECT_EQ(host().read_gpr(7), 0u);

    // stw r5, 0(r6) to an unmapped address: a machine check, which DER sends to background mode.
    host().write_gpr(6, 0x0010'0000);
    host().write_gpr(7, 10);
    host().go(ram() + 12);
    EXPECT_TRUE(host().is_halted());
    EXPECT_EQ(host().read_spr(SPR_SRR0), ram() + 12);
    EXPECT_EQ(host().read_spr(SPR_DAR), 0x0010'0000u);
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR), ECR_MACHINE_CHECK);
}

TEST_P(RunTest, CrcRoutineComputesTheChecksumInTheTarget) {
    reset_to_background();
    const uint32_t routine = ram();
    const uint32_t text = ram() + 0x1000;
    std::vector<uint32_t> words = crc_routine();
    ASSERT_EQ(words.size(), 142u);
    load(routine, words);
    load(text, {0x3132'3334, 0x3536'3738, 0x39FF'FFFF});
    host().write_gpr(4, text);
    host().write_gpr(5, 9);
    host().write_gpr(0, 0);
    host().go(routine);
    clock_.advance_us(1000);
    ASSERT_TRUE(host().is_halted());
    EXPECT_EQ(host().read_spr(SPR_SRR0), routine + 0x34);
    EXPECT_EQ(host().read_gpr(0), 0xBEEFu);
}

TEST_P(RunTest, TimingRoutineCountsInProportionToTheClock) {
    for (uint64_t hz : {10'000'000ull, 40'000'000ull, 56'000'000ull}) {
        TSimConfig config;
        config.clock_hz = hz;
        build(config);
        reset_to_background();
        load(ram(), TIMING_ROUTINE);
        double per_10ms = static_cast<double>(hz) / 100.0;
        uint32_t count_a = timing_run(ram(), 10'000);
        uint32_t count_b = timing_run(ram(), 20'000);
        host().write_gpr(5, 0x1234);
        host().write_gpr(6, ram() + 32);
        uint32_t count_c = timing_run(ram() + 12, 10'000);
        EXPECT_NEAR(count_a, per_10ms / 2, per_10ms / 200) << hz;
        EXPECT_NEAR(count_b, per_10ms, per_10ms / 200) << hz;
        EXPECT_NEAR(count_c, per_10ms / 3, per_10ms / 200) << hz;
        uint32_t stored = 0;
        ASSERT_TRUE(chip().peek(ram() + 32, 4, stored));
        EXPECT_EQ(stored, 0x1234u);
    }
}

TEST_P(RunTest, CoreStandsStillWhileFrozenOrHeldInReset) {
    reset_to_background();
    load(ram(), TIMING_ROUTINE);
    host().write_gpr(7, 1'000'000);
    clock_.advance_us(50'000);
    EXPECT_EQ(host().read_gpr(7), 1'000'000u);
    uint64_t cycles = chip().cycle();
    chip().set_hreset(true, true);
    clock_.advance_us(50'000);
    chip().set_hreset(false, true);
    EXPECT_EQ(chip().cycle(), cycles);
}

INSTANTIATE_TEST_SUITE_P(Links, RunTest, testing::Values(TLinkKind::CABLE, TLinkKind::FRAMES),
                         link_name);
