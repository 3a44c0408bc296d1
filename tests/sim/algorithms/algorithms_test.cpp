// Every routine of every algorithm file, run on the simulated core against the simulated flash:
// the results in r0 and r4 the programmer relies on, the flash contents after, and the failures
// each routine must report when the flash misbehaves.
#include <gtest/gtest.h>

#include <memory>

#include "tests/sim/algorithms/algorithm_rig.h"
#include "tests/sim/algorithms/routine_codes.h"

namespace {

// Byte i is seed + 7·i modulo 256, so seed 0xC1 gives 0xC1, 0xC8, 0xCF and so on; 7 being odd, the
// values repeat only every 256 bytes, so data shifted by a few bytes never matches.
std::vector<uint8_t> pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// The keywords the programmer acts on; the first three other lines are the description it shows.
bool is_directive_or_record(const std::string& line) {
    // Each entry is matched as a prefix, so "WRITE_" covers every keyword that begins with it and
    // "S1" to "S3" cover the record lines.
    static const char* const KEYWORDS[] = {"NOSORT",
                                           "NO_BASE_ADDRESS",
                                           "ADDR_RANGE=",
                                           "BLOCKING_MASK=",
                                           "DELAY=",
                                           "BOUNDARY_MASK=",
                                           "SHORT_TABLE",
                                           "FORCE_TABLE_ADDR=",
                                           "BLANK_MODULE_ONLY",
                                           "SET_TIMING=",
                                           "ADDRESS_PAGING=",
                                           "SRECORD_SECTION_MASK=",
                                           "PROGRAMMING_ALSO_DOES_VERIFY",
                                           "NO_ON_CHIP_RAM",
                                           "NO_TIMING_TEST",
                                           "REQUIRES_PROG_VERSION=",
                                           "USE_CMF_DRIVER",
                                           "WRITE_",
                                           "USER=",
                                           "S1",
                                           "S2",
                                           "S3"};
    // rfind with position 0 can only match at the start of the line, which makes this a prefix
    // test: "ADDR_RANGE=..." matches, while a description line that merely contains a keyword does
    // not.
    return std::any_of(std::begin(KEYWORDS), std::end(KEYWORDS),
                       [&](const char* k) { return line.rfind(k, 0) == 0; });
}

// The parameter is the algorithm file name. SetUp builds a rig with default options; a test that
// needs other options or a fresh flash calls start again, which replaces the rig and its flash.
class AlgorithmTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { start({}); }
    // choose_module runs the enable routine, so a false answer stops the test before any routine
    // runs; the programming voltage is switched on afterwards, so each test starts able to program
    // and erase.
    void start(TRigOptions options) {
        rig = std::make_unique<TAlgorithmRig>(GetParam(), options);
        ASSERT_TRUE(rig->choose_module());
        rig->voltage(true);
    }

    // A routine that ends in any way other than its trap is reported with the rig's description,
    // but its registers are still returned, so the caller's own checks also run.
    TRoutineResult call(unsigned entry, const TRoutineArgs& args) {
        TRoutineResult result = rig->run(entry, args);
        EXPECT_TRUE(result.trapped) << result.problem;
        return result;
    }
    uint32_t at(uint32_t offset) const { return rig->module_start() + offset; }
    // r4 is the absolute address (module start plus offset), r5 the byte count, and r6 the RAM
    // buffer of entry 2, which fill_buffer has just filled.
    uint32_t program(unsigned entry, uint32_t offset, const std::vector<uint8_t>& bytes) {
        rig->fill_buffer(bytes);
        return call(entry, {.r4 = at(offset),
                            .r5 = static_cast<uint32_t>(bytes.size()),
                            .r6 = rig->entry(2)})
            .r0;
    }
    // The blank checks take the same registers as the erases, r4 start and r5 count, so the tests
    // use this helper for them too.
    uint32_t erase(unsigned entry, uint32_t offset, uint32_t count) {
        return call(entry, {.r4 = at(offset), .r5 = count}).r0;
    }
    void load(uint32_t offset, const std::vector<uint8_t>& bytes) {
        rig->cells().load(offset, bytes);
    }
    bool module_holds(uint32_t offset, const std::vector<uint8_t>& bytes) {
        return std::equal(bytes.begin(), bytes.end(), rig->cells().data() + offset);
    }
    // Erased flash reads 0xFF, so this is also the blank state the blank-check routines look for.
    bool module_blank(uint32_t offset, uint32_t count) {
        const uint8_t* cells = rig->cells().data() + offset;
        return std::all_of(cells, cells + count, [](uint8_t b) { return b == 0xFF; });
    }

