// The checksum verify's pure parts: the CRC routine computes the host's CRC when a PowerPC core
// runs it, and the image is cut into runs of consecutive in-module addresses.
#include "commands/checksum_runs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/crc16.h"
#include "image/image_store.h"
#include "image/module_layout.h"
#include "image/range_check.h"
#include "platform/state_reset.h"
#include "shell/output.h"
#include "sim/ppc/ppc.h"

namespace {

// Plain big-endian memory from address 0.
class TFlatBus : public TPpcBus {
public:
    // The memory starts zero-filled, so any byte the test does not write reads back as 0.
    explicit TFlatBus(size_t size) : memory(size) {}
    // Fails when the access runs past the end of memory. Otherwise it builds the value big-endian:
    // bytes 0x12 0x34 at the address, read with size 2, give 0x1234.
    bool read(uint32_t address, unsigned size, uint32_t& value) override {
        if (address + size > memory.size()) {
            return false;
        }
        value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value = value << 8 | memory[address + i];
        }
        return true;
    }
    // Mirrors read: the most significant byte goes to the lowest address, so write(a, 4,
    // 0x11223344) stores 11 22 33 44.
    bool write(uint32_t address, unsigned size, uint32_t value) override {
        if (address + size > memory.size()) {
            return false;
        }
        for (unsigned i = 0; i < size; ++i) {
            memory[address + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
        }
        return true;
    }
    // Public so the tests can copy raw data straight into it with memcpy.
    std::vector<uint8_t> memory;
};

// Runs the routine placed at `routine` over `data` placed at `data_at`; answers r0.
uint32_t run_routine_on_core(uint32_t routine, uint32_t data_at, const std::string& data) {
    // The routine and the data must both fit in these 0x4000 bytes. In the calls below, the
    // routine at 0x2204 ends at 0x243C, and the 700 data bytes at 0x1001 end at 0x12BD.
    TFlatBus bus(0x4000);
    for (size_t i = 0; i < CRC_ROUTINE_WORDS; ++i) {
        bus.write(routine + static_cast<uint32_t>(4 * i), 4, crc_routine_image()[i]);
    }
    // The bytes are copied unchecked, so data_at plus the data length must stay within the bus.
    std::memcpy(bus.memory.data() + data_at, data.data(), data.size());
    TPpcCore core(bus);
    core.reset();
    core.state().pc = routine;
    // r0 holds the running CRC and starts at 0. r4 holds the data address and r5 the byte count.
    core.state().gpr[0] = 0;
    core.state().gpr[4] = data_at;
    core.state().gpr[5] = static_cast<uint32_t>(data.size());
    // The step limit only guards against a routine that never reaches its trap. A normal run stops
    // with an exception at the trap.
    const TPpcRunResult result = core.run(1000000);
    EXPECT_EQ(result.reason, TPpcStopReason::EXCEPTION);
    // 0x34 is word 13 of the image, the same word the table test pins.
    EXPECT_EQ(core.state().pc, routine + 0x34) << "stopped at its trap";
    return core.state().gpr[0];
}

TEST(CrcRoutineTest, ComputesTheHostCrcWhereverItIsPlaced) {
    const std::string data = "123456789";
    // Both placements use an odd data address and different routine addresses, so the routine must
    // not depend on alignment or on where it is loaded.
    EXPECT_EQ(run_routine_on_core(0x1000, 0x3000, data), 0xBEEFu);
    EXPECT_EQ(run_routine_on_core(0x2204, 0x0101, data), 0xBEEFu);
    std::string all;
    // The 700 bytes run past 256, so the byte pattern is not a simple repeat and the table is
    // exercised well beyond a short string.
    for (int i = 0; i < 700; ++i) {
        all += static_cast<char>(i * 37 + (i >> 8));
    }
    EXPECT_EQ(run_routine_on_core(0x0800, 0x1001, all), crc16_of(all));
    // One byte b gives b.
    EXPECT_EQ(run_routine_on_core(0x0800, 0x1000, "\xA7"), 0xA7u);
}

TEST(CrcRoutineTest, TableFollowsTheCodeBigEndian) {
    const auto& words = crc_routine_image();
    EXPECT_EQ(words[0], 0x429E0005u);
    EXPECT_EQ(words[13], 0x7FE00008u);
    // After the 14 code words, each word packs two 16-bit table entries, the lower index in the
    // high half. The 256 entries fill words 14 to 141, and 142 words times 4 give 568 bytes.
    EXPECT_EQ(words[14], static_cast<uint32_t>(CRC16_TABLE[0]) << 16 | CRC16_TABLE[1]);
    EXPECT_EQ(words[141], static_cast<uint32_t>(CRC16_TABLE[254]) << 16 | CRC16_TABLE[255]);
    EXPECT_EQ(CRC_ROUTINE_BYTES, 568u);
}

class CrcRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting before and after keeps the image and layout from leaking between tests. The
        // module then spans addresses 0 to 0xFFF.
        reset_all_state();
        module_layout().base_address = 0;
        module_layout().module_size = 0x1000;
    }
    void TearDown() override { reset_all_state(); }
    // The bytes are seed, seed+1, and so on, wrapping modulo 256. crc_of below rebuilds the same
    // sequence, so a run made of exactly one record can be checked against it.
    static void put(int32_t address, size_t length, uint8_t seed) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<uint8_t>(seed + i);
        }
        ASSERT_TRUE(PUT_OBJECT_RECORD(address, bytes));
    }
    // crc_runs_start reports false when there is nothing to walk. In that case no crc_run_next
    // call is made and the list stays empty.
    static std::vector<TCrcRun> runs(TCrcPages pages = {}) {
        std::vector<TCrcRun> all;
        if (crc_runs_start(pages)) {
            TCrcRun run;
            while (crc_run_next(run)) {
                all.push_back(run);
            }
        }
        return all;
    }
    static uint16_t crc_of(size_t length, uint8_t seed) {
        // Starts from 0, as run_routine_on_core does, so host and target CRCs are comparable.
        uint16_t crc = 0;
        for (size_t i = 0; i < length; ++i) {
            crc = crc16_update(crc, static_cast<uint8_t>(seed + i));
        }
        return crc;
    }
};

