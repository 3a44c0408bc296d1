// The internal flash module and the paged flash, driven through their registers as software
// drives them.
#include <gtest/gtest.h>

#include "sim/mpc5xx/flash.h"
#include "sim/mpc5xx/paged_flash.h"

namespace {

// The array offset where block 3 starts.
constexpr uint32_t BLOCK3 = 3 * FLASH_BLOCK_SIZE;

class FlashModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Operations only progress as the test advances cycles, so the busy state can be observed.
        flash.set_time_source([this] { return cycles; });
    }

    uint32_t reg(uint32_t offset) {
        uint32_t value = 0;
        // A refused read fails the test and returns 0.
        EXPECT_TRUE(flash.read_register(offset, 4, value));
        return value;
    }
    void set_reg(uint32_t offset, uint32_t value) {
        ASSERT_TRUE(flash.write_register(offset, 4, value));
    }
    uint32_t byte_at(uint32_t offset) {
        uint32_t value = 0;
        EXPECT_TRUE(flash.read_array(offset, 1, value));
        return value;
    }
    // One complete program operation of `value` (size bytes) at `offset`.
    uint32_t program(uint32_t offset, unsigned size, uint32_t value) {
        // Clearing the clearable status bits first keeps errors left by an earlier step out of the
        // status returned. The data is latched in program mode, and setting EHV then starts the
        // operation.
        set_reg(FLC_STAT, FLC_STAT_CLEARABLE);
        set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM);
        EXPECT_TRUE(flash.write_array(offset, size, value));
        set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_EHV);
        // The tests that use this helper expect the status read after this advance to show a
        // finished operation.
        cycles += 1'000'000;
        return reg(FLC_STAT);
    }
    uint32_t erase(uint32_t blocks) {
        set_reg(FLC_STAT, FLC_STAT_CLEARABLE);
        // An erase needs no array write: the block selection plus ERS and EHV in one control write
        // start it.
        set_reg(FLC_BLKSEL, blocks);
        set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_ERS | FLC_CTL_EHV);
        cycles += 1'000'000;
        return reg(FLC_STAT);
    }

    uint64_t cycles = 0;
    TFlashModule flash;
};

TEST_F(FlashModuleTest, ErasedArrayReadsOnesAtEveryWidth) {
    uint32_t value = 0;
    for (unsigned size : {1u, 2u, 4u}) {
        // The last bytes of the array are read at each width; an address at FLASH_SIZE, or a
        // 4-byte read at offset 2, is refused.
        ASSERT_TRUE(flash.read_array(mpc5xx_map::FLASH_SIZE - size, size, value));
        // Size 4 is handled separately because shifting a 32-bit 1 by 32 is undefined in C++.
        EXPECT_EQ(value, size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
    }
    EXPECT_FALSE(flash.read_array(mpc5xx_map::FLASH_SIZE, 1, value));
    EXPECT_FALSE(flash.read_array(2, 4, value));
    EXPECT_EQ(reg(FLC_ID), 0x0E0F0601u);
}

TEST_F(FlashModuleTest, ProgrammingOnlyClearsBits) {
    // 0x0FF0 and then 0xF00F leave 0x0FF0 & 0xF00F = 0x0000, and the bytes on either side stay
    // 0xFF.
    EXPECT_EQ(program(0x100, 2, 0x0FF0), FLC_STAT_DONE);
    EXPECT_EQ(program(0x100, 2, 0xF00F), FLC_STAT_DONE);
    uint32_t value = 0;
    ASSERT_TRUE(flash.read_array(0x100, 2, value));
    EXPECT_EQ(value, 0x0000u);
    EXPECT_EQ(byte_at(0xFF), 0xFFu);
    EXPECT_EQ(byte_at(0x102), 0xFFu);
}

TEST_F(FlashModuleTest, ArrayWriteOutsideProgramModeIsBusError) {
    EXPECT_FALSE(flash.write_array(0x10, 1, 0));
    // VPP alone is not program mode, so array writes are still refused.
    set_reg(FLC_CTL, FLC_CTL_VPP);
    EXPECT_FALSE(flash.write_array(0x10, 1, 0));
    EXPECT_EQ(byte_at(0x10), 0xFFu);
}

// The array write itself is accepted in each case; the error only appears once EHV starts the
// operation. Clearing CTL after each case leaves the next case a clean start.
TEST_F(FlashModuleTest, OperationsThatCannotStartSetTheirErrorAndChangeNothing) {
    struct TCase {
        const char* name;
        uint32_t control;
        uint32_t protection;
        uint32_t expected;
    };
    const TCase cases[] = {
        {"no voltage", FLC_CTL_PGM, 0, FLC_STAT_ERR_VPP},
        {"protected block", FLC_CTL_VPP | FLC_CTL_PGM, flash_block_bit(3), FLC_STAT_ERR_PROT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        set_reg(FLC_STAT, FLC_STAT_CLEARABLE);
        set_reg(FLC_PROT, c.protection);
        set_reg(FLC_CTL, c.control);
        ASSERT_TRUE(flash.write_array(BLOCK3 + 4, 1, 0x00));
        set_reg(FLC_CTL, c.control | FLC_CTL_EHV);
        cycles += 1'000'000;
        EXPECT_EQ(reg(FLC_STAT), c.expected);
        EXPECT_EQ(byte_at(BLOCK3 + 4), 0xFFu);
        set_reg(FLC_CTL, 0);
    }
    set_reg(FLC_STAT, FLC_STAT_CLEARABLE);
    // Setting PGM and ERS together is an access error.
    set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_ERS | FLC_CTL_EHV);
    EXPECT_EQ(reg(FLC_STAT), FLC_STAT_ERR_ACC);
    set_reg(FLC_STAT, FLC_STAT_CLEARABLE);
    set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_EHV);  // nothing latched
    EXPECT_EQ(reg(FLC_STAT), FLC_STAT_ERR_ACC);
}

