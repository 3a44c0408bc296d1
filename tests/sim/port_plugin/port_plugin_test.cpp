// The simulated target's port-access plugin, reached the way vantrel reaches hardware: the cable's
// registers through platform/port_io and the card's regions through the transports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/port_io.h"
#include "platform/state_reset.h"
#include "tests/sim/pci/card_link.h"
#include "tests/support/temp_dir.h"
#include "transports/parallel_port.h"

using namespace bdm_host;

namespace {

// Frames bit by bit through the port registers at `base`, as the host's cable path sends them.
class TPortLink : public TFrameLink {
public:
    // Starts the lines at 0x0E, the level that every frame and reset also returns to.
    explicit TPortLink(uint16_t base) : base_(base) { put(0x0E); }

    // Clocks 10 times for a command (ready, two status bits, 7 bits) and 35 times for data (ready,
    // two status bits, 32 bits). The command value is shifted up 25 places so its bit 6 is the
    // first to leave bit 31; command 0x7F sends the bits of 0xFE000000 from the top.
    TFrameResult frame(bool command, bool control, uint32_t value) override {
        const unsigned clocks = command ? 10 : 35;
        uint32_t shift = command ? value << 25 : value;
        uint8_t status = 0;
        uint32_t field = 0;
        bool not_ready = false;
        for (unsigned i = 1; i <= clocks; ++i) {
            bool bit = true;
            if (i == 1) {
                not_ready = dsdo() != 0;
            } else if (i == 2 || i == 3) {
                bit = i == 2 ? command : control;
            } else {
                bit = (shift >> 31) != 0;
                shift <<= 1;
            }
            // The two writes differ only in 0x02, and DSDO is sampled between them. The first
            // clock sends a 1 and only records the ready line.
            put(static_cast<uint8_t>(0x0C | (bit ? 1 : 0)));
            const unsigned in = dsdo();
            put(static_cast<uint8_t>(0x0E | (bit ? 1 : 0)));
            if (i == 2 || i == 3) {
                status = static_cast<uint8_t>((status << 1) | in);
            } else if (i >= 4) {
                field = (field << 1) | in;
            }
        }
        put(0x0E);
        // The two status bits arrive in clock order, and the field arrives most significant bit
        // first.
        return decode(not_ready, status, field, command ? 7 : 32);
    }
    void reset_target(bool background) override {
        // Background reset writes 0x06 then 0x0E; otherwise 0x04 then 0x0C. Both end on the idle
        // 0x0E.
        put(background ? 0x06 : 0x04);
        put(background ? 0x0E : 0x0C);
        put(0x0E);
    }
    // Reads base + 1 with bits 7 and 4 flipped by the 0x90 mask; dsdo() takes bit 7 of the flipped
    // value.
    uint8_t status() { return port_register_read(static_cast<uint16_t>(base_ + 1)) ^ 0x90; }

private:
    unsigned dsdo() { return status() >> 7; }
    void put(uint8_t lines) { port_register_write(base_, lines); }

    uint16_t base_;
};

class SimPortPlugin : public testing::Test {
protected:
    void use(const std::string& config) {
        // reset_all_state comes after both variables are set, so state built afterwards sees this
        // configuration. Calling use again, as the reload test does, replaces it.
        setenv("VANTREL_SIM_CONFIG", folder.write("sim.ini", config).c_str(), 1);
        setenv("VANTREL_HW_PLUGIN", SIM_PORT_PLUGIN_PATH, 1);
        reset_all_state();
    }
    // State is reset before the variables are removed, so no later test inherits this
    // configuration.
    ~SimPortPlugin() override {
        reset_all_state();
        unsetenv("VANTREL_SIM_CONFIG");
        unsetenv("VANTREL_HW_PLUGIN");
    }

    TTempDir folder;
};

TEST_F(SimPortPlugin, CarriesTheCableAtItsAddress) {
    use("[interface]\nkind = parallel\nport = 2\n");
    // port = 2 puts the cable at 0x278. After 0x1E is written there, bit 0x20 of the status reads
    // 0, while 0x379 reads 0xFF.
    TPortLink link(0x278);
    port_register_write(0x278, 0x1E);
    EXPECT_EQ(link.status() & 0x20, 0) << "loop-back";
    EXPECT_EQ(port_register_read(0x379), 0xFF) << "nothing at LPT1";
    link.reset_target(true);
    THost host(link);
    EXPECT_TRUE(host.is_halted());
    host.write_gpr(5, 0x0BAD'F00D);
    EXPECT_EQ(host.read_gpr(5), 0x0BAD'F00Du);
    EXPECT_EQ(qldrv_open_card(1), QLDRV_CANNOT_OPEN) << "no card in a parallel set-up";
}

TEST_F(SimPortPlugin, CarriesTheCardAsItsNumber) {
    use("[interface]\nkind = pci\nport = 3\n");
    EXPECT_EQ(qldrv_open_card(1), QLDRV_CANNOT_OPEN);
    ASSERT_EQ(qldrv_open_card(3), QLDRV_SUCCESS);
    ASSERT_TRUE(qldrv_region_base().mapped());
    card_use_regions(qldrv_region_base());
    TCardLink link(
        [](unsigned region) {
            return region == 1   ? card_region1_read()
                   : region == 3 ? card_region3_read()
                                 : card_region4_read();
        },
        [](unsigned region, uint32_t value) {
            region == 1   ? card_region1_write(value)
            : region == 3 ? card_region3_write(value)
                          : card_region4_write(value);
        });
    link.reset_target(true);
    THost host(link);
    EXPECT_TRUE(host.is_halted());
    host.write_gpr(5, 0x0BAD'F00D);
    EXPECT_EQ(host.read_gpr(5), 0x0BAD'F00Du);
    EXPECT_EQ(port_register_read(0x379), 0xFF) << "no cable in a card set-up";
}

TEST_F(SimPortPlugin, TheCardAnswersBusyForTheConfiguredReads) {
    use("[interface]\nkind = pci\n[pci]\nbusy_reads = 3\n");
    ASSERT_EQ(qldrv_open_card(1), QLDRV_SUCCESS);
    card_use_regions(qldrv_region_base());
    // Starts a transfer, then counts reads that still have bit 0x100000 set. The cap of 10 ends
    // the loop if the bit never clears, and busy_reads = 3 must give exactly three.
    card_region1_write(0x5000'0000 | (0x380u << 10));
    int busy = 0;
    while ((card_region1_read() & 0x10'0000) != 0 && busy < 10) {
        ++busy;
    }
    EXPECT_EQ(busy, 3);
}

TEST_F(SimPortPlugin, ReloadingThePluginReadsTheConfigurationAfresh) {
    use("[interface]\nkind = parallel\n");
    port_register_write(0x378, 0x1E);
    EXPECT_EQ(port_register_read(0x379) & 0x20, 0);
    // After the reload with pci, the status address that answered under the parallel configuration
    // reads 0xFF and card 1 opens.
    use("[interface]\nkind = pci\nport = 1\n");
    EXPECT_EQ(qldrv_open_card(1), QLDRV_SUCCESS);
    EXPECT_EQ(port_register_read(0x379), 0xFF);
}

TEST_F(SimPortPlugin, ABadConfigurationLeavesEverythingEmpty) {
    // A file with no interface section leaves both the cable address and card 1 unanswered.
    use("[target]\nclock_hz = 5\n");
    EXPECT_EQ(port_register_read(0x379), 0xFF);
    EXPECT_EQ(qldrv_open_card(1), QLDRV_CANNOT_OPEN);
}

}  // namespace
