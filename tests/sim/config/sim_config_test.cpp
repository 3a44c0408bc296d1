// The simulator configuration file: defaults, every key, bad values, and the faults reaching the
// simulated target.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sim/config/sim_config.h"
#include "sim/mpc5xx/target.h"

namespace {

// TearDown unsets the variable so that a file named by one test is never loaded by another.
class SimConfigTest : public testing::Test {
protected:
    void TearDown() override { unsetenv(SIM_CONFIG_ENV); }

    // Each call overwrites the same per-process file; that is harmless because every caller reads
    // it back at once. Binary mode keeps the bytes exactly as given.
    std::string write_file(const std::string& text) {
        // Test processes run in parallel: each writes a file of its own.
        std::string path =
            testing::TempDir() + "sim_config_test_" + std::to_string(::getpid()) + ".ini";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// clock_hz is set to 1 first, so the check shows that loading with no variable sets the default of
// 40 000 000 instead of keeping the caller's value.
TEST_F(SimConfigTest, AbsentVariableMeansDefaults) {
    unsetenv(SIM_CONFIG_ENV);
    TSimConfig config;
    config.clock_hz = 1;
    std::string error;
    ASSERT_TRUE(sim_config_load(config, error));
    EXPECT_EQ(config.clock_hz, 40'000'000u);
    EXPECT_EQ(config.ram_size, mpc5xx_map::RAM_DEFAULT_SIZE);
    EXPECT_TRUE(config.plugged);
    EXPECT_EQ(config.interface, TSimInterface::PARALLEL);
}

// The file shows the value forms accepted: yes, 1 and No for flags, any letter case for kinds and
// faults, hex or decimal numbers, stuck-bit triples offset:mask:value split by commas, and block
// numbers split by spaces.
TEST_F(SimConfigTest, ReadsEveryKeyFromTheNamedFile) {
    setenv(
        SIM_CONFIG_ENV,
        write_file("[target]\nclock_hz=20000000\nram_size=0x4000\nnot_ready=yes\n"
                   "no_background_mode=1\n[interface]\nkind=PCI\nport=2\nbase=0x3E8\nplugged=No\n"
                   "[flash]\nstuck_bits=0x100:0x01:0, 0x2000:0x80:1\n"
                   "erase_failing_blocks=3 5\nlocked_blocks=13\n"
                   "[paged_flash]\npages=8\nerase_failing_pages=7\nlocked_pages=0\n")
            .c_str(),
        1);
    TSimConfig config;
    std::string error;
    ASSERT_TRUE(sim_config_load(config, error)) << error;
    EXPECT_EQ(config.clock_hz, 20'000'000u);
    EXPECT_EQ(config.ram_size, 0x4000u);
    EXPECT_TRUE(config.not_ready);
    EXPECT_TRUE(config.no_background_mode);
    EXPECT_EQ(config.interface, TSimInterface::PCI);
    EXPECT_EQ(config.port, 2u);
    // sim_parallel_base gives the explicit base here, 0x3E8, rather than the address of port 2.
    EXPECT_EQ(sim_parallel_base(config), 0x3E8);
    EXPECT_FALSE(config.plugged);
    ASSERT_EQ(config.flash.stuck_bits.size(), 2u);
    EXPECT_EQ(config.flash.stuck_bits[1].offset, 0x2000u);
    EXPECT_EQ(config.flash.stuck_bits[1].mask, 0x80);
    EXPECT_TRUE(config.flash.stuck_bits[1].value);
    EXPECT_EQ(config.flash.erase_failing, (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(config.flash.locked, (std::vector<uint32_t>{13}));
    EXPECT_EQ(config.paged_pages, 8u);
    EXPECT_EQ(config.paged_flash.erase_failing, (std::vector<uint32_t>{7}));
}

// Limits these cases show against accepted values elsewhere: block 13 locks but 14 is refused; a
// page index must be below the page count; RAM stuck bits must lie inside the RAM window, which
// 0x3F8000 does at the default size but not at 0x1000; GPR faults need a register 0 to 31, a
// nonzero 32-bit mask, a value of 0 or 1, and exactly three fields.
TEST_F(SimConfigTest, BadValuesAreRefusedNamingTheKey) {
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"[target]\nclock_hz=fast\n", "clock_hz"},
        {"[target]\nclock_hz=999999\n", "clock_hz"},
        {"[target]\nram_size=0x200000\n", "ram_size"},
        {"[target]\nram_size=0x1001\n", "ram_size"},
        {"[target]\nnot_ready=maybe\n", "not_ready"},
        {"[interface]\nkind=serial\n", "kind"},
        {"[interface]\nport=0\n", "port"},
        {"[interface]\nbase=0x10000\n", "base"},
        {"[interface]\ndrop_after=-1\n", "drop_after"},
        {"[flash]\nstuck_bits=0x100:0x01\n", "stuck_bits"},
        {"[flash]\nstuck_bits=0x70000:0x01:0\n", "stuck_bits"},
        {"[flash]\nlocked_blocks=14\n", "locked_blocks"},
        {"[paged_flash]\npages=2\nerase_failing_pages=2\n", "erase_failing_pages"},
        {"[target]\nclock_hz=0x1234567890ABCDEF12\n", "clock_hz"},
        {"[target]\nhalt_ignored=2\n", "halt_ignored"},
        {"[target]\nasync_reset_frame=0x100000000\n", "async_reset_frame"},
        {"[target]\nram_stuck_bits=0x3F7FFF:0x01:0\n", "ram_stuck_bits"},
        {"[target]\nram_stuck_bits=0x400000:0x01:0\n", "ram_stuck_bits"},
        {"[target]\nram_size=0x1000\nram_stuck_bits=0x3F8000:0x01:0\n", "ram_stuck_bits"},
        {"[target]\ngpr_stuck_bits=32:0x1:0\n", "gpr_stuck_bits"},
        {"[target]\ngpr_stuck_bits=7:0:0\n", "gpr_stuck_bits"},
        {"[target]\ngpr_stuck_bits=7:0x100000000:0\n", "gpr_stuck_bits"},
        {"[target]\ngpr_stuck_bits=7:0x1:2\n", "gpr_stuck_bits"},
        {"[target]\ngpr_stuck_bits=7:0x1\n", "gpr_stuck_bits"},
        {"[target]\ngpr_stuck_bits=7:0x1:0:1\n", "gpr_stuck_bits"},
        {"[pod]\nfirmware=5.12\n", "firmware"},
        {"[pod]\nupdate_fault=crc\n", "update_fault"},
        {"[pod]\nfirmware=5120\n", "firmware"},
        {"[pod]\ntype_code=0xD0\n", "type_code"},
        {"[pod]\nfault=noisy\n", "fault"},
        {"[pod]\npods=QL1:a,,QL2:b\n", "pods"},
        {"[pod]\npods=:Quorlan PowerPC BDM\n", "pods"},
    };
    for (const auto& c : cases) {
        TSimConfig config;
        std::string error;
        EXPECT_FALSE(sim_config_read_file(write_file(c.text), config, error)) << c.text;
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
        // A fresh config per case, and clock_hz still holds its default afterwards, even in the
        // cases where clock_hz is the key refused.
        EXPECT_EQ(config.clock_hz, TSimConfig{}.clock_hz);
    }
}

// An empty [pod] section still gives one default pod entry. Spaces around the serial and
// description are trimmed, an entry with no colon gets an empty description, and "pods=" with
// nothing after it gives an empty list.
TEST_F(SimConfigTest, ReadsThePodSection) {
    TSimConfig config;
    std::string error;
    ASSERT_TRUE(sim_config_read_file(write_file("[pod]\n"), config, error)) << error;
    EXPECT_EQ(config.pod.firmware, "512");
    EXPECT_EQ(config.pod.type_code, -1);
    ASSERT_EQ(config.pod.pods.size(), 1u);
    EXPECT_EQ(config.pod.pods[0].serial, "QL4000001");
    EXPECT_EQ(config.pod.pods[0].description, "Quorlan PowerPC BDM");

    ASSERT_TRUE(sim_config_read_file(
        write_file("[pod]\nfirmware=314\ntype_code=17\nerased=yes\nfault=SHORT_REPLY\n"
                   "fault_after=3\npods= QL4000002 : Quorlan PowerPC BDM 2 ,QL9\n"
                   "update_fault=Vanish\nupdate_fault_at=7\nstate_file=/tmp/pod.state\n"),
        config, error))
        << error;
    EXPECT_EQ(config.pod.firmware, "314");
    EXPECT_EQ(config.pod.type_code, 17);
    EXPECT_TRUE(config.pod.erased);
    EXPECT_EQ(config.pod.fault, TPodFault::SHORT_REPLY);
    EXPECT_EQ(config.pod.fault_after, 3u);
    EXPECT_EQ(config.pod.update_fault, TPodUpdateFault::VANISH);
    EXPECT_EQ(config.pod.update_fault_at, 7u);
    EXPECT_EQ(config.pod.state_file, "/tmp/pod.state");
    ASSERT_EQ(config.pod.pods.size(), 2u);
    EXPECT_EQ(config.pod.pods[0].serial, "QL4000002");
    EXPECT_EQ(config.pod.pods[0].description, "Quorlan PowerPC BDM 2");
    EXPECT_EQ(config.pod.pods[1].serial, "QL9");
    EXPECT_EQ(config.pod.pods[1].description, "");

    ASSERT_TRUE(sim_config_read_file(write_file("[pod]\npods=\n"), config, error)) << error;
    EXPECT_TRUE(config.pod.pods.empty());
}

// The flash_file value keeps its inner space, so a value runs to the end of the line; drop_after
// 0x40 reads as 64.
TEST_F(SimConfigTest, ReadsTheChipFaultsAndTheFlashFile) {
    TSimConfig config;
    std::string error;
    ASSERT_TRUE(sim_config_read_file(
        write_file("[target]\nhalt_ignored=yes\nasync_reset_frame=250\n"
                   "ram_stuck_bits=0x3F8000:0xFF:0, 0x3FFFFF:0x80:1\n"
                   "gpr_stuck_bits=7:0x80000000:0 31:1:1\nflash_file=/tmp/a b/flash.bin\n"
                   "final_state_file=/tmp/end.txt\n[interface]\ndrop_after=0x40\n"),
        config, error))
        << error;
    EXPECT_TRUE(config.halt_ignored);
    EXPECT_EQ(config.async_reset_frame, 250u);
    ASSERT_EQ(config.ram_stuck_bits.size(), 2u);
    EXPECT_EQ(config.ram_stuck_bits[1].offset, 0x3FFFFFu);
    EXPECT_EQ(config.ram_stuck_bits[1].mask, 0x80);
    EXPECT_TRUE(config.ram_stuck_bits[1].value);
    ASSERT_EQ(config.gpr_stuck_bits.size(), 2u);
    EXPECT_EQ(config.gpr_stuck_bits[0].gpr, 7u);
    EXPECT_EQ(config.gpr_stuck_bits[0].mask, 0x8000'0000u);
    EXPECT_FALSE(config.gpr_stuck_bits[0].value);
    EXPECT_EQ(config.gpr_stuck_bits[1].gpr, 31u);
    EXPECT_TRUE(config.gpr_stuck_bits[1].value);
    EXPECT_EQ(config.flash_file, "/tmp/a b/flash.bin");
    EXPECT_EQ(config.final_state_file, "/tmp/end.txt");
    EXPECT_EQ(config.drop_after, 0x40u);

    // chip_config_from carries the halt, async-reset and stuck-bit faults into the chip's own
    // configuration.
    const TChipConfig chip = chip_config_from(config);
    EXPECT_TRUE(chip.halt_ignored);
    EXPECT_EQ(chip.async_reset_frame, 250u);
    EXPECT_EQ(chip.ram_stuck_bits.size(), 2u);
    EXPECT_EQ(chip.gpr_stuck_bits.size(), 2u);
}

TEST_F(SimConfigTest, UnreadableOrBinaryFilesNeverCrash) {
    TSimConfig config;
    std::string error;
    // A missing file is refused, and the error names the path.
    EXPECT_FALSE(sim_config_read_file(testing::TempDir() + "no/such.ini", config, error));
    EXPECT_NE(error.find("no/such.ini"), std::string::npos);

    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        binary += static_cast<char>((i * 37) & 0xFF);
    }
    // Nothing in it names a key of ours: the defaults stand.
    error.clear();
    // The 1 stored here must be replaced by the default, so reading a file starts from the
    // defaults rather than from the caller's values.
    config.clock_hz = 1;
    EXPECT_TRUE(sim_config_read_file(write_file(binary), config, error)) << error;
    EXPECT_EQ(config.clock_hz, TSimConfig{}.clock_hz);
    EXPECT_EQ(config.ram_size, TSimConfig{}.ram_size);

    // Binary as a key's value: refused, naming the key, and the defaults stand.
    error.clear();
    EXPECT_FALSE(sim_config_read_file(write_file("[target]\nclock_hz=" + binary), config, error));
    EXPECT_NE(error.find("clock_hz"), std::string::npos) << error;
    EXPECT_EQ(config.clock_hz, TSimConfig{}.clock_hz);
}

// A 0x2000-byte RAM sits directly below RAM_END. The stuck bits at flash offset 0x10 force mask
// 0x0F to 0, so the erased 0xFF reads 0xF0.
TEST_F(SimConfigTest, FaultsReachTheSimulatedTarget) {
    TSimConfig config;
    config.ram_size = 0x2000;
    config.flash.locked = {2};
    config.flash.stuck_bits = {{0x10, 0x0F, false}};
    config.paged_pages = 6;
    config.paged_flash.locked = {1};
    TSimTarget target(config);
    EXPECT_EQ(target.chip().ram_base(), mpc5xx_map::RAM_END - 0x2000);
    EXPECT_NE(target.flash().protection() & flash_block_bit(2), 0u);
    uint32_t value = 0;
    ASSERT_TRUE(target.chip().peek(0x10, 1, value));
    EXPECT_EQ(value, 0xF0u);
    // Page 1 of the paged flash is locked, and its protection bit is found with the same
    // flash_block_bit helper as a block.
    EXPECT_EQ(target.paged_flash().page_count(), 6u);
    EXPECT_NE(target.paged_flash().protection() & flash_block_bit(1), 0u);
}

}  // namespace