TEST_F(FlashModuleTest, OneOperationProgramsTheSameRowOfSeveralBlocks) {
    set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM);
    const uint32_t row = 5 * FLASH_PAGE_SIZE;
    ASSERT_TRUE(flash.write_array(row + 0, 4, 0x11223344));
    ASSERT_TRUE(flash.write_array(BLOCK3 + row + 60, 4, 0x55667788));
    // A write to another row is accepted on the bus but sets ERR_ACC and does not join the
    // operation. Status is cleared before EHV, so DONE alone is expected.
    ASSERT_TRUE(flash.write_array(BLOCK3 + row + FLASH_PAGE_SIZE, 1, 0x00));  // another row
    EXPECT_EQ(reg(FLC_STAT), FLC_STAT_ERR_ACC);
    set_reg(FLC_STAT, FLC_STAT_CLEARABLE);
    set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_EHV);
    cycles += 1'000'000;
    EXPECT_EQ(reg(FLC_STAT), FLC_STAT_DONE);
    uint32_t value = 0;
    ASSERT_TRUE(flash.read_array(row, 4, value));
    EXPECT_EQ(value, 0x11223344u);
    ASSERT_TRUE(flash.read_array(BLOCK3 + row + 60, 4, value));
    EXPECT_EQ(value, 0x55667788u);
    EXPECT_EQ(byte_at(BLOCK3 + row + FLASH_PAGE_SIZE), 0xFFu);
    // Only the pages actually written are programmed; block 1 got no data.
    EXPECT_EQ(byte_at(FLASH_BLOCK_SIZE + row), 0xFFu);  // block 1 was not loaded
}

TEST_F(FlashModuleTest, BusyUntilTheProgramTimePassesAndRefusesWritesMeanwhile) {
    set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM);
    ASSERT_TRUE(flash.write_array(0x40, 1, 0x12));
    set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_EHV);
    // While busy, CTL still shows EHV and the array still shows the old byte.
    EXPECT_EQ(reg(FLC_STAT), FLC_STAT_BUSY);
    EXPECT_EQ(reg(FLC_CTL), FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_EHV);
    EXPECT_EQ(byte_at(0x40), 0xFFu);
    // Writing CTL while busy is refused with ERR_ACC, and the control value stays as it was.
    set_reg(FLC_CTL, 0);
    EXPECT_EQ(reg(FLC_STAT), FLC_STAT_BUSY | FLC_STAT_ERR_ACC);
    cycles += TFlashTiming{}.program_cycles;
    // ERR_ACC stays set after completion because only a write to the status clears it, and EHV
    // drops once the program time has passed.
    EXPECT_EQ(reg(FLC_STAT), FLC_STAT_DONE | FLC_STAT_ERR_ACC);
    EXPECT_EQ(byte_at(0x40), 0x12u);
    EXPECT_EQ(reg(FLC_CTL), FLC_CTL_VPP | FLC_CTL_PGM);
}

