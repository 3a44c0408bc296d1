// Port access through the hook and through a plugin named by VANTREL_HW_PLUGIN.
#include "platform/port_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Resets port access and unsets VANTREL_HW_PLUGIN after each test, so a hook or plugin choice made
// by one test does not reach the next.
class PortIoTest : public ::testing::Test {
protected:
    ~PortIoTest() override {
        port_io_reset();
        unsetenv("VANTREL_HW_PLUGIN");
    }
};

TEST_F(PortIoTest, PluginCarriesByteAndWordAccesses) {
    setenv("VANTREL_HW_PLUGIN", PORT_PLUGIN_PATH, 1);
    port_io_reset();
    // The word at 0x37A is stored low byte first: 0x0D at 0x37A and 0x12 at 0x37B of the plugin's
    // register file.
    EXPECT_TRUE(port_write_word(0x37A, 0x120D));
    uint8_t low = 0;
    uint8_t high = 0;
    EXPECT_TRUE(port_read_byte(0x37A, low));
    EXPECT_TRUE(port_read_byte(0x37B, high));
    EXPECT_EQ(low, 0x0D);
    EXPECT_EQ(high, 0x12);
    EXPECT_TRUE(port_write_byte(0x378, 0xA5));
    EXPECT_TRUE(port_read_byte(0x378, low));
    EXPECT_EQ(low, 0xA5);
}

TEST_F(PortIoTest, HookComesFirstAndSplitsWordsByDefault) {
    struct TBytes : TPortIoHook {
        bool read_byte(uint16_t, uint8_t&) override { return false; }
        bool write_byte(uint16_t address, uint8_t value) override {
            written.emplace_back(address, value);
            return true;
        }
        std::vector<std::pair<uint16_t, uint8_t>> written;
    } hook;
    setenv("VANTREL_HW_PLUGIN", PORT_PLUGIN_PATH, 1);
    port_io_install_hook(&hook);
    // Though the plugin variable is set, the installed hook receives the write, as two byte writes
    // with the low byte at the lower address first.
    EXPECT_TRUE(port_write_word(0x27A, 0x000D));
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {{0x27A, 0x0D}, {0x27B, 0x00}};
    EXPECT_EQ(hook.written, expected);
}

}  // namespace
