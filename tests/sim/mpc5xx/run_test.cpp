// The core running on its own: halt requests, traps and bus errors back into background mode,
// the CRC routine of the checksum verify, and the timing routine at the configured clock.
#include <cmath>

#include "tests/sim/mpc5xx/target_fixture.h"
#include "tests/sim/mpc5xx/timing_routine.h"

using namespace bdm_host;

namespace {

const std::vector<uint32_t>& TIMING_ROUTINE = timing_routine::WORDS;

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

// Sets r30, r31, DAR, DSISR and CR to known values and traps; resumed after the trap, stores
// them and its MSR at r9 and traps again.
const std::vector<uint32_t> CONTEXT_ROUTINE = {
    0x3BC0'1111,  // li r30, 0x1111
    0x3BE0'2222,  // li r31, 0x2222
    0x3860'0DA0,  // li r3, 0xDA0
    0x7C73'03A6,  // mtspr DAR, r3
    0x3880'0D51,  // li r4, 0xD51
    0x7C92'03A6,  // mtspr DSISR, r4
    0x3CA0'1234,  // lis r5, 0x1234
    0x60A5'5678,  // ori r5, r5, 0x5678
    0x7CAF'F120,  // mtcrf 0xFF, r5
    0x7FE0'0008,  // trap
    0x93C9'0000,  // stw r30, 0(r9)
    0x93E9'0004,  // stw r31, 4(r9)
    0x7CC0'0026,  // mfcr r6
    0x90C9'0008,  // stw r6, 8(r9)
    0x7CF3'02A6,  // mfspr r7, DAR
    0x90E9'000C,  // stw r7, 12(r9)
    0x7D12'02A6,  // mfspr r8, DSISR
    0x9109'0010,  // stw r8, 16(r9)
    0x7D40'00A6,  // mfmsr r10
    0x9149'0014,  // stw r10, 20(r9)
    0x7FE0'0008,  // trap
};
constexpr uint32_t CONTEXT_RESUME_OFFSET = 40;

// Records the chip cycle at each write it receives.
class TCycleStamps : public TBusDevice {
public:
    bool read(uint32_t, unsigned, uint32_t&) override { return false; }
    bool write(uint32_t, unsigned, uint32_t) override {
        stamps.push_back(clock_->cycle());
        return true;
    }
    void attach_clock(const TChipClock& clock) override { clock_ = &clock; }

    std::vector<uint64_t> stamps;

private:
    const TChipClock* clock_ = nullptr;
};

}  // namespace

