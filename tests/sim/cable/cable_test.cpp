// The cable's registers as the PC sees them: loop-back, ready line, reset line and the
// reset-detected latch, and resynchronising after a broken frame.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/port_io.h"
#include "sim/cable/cable_rig.h"
#include "sim/mpc5xx/target.h"
#include "tests/sim/mpc5xx/bdm_host.h"

using namespace bdm_host;

namespace {

// Bits of the status byte as status_port() returns it; DSDO reads 0 when the chip is ready for a
// frame.
constexpr uint8_t HOST_DSDO = 0x80;
constexpr uint8_t HOST_RESET_SEEN = 0x40;
constexpr uint8_t HOST_LOOP_IN = 0x20;

// Members are built in the order declared: the virtual clock is installed before the target
// exists, and the cable, link and host each take the one before them.
class CableTest : public testing::Test {
protected:
    TVirtualClock clock_;
    TScopedClock scoped_{clock_};
    TSimTarget target_;
    TParallelCable cable_{target_.chip()};
    TCableLink link_{cable_};
    THost host_{link_};

    uint8_t host_status() { return link_.status_port(); }
    // One port clock: bit 0x02 is driven low and then high while DSDI holds the bit, with bits
    // 0x04 and 0x08 kept high as in the idle lines.
    void clock_bit(bool bit) {
        link_.put(static_cast<uint8_t>(0x0C | (bit ? CABLE_DSDI : 0)));
        link_.put(static_cast<uint8_t>(0x0E | (bit ? CABLE_DSDI : 0)));
    }
};

// While plugged, loop-in is the inverse of data bit 0x10 (0x1E gives 0, 0x0E gives the bit); while
// unplugged, loop-in reads set whatever is written.
TEST_F(CableTest, LoopBackIsTheInverseOfDataBit4OnlyWhilePlugged) {
    const struct {
        bool plugged;
        uint8_t data;
        uint8_t loop_in;
    } cases[] = {{true, 0x1E, 0},
                 {true, 0x0E, HOST_LOOP_IN},
                 {false, 0x1E, HOST_LOOP_IN},
                 {false, 0x0E, HOST_LOOP_IN}};
    for (const auto& c : cases) {
        cable_.set_plugged(c.plugged);
        link_.put(c.data);
        EXPECT_EQ(host_status() & HOST_LOOP_IN, c.loop_in)
            << "plugged " << c.plugged << " data " << int(c.data);
    }
}

// Unplugged, the status register reads 0x7F, a reset leaves the chip running, and a command
// reports not ready; only after replugging does a reset freeze the chip.
TEST_F(CableTest, UnpluggedCableReachesNothing) {
    link_.reset_target(false);
    ASSERT_FALSE(target_.chip().frozen());
    cable_.set_plugged(false);
    EXPECT_EQ(cable_.read(CABLE_STATUS), 0x7F);
    link_.reset_target(true);
    EXPECT_FALSE(target_.chip().frozen());
    EXPECT_TRUE(host_.command(0).not_ready);

    cable_.set_plugged(true);
    link_.reset_target(true);
    EXPECT_TRUE(host_.is_halted());
}

// A cable pulled out mid-transfer: the frames before the n-th answer, the n-th still reaches the
// chip, and from then on the port reads unplugged and the chip sees nothing, for good.
TEST_F(CableTest, DropAfterUnplugsTheCableAsTheNthFrameEnds) {
    // With drop_after 3, frames one and two answer and frame three still counts on the chip, but
    // the cable is then unplugged; the frame count stays at before + 3 afterwards.
    link_.reset_target(true);
    ASSERT_TRUE(host_.is_halted());
    const uint64_t before = target_.chip().port_frames();
    cable_.set_drop_after(3);
    EXPECT_FALSE(host_.command(0).not_ready);
    EXPECT_FALSE(host_.command(0).not_ready);
    EXPECT_TRUE(cable_.plugged());
    host_.command(0);
    EXPECT_FALSE(cable_.plugged());
    EXPECT_EQ(target_.chip().port_frames(), before + 3);
    EXPECT_EQ(cable_.read(CABLE_STATUS), 0x7F);
    EXPECT_TRUE(host_.command(0).not_ready);
    EXPECT_EQ(target_.chip().port_frames(), before + 3);
    EXPECT_TRUE(target_.chip().frozen());
}

// 0x06 is the idle 0x0E with bit 0x08 cleared, which holds the chip in reset; DSDO then reads not
// ready until the lines return to 0x0E.
TEST_F(CableTest, DsdoShowsReadyBetweenFramesAndNotReadyInReset) {
    link_.reset_target(true);
    EXPECT_EQ(host_status() & HOST_DSDO, 0) << "ready while idle";
    link_.put(0x06);  // HRESET asserted
    EXPECT_TRUE(target_.chip().in_reset());
    EXPECT_EQ(host_status() & HOST_DSDO, HOST_DSDO);
    EXPECT_TRUE(host_.command(0).not_ready);
    link_.put(0x0E);
    EXPECT_TRUE(target_.chip().frozen()) << "DSCK was high when HRESET was released";
    EXPECT_EQ(host_status() & HOST_DSDO, 0);
}

// Only a reset the chip starts itself, here the hard-reset port command, sets the latch; it stays
// set until bit 0x04 rises.
TEST_F(CableTest, ResetLatchCatchesTheChipResettingItselfAndClearsOnARisingEdge) {
    link_.reset_target(true);
    EXPECT_EQ(host_status() & HOST_RESET_SEEN, 0) << "a reset through HRESET is not latched";

    host_.command(PORT_CMD_HARD_RESET);
    EXPECT_EQ(host_status() & HOST_RESET_SEEN, HOST_RESET_SEEN);
    EXPECT_EQ(host_status() & HOST_RESET_SEEN, HOST_RESET_SEEN) << "latched until cleared";
    EXPECT_TRUE(host_.is_halted()) << "background mode requested at the last HRESET";

    // Bit 2 is high in the idle lines, so the first pulse's high half is no edge.
    link_.put(0x0E);
    // 0x0E to 0x0A is the falling half, which leaves the latch set; 0x0A back to 0x0E is the
    // rising edge that clears it.
    link_.put(0x0A);
    EXPECT_EQ(host_status() & HOST_RESET_SEEN, HOST_RESET_SEEN);
    link_.put(0x0E);
    EXPECT_EQ(host_status() & HOST_RESET_SEEN, 0);
}

// Bit i of the cut frame: i == 0 is the start bit, i = 1 and 2 are the zero mode and control bits,
// and i = 3 to 11 take instruction bits 31 down to 23 via (34 - i).
TEST_F(CableTest, IdleClocksFinishABrokenFrameAndThePortResynchronises) {
    link_.reset_target(true);
    host_.write_gpr(7, 0x1234'5678);
    // An instruction frame cut off after twelve clocks (start, mode 0, control 0 and the top
    // nine bits of mtspr DPDR, r7), then the host's 35 idle clocks.
    const uint32_t mtspr = MTSPR | gpr_field(7) | spr_field(MPC5XX_SPR_DPDR);
    for (int i = 0; i < 12; ++i) {
        clock_bit(i == 0 || (i >= 3 && ((mtspr >> (34 - i)) & 1) != 0));
    }
    for (int i = 0; i < 35; ++i) {
        clock_bit(false);
    }
    // After the idle clocks, two whole commands go through and r7 still reads the value written
    // before the broken frame, so the cut frame did not change it.
    host_.command(0);
    host_.command(0);
    EXPECT_EQ(host_.read_gpr(7), 0x1234'5678u);
    EXPECT_EQ(host_status() & HOST_DSDO, 0);
}

// Keep-alive pulses before and after a write-read pair must leave the port in step, so the
// register reads back unchanged.
TEST_F(CableTest, KeepAlivePulseInsideAFrameDoesNotClockThePort) {
    link_.reset_target(true);
    link_.keep_alive();
    host_.write_gpr(9, 0x0909'0909);
    link_.keep_alive();
    EXPECT_EQ(host_.read_gpr(9), 0x0909'0909u);
    EXPECT_EQ(host_status() & HOST_LOOP_IN, HOST_LOOP_IN);
}

// The control register keeps what is written, offset 3 ignores writes and reads 0xFF, and the data
// offset reads the lines the link last drove.
TEST_F(CableTest, ControlRegisterReadsBackAndOtherOffsetsAreInert) {
    cable_.write(CABLE_CONTROL, 0x04);
    EXPECT_EQ(cable_.read(CABLE_CONTROL), 0x04);
    cable_.write(3, 0x00);
    EXPECT_EQ(cable_.read(3), 0xFF);
    EXPECT_EQ(cable_.read(CABLE_DATA), link_.lines());
}

}  // namespace

namespace {

// The rig behind the product's port access, at the configured address.
TEST(CableRigTest, ServesTheCableAtItsConfiguredAddressThroughPortAccess) {
    // With base 0, ports 1 to 3 choose 0x378, 0x278 and 0x3BC; a nonzero base overrides the port
    // number.
    const struct {
        uint32_t port;
        uint32_t base;
        uint16_t expected;
    } cases[] = {{1, 0, 0x378}, {2, 0, 0x278}, {3, 0, 0x3BC}, {1, 0x3E8, 0x3E8}};
    for (const auto& c : cases) {
        TSimConfig config;
        config.port = c.port;
        config.base = c.base;
        TCableRig rig(config);
        // The hook routes port_write_byte and port_read_byte to this rig, and it is removed before
        // the rig is destroyed at the end of each pass.
        port_io_install_hook(&rig.hook());
        EXPECT_TRUE(port_write_byte(c.expected, 0x1E));
        uint8_t status = 0;
        EXPECT_TRUE(port_read_byte(c.expected + 1, status));
        EXPECT_EQ((status ^ 0x90) & HOST_LOOP_IN, 0) << std::hex << c.expected;
        EXPECT_TRUE(port_write_byte(c.expected, 0x0E));
        EXPECT_TRUE(port_read_byte(c.expected + 1, status));
        EXPECT_EQ((status ^ 0x90) & HOST_LOOP_IN, HOST_LOOP_IN) << std::hex << c.expected;
        // The hook answers only for its own addresses: it refuses base + 3 and base - 1, so other
        // ports fall through to whatever else handles them.
        EXPECT_FALSE(rig.hook().read_byte(c.expected + 3, status));
        EXPECT_FALSE(rig.hook().write_byte(c.expected - 1, 0));
        port_io_install_hook(nullptr);
    }
}

}  // namespace
