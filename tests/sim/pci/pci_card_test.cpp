// The simulated PCI card: its shift engine carries frames to the chip exactly as the frame-level
// link does, and region 4 shows the lines the host's status emulation expects.
#include "sim/pci/pci_card.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/clock.h"
#include "sim/mpc5xx/target.h"
#include "sim/pci/pci_rig.h"
#include "tests/sim/pci/card_link.h"

using namespace bdm_host;

namespace {

// Each test gets its own virtual clock, so the card and the chip it drives run in virtual time.
class PciCardTest : public testing::Test {
protected:
    TVirtualClock clock_;
    TScopedClock scoped_{clock_};
};

// The callables capture the card by reference, so the returned link must not outlive the card.
// Each region access goes straight to the card's read or write.
TCardLink link_to(TPciCard& card) {
    return TCardLink([&card](unsigned region) { return card.read(region); },
                     [&card](unsigned region, uint32_t value) { card.write(region, value); });
}

// Runs the same host work through the card and at frame level on two fresh targets and compares
// every answer.
TEST_F(PciCardTest, ShiftEngineAgreesWithTheFrameLevelLink) {
    // Each step turns what it observed into one string, so one comparison per step covers every
    // answer. The steps run in order, and the later ones see the state the earlier ones left.
    const std::pair<const char*, std::function<std::string(THost&)>> steps[] = {
        {"halt probe", [](THost& h) { return std::to_string(h.is_halted()); }},
        {"gpr",
         [](THost& h) {
             h.write_gpr(7, 0xAAAA'5555);
             return std::to_string(h.read_gpr(7));
         }},
        {"pvr", [](THost& h) { return std::to_string(h.read_spr(SPR_PVR)); }},
        {"memory",
         [](THost& h) {
             uint32_t value = 0;
             const bool written = h.write_memory(mpc5xx_map::RAM_END - 0x100, 4, 0x1234'5678);
             const bool read = h.read_memory(mpc5xx_map::RAM_END - 0x100, 4, value);
             return std::to_string(written) + std::to_string(read) + std::to_string(value);
         }},
        {"bus error",
         [](THost& h) {
             uint32_t value = 0;
             // Only the success flag is compared, since the value of a failed read is not part of
             // the answer.
             return std::to_string(h.read_memory(0xF000'0000, 4, value));
         }},
        {"download",
         [](THost& h) {
             const bool ok = h.write_block(mpc5xx_map::RAM_END - 0x80, {1, 2, 3});
             uint32_t value = 0;
             // RAM_END - 0x78 lies 8 bytes past the block's start, so it holds the third word, 3.
             h.read_memory(mpc5xx_map::RAM_END - 0x78, 4, value);
             return std::to_string(ok) + std::to_string(value);
         }},
    };
    TPciRig rig;
    TCardLink card_link = link_to(rig.card());
    THost card_host(card_link);
    TSimTarget reference;
    TChipLink chip_link(reference.chip());
    THost chip_host(chip_link);
    card_link.reset_target(true);
    chip_link.reset_target(true);
    ASSERT_TRUE(rig.chip().frozen());
    for (const auto& [what, step] : steps) {
        // Each host drives its own target, so the order in which the two sides are evaluated
        // cannot change either answer.
        EXPECT_EQ(step(card_host), step(chip_host)) << what;
    }
    // Checks the card's chip itself, not just that the two hosts gave equal answers.
    EXPECT_EQ(rig.chip().core_state().gpr[7], 0xAAAA'5555u);
}

TEST_F(PciCardTest, Region4ShowsTheCableLinesAsTheParallelPortWould) {
    TPciRig rig;
    TCardLink link = link_to(rig.card());
    link.lines(0x1E);
    EXPECT_EQ(link.raw_status() & 0x20, 0) << "loop-back in follows data bit 4, inverted";
    EXPECT_EQ(link.raw_status() & 0x18, 0x18) << "lines 4 and 3 read 1";
    link.lines(0x0E);
    EXPECT_EQ(link.raw_status() & 0x20, 0x20);
    EXPECT_EQ(link.raw_status() & 0x80, 0x80) << "DSDO low: ready";
    // Clearing data bit 3 (0x08) holds the chip in reset, as reset_target does when it pulses that
    // bit.
    link.lines(0x06);
    EXPECT_TRUE(rig.chip().in_reset());
    EXPECT_EQ(rig.card().read(4) & 0x8000'0000, 0x8000'0000u) << "not ready while in reset";
    link.lines(0x0E);
    ASSERT_TRUE(rig.chip().frozen());
    THost host(link);
    host.command(PORT_CMD_SOFT_RESET);
    EXPECT_EQ(link.raw_status() & 0x40, 0x40) << "an internal reset is latched";
    // 0x0A clears data bit 2 and 0x0E sets it again, which gives the rising edge.
    link.lines(0x0A);
    link.lines(0x0E);
    EXPECT_EQ(link.raw_status() & 0x40, 0) << "a rising edge of data bit 2 clears the latch";
}

TEST_F(PciCardTest, ResultReadsBusyForTheConfiguredReads) {
    TPciRig rig({}, TPciCardConfig{2});
    TCardLink link = link_to(rig.card());
    link.reset_target(true);
    // A command frame as TCardLink builds it: the count 10 in the top bits, and bits 0x380 with
    // command value 0 and the control bit set.
    rig.card().write(1, 0x5000'0000 | (0x380u << 10));
    EXPECT_NE(rig.card().read(1) & CARD_BUSY_BIT, 0u);
    EXPECT_NE(rig.card().read(1) & CARD_BUSY_BIT, 0u);
    const uint32_t reply = rig.card().read(1);
    EXPECT_EQ(reply & CARD_BUSY_BIT, 0u);
    EXPECT_EQ((reply >> 7) & 3, 3u) << "a no-operation answers status 3";
}

TEST_F(PciCardTest, CommandsWithoutAValidCountShiftNothing) {
    TPciRig rig;
    TCardLink link = link_to(rig.card());
    link.reset_target(true);
    THost host(link);
    for (uint32_t count : {0u, 21u, 31u}) {
        // The card link sends counts of 10, 19 and 16 in bits 27 to 31. The counts 0, 21 and 31
        // must leave the result at 0 and the chip still halted.
        rig.card().write(1, (count << 27) | 0xFFFFF);
        EXPECT_EQ(rig.card().read(1), 0u) << count;
    }
    EXPECT_TRUE(host.is_halted());
}

TEST_F(PciCardTest, OtherRegions) {
    TPciRig rig;
    // Region 3 reads back what was written, while regions 2 and 9 read 0.
    rig.card().write(3, 0xFFFF'FFFF);
    EXPECT_EQ(rig.card().read(3), 0xFFFF'FFFFu);
    rig.card().write(2, 5);
    EXPECT_EQ(rig.card().read(2), 0u);
    rig.card().write(9, 5);
    EXPECT_EQ(rig.card().read(9), 0u);
}

}  // namespace
