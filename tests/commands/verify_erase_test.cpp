// Verify, blank check and erase in-process against the simulated chip, with the module in RAM and
// stand-in routines: the read cache emptied by programming and erasing, the script-line range
// checks and their codes, the byte counts passed to the routines, the not-erased reports and the
// compare of a verify.
#include <ostream>

#include "tests/commands/programming_fixture.h"

namespace {

// Logs r4 and r5 at r9 (r9 += 8), r0 := 0.
const std::vector<uint32_t> LOG_ROUTINE = {0x90890000, 0x90A90004, 0x39290008, 0x38000000, TRAP};
// r0 := 1, r4 := r4 + 6 (the routine stopped just past the word at start + 4).
const std::vector<uint32_t> NOT_ERASED_ROUTINE = {0x38000001, 0x38840006, TRAP};

using VerifyEraseTest = ProgrammingTest;

// Programming through feed and erasing through an erase entry must each empty the read cache, or
// later cached reads would return stale bytes.
TEST_F(VerifyEraseTest, ProgrammingAndErasingEmptyTheCache) {
    invalidate_module_cache();
    EXPECT_EQ(read_module_byte_cached(module_ + 0x10), pattern(0x10));
    feed({{BASE + 0x10, 1}});
    EXPECT_EQ(read_module_byte_cached(module_ + 0x10), data_byte(BASE + 0x10));
    module_state().entry[ENTRY_ERASE_BYTES] = place(0x100, {0x38000000, TRAP});
    // This byte is written over BDM, not through the cache, so the cache still holds the
    // programmed byte until the erase empties it; reading 0xFF afterwards shows that it did.
    bdm_write_byte(module_ + 0x10, 0xFF);
    erase(ENTRY_ERASE_BYTES, module_, 0x20);
    EXPECT_EQ(read_module_byte_cached(module_ + 0x10), 0xFF);
}

// code is empty when the command succeeds; each call holds the r4 module offset and the r5 count
// that the routine received.
struct TRangeCase {
    const char* name;
    std::string line;
    std::optional<int32_t> code;
    std::vector<std::vector<uint32_t>> calls;  // r4 (module offset) and r5 of the routine
};

void PrintTo(const TRangeCase& c, std::ostream* os) {
    *os << c.name;
}

class RangeCommandTest : public ProgrammingTest,
                         public ::testing::WithParamInterface<TRangeCase> {};

TEST_P(RangeCommandTest, ChecksTheRangeAndPassesTheCount) {
    const TRangeCase& c = GetParam();
    auto& entry = module_state().entry;
    const uint32_t routine = place(0x100, LOG_ROUTINE);
    // All four range entries point at the one logging routine, so whichever entry the command
    // picks, its registers are recorded.
    entry[ENTRY_ERASE_BYTES] = routine;
    entry[ENTRY_ERASE_WORDS] = routine;
    entry[ENTRY_BLANK_BYTES] = routine;
    entry[ENTRY_BLANK_WORDS] = routine;
    script_line() = c.line;
    // Position 3 is just past the two-letter command and its blank, where the first address
    // begins.
    script_pos() = 3;
    const std::string command = c.line.substr(0, 2);
    // BR lines take the last branch, the blank check.
    EXPECT_EQ(run([&] {
                  if (command == "EB") {
                      erase_byte_range();
                  } else if (command == "EW") {
                      erase_word_range();
                  } else {
                      blank_check_range();
                  }
              }),
              c.code);
    std::vector<std::vector<uint32_t>> expected;
    for (const auto& call : c.calls) {
        // The routine is given absolute addresses, so the module base is added to each expected
        // offset; a rejected line expects no calls at all.
        expected.push_back({module_ + call[0], call[1]});
    }
    EXPECT_EQ(calls(2), expected);
    EXPECT_EQ(bdm_read_gpr(12), 0u) << "voltage left on";
}

// The module spans 20000 to 203FF. EB 20010 to 2001F passes 0x10 bytes at offset 0x10; EW 20100 to
// 2010E passes 16, because the end names the last word's first byte and its second byte is counted
// as well; BR 20000 to 20002 passes a count of 3; 20400 lies outside the module.
INSTANTIATE_TEST_SUITE_P(
    Lines, RangeCommandTest,
    ::testing::Values(
        TRangeCase{"EraseBytes", "EB 20010 2001F", std::nullopt, {{0x10, 0x10}}},
        TRangeCase{"EraseWordsCountsTheLastWord", "EW 20100 2010E", std::nullopt, {{0x100, 16}}},
        TRangeCase{"EraseWordsOddStart", "EW 20101 2010E", ERROR_ERASE_WORD_START_ODD, {}},
        TRangeCase{"EraseWordsOddEnd", "EW 20100 2010F", ERROR_ERASE_WORD_END_ODD, {}},
        TRangeCase{"StartBelowTheModule", "EB 1FFFF 20010", ERROR_START_NOT_IN_MODULE, {}},
        TRangeCase{"StartPastTheModule", "BR 20400 20400", ERROR_START_NOT_IN_MODULE, {}},
        TRangeCase{"EndBeforeStart", "BR 20010 2000F", ERROR_END_NOT_IN_MODULE, {}},
        TRangeCase{"EndPastTheModule", "EB 20010 20400", ERROR_END_NOT_IN_MODULE, {}},
        TRangeCase{"NotHex", "EB 2001G 20400", ERROR_HEX_ARGUMENT, {}},
        TRangeCase{"BlankCheckWholeModule", "BR 20000 203FF", std::nullopt, {{0, 0x400}}},
        TRangeCase{"BlankCheckOddCountUsesBytes", "BR 20000 20002", std::nullopt, {{0, 3}}}));

// word_routine and byte_routine decide whether each blank-check entry points at the not-erased
// routine or is left at 0.
struct TBlankCase {
    const char* name;
    bool word_routine;
    bool byte_routine;
    uint32_t size;
    int32_t code;
    std::string message;
};

void PrintTo(const TBlankCase& c, std::ostream* os) {
    *os << c.name;
}

class BlankCheckTest : public ProgrammingTest, public ::testing::WithParamInterface<TBlankCase> {};

// The routine reports failure with r4 six past the start, so a word report names 0x20006 - 2 =
// 0x20004, built from the pattern bytes at offsets 4 and 5, and a byte report names 0x20005.
TEST_P(BlankCheckTest, ReportsTheFirstUnerasedLocation) {
    const TBlankCase& c = GetParam();
    auto& entry = module_state().entry;
    const uint32_t routine = place(0x100, NOT_ERASED_ROUTINE);
    entry[ENTRY_BLANK_WORDS] = c.word_routine ? routine : 0;
    entry[ENTRY_BLANK_BYTES] = c.byte_routine ? routine : 0;
    EXPECT_EQ(run([&] { blank_check(module_, c.size); }), c.code);
    EXPECT_TRUE(printed(c.message)) << c.message;
}

// With both routines and an even size the word report appears; with only the byte routine the byte
// report appears; an odd size with only the word routine is refused.
INSTANTIATE_TEST_SUITE_P(
    Routines, BlankCheckTest,
    ::testing::Values(TBlankCase{"WordTwoBelowR4", true, true, 0x400, 25,
                                 "Module word not erased at address $00020004 word is $" +
                                     hex_word(static_cast<uint16_t>(pattern(4) << 8 | pattern(5))) +
                                     "."},
                      TBlankCase{"ByteOneBelowR4", false, true, 0x400, 27,
                                 "Module byte not erased at address $00020005 byte is $" +
                                     hex_byte(pattern(5)) + "."},
                      TBlankCase{"OddSizeWithoutByteRoutine", true, false, 0x3FF, 26,
                                 "Selected .PCP file does not implement byte checking."}));

// A failed module erase must still leave r12 at 0 and the target halted, as well as returning its
// own code.
TEST_F(VerifyEraseTest, FailedEraseSwitchesTheVoltageOff) {
    module_state().entry[ENTRY_ERASE_MODULE] = place(0x100, {0x38000001, TRAP});
    EXPECT_EQ(run([&] { erase(ENTRY_ERASE_MODULE, module_, MODULE_SIZE); }), ERROR_ERASE_MODULE);
    EXPECT_EQ(bdm_read_gpr(12), 0u);
    EXPECT_TRUE(target_is_halted());
    EXPECT_TRUE(printed("Erasing.  Module could not be erased."));
}

// sorted sets the module description's sort flag; differs changes one module byte before the
// verify.
struct TVerifyCase {
    const char* name;
    bool sorted;
    bool differs;
    std::optional<int32_t> code;
};

void PrintTo(const TVerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifyTest : public ProgrammingTest, public ::testing::WithParamInterface<TVerifyCase> {};

TEST_P(VerifyTest, ComparesEveryRecordByte) {
    const TVerifyCase& c = GetParam();
    // The records cover offsets 0x10 to 0x2F and 0x3F0 to 0x3FF; the second ends on the module's
    // last byte, which is why a match reports address $000203FF last.
    const std::vector<TRecord> records = {{BASE + 0x10, 0x20}, {BASE + 0x3F0, 0x10}};
    for (const TRecord& r : records) {
        for (uint32_t a = r.address; a < r.address + r.length; ++a) {
            bdm_write_byte(module_ + a - BASE, data_byte(a));
        }
    }
    if (c.differs) {
        // XOR 1 flips only the lowest bit, so the module differs from the file at exactly 0x203F0,
        // the first byte of the second record.
        bdm_write_byte(module_ + 0x3F0, static_cast<uint8_t>(data_byte(BASE + 0x3F0) ^ 1));
    }
    const std::string file = write_srecords(records, "S0030000FC");
    module_state().srecord_file_name = file;
    module_state().srecord_selected = true;
    module_description().sort_enabled = c.sorted;
    // Both sort modes verify the whole module range and must report the same difference.
    EXPECT_EQ(run([] { verify_module(BASE, BASE + MODULE_SIZE - 1); }), c.code);
    const std::string last = status_lines().back();
    if (c.differs) {
        EXPECT_TRUE(printed("Verify error at address $000203F0."));
        EXPECT_TRUE(printed("Byte in module is $" +
                            hex_byte(static_cast<uint8_t>(data_byte(BASE + 0x3F0) ^ 1)) +
                            " and should be $" + hex_byte(data_byte(BASE + 0x3F0)) + "."));
    } else {
        EXPECT_EQ(last, "Verifying Address $000203FF. Verified.");
    }
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VerifyTest,
    ::testing::Values(TVerifyCase{"SortedMatch", true, false, std::nullopt},
                      TVerifyCase{"StreamedMatch", false, false, std::nullopt},
                      TVerifyCase{"SortedDifference", true, true, ERROR_VERIFY_DIFFERENCE},
                      TVerifyCase{"StreamedDifference", false, true, ERROR_VERIFY_DIFFERENCE}));

TEST_F(VerifyEraseTest, VerifyRangeWithEndBeforeStartReadsNothing) {
    // No S-record file name is set, so the case expects the range check's code rather than a file
    // error.
    module_state().srecord_selected = true;
    script_line() = "VR 20010 2000F";
    script_pos() = 3;
    EXPECT_EQ(run([] { verify_range(); }), ERROR_END_NOT_IN_MODULE);
}

}  // namespace
