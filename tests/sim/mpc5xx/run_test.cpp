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
    // GPR7 counts down from a million; the count is how far it got, timed as the host times
    // it: from before the start to before the halt request.
    struct TTimingRun {
        int32_t count;
        int32_t us;
    };
    TTimingRun timing_run(uint32_t pc, uint64_t us) {
        host().write_gpr(7, 1'000'000);
        uint64_t t1 = clock_.peek_us();
        host().go(pc);
        clock_.advance_us(us);
        uint64_t t2 = clock_.peek_us();
        EXPECT_TRUE(host().halt());
        return {static_cast<int32_t>(1'000'000 - host().read_gpr(7)),
                static_cast<int32_t>(t2 - t1)};
    }
    // The host's factor: the quotient, at least 1, rounded up past half the divisor.
    static int32_t timing_factor(int32_t numerator, int32_t divisor) {
        int32_t quotient = numerator / divisor;
        if (quotient == 0) {
            return 1;
        }
        return numerator % divisor > divisor / 2 ? quotient + 1 : quotient;
    }
};

TEST_P(RunTest, HaltRequestStopsTheRunningCore) {
    reset_to_background();
    load(ram(), TIMING_ROUTINE);
    host().write_gpr(7, 0xFFFF'FFFF);
    host().read_spr(MPC5XX_SPR_ECR);
    host().go(ram());
    link_->frame(true, false, PORT_CMD_NON_MASKABLE_BREAK);
    EXPECT_FALSE(host().is_halted()) << "trap-enable data is no breakpoint request";
    clock_.advance_us(5000);
    ASSERT_TRUE(host().halt());
    uint32_t srr0 = host().read_spr(SPR_SRR0);
    EXPECT_TRUE(srr0 == ram() || srr0 == ram() + 4) << std::hex << srr0;
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR), ECR_NON_MASKABLE_BREAKPOINT);
    EXPECT_NEAR(0xFFFF'FFFF - host().read_gpr(7), 20'000u, 200u)
        << "5 ms at 40 MHz, 10 cycles a pass";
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

TEST_P(RunTest, TimingRoutineGivesTheFactorsOfTheConfiguredClock) {
    for (uint64_t mhz : {10u, 25u, 40u, 56u}) {
        TSimConfig config;
        config.clock_hz = mhz * 1'000'000;
        build(config);
        reset_to_background();
        load(ram(), TIMING_ROUTINE);
        TTimingRun a = timing_run(ram(), 10'000);
        TTimingRun b = timing_run(ram(), 20'000);
        host().write_gpr(5, 0x1234);
        host().write_gpr(6, ram() + 32);
        TTimingRun c = timing_run(ram() + 12, 10'000);
        // 10 cycles a pass for the first loop, 18 for the one that stores.
        EXPECT_NEAR(a.count, mhz * 1000, mhz * 10) << mhz;
        EXPECT_NEAR(b.count, mhz * 2000, mhz * 20) << mhz;
        EXPECT_NEAR(c.count, mhz * 10'000 / 18, mhz * 10) << mhz;
        int32_t tba = b.us - a.us;
        int32_t tca = c.us - a.us;
        EXPECT_EQ(timing_factor(10 * (b.count - a.count), tba), static_cast<int32_t>(mhz));
        int32_t r2 = timing_factor(10 * ((b.count - a.count) + (c.count - a.count)), tca + tba);
        EXPECT_NEAR(r2, mhz * 5 / 9, 1) << mhz;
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