    std::unique_ptr<TAlgorithmRig> rig;
};

// --- What the programmer reads from the file ----------------------------------------------------

using AlgorithmFileTest = AlgorithmTest;

TEST_P(AlgorithmFileTest, LayoutLetsTheProgrammerUseIt) {
    const TAlgorithmFile& file = rig->file();
    EXPECT_TRUE(file.trailer_ok);
    ASSERT_GE(file.lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(is_directive_or_record(file.lines[i]))
            << "description first: " << file.lines[i];
    }
    // Both files' time-out tables are expected to be two entries long.
    EXPECT_EQ(file.timing_length, 2u);
    EXPECT_EQ(file.routine_base, 0x003F8000u);
    // The RAM probe runs only when the stack and every routine lie below the buffer.
    EXPECT_LE(rig->entry(1), rig->entry(2));
    // The buffer of entry 2 plus 0x1C00 bytes must end at or before RAM_END.
    EXPECT_LE(rig->entry(2) + 0x1C00, mpc5xx_map::RAM_END);
    // Entries 6 to 18 plus one per user command are checked; zero marks an entry the file does not
    // provide. In a sectioned file the entries carry section bits above the mask, so they are not
    // compared with the buffer address.
    for (unsigned n = 6; n <= 18 + file.user_commands; ++n) {
        const uint32_t e = rig->entry(n);
        if (e != 0 && !file.section_mask) {
            EXPECT_LT(e, rig->entry(2)) << "entry " << n;
            EXPECT_GT(e, file.routine_base) << "entry " << n;
        }
    }
    // Every user command the file declares must have a routine.
    for (unsigned n = 19; n <= 18 + file.user_commands; ++n) {
        EXPECT_NE(rig->entry(n), 0u);
    }
}

TEST_P(AlgorithmFileTest, TimeOutTableLiesOutsideTheRoutineImage) {
    // Entry 15 is run again here, and its r0 is taken as the address of the time-out table.
    TRoutineResult enabled = call(15, {});
    for (const TAlgorithmFile::TRecord& record : rig->file().records) {
        const uint32_t first = record.address & rig->file().section_mask.value_or(~0u);
        // The table's first 8 bytes must not overlap any record once the section bits are masked
        // off. For example, r0 = 0x3F9000 overlaps a record of 8 bytes at 0x3F8FFC, because r0 + 8
        // > 0x3F8FFC and r0 < 0x3F9004.
        EXPECT_FALSE(enabled.r0 + 8 > first && enabled.r0 < first + record.data.size());
    }
    uint32_t program_timeout = 0;
    // The first word is read as the program time-out and must not be zero.
    ASSERT_TRUE(rig->read(enabled.r0, 4, program_timeout));
    EXPECT_GT(program_timeout, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, AlgorithmFileTest,
                         ::testing::Values("SIMFLASH.PCP", "SIMCMF.PCP", "SIMPAGED.PCP",
                                           "SIMSECT.PCP"));

// --- Blank checks -------------------------------------------------------------------------------

using BlankCheckTest = AlgorithmTest;

TEST_P(BlankCheckTest, WholeErasedModuleIsBlank) {
    // A fresh rig's module is entirely erased, so both the byte and word blank checks over the
    // whole module must answer 0.
    for (unsigned entry : {BLANK_BYTES, BLANK_WORDS}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(erase(entry, 0, rig->module_size()), 0u);
    }
}

// r4 points just past the unit that failed. The byte at 0x1235 gives 0x1236, and so does the word
// at 0x1234 to 0x1235 that contains it.
TEST_P(BlankCheckTest, ReportsTheFirstUnerasedUnitThroughR4) {
    struct TCase {
        const char* name;
        unsigned entry;
        uint32_t offset, count;
        uint32_t r0;
        uint32_t r4;  // module offset, when r0 is FAIL_NOT_BLANK
    };
    // "bytes before it" covers 0x1000 to 0x1234 and stops short of the bad byte. In "past the
    // module end" the start plus the count wraps around 32 bits back to the module start, and
    // FAIL_RANGE is still expected. A zero count passes even when it starts on the bad byte.
    const TCase cases[] = {
        {"bytes", BLANK_BYTES, 0x1000, 0x800, FAIL_NOT_BLANK, 0x1236},
        {"words", BLANK_WORDS, 0x1000, 0x800, FAIL_NOT_BLANK, 0x1236},
        {"bytes before it", BLANK_BYTES, 0x1000, 0x235, 0, 0},
        {"bytes from it", BLANK_BYTES, 0x1235, 1, FAIL_NOT_BLANK, 0x1236},
        {"words odd count", BLANK_WORDS, 0x1000, 0x801, FAIL_ALIGN, 0},
        {"words odd start", BLANK_WORDS, 0x1001, 0x800, FAIL_ALIGN, 0},
        {"past the module end", BLANK_BYTES, 0x1000, 0xFFFFF000, FAIL_RANGE, 0},
        {"nothing", BLANK_BYTES, 0x1235, 0, 0, 0},
    };
    // 0x7F differs from erased 0xFF only in the top bit.
    load(0x1235, {0x7F});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRoutineResult result = call(c.entry, {.r4 = at(c.offset), .r5 = c.count});
        EXPECT_EQ(result.r0, c.r0);
        // r4 is only defined when the routine reports a unit that is not blank.
        if (c.r0 == FAIL_NOT_BLANK) {
            EXPECT_EQ(result.r4, at(c.r4));
        }
    }
}