TEST_F(FlashModuleTest, EraseClearsOnlyTheSelectedBlocks) {
    EXPECT_EQ(program(0x10, 1, 0x00), FLC_STAT_DONE);
    EXPECT_EQ(program(BLOCK3, 1, 0x00), FLC_STAT_DONE);
    EXPECT_EQ(erase(flash_block_bit(3)), FLC_STAT_DONE);
    EXPECT_EQ(byte_at(BLOCK3), 0xFFu);
    EXPECT_EQ(byte_at(0x10), 0x00u);
    // Block selections that name no existing block, or no block at all, are access errors.
    EXPECT_EQ(erase(0x0000'0001), FLC_STAT_ERR_ACC);  // no block 31
    EXPECT_EQ(erase(0), FLC_STAT_ERR_ACC);
}

TEST_F(FlashModuleTest, InjectedFaults) {
    flash.add_stuck_bits(0x20, 0x01, true);
    flash.add_stuck_bits(0x21, 0x80, false);
    // A bit stuck at zero shows at once: 0x7F. Programming 0x20 to zero leaves 0x01, and the erase
    // cannot restore 0x21.
    EXPECT_EQ(byte_at(0x21), 0x7Fu);
    EXPECT_EQ(program(0x20, 2, 0x0000), FLC_STAT_DONE);
    EXPECT_EQ(byte_at(0x20), 0x01u);
    EXPECT_EQ(erase(flash_block_bit(0)), FLC_STAT_DONE);
    EXPECT_EQ(byte_at(0x21), 0x7Fu);

    // The failing erase still reports DONE while the byte keeps 0x00, so only a read-back reveals
    // it.
    flash.set_erase_failure(3, true);
    EXPECT_EQ(program(BLOCK3, 1, 0x00), FLC_STAT_DONE);
    EXPECT_EQ(erase(flash_block_bit(3)), FLC_STAT_DONE);
    EXPECT_EQ(byte_at(BLOCK3), 0x00u);

    flash.set_locked(5, true);
    // A rig lock cannot be written away: FLC_PROT keeps bit 5, and erasing block 5 gives ERR_PROT.
    set_reg(FLC_PROT, 0);
    EXPECT_EQ(reg(FLC_PROT), flash_block_bit(5));
    EXPECT_EQ(erase(flash_block_bit(5)), FLC_STAT_ERR_PROT);
}

TEST_F(FlashModuleTest, SubWordRegisterAccessAndUnknownOffsets) {
    ASSERT_TRUE(flash.write_register(FLC_BLKSEL, 1, 0x81));
    // Byte writes land big-endian: offset 0 fills the top byte and offset 3 the bottom, giving
    // 0x81000042. The 2-byte read at FLC_ID + 2 gives the low half of the ID.
    ASSERT_TRUE(flash.write_register(FLC_BLKSEL + 3, 1, 0x42));
    EXPECT_EQ(reg(FLC_BLKSEL), 0x8100'0042u);
    uint32_t value = 0;
    ASSERT_TRUE(flash.read_register(FLC_ID + 2, 2, value));
    EXPECT_EQ(value, 0x0601u);
    // An unknown offset, a write to the read-only ID register and a misaligned 2-byte access are
    // all refused.
    EXPECT_FALSE(flash.read_register(0x14, 4, value));
    EXPECT_FALSE(flash.write_register(FLC_ID, 4, 0));
    EXPECT_FALSE(flash.read_register(FLC_CTL + 1, 2, value));
}

TEST_F(FlashModuleTest, ResetKeepsContentsAndProtectionAndAbandonsAnOperation) {
    EXPECT_EQ(program(0x10, 1, 0x5A), FLC_STAT_DONE);
    set_reg(FLC_PROT, flash_block_bit(2));
    set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM);
    ASSERT_TRUE(flash.write_array(0x11, 1, 0x00));
    set_reg(FLC_CTL, FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_EHV);
    // Reset clears CTL and STAT and drops the pending write to 0x11, even after the cycles pass,
    // but it keeps the protection and the byte programmed earlier.
    flash.reset();
    cycles += 1'000'000;
    EXPECT_EQ(reg(FLC_CTL), 0u);
    EXPECT_EQ(reg(FLC_STAT), 0u);
    EXPECT_EQ(reg(FLC_PROT), flash_block_bit(2));
    EXPECT_EQ(byte_at(0x10), 0x5Au);
    EXPECT_EQ(byte_at(0x11), 0xFFu);
}

TEST(FlashModuleWithoutTime, OperationsCompleteAtOnce) {
    // With no time source set, an operation finishes as soon as EHV is written.
    TFlashModule flash;
    ASSERT_TRUE(flash.write_register(FLC_CTL, 4, FLC_CTL_VPP | FLC_CTL_PGM));
    ASSERT_TRUE(flash.write_array(0, 1, 0x3C));
    ASSERT_TRUE(flash.write_register(FLC_CTL, 4, FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_EHV));
    EXPECT_EQ(flash.status(), FLC_STAT_DONE);
    EXPECT_EQ(flash.array_data()[0], 0x3C);
}

class PagedFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        paged.set_time_source([this] { return cycles; });
    }
    void set_reg(uint32_t offset, uint32_t value) {
        ASSERT_TRUE(paged.write_register(offset, 4, value));
    }
    uint32_t stat() {
        // Advancing the cycles before each read lets any started operation finish.
        cycles += 1'000'000;
        uint32_t value = 0;
        EXPECT_TRUE(paged.read_register(PFL_STAT, 4, value));
        return value;
    }

    uint64_t cycles = 0;
    TPagedFlash paged;
};