TEST_F(CrcRunTest, TwoSeparateRangesGiveTwoRuns) {
    // The gap from 0x200 to 0x2FF holds no record, so the runs break there.
    put(0x100, 0x100, 1);
    put(0x300, 0x100, 2);
    const auto all = runs();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, 0x100);
    EXPECT_EQ(all[0].last, 0x1FF);
    EXPECT_EQ(all[0].crc, crc_of(0x100, 1));
    EXPECT_EQ(all[1].first, 0x300);
    EXPECT_EQ(all[1].last, 0x3FF);
}

TEST_F(CrcRunTest, AdjacentRecordsMakeOneRunOfAnyLength) {
    // Sixteen records of 0x100 cover the whole 0x1000-byte module with no gap. Records merge into
    // one run however many there are.
    for (int32_t a = 0; a < 0x1000; a += 0x100) {
        put(a, 0x100, static_cast<uint8_t>(a));
    }
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, 0);
    EXPECT_EQ(all[0].last, 0xFFF);
}

TEST_F(CrcRunTest, BytesOutsideTheModuleAreLeftOutAndSplitARun) {
    // Only these two address ranges count as inside the module, narrowing the 0x1000 bytes set up
    // in SetUp.
    module_layout().address_range_count = 2;
    module_layout().address_ranges[0] = {0x000, 0x0FF};
    module_layout().address_ranges[1] = {0x180, 0x1FF};
    put(0x0F0, 0x100, 0);  // 0x0F0..0x1EF: in, out 0x100..0x17F, in again
    put(0x2000, 0x10, 0);  // wholly outside
    const auto all = runs();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, 0x0F0);
    EXPECT_EQ(all[0].last, 0x0FF);
    EXPECT_EQ(all[1].first, 0x180);
    EXPECT_EQ(all[1].last, 0x1EF);
}

// A paged module: runs end where the target page changes, with the file-to-target offset applied.
TEST_F(CrcRunTest, RunsEndAtPageBoundaries) {
    // The records cover 0x0F0–0x1DF, 0x1E0–0x2CF and 0x2D0–0x30F. The page breaks at 0x180 and
    // 0x280 cut across them, so the middle run joins the ends of two records.
    put(0x0F0, 0xF0, 7);  // 0x0F0..0x30F in three records
    put(0x1E0, 0xF0, 9);
    put(0x2D0, 0x40, 3);
    // Target pages of 0x100 bytes begin at the file addresses 0x?80.
    const auto all = runs({0x80, 0xFFFFFF00});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].first, 0x0F0);
    EXPECT_EQ(all[0].last, 0x17F);
    // The first run is the first 0x90 bytes of the first record, 0x0F0 to 0x17F, so its CRC is
    // that of seeds 7 onward for 0x90 bytes.
    EXPECT_EQ(all[0].crc, crc_of(0x90, 7));
    EXPECT_EQ(all[1].first, 0x180);
    EXPECT_EQ(all[1].last, 0x27F);
    EXPECT_EQ(all[2].first, 0x280);
    EXPECT_EQ(all[2].last, 0x30F);
}

TEST_F(CrcRunTest, NoInModuleByteMeansNoRun) {
    put(0x2000, 0x10, 0);
    // The only record lies beyond the 0x1000-byte module.
    EXPECT_FALSE(crc_runs_start());
}

TEST_F(CrcRunTest, AnAbortEndsTheRunAndNoOtherStarts) {
    put(0x100, 0x10, 0);
    put(0x200, 0x10, 0);
    ASSERT_TRUE(crc_runs_start());
    // The abort is requested after the walk has started but before the first run is taken.
    set_abort_requested(true);
    TCrcRun run;
    ASSERT_TRUE(crc_run_next(run));
    // The run cut short by the abort covers a single byte, and no further run follows.
    EXPECT_EQ(run.first, run.last);
    EXPECT_FALSE(crc_run_next(run));
}

}  // namespace