TEST_P(BlankCheckTest, FindsABitStuckAtZero) {
    // A bit stuck at zero survives the erase, so the module erase must report FAIL_VERIFY. The
    // word blank check then names 0x20002, the address just past the word at 0x20000 to 0x20001.
    rig->cells().add_stuck_bits(0x20001, 0x10, false);
    EXPECT_EQ(erase(ERASE_MODULE, 0, rig->module_size()), FAIL_VERIFY);
    TRoutineResult result = call(BLANK_WORDS, {.r4 = at(0), .r5 = rig->module_size()});
    EXPECT_EQ(result.r0, FAIL_NOT_BLANK);
    EXPECT_EQ(result.r4, at(0x20002));
}

INSTANTIATE_TEST_SUITE_P(Files, BlankCheckTest,
                         ::testing::Values("SIMFLASH.PCP", "SIMCMF.PCP", "SIMPAGED.PCP",
                                           "SIMSECT.PCP"));

// --- Erase --------------------------------------------------------------------------------------

class EraseTest : public AlgorithmTest {
protected:
    // A marker byte inside units 0 to 3.
    void mark_units() {
        // Each marker is 0x00, which an erase turns back into 0xFF; a marked unit is therefore one
        // that has not been erased since.
        for (uint32_t unit = 0; unit < 4; ++unit) {
            load(unit * rig->erase_unit() + 0x100, {0x00});
        }
    }
    bool unit_marked(uint32_t unit) {
        return rig->module_byte(unit * rig->erase_unit() + 0x100) == 0;
    }
};

// Both entries run in turn, and mark_units re-marks the units before each pass.
TEST_P(EraseTest, RangeErasesEveryUnitItTouchesAndNoOther) {
    for (unsigned entry : {ERASE_BYTES, ERASE_WORDS}) {
        SCOPED_TRACE(entry);
        mark_units();
        const uint32_t unit = rig->erase_unit();
        // The start lies 1.5 units in and the count is one unit, so the range touches only the
        // second half of unit 1 and the first half of unit 2. Both units must still be erased
        // whole.
        EXPECT_EQ(erase(entry, unit + unit / 2, unit), 0u);  // middle of 1 to middle of 2
        EXPECT_TRUE(unit_marked(0));
        EXPECT_FALSE(unit_marked(1));
        EXPECT_FALSE(unit_marked(2));
        EXPECT_TRUE(unit_marked(3));
        EXPECT_TRUE(module_blank(unit, 2 * unit));
    }
}