TEST_F(PagedFlashTest, WindowNeedsTheEnableAndAPageThatExists) {
    uint32_t value = 0;
    // The window stays closed until PFL_PAGE has WEN set. Page 3's window ends at 0xFFFF, and page
    // 4 is refused on the default part.
    EXPECT_FALSE(paged.read_window(0, 1, value));
    set_reg(PFL_PAGE, PFL_PAGE_WEN | 3);
    EXPECT_TRUE(paged.read_window(0xFFFC, 4, value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_FALSE(paged.read_window(0x10000, 1, value));
    set_reg(PFL_PAGE, PFL_PAGE_WEN | 4);
    EXPECT_FALSE(paged.read_window(0, 1, value));
    ASSERT_TRUE(paged.read_register(PFL_ID, 4, value));
    EXPECT_EQ(value, 0x0410'0002u);
}

TEST_F(PagedFlashTest, ProgramsThroughTheWindowOfTheSelectedPage) {
    set_reg(PFL_PAGE, PFL_PAGE_WEN | 2);
    // Window writes need program mode, just like array writes in the flash module.
    EXPECT_FALSE(paged.write_window(0x10, 2, 0x1234));  // not in program mode
    set_reg(PFL_CTL, FLC_CTL_VPP | FLC_CTL_PGM);
    ASSERT_TRUE(paged.write_window(0x10, 2, 0x1234));
    EXPECT_EQ(stat(), FLC_STAT_DONE);
    // The window write lands at page·PAGED_FLASH_PAGE_SIZE + 0x10, with its first byte high; page
    // 1 at the same offset stays blank.
    EXPECT_EQ(paged.cells().data()[2 * PAGED_FLASH_PAGE_SIZE + 0x10], 0x12);
    set_reg(PFL_PAGE, PFL_PAGE_WEN | 1);
    uint32_t value = 0;
    ASSERT_TRUE(paged.read_window(0x10, 2, value));
    EXPECT_EQ(value, 0xFFFFu);

    set_reg(PFL_STAT, FLC_STAT_CLEARABLE);
    // A protection bit covers one page, here page 1, which the window still selects.
    set_reg(PFL_PROT, flash_block_bit(1));
    ASSERT_TRUE(paged.write_window(0x10, 2, 0));
    EXPECT_EQ(stat(), FLC_STAT_ERR_PROT);
    set_reg(PFL_STAT, FLC_STAT_CLEARABLE);
    // Without VPP the write fails with ERR_VPP and leaves the page unchanged.
    set_reg(PFL_CTL, FLC_CTL_PGM);
    set_reg(PFL_PROT, 0);
    ASSERT_TRUE(paged.write_window(0x10, 2, 0));
    EXPECT_EQ(stat(), FLC_STAT_ERR_VPP);
    ASSERT_TRUE(paged.read_window(0x10, 2, value));
    EXPECT_EQ(value, 0xFFFFu);
}

TEST_F(PagedFlashTest, ErasesSelectedPagesExceptAFailingOne) {
    set_reg(PFL_PAGE, PFL_PAGE_WEN | 0);
    set_reg(PFL_CTL, FLC_CTL_VPP | FLC_CTL_PGM);
    // Byte 0 of pages 0 to 2 is programmed by switching the page for each write, and stat lets
    // each program finish.
    for (uint32_t page = 0; page < 3; ++page) {
        set_reg(PFL_PAGE, PFL_PAGE_WEN | page);
        ASSERT_TRUE(paged.write_window(0, 1, 0));
        stat();
    }
    paged.set_erase_failure(2, true);
    // Only pages 1 and 2 are erased. The failing page 2 still lets the erase report DONE but keeps
    // its 0x00, and page 0 was not selected.
    set_reg(PFL_ERASE, flash_block_bit(1) | flash_block_bit(2));
    set_reg(PFL_CTL, FLC_CTL_VPP | FLC_CTL_ERS | FLC_CTL_EHV);
    EXPECT_EQ(stat(), FLC_STAT_DONE);
    const uint8_t* cells = paged.cells().data();
    EXPECT_EQ(cells[0], 0x00);
    EXPECT_EQ(cells[PAGED_FLASH_PAGE_SIZE], 0xFF);
    EXPECT_EQ(cells[2 * PAGED_FLASH_PAGE_SIZE], 0x00);
}

}  // namespace
