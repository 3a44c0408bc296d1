// The chip's injected faults as the host sees them at frame level: halt requests that do
// nothing, a reset the chip gives itself, RAM bytes and registers that do not hold what was
// written.
#include "tests/sim/mpc5xx/target_fixture.h"
#include "tests/sim/mpc5xx/timing_routine.h"

using namespace bdm_host;

using FaultTest = TTargetTest;

// With halt_ignored the chip drops every break request, so the core keeps running the loaded
// routine. That routine needs about 2.5 ms, so it is still running after 1 ms, and by 3 ms in all
// it has trapped into background mode by itself.
TEST_P(FaultTest, IgnoredHaltRequestLeavesTheCoreRunningUntilItTraps) {
    TSimConfig config;
    config.halt_ignored = true;
    build(config);
    reset_to_background();
    ASSERT_TRUE(host().write_block(ram(), timing_routine::WORDS));
    host().write_gpr(7, 10'000);  // 100'000 cycles: 2.5 ms at 40 MHz
    host().go(ram());
    clock_.advance_us(1'000);
    // halt() sends the non-maskable break, negates it and then asks is_halted(), which needs
    // freeze set, status 3 and a ready port.
    EXPECT_FALSE(host().halt());
    host().command(PORT_CMD_MASKABLE_BREAK);
    EXPECT_FALSE(host().is_halted());
    clock_.advance_us(2'000);
    ASSERT_TRUE(host().is_halted()) << "the trap still enters background mode";
    EXPECT_EQ(host().read_spr(SPR_SRR0), ram() + 8);
    // The count written to r7 has run down to zero by the time the routine traps.
    EXPECT_EQ(host().read_gpr(7), 0u);
}

// With async_reset_frame = 2, the chip resets itself once, as the second frame after the
// background reset ends. write_gpr sends two frames, the instruction and then its data, so the
// reset lands at the end of that call.
TEST_P(FaultTest, ChipResetsItselfAsTheChosenFrameEnds) {
    TSimConfig config;
    config.async_reset_frame = 2;
    build(config);
    reset_to_background();
    EXPECT_EQ(chip().internal_reset_count(), 0u) << "HRESET is no reset of the chip's own";
    host().write_gpr(7, 0x1234);  // frames 1 and 2: the reset
    EXPECT_EQ(chip().internal_reset_count(), 1u);
    EXPECT_TRUE(host().is_halted()) << "DSCK was high: back in background mode";
    EXPECT_EQ(host().read_gpr(7), 0u) << "the registers were reset";
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR), ECR_RESET);
    host().write_gpr(7, 0x5678);
    EXPECT_EQ(host().read_gpr(7), 0x5678u) << "only once";
    EXPECT_EQ(chip().internal_reset_count(), 1u);
    // Only the cable link has a status register with the reset latch. The frame-level run leaves
    // cable_ null.
    if (cable_) {
        EXPECT_NE(cable_->read(CABLE_STATUS) & CABLE_STATUS_RESET_SEEN, 0) << "latched";
        cable_->write(CABLE_DATA, 0x0E & ~CABLE_CLEAR_RESET);
        cable_->write(CABLE_DATA, 0x0E);  // the rising edge clears the latch
        EXPECT_EQ(cable_->read(CABLE_STATUS) & CABLE_STATUS_RESET_SEEN, 0) << "cleared";
        EXPECT_TRUE(host().is_halted());
    }
}

// Each stuck entry is address, mask, value. Byte 0x003F'8000 is held at 0, so 0x34E7'FFFF reads
// back as 0x00E7'FFFF, since the most significant byte comes first. Bit 0 of byte 0x003F'8005 is
// held at 1, which turns 0x4082'FFFC at ram()+4 into 0x4083'FFFC.
TEST_P(FaultTest, RamByteThatDoesNotHoldItsValue) {
    TSimConfig config;
    config.ram_stuck_bits = {{0x003F'8000, 0xFF, false}, {0x003F'8005, 0x01, true}};
    build(config);
    reset_to_background();
    ASSERT_EQ(ram(), 0x003F'8000u);
    uint32_t value = 0;
    ASSERT_TRUE(host().write_memory(ram(), 4, 0x34E7'FFFF));
    ASSERT_TRUE(host().read_memory(ram(), 4, value));
    EXPECT_EQ(value, 0x00E7'FFFFu);
    ASSERT_TRUE(host().write_block(ram() + 4, {0x4082'FFFC}));
    ASSERT_TRUE(host().read_memory(ram() + 4, 4, value));
    EXPECT_EQ(value, 0x4083'FFFCu) << "fast download stores meet the fault too";
    ASSERT_TRUE(host().write_memory(ram() + 8, 4, 0x7FE0'0008));
    ASSERT_TRUE(host().read_memory(ram() + 8, 4, value));
    EXPECT_EQ(value, 0x7FE0'0008u) << "other bytes hold";
}

// With bit 31 held at 0, 0xAAAA'AAAA reads back as 0x2AAA'AAAA; with bit 0 held at 1, it reads as
// 0xAAAA'AAAB. 0x5555'5555 already has both bits at the held values.
TEST_P(FaultTest, GprThatDoesNotReadBack) {
    const struct {
        TGprStuckBits stuck;
        uint32_t written;
        uint32_t read;
    } cases[] = {
        {{7, 0x8000'0000, false}, 0xAAAA'AAAA, 0x2AAA'AAAA},
        {{7, 0x8000'0000, false}, 0x5555'5555, 0x5555'5555},
        {{7, 0x0000'0001, true}, 0xAAAA'AAAA, 0xAAAA'AAAB},
        {{7, 0x0000'0001, true}, 0x5555'5555, 0x5555'5555},
    };
    for (const auto& c : cases) {
        TSimConfig config;
        config.gpr_stuck_bits = {c.stuck};
        build(config);
        reset_to_background();
        host().write_gpr(7, c.written);
        EXPECT_EQ(host().read_gpr(7), c.read) << std::hex << c.written;
        host().write_gpr(6, c.written);
        EXPECT_EQ(host().read_gpr(6), c.written) << "other registers read back";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, FaultTest, testing::Values(TLinkKind::CABLE, TLinkKind::FRAMES),
                         link_name);