TEST_P(EraseTest, ModuleErasesEverything) {
    mark_units();
    // A byte at the very last offset checks that the module erase reaches the end.
    load(rig->module_size() - 1, {0x12});
    EXPECT_EQ(erase(ERASE_MODULE, 0, rig->module_size()), 0u);
    EXPECT_TRUE(module_blank(0, rig->module_size()));
}

TEST_P(EraseTest, ArgumentErrors) {
    mark_units();
    EXPECT_EQ(erase(ERASE_WORDS, 0x101, 0x10), FAIL_ALIGN);
    EXPECT_EQ(erase(ERASE_WORDS, 0x100, 0x11), FAIL_ALIGN);
    // The range starts 2 bytes before the module end and runs 2 bytes past it.
    EXPECT_EQ(erase(ERASE_BYTES, rig->module_size() - 2, 4), FAIL_RANGE);
    // A zero count succeeds without erasing anything; the marker check below confirms that none of
    // these calls erased unit 0.
    EXPECT_EQ(erase(ERASE_BYTES, 0x100, 0), 0u);
    EXPECT_TRUE(unit_marked(0));
}

TEST_P(EraseTest, ReportsWhatTheFlashRefusedOrFailed) {
    mark_units();
    rig->voltage(false);
    // The routine adds the controller's status error bit to FAIL_CONTROLLER, so r0 tells which
    // refusal happened.
    EXPECT_EQ(erase(ERASE_MODULE, 0, rig->module_size()), FAIL_CONTROLLER | FLC_STAT_ERR_VPP);
    EXPECT_TRUE(unit_marked(0));

    rig->voltage(true);
    rig->set_locked(1, true);
    // Only unit 1 is locked, yet unit 0 in the same range stays marked as well, so a refused range
    // erases nothing.
    EXPECT_EQ(erase(ERASE_BYTES, 0, 2 * rig->erase_unit()), FAIL_CONTROLLER | FLC_STAT_ERR_PROT);
    EXPECT_TRUE(unit_marked(0));
    EXPECT_TRUE(unit_marked(1));

    rig->set_locked(1, false);
    // A unit whose erase fails leaves its data in place, so the routine must find it through its
    // verify and report FAIL_VERIFY.
    rig->set_erase_failure(2, true);
    EXPECT_EQ(erase(ERASE_MODULE, 0, rig->module_size()), FAIL_VERIFY);
    EXPECT_TRUE(unit_marked(2));
}

