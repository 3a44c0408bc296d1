// Each algorithm file on the whole simulated target: the routine loaded into the chip's RAM,
// every call made through the development port as the programmer makes it (registers stuffed,
// started with rfi, polled until the trap freezes the core), the flash busy times measured by
// the chip's own clock.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "sim/mpc5xx/target.h"
#include "tests/sim/algorithms/algorithm_rig.h"
#include "tests/sim/algorithms/routine_codes.h"
#include "tests/sim/mpc5xx/bdm_host.h"

namespace {

constexpr uint32_t TRAP = 0x7FE0'0008;

class OnChipTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        link.reset_target(true);
        ASSERT_TRUE(host.is_halted());
        load_section(0);
        for (unsigned n = 1; n <= 18 + file.user_commands; ++n) {
            uint32_t value = 0;
            ASSERT_TRUE(chip().peek(file.routine_base + 4 * (n - 1), 4, value));
            entries.push_back(value);
        }
    }

    TMpc5xxChip& chip() { return target.chip(); }
    uint32_t entry(unsigned n) const { return entries.at(n - 1); }
    uint32_t mask() const { return file.section_mask.value_or(~0u); }

    void load_section(uint32_t section) {
        for (const TAlgorithmFile::TRecord& record : file.records) {
            if ((record.address & ~mask()) != section) {
                continue;
            }
            for (size_t i = 0; i < record.data.size(); ++i) {
                const uint32_t address = (record.address & mask()) + static_cast<uint32_t>(i);
                ASSERT_TRUE(chip().poke(address, 1, record.data[i]));
            }
        }
        loaded = section;
    }

    // Runs entry n through the port; r0, with r4 in `r4`. Fails the test unless the routine
    // stopped on its trap.
    uint32_t run(unsigned n, std::initializer_list<std::pair<unsigned, uint32_t>> args = {},
                 uint32_t* r4 = nullptr) {
        const uint32_t start = entry(n);
        if ((start & ~mask()) != loaded) {
            load_section(start & ~mask());
        }
        host.write_gpr(1, entry(1));
        host.write_gpr(2, RIG_TIMING_FACTOR_R2);
        host.write_gpr(3, RIG_TIMING_FACTOR_R3);
        for (const auto& [gpr, value] : args) {
            host.write_gpr(gpr, value);
        }
        host.go(start & mask());
        bool halted = false;
        for (int poll = 0; poll < 10'000 && !halted; ++poll) {
            clock.advance_us(1000);
            halted = host.is_halted();
        }
        EXPECT_TRUE(halted) << "entry " << n << " still running";
        uint32_t stopped_on = 0;
        EXPECT_TRUE(chip().peek(chip().core_state().srr0, 4, stopped_on));
        EXPECT_EQ(stopped_on, TRAP)
            << "entry " << n << " stopped at " << std::hex << chip().core_state().srr0;
        if (r4 != nullptr) {
            *r4 = host.read_gpr(4);
        }
        return host.read_gpr(0);
    }

    // A module byte read through the port, the page selected first when the module is paged.
    uint8_t read_module(uint32_t offset) {
        uint32_t address = entry(4) + offset;
        if (file.paging) {
            run(SELECT_PAGE, {{4, address}});
            address = (address & file.paging->first) + file.paging->second;
        }
        uint32_t value = 0;
        EXPECT_TRUE(host.read_memory(address, 1, value));
        if (file.paging) {
            run(AFTER_READ);
        }
        return static_cast<uint8_t>(value);
    }

    // 128 bytes from module offset 0x10040 (the page engine: two rows of block 2), or across
    // the boundary of two blocks or two pages at 0xFFF0.
    uint32_t program_sample(std::vector<uint8_t>& bytes, uint32_t& offset) {
        bytes.resize(128);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(0x11 + 3 * i);
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_TRUE(chip().poke(entry(2) + static_cast<uint32_t>(i), 1, bytes[i]));
        }
        if (file.cmf) {
            offset = 0x10040;
            return run(PROGRAM_WORDS, {{5, 0x40}, {6, entry(2)}, {7, 0x2000'0000}, {8, 2}});
        }
        offset = 0xFFF0;
        return run(PROGRAM_WORDS, {{4, entry(4) + offset}, {5, 128}, {6, entry(2)}});
    }

    TVirtualClock clock;
    TScopedClock scoped{clock};
    TSimTarget target;
    bdm_host::TChipLink link{target.chip()};
    bdm_host::THost host{link};
    TAlgorithmFile file = read_algorithm_file(GetParam());
    std::vector<uint32_t> entries;
    uint32_t loaded = 0;
};

TEST_P(OnChipTest, EnableEraseBlankCheckProgramAndReadBack) {
    const uint32_t table = run(ENABLE);
    ASSERT_NE(table, 0xFFFFFFFFu);
    for (unsigned i = 0; i < file.timing_length; ++i) {
        uint32_t value = 0;
        ASSERT_TRUE(chip().peek(table + 4 * i, 4, value));
        ASSERT_TRUE(chip().poke(table + 4 * i, 4, value * RIG_TIMING_FACTOR_R2));
    }
    run(VOLTAGE_ON);
    const uint32_t start = entry(4), size = entry(5);
    EXPECT_EQ(run(ERASE_MODULE, {{4, start}, {5, size}}), 0u);
    EXPECT_EQ(run(BLANK_WORDS, {{4, start}, {5, size}}), 0u);

    std::vector<uint8_t> bytes;
    uint32_t offset = 0;
    EXPECT_EQ(program_sample(bytes, offset), 0u);
    for (uint32_t i : {0u, 15u, 16u, 17u, 127u}) {
        EXPECT_EQ(read_module(offset + i), bytes[i]) << i;
    }
    EXPECT_EQ(read_module(offset + 128), 0xFF);

    uint32_t r4 = 0;
    EXPECT_EQ(run(BLANK_BYTES, {{4, start + offset - 16}, {5, 64}}, &r4), FAIL_NOT_BLANK);
    EXPECT_EQ(r4, start + offset + 1);

    run(VOLTAGE_OFF);
    EXPECT_EQ(program_sample(bytes, offset), FAIL_CONTROLLER | FLC_STAT_ERR_VPP);
}

INSTANTIATE_TEST_SUITE_P(Files, OnChipTest,
                         ::testing::Values("SIMFLASH.PCP", "SIMCMF.PCP", "SIMPAGED.PCP",
                                           "SIMSECT.PCP"));

}  // namespace