class RunTest : public TTargetTest {
protected:
    void load(uint32_t address, const std::vector<uint32_t>& words) {
        ASSERT_TRUE(host().write_block(address, words));
    }
    // GPR7 counts down from a million; the count is how far it got, timed as the host times
    // it: from before the start to before the halt request.
    timing_routine::TRun timing_run(uint32_t pc, uint64_t us) {
        host().write_gpr(7, timing_routine::START_COUNT);
        uint64_t t1 = clock_.peek_us();
        host().go(pc);
        clock_.advance_us(us);
        uint64_t t2 = clock_.peek_us();
        EXPECT_TRUE(host().halt());
        return {static_cast<int32_t>(timing_routine::START_COUNT - host().read_gpr(7)),
                static_cast<int32_t>(t2 - t1)};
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

// The host's save at a halt, its own use of r30, r31, DAR and CR, then restore and rfi: the
// routine must find its registers as it left them and run with the MSR the host resumed with.
TEST_P(RunTest, SavedContextMakesTheHostsRegisterUseInvisibleToTheRoutine) {
    reset_to_background();
    TContext context;
    ASSERT_TRUE(host().is_halted());
    host().save_context(context);
    EXPECT_EQ(chip().core_state().msr, 0x2002u);
    EXPECT_EQ(chip().ecr(), 0u) << "the save reads ECR, which clears it";
    context.srr1 = PPC_MSR_RI;
    load(ram(), CONTEXT_ROUTINE);
    const uint32_t results = ram() + 0x100;
    host().write_gpr(9, results);
    host().write_spr(SPR_SRR0, ram());
    host().resume(context);
    clock_.advance_us(100);
    ASSERT_TRUE(host().is_halted());

    host().save_context(context);
    EXPECT_EQ(context.r30, 0x1111u);
    EXPECT_EQ(context.r31, 0x2222u);
    EXPECT_EQ(context.dar, 0x0DA0u);
    EXPECT_EQ(context.dsisr, 0x0D51u);
    EXPECT_EQ(context.cr, 0x1234'5678u);
    EXPECT_EQ(context.srr1, PPC_MSR_RI | PPC_SRR1_TRAP);
    uint32_t value = 0;
    EXPECT_FALSE(host().read_memory(0x0010'0000, 4, value));
    EXPECT_EQ(chip().core_state().dar, 0x0010'0000u) << "the failed access set DAR";
    EXPECT_TRUE(host().write_memory(ram() + 0x200, 4, 0x77));
    host().write_cr(0);
    host().write_spr(SPR_SRR0, ram() + CONTEXT_RESUME_OFFSET);
    host().resume(context);
    clock_.advance_us(100);
    ASSERT_TRUE(host().is_halted());

    const uint32_t expected[] = {0x1111, 0x2222, 0x1234'5678, 0x0DA0, 0x0D51, PPC_MSR_RI};
    for (uint32_t i = 0; i < std::size(expected); ++i) {
        uint32_t stored = 0;
        ASSERT_TRUE(chip().peek(results + 4 * i, 4, stored));
        EXPECT_EQ(stored, expected[i]) << "word " << i;
    }
}

// A device timing an operation (the flash controller) reads the cycle of the very access.
TEST_P(RunTest, DevicesSeeTheExactCycleOfEachAccessDuringARun) {
    reset_to_background();
    TCycleStamps device;
    chip().map_device(0x0010'0000, 4, device);
    const uint32_t store_r0_at_r9 = 0x9009'0000;
    const uint32_t add_one_to_r3 = 0x3863'0001;
    std::vector<uint32_t> routine = {store_r0_at_r9};
    routine.insert(routine.end(), 100, add_one_to_r3);
    routine.push_back(store_r0_at_r9);
    routine.push_back(TIMING_ROUTINE[2]);  // trap
    load(ram(), routine);
    host().write_gpr(9, 0x0010'0000);
    host().go(ram());
    clock_.advance_us(1000);
    ASSERT_TRUE(host().is_halted());
    ASSERT_EQ(device.stamps.size(), 2u);
    EXPECT_EQ(device.stamps[1] - device.stamps[0],
              101 * CYCLES_PER_INSTRUCTION + STORE_EXTRA_CYCLES);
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
        timing_routine::TRun a = timing_run(ram(), 10'000);
        timing_routine::TRun b = timing_run(ram(), 20'000);
        host().write_gpr(5, 0x1234);
        host().write_gpr(6, ram() + 32);
        timing_routine::TRun c = timing_run(ram() + 12, 10'000);
        // 10 cycles a pass for the first loop, 18 for the one that stores.
        EXPECT_NEAR(a.count, mhz * 1000, mhz * 10) << mhz;
        EXPECT_NEAR(b.count, mhz * 2000, mhz * 20) << mhz;
        EXPECT_NEAR(c.count, mhz * 10'000 / 18, mhz * 10) << mhz;
        EXPECT_EQ(timing_routine::factor_r3(a, b), static_cast<int32_t>(mhz));
        EXPECT_NEAR(timing_routine::factor_r2(a, b, c), mhz * 5 / 9, 1) << mhz;
        uint32_t stored = 0;
        ASSERT_TRUE(chip().peek(ram() + 32, 4, stored));
        EXPECT_EQ(stored, 0x1234u);
    }
}

// The core stands still while frozen or held in reset; the chip's clock, which the devices time
// their operations by, runs on with the real time.
TEST_P(RunTest, CoreStandsStillWhileFrozenOrHeldInResetButTheChipClockRuns) {
    reset_to_background();
    load(ram(), TIMING_ROUTINE);
    host().write_gpr(7, 1'000'000);
    // The cycles of the virtual time that passed since `start_us`, the host's own frames included.
    const auto cycles_since = [&](uint64_t start_us) {
        return (clock_.peek_us() - start_us) * chip().clock_hz() / 1'000'000;
    };
    const uint64_t per_50_ms = 50'000 * chip().clock_hz() / 1'000'000;
    uint64_t cycles = chip().cycle();
    uint64_t start_us = clock_.peek_us();
    clock_.advance_us(50'000);
    EXPECT_EQ(host().read_gpr(7), 1'000'000u);
    EXPECT_GE(chip().cycle() - cycles, per_50_ms);
    EXPECT_LE(chip().cycle() - cycles, cycles_since(start_us));
    cycles = chip().cycle();
    start_us = clock_.peek_us();
    chip().set_hreset(true, true);
    clock_.advance_us(50'000);
    chip().set_hreset(false, true);
    EXPECT_GE(chip().cycle() - cycles, per_50_ms);
    EXPECT_LE(chip().cycle() - cycles, cycles_since(start_us));
}

// An erase a routine started goes on after the routine halted, as on the chip: the host that
// waits its busy time out finds it done.
TEST_P(RunTest, FlashOperationGoesOnWhileTheCoreIsFrozen) {
    reset_to_background();
    const uint32_t controller = mpc5xx_map::FLASH_CONTROLLER_BASE;
    ASSERT_TRUE(host().write_memory(controller + FLC_BLKSEL, 4, 0x8000'0000));
    ASSERT_TRUE(
        host().write_memory(controller + FLC_CTL, 4, FLC_CTL_VPP | FLC_CTL_ERS | FLC_CTL_EHV));
    const uint64_t erase_us = TFlashTiming{}.erase_cycles * 1'000'000 / chip().clock_hz();
    const auto status = [&] {
        uint32_t value = 0;
        EXPECT_TRUE(host().read_memory(controller + FLC_STAT, 4, value));
        return value;
    };
    EXPECT_EQ(status() & FLC_STAT_BUSY, FLC_STAT_BUSY);
    clock_.advance_us(erase_us - 100);
    EXPECT_EQ(status() & FLC_STAT_BUSY, FLC_STAT_BUSY);
    clock_.advance_us(200);
    EXPECT_EQ(status(), FLC_STAT_DONE);
    EXPECT_TRUE(chip().frozen());
}

INSTANTIATE_TEST_SUITE_P(Links, RunTest, testing::Values(TLinkKind::CABLE, TLinkKind::FRAMES),
                         link_name);