TEST_P(EraseTest, GivesUpWhenTheFlashStaysBusy) {
    // Erases here practically never finish, and an r2 factor of 1 instead of RIG_TIMING_FACTOR_R2
    // shortens the time-outs choose_module derives, so the routine must give up with FAIL_TIMEOUT.
    start({.timing = TFlashTiming{.program_cycles = 100, .erase_cycles = 1'000'000'000},
           .timing_factor_r2 = 1});
    EXPECT_EQ(erase(ERASE_MODULE, 0, rig->module_size()), FAIL_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Files, EraseTest,
                         ::testing::Values("SIMFLASH.PCP", "SIMCMF.PCP", "SIMPAGED.PCP",
                                           "SIMSECT.PCP"));

// --- Programming bytes and words ----------------------------------------------------------------

using ProgramTest = AlgorithmTest;

TEST_P(ProgramTest, ProgramsAcrossRowAndPageBoundaries) {
    struct TCase {
        unsigned entry;
        uint32_t offset;
        size_t count;
    };
    // The first case runs from 0xFFC1 to 0x10043, which starts on an odd address. The last case
    // ends exactly at the module end.
    const TCase cases[] = {
        {PROGRAM_BYTES, 0xFFC1, 131},  // odd start, crosses rows, a block and a page
        {PROGRAM_WORDS, 0x1FFF0, 0x400},
        {PROGRAM_BYTES, 0x30000, 1},
        {PROGRAM_WORDS, rig->module_size() - 2, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.offset);
        // The offset's low byte seeds the pattern, so each case writes different data.
        const std::vector<uint8_t> bytes = pattern(c.count, static_cast<uint8_t>(c.offset));
        EXPECT_EQ(program(c.entry, c.offset, bytes), 0u);
        EXPECT_TRUE(module_holds(c.offset, bytes));
        // The bytes on either side must stay erased. The byte after is skipped when the data ends
        // at the module end, because it would lie outside the module.
        EXPECT_EQ(rig->module_byte(c.offset - 1), 0xFF);
        if (c.offset + c.count < rig->module_size()) {
            EXPECT_EQ(rig->module_byte(static_cast<uint32_t>(c.offset + c.count)), 0xFF);
        }
    }
}

TEST_P(ProgramTest, ArgumentErrors) {
    EXPECT_EQ(program(PROGRAM_WORDS, 0x101, pattern(4, 0)), FAIL_ALIGN);
    EXPECT_EQ(program(PROGRAM_WORDS, 0x100, pattern(3, 0)), FAIL_ALIGN);
    // Starting one byte before the end, two bytes run one byte past it.
    EXPECT_EQ(program(PROGRAM_BYTES, rig->module_size() - 1, pattern(2, 0)), FAIL_RANGE);
    EXPECT_EQ(program(PROGRAM_BYTES, 0x100, {}), 0u);
    // The first 0x200 bytes staying blank shows that none of the refused or empty calls wrote
    // anything.
    EXPECT_TRUE(module_blank(0, 0x200));
}

TEST_P(ProgramTest, ReportsWhatTheFlashRefusedOrFailed) {
    struct TCase {
        const char* name;
        void (*fault)(TAlgorithmRig&);
        uint32_t r0;
    };
    // The stuck-at-one bit lies in byte 0x102, inside the four bytes at 0x100 that are programmed
    // to zero, so only the verify can notice it.
    const TCase cases[] = {
        {"no voltage", [](TAlgorithmRig& r) { r.voltage(false); },
         FAIL_CONTROLLER | FLC_STAT_ERR_VPP},
        {"locked", [](TAlgorithmRig& r) { r.set_locked(0, true); },
         FAIL_CONTROLLER | FLC_STAT_ERR_PROT},
        {"bit stuck at one", [](TAlgorithmRig& r) { r.cells().add_stuck_bits(0x102, 0x04, true); },
         FAIL_VERIFY},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh rig, so a fault injected for one case does not carry into the
        // next.
        start({});
        c.fault(*rig);
        EXPECT_EQ(program(PROGRAM_WORDS, 0x100, {0x00, 0x00, 0x00, 0x00}), c.r0);
    }
}

TEST_P(ProgramTest, CannotSetBitsAgain) {
    EXPECT_EQ(program(PROGRAM_BYTES, 0x40, {0x0F}), 0u);
    // Programming only clears bits: 0x0F then 0xF0 leaves 0x0F & 0xF0 = 0x00, which differs from
    // 0xF0, so the second call fails its verify and the byte stays 0x00.
    EXPECT_EQ(program(PROGRAM_BYTES, 0x40, {0xF0}), FAIL_VERIFY);
    EXPECT_EQ(rig->module_byte(0x40), 0x00);
}

TEST_P(ProgramTest, GivesUpWhenTheFlashStaysBusy) {
    // The mirror of the erase time-out test: programs never finish and the time-outs are short.
    start({.timing = TFlashTiming{.program_cycles = 1'000'000'000, .erase_cycles = 100},
           .timing_factor_r2 = 1});
    EXPECT_EQ(program(PROGRAM_WORDS, 0, pattern(2, 0)), FAIL_TIMEOUT);
}

// SIMCMF.PCP is left out because its byte entry is 0 and its word entry takes the page engine's
// registers, which PageEngineTest covers.
INSTANTIATE_TEST_SUITE_P(Files, ProgramTest,
                         ::testing::Values("SIMFLASH.PCP", "SIMPAGED.PCP", "SIMSECT.PCP"));

// --- User commands: block lock and unlock -------------------------------------------------------

using UserCommandTest = AlgorithmTest;

TEST_P(UserCommandTest, LockAndUnlockABlock) {
    ASSERT_EQ(rig->file().user_commands, 2u);
    // r0 holds the block number, and the lock shows up in the controller's protection register as
    // that block's bit.
    EXPECT_EQ(call(USER_LOCK, {.r0 = 3}).r0, 0u);
    EXPECT_EQ(rig->flash().protection(), flash_block_bit(3));
    EXPECT_EQ(program(PROGRAM_WORDS, 3 * FLASH_BLOCK_SIZE, {0, 0}),
              FAIL_CONTROLLER | FLC_STAT_ERR_PROT);
    EXPECT_EQ(call(USER_UNLOCK, {.r0 = 3}).r0, 0u);
    EXPECT_EQ(rig->flash().protection(), 0u);
    EXPECT_EQ(program(PROGRAM_WORDS, 3 * FLASH_BLOCK_SIZE, {0, 0}), 0u);
}

TEST_P(UserCommandTest, ReportFailures) {
    rig->set_locked(5, true);
    // A lock set through the rig cannot be undone by the unlock routine, which reports
    // FAIL_LOCKED. A block number equal to FLASH_BLOCK_COUNT is one past the last block and must
    // leave the protection unchanged.
    EXPECT_EQ(call(USER_UNLOCK, {.r0 = 5}).r0, FAIL_LOCKED);
    EXPECT_EQ(call(USER_LOCK, {.r0 = FLASH_BLOCK_COUNT}).r0, FAIL_RANGE);
    EXPECT_EQ(rig->flash().protection(), flash_block_bit(5));
}

INSTANTIATE_TEST_SUITE_P(Files, UserCommandTest, ::testing::Values("SIMFLASH.PCP", "SIMSECT.PCP"));

// --- The page engine ----------------------------------------------------------------------------

class PageEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.choose_module());
        rig.voltage(true);
    }
    // The buffer as the programmer's page engine lays it out: for each row, the page of every
    // block in the mask, lowest block first.
    uint32_t program_rows(uint32_t row_offset, uint32_t mask, uint32_t rows) {
        // For mask {0, 3, 13} and 3 rows, the buffer holds nine pages: block 0, 3 and 13 of the
        // first row, then the same three blocks of the next row, and so on.
        std::vector<uint8_t> buffer;
        for (uint32_t r = 0; r < rows; ++r) {
            // The loop checks all 32 mask bits, so a bit for a block outside the module still puts
            // a page into the buffer.
            for (uint32_t block = 0; block < 32; ++block) {
                if (mask & flash_block_bit(block)) {
                    std::vector<uint8_t> page = page_data(block, row_offset + r * FLASH_PAGE_SIZE);
                    buffer.insert(buffer.end(), page.begin(), page.end());
                }
            }
        }
        rig.fill_buffer(buffer);
        TRoutineResult result =
            rig.run(PROGRAM_WORDS, {.r5 = row_offset, .r6 = rig.entry(2), .r7 = mask, .r8 = rows});
        EXPECT_TRUE(result.trapped) << result.problem;
        return result.r0;
    }
    static std::vector<uint8_t> page_data(uint32_t block, uint32_t row_offset) {
        // The seed depends on both the block and the row, so a page written to the wrong place
        // does not match. For example, block 3 at row offset 0x140 gives 48 + 5 = 53.
        return pattern(FLASH_PAGE_SIZE, static_cast<uint8_t>(block * 16 + row_offset / 64));
    }
    bool holds_page(uint32_t block, uint32_t row_offset) {
        const std::vector<uint8_t> page = page_data(block, row_offset);
        // The array is read directly, with block b starting at b·FLASH_BLOCK_SIZE.
        return std::equal(page.begin(), page.end(),
                          rig.flash().array_data() + block * FLASH_BLOCK_SIZE + row_offset);
    }

    TAlgorithmRig rig{"SIMCMF.PCP"};
};

