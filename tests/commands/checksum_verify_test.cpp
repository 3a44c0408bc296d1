// VC in process against the simulated chip: where the CRC routine goes, and that the RAM it borrows
// from the algorithm routine is put back whatever the outcome.
#include "commands/checksum_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "commands/checksum_runs.h"
#include "programming_fixture.h"

namespace {

class ChecksumVerifyTest : public ProgrammingTest {
protected:
    void SetUp() override {
        ProgrammingTest::SetUp();
        // Each module byte is set to data_byte of its image address, so the device content is
        // known to the test.
        for (uint32_t i = 0; i < MODULE_SIZE; ++i) {
            bdm_write_byte(module_ + i, data_byte(BASE + i));
        }
        // The routine base is made to sit inside target RAM, and a marker pattern fills as many
        // words as the CRC routine needs there. This way any part of that area left overwritten
        // can be detected.
        routine_base_ = ram() + 0x2000;
        module_description().routine_base = routine_base_;
        for (uint32_t i = 0; i < CRC_ROUTINE_WORDS; ++i) {
            bdm_write_long(routine_base_ + 4 * i, 0x11110000 + i);
        }
        // Clears the verify state before each test, and TearDown does so again after it.
        checksum_verify_reset();
    }
    void TearDown() override {
        std::filesystem::remove(file_);
        checksum_verify_reset();
        ProgrammingTest::TearDown();
    }
    // The ranges as S-records of at most 0x80 bytes each.
    void select(const std::vector<TRecord>& ranges) {
        std::vector<TRecord> records;
        for (const TRecord& range : ranges) {
            // Example: a range of 0x100 bytes gives records at +0x000 and +0x080, each 0x80 long.
            // min shortens only the final record when the length is not a multiple of 0x80.
            for (uint32_t at = 0; at < range.length; at += 0x80) {
                records.push_back(
                    {range.address + at, std::min<uint32_t>(0x80, range.length - at)});
            }
        }
        file_ = write_srecords(records);
        module_state().srecord_file_name = file_;
        module_state().srecord_selected = true;
    }
    // Compares every word of the routine area with the marker written in SetUp.
    bool algorithm_routine_intact() {
        for (uint32_t i = 0; i < CRC_ROUTINE_WORDS; ++i) {
            if (bdm_read_long(routine_base_ + 4 * i) != 0x11110000 + i) {
                return false;
            }
        }
        return true;
    }

    uint32_t routine_base_ = 0;
    std::string file_;
};

TEST_F(ChecksumVerifyTest, SmallBufferBorrowsTheAlgorithmRoutineAndPutsItBack) {
    // 0x200 bytes is less than the 568 bytes of the CRC routine, so the routine cannot go in the
    // buffer.
    module_state().entry[ENTRY_RAM_BUFFER_SIZE] = 0x200;
    select({{BASE + 0x100, 0x100}, {BASE + 0x300, 0x100}});
    EXPECT_EQ(run([] { verify_checksum(); }), std::nullopt);
    EXPECT_TRUE(printed("(vs S-record) ... Success."));
    EXPECT_TRUE(algorithm_routine_intact());
}

TEST_F(ChecksumVerifyTest, TheBorrowedRamIsPutBackWhenABlockDiffers) {
    module_state().entry[ENTRY_RAM_BUFFER_SIZE] = 0x200;
    // Flipping bit 0 of the byte at offset 0x180 puts a difference inside the selected range
    // 0x100–0x1FF.
    bdm_write_byte(module_ + 0x180, static_cast<uint8_t>(data_byte(BASE + 0x180) ^ 1));
    select({{BASE + 0x100, 0x100}});
    EXPECT_EQ(run([] { verify_checksum(); }), ERROR_CHECKSUM_51);
    EXPECT_TRUE(printed("Error in block."));
    EXPECT_TRUE(algorithm_routine_intact());
}

TEST_F(ChecksumVerifyTest, ALargeBufferTakesTheRoutine) {
    // 0x400 bytes holds the 568-byte routine. The checks below find its first and last words at
    // the start of the buffer, while the routine area keeps its marker.
    module_state().entry[ENTRY_RAM_BUFFER_SIZE] = 0x400;
    select({{BASE, MODULE_SIZE}});
    EXPECT_EQ(run([] { verify_checksum(); }), std::nullopt);
    EXPECT_TRUE(algorithm_routine_intact());
    const uint32_t buffer = module_state().entry[ENTRY_RAM_BUFFER];
    EXPECT_EQ(bdm_read_long(buffer), crc_routine_image()[0]);
    EXPECT_EQ(bdm_read_long(buffer + CRC_ROUTINE_BYTES - 4), crc_routine_image().back());
}

TEST_F(ChecksumVerifyTest, RegistersTenToTwelveAreKept) {
    module_state().entry[ENTRY_RAM_BUFFER_SIZE] = 0x400;
    bdm_write_gpr(10, 0xA0A0A0A0);
    bdm_write_gpr(11, 0xB1B1B1B1);
    bdm_write_gpr(12, 0xC2C2C2C2);
    // The first call has no S-record selected and ends with that error. The second call verifies a
    // single byte.
    EXPECT_EQ(run([] { verify_checksum(); }), ERROR_NO_SRECORD_FILE);
    select({{BASE + 1, 1}});
    EXPECT_EQ(run([] { verify_checksum(); }), std::nullopt);
    // Both calls are made after the registers are set, and the values must survive them.
    EXPECT_EQ(bdm_read_gpr(10), 0xA0A0A0A0u);
    EXPECT_EQ(bdm_read_gpr(11), 0xB1B1B1B1u);
    EXPECT_EQ(bdm_read_gpr(12), 0xC2C2C2C2u);
}

}  // namespace