TEST_F(PageEngineTest, GeometryMatchesTheSimulatedFlash) {
    const TAlgorithmFile& file = rig.file();
    EXPECT_TRUE(file.cmf);
    EXPECT_EQ(file.cmf_block_count_minus_1 + 1, FLASH_BLOCK_COUNT);
    EXPECT_EQ(file.cmf_page_bits, FLASH_PAGE_BITS);
    EXPECT_EQ(file.cmf_array_bits, FLASH_ARRAY_BITS);
    EXPECT_GE(file.cmf_max_pages, 1u);
    // A zero entry means the file has no byte-programming routine.
    EXPECT_EQ(rig.entry(PROGRAM_BYTES), 0u);
}

TEST_F(PageEngineTest, ProgramsSeveralRowsOfSeveralBlocksInOneCall) {
    const uint32_t mask = flash_block_bit(0) | flash_block_bit(3) | flash_block_bit(13);
    EXPECT_EQ(program_rows(5 * FLASH_PAGE_SIZE, mask, 3), 0u);
    for (uint32_t block : {0u, 3u, 13u}) {
        for (uint32_t row = 5; row < 8; ++row) {
            EXPECT_TRUE(holds_page(block, row * FLASH_PAGE_SIZE)) << block << " " << row;
        }
        // The row after the last one written must stay erased in every block of the mask.
        EXPECT_EQ(rig.flash().array_data()[block * FLASH_BLOCK_SIZE + 8 * FLASH_PAGE_SIZE], 0xFF);
    }
    // Block 1 is not in the mask, so none of it may change.
    const uint8_t* block1 = rig.flash().array_data() + FLASH_BLOCK_SIZE;
    EXPECT_TRUE(
        std::all_of(block1, block1 + FLASH_BLOCK_SIZE, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(program_rows(0x7FC0, flash_block_bit(13), 1), 0u);  // last row of the module
    EXPECT_TRUE(holds_page(13, 0x7FC0));
}

TEST_F(PageEngineTest, RefusesRowsAndBlocksOutsideTheModule) {
    // Two rows from 0x7FC0 run past the block end, block 14 lies outside the module, and 0x20 is
    // not on a row boundary. An empty mask or zero rows is accepted without writing anything.
    EXPECT_EQ(program_rows(0x7FC0, flash_block_bit(0), 2), FAIL_RANGE);
    EXPECT_EQ(program_rows(0, flash_block_bit(14), 1), FAIL_RANGE);
    EXPECT_EQ(program_rows(0x20, flash_block_bit(0), 1), FAIL_RANGE);
    EXPECT_EQ(program_rows(0, 0, 1), 0u);
    EXPECT_EQ(program_rows(0, flash_block_bit(0), 0), 0u);
    EXPECT_EQ(rig.flash().array_data()[0], 0xFF);
}

TEST_F(PageEngineTest, ReportsWhatTheFlashRefusedOrFailed) {
    // Locking block 3 refuses the whole operation, so block 0 in the same call stays erased too.
    rig.flash().set_locked(3, true);
    EXPECT_EQ(program_rows(0, flash_block_bit(0) | flash_block_bit(3), 1),
              FAIL_CONTROLLER | FLC_STAT_ERR_PROT);
    EXPECT_EQ(rig.flash().array_data()[0], 0xFF);
    // Byte 0x47 of block 1 is byte 7 of the page at 0x40, which page_data gives as 17 + 49 = 0x42.
    // Its top bit should be 0, but the bit is stuck at one, so the verify fails.
    rig.flash().add_stuck_bits(FLASH_BLOCK_SIZE + 0x47, 0x80, true);
    EXPECT_EQ(program_rows(0x40, flash_block_bit(0) | flash_block_bit(1), 1), FAIL_VERIFY);
}

// --- The paged flash's window -------------------------------------------------------------------

// The programmer sets only r4 (and r1) for the select-page routine, so whatever an earlier routine
// left in r5 must not decide whether the window opens.
TEST(PagedAlgorithm, SelectPageOpensTheWindowOnTheRightPageAndAfterReadClosesIt) {
    TAlgorithmRig rig("SIMPAGED.PCP");
    ASSERT_TRUE(rig.choose_module());
    // The window address of a module address is (address & mask) + value.
    const auto [mask, value] = *rig.file().paging;
    const uint32_t last = rig.module_size() - 2;
    for (const uint32_t offset : {uint32_t{0}, uint32_t{0x21234}, last}) {
        // Leftover r5 values of 0, a mid value and all ones must all give the same result.
        for (const uint32_t left_in_r5 : {uint32_t{0}, uint32_t{0x2000}, uint32_t{0xFFFFFFFF}}) {
            SCOPED_TRACE(::testing::Message() << std::hex << offset << " r5 " << left_in_r5);
            // The read gives 0xA55A, with the first byte high, which shows that the window shows
            // this offset's page.
            rig.cells().load(offset, std::vector<uint8_t>{0xA5, 0x5A});
            const uint32_t target = rig.module_start() + offset;
            const TRoutineResult selected = rig.run(SELECT_PAGE, {.r4 = target, .r5 = left_in_r5});
            EXPECT_TRUE(selected.trapped);
            EXPECT_EQ(selected.r0, 0u);
            uint32_t word = 0;
            ASSERT_TRUE(rig.read((target & mask) + value, 2, word));
            EXPECT_EQ(word, 0xA55Au);
            // After AFTER_READ the window is closed, so the same read is refused.
            EXPECT_TRUE(rig.run(AFTER_READ).trapped);
            EXPECT_FALSE(rig.read((target & mask) + value, 2, word));
        }
    }
    // One byte below the start and one byte past the end must be refused, with r5 = 1 left over.
    for (const uint32_t outside :
         {rig.module_start() - 1, rig.module_start() + rig.module_size()}) {
        EXPECT_EQ(rig.run(SELECT_PAGE, {.r4 = outside, .r5 = 1}).r0, FAIL_RANGE)
            << std::hex << outside;
    }
}

TEST(PagedAlgorithm, EnableRefusesAPagedFlashOfAnotherSize) {
    // With 8 pages instead of PAGED_FLASH_DEFAULT_PAGES, the enable routine answers -1 and
    // choose_module returns false.
    TAlgorithmRig rig("SIMPAGED.PCP", {.paged_pages = 8});
    EXPECT_FALSE(rig.choose_module());
}

// --- Sections -----------------------------------------------------------------------------------

TEST(SectionedAlgorithm, SectionsShareTheRoutineAreaAndReloadOnDemand) {
    TAlgorithmRig rig("SIMSECT.PCP");
    ASSERT_TRUE(rig.choose_module());
    const uint32_t mask = *rig.file().section_mask;
    // The module erase carries section bits, so it lives in a later section, while word
    // programming is in section 0.
    EXPECT_NE(rig.entry(ERASE_MODULE) & ~mask, 0u);
    EXPECT_EQ(rig.entry(PROGRAM_WORDS) & ~mask, 0u);
    rig.voltage(true);
    rig.cells().load(0x10, std::vector<uint8_t>{0x00});

    // Running the erase loads its own section, which replaces section 0.
    EXPECT_EQ(rig.run(ERASE_MODULE, {.r4 = 0, .r5 = rig.module_size()}).r0, 0u);
    EXPECT_NE(rig.loaded_section(), 0u);
    // Section 1 lies over the section 0 routines, so running one needs the reload.
    const unsigned section0_entries[] = {BLANK_BYTES, BLANK_WORDS, PROGRAM_BYTES, PROGRAM_WORDS};
    std::vector<uint32_t> overlaid;
    for (unsigned n : section0_entries) {
        // These are the words at the section 0 entries while the other section is loaded.
        ASSERT_TRUE(rig.read(rig.entry(n), 4, overlaid.emplace_back()));
    }
    rig.load_section(0);
    for (size_t i = 0; i < overlaid.size(); ++i) {
        uint32_t original = 0;
        ASSERT_TRUE(rig.read(rig.entry(section0_entries[i]), 4, original));
        EXPECT_NE(overlaid[i], original) << "entry " << section0_entries[i];
    }

    // The erase loads the other section again, so the program call that follows must reload
    // section 0, as loaded_section confirms.
    rig.run(ERASE_MODULE, {.r4 = 0, .r5 = rig.module_size()});
    rig.fill_buffer({0x12, 0x34});
    EXPECT_EQ(rig.run(PROGRAM_WORDS, {.r4 = 0x10, .r5 = 2, .r6 = rig.entry(2)}).r0, 0u);
    EXPECT_EQ(rig.loaded_section(), 0u);
    EXPECT_EQ(rig.module_byte(0x11), 0x34);
}

}  // namespace
