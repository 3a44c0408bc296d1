// The programming engine in-process against the simulated chip: a stand-in program routine in
// RAM logs every call (target address and count, or the page engine's row offset, block mask and
// row count) and copies the block into a "module" that also lies in RAM, so a test sees both how
// the engine cut the data into blocks and what ended up in the module, padding included.
#include <array>
#include <bit>
#include <functional>
#include <ostream>
#include <tuple>

#include "shell/main_window.h"
#include "tests/commands/programming_fixture.h"
#include "tests/support/recording_front_end.h"

namespace {

// One feed of records and what it must produce: ram_buffer goes into the entry table as the buffer
// size, each mask is written into the module description only when present (so an empty optional
// tests the engine without that mask), and blocks holds one {module offset, count} pair per
// routine call, which the test turns into absolute addresses before comparing.
struct TBlockCase {
    const char* name;
    std::vector<TRecord> records;
    uint32_t ram_buffer;
    std::optional<uint32_t> blocking_mask;
    std::optional<uint32_t> boundary_mask;
    bool word_routine;
    std::vector<std::vector<uint32_t>> blocks;  // module offset and count per routine call
};

// Gives gtest the case name to print instead of a byte dump of the struct.
void PrintTo(const TBlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockAssemblyTest : public ProgrammingTest,
                          public ::testing::WithParamInterface<TBlockCase> {};

TEST_P(BlockAssemblyTest, CutsBlocksAndKeepsThePaddingBytes) {
    const TBlockCase& c = GetParam();
    auto& entry = module_state().entry;
    entry[ENTRY_RAM_BUFFER_SIZE] = c.ram_buffer;
    if (c.word_routine) {
        entry[ENTRY_PROGRAM_WORDS] = entry[ENTRY_PROGRAM_BYTES];
    }
    if (c.blocking_mask) {
        // The flag and the value are set together; with blocking mask 3, the record at offset 1,
        // length 4 is widened to 0..8 (start rounded down, end 5 rounded up), giving the single
        // block {0, 8}.
        module_description().blocking_mask_set = true;
        module_description().blocking_mask = *c.blocking_mask;
    }
    if (c.boundary_mask) {
        module_description().boundary_mask_set = true;
        module_description().boundary_mask = *c.boundary_mask;
    }
    feed(c.records);
    std::vector<std::vector<uint32_t>> expected;
    for (const auto& block : c.blocks) {
        // Offsets in the table are relative to the module, while the routine logs absolute
        // addresses, so module_ is added here.
        expected.push_back({module_ + block[0], block[1]});
    }
    // calls(2) reads the log as address and count pairs, one per routine call, in call order.
    EXPECT_EQ(calls(2), expected);
    // Every byte starts out as pattern(i); bytes that no record covers, padding included, must
    // come back unchanged, so the engine has to carry the module's existing content in its
    // padding.
    std::vector<uint8_t> want(MODULE_SIZE);
    for (uint32_t i = 0; i < MODULE_SIZE; ++i) {
        want[i] = pattern(i);
    }
    for (const TRecord& r : c.records) {
        for (uint32_t a = r.address; a < r.address + r.length; ++a) {
            // Unsigned subtraction: an address below BASE wraps to a huge value and fails this
            // test too, so only bytes inside the module are expected to change;
            // BytesPastTheModuleSkipped relies on this for its last four bytes.
            if (a - BASE < MODULE_SIZE) {
                want[a - BASE] = data_byte(a);
            }
        }
    }
    std::vector<uint8_t> got(MODULE_SIZE);
    for (uint32_t i = 0; i < MODULE_SIZE; ++i) {
        got[i] = bdm_read_byte(module_ + i);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(bdm_read_gpr(12), 0u) << "voltage left on";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockAssemblyTest,
    ::testing::Values(
        TBlockCase{"OneAlignedBlock", {{BASE, 0x10}}, 0x40, {}, {}, false, {{0, 0x10}}},
        TBlockCase{"UnalignedStartAndEndPadded", {{BASE + 1, 4}}, 0x40, 3, {}, false, {{0, 8}}},
        TBlockCase{
            "GapOfOneAddress", {{BASE, 4}, {BASE + 5, 3}}, 0x40, {}, {}, false, {{0, 4}, {5, 3}}},
        TBlockCase{"BoundaryMaskSplits",
                   {{BASE + 0xF8, 0x10}},
                   0x40,
                   {},
                   0xFFFFFF00,
                   false,
                   {{0xF8, 8}, {0x100, 8}}},
        TBlockCase{"RamBufferFull", {{BASE, 0x50}}, 0x40, {}, {}, false, {{0, 0x40}, {0x40, 0x10}}},
        TBlockCase{"RecordsJoinAcrossBlocks",
                   {{BASE, 0x30}, {BASE + 0x30, 0x30}},
                   0x40,
                   {},
                   {},
                   false,
                   {{0, 0x40}, {0x40, 0x20}}},
        TBlockCase{"BytesPastTheModuleSkipped",
                   {{BASE + MODULE_SIZE - 4, 8}},
                   0x40,
                   {},
                   {},
                   false,
                   {{MODULE_SIZE - 4, 4}}},
        TBlockCase{"WordRoutinePadsBothEnds", {{BASE + 3, 2}}, 0x40, {}, {}, true, {{2, 4}}},
        TBlockCase{"PaddedBlocksSplitAtTheBoundary",
                   {{BASE + 0xFD, 6}},
                   0x40,
                   1,
                   0xFFFFFF00,
                   false,
                   {{0xFC, 4}, {0x100, 4}}}));

// Geometry used by the test: 16-byte rows, 256-byte blocks and 4 blocks, so offset 0x310 is row
// 0x10 of block 3. The block mask puts block 0 in bit 31, so blocks 2 and 3 give 0x30000000.
struct TPageCase {
    const char* name;
    std::vector<uint32_t> bytes;  // module offsets written
    uint32_t ram_buffer;
    uint16_t max_rows;
    std::vector<std::vector<uint32_t>> calls;  // row offset, block mask, rows
};

void PrintTo(const TPageCase& c, std::ostream* os) {
    *os << c.name;
}

class PageAssemblyTest : public ProgrammingTest, public ::testing::WithParamInterface<TPageCase> {};

// 4 blocks of 256 bytes, 16 rows of 16-byte pages.
TEST_P(PageAssemblyTest, GroupsRowsOfTheSameBlocks) {
    const TPageCase& c = GetParam();
    auto& entry = module_state().entry;
    entry[ENTRY_MODULE_START] = 0;
    entry[ENTRY_RAM_BUFFER_SIZE] = c.ram_buffer;
    // The byte entry is cleared and the row routine is placed in the word entry, so every logged
    // call comes from the page engine.
    entry[ENTRY_PROGRAM_BYTES] = 0;
    entry[ENTRY_PROGRAM_WORDS] = place(0x100, ROW_ROUTINE);
    TModuleDescription& d = module_description();
    d.cmf_driver = true;
    d.cmf_block_count_minus_1 = 3;
    d.cmf_page_bits = 4;
    d.cmf_array_bits = 8;
    d.cmf_page_mask = 15;
    d.cmf_pages_per_block_minus_1 = 15;
    d.cmf_words_per_page_minus_1 = 3;
    // With max_rows 3, the four consecutive rows of RowsPerCallLimited split into 3 rows and then
    // 1 row.
    d.cmf_max_pages_per_call = c.max_rows;
    engine_start(static_cast<int32_t>(BASE), static_cast<int32_t>(BASE + MODULE_SIZE - 1));
    for (const uint32_t offset : c.bytes) {
        // cmf_feed_byte takes only the value, so the address of each byte is set first.
        set_current_address(BASE + offset);
        // Each byte's value is the low byte of its offset, which lets the buffer check below
        // recognise it.
        cmf_feed_byte(static_cast<uint8_t>(offset));
    }
    // Flushes the rows collected so far into routine calls, each logged as row offset, block mask
    // and row count.
    cmf_program_pages();
    EXPECT_EQ(calls(3), c.calls);
    const std::vector<uint32_t>& last = c.calls.back();
    const uint32_t last_offset = c.bytes.back();
    // The last call starts at the last fed byte's row; in EmptyRowsSkipped, 0xE5 gives 0xE0, and
    // rows 0x10 to 0xD0 never reach the routine.
    EXPECT_EQ(last[0], last_offset & 0xF0u);
    // The last call's buffer: the row of the last block with data, 0xFF where nothing was fed.
    const uint32_t buffer = entry[ENTRY_RAM_BUFFER];
    // The buffer holds 16 bytes per block in the mask per row. In RamBufferLimitsRows the mask
    // 0x30000000 has two blocks and one row, so end = buffer + 32, and the final 16 bytes are
    // block 3's row.
    const uint32_t end = buffer + 16 * static_cast<uint32_t>(std::popcount(last[1])) * last[2];
    EXPECT_EQ(bdm_read_byte(end - 16 + (last_offset & 15)), static_cast<uint8_t>(last_offset));
    // When the last byte fills the row's final position, end - 1 is that byte itself and cannot be
    // 0xFF.
    if ((last_offset & 15) != 15) {
        EXPECT_EQ(bdm_read_byte(end - 1), 0xFF);
    }
    cmf_free_pages();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageAssemblyTest,
    ::testing::Values(TPageCase{"OneRow", {0x03}, 0x100, 16, {{0, 0x80000000, 1}}},
                      TPageCase{"DifferentBlocksEndTheCall",
                                {0x00, 0x100, 0x110},
                                0x100,
                                16,
                                {{0, 0xC0000000, 1}, {0x10, 0x40000000, 1}}},
                      TPageCase{"RowsPerCallLimited",
                                {0x00, 0x10, 0x20, 0x30},
                                0x100,
                                3,
                                {{0, 0x80000000, 3}, {0x30, 0x80000000, 1}}},
                      TPageCase{"RamBufferLimitsRows",
                                {0x200, 0x300, 0x210, 0x310},
                                0x20,
                                16,
                                {{0, 0x30000000, 1}, {0x10, 0x30000000, 1}}},
                      TPageCase{"EmptyRowsSkipped",
                                {0x05, 0xE5},
                                0x100,
                                16,
                                {{0, 0x80000000, 1}, {0xE0, 0x80000000, 1}}}));

// A failing program routine must give ERROR_PROGRAMMING, raise the programming error flag, leave
// the core halted and leave the voltage switched off.
TEST_F(ProgrammingTest, FailingRoutineEndsWithTheVoltageOffAndTheCoreHalted) {
    module_state().entry[ENTRY_PROGRAM_BYTES] = place(0x100, FAILING_ROUTINE);
    EXPECT_EQ(run([&] { feed({{BASE, 4}}); }), ERROR_PROGRAMMING);
    EXPECT_TRUE(programming_error());
    EXPECT_TRUE(target_is_halted());
    EXPECT_EQ(bdm_read_gpr(12), 0u);
}

TEST_F(ProgrammingTest, VoltagePromptWithoutKeyInputGoesOn) {
    // A zero voltage-on entry means no routine, so the engine prompts instead; this call runs
    // directly and returns without waiting, which shows the prompt does not block when there is no
    // key input.
    module_state().entry[ENTRY_VOLTAGE_ON] = 0;
    voltage_on();
    EXPECT_EQ(status_bar_text(), NO_KEY_INPUT_TEXT);
    EXPECT_TRUE(printed(VOLTAGE_ON_PROMPT));
}

// A key typed in the window (after a few polls) answers the prompt; a close scripted much later
// bounds the test should the key never arrive.
TEST_F(ProgrammingTest, VoltagePromptWaitsForAKey) {
    module_state().entry[ENTRY_VOLTAGE_OFF] = 0;
    TRecordingFrontEnd view;
    view.set_events(&main_window_events());
    // The front end scripts a key at poll 5 and a close at poll 100000. The close bounds the test,
    // and an ending code other than nullopt would show the close came first.
    attach_front_end(&view);
    view.script({TScriptedKind::KEY, 'x', 5});
    view.script({TScriptedKind::CLOSE, 0, 100000});
    const auto code = run([] { voltage_off(); });
    // view is a local variable, so it is detached before it goes out of scope and the fixture
    // keeps no pointer to it.
    attach_front_end(nullptr);
    EXPECT_EQ(code, std::nullopt);
    EXPECT_GE(view.polls, 5);
    EXPECT_NE(status_bar_text(), NO_KEY_INPUT_TEXT);
    EXPECT_TRUE(printed(VOLTAGE_OFF_PROMPT));
}

// The same Escape press ends with ERROR_PROGRAMMING when the records are sorted first and with
// ERROR_CANCELLED when they are streamed.
struct TCancelCase {
    const char* name;
    bool sorted;
    int32_t code;
};

void PrintTo(const TCancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelTest : public ProgrammingTest, public ::testing::WithParamInterface<TCancelCase> {};

TEST_P(CancelTest, EscDuringProgrammingEndsWithItsCode) {
    const std::string file = write_srecords({{BASE, 0x20}, {BASE + 0x40, 0x20}});
    module_state().srecord_file_name = file;
    module_state().srecord_selected = true;
    module_description().sort_enabled = GetParam().sorted;
    // The key and the abort request are set before the command starts, so the very first check
    // during programming sees Escape.
    set_skip_range_check(true);
    set_last_key(KEY_ESCAPE);
    set_abort_requested(true);
    EXPECT_EQ(run([] { program_module(BASE, BASE + MODULE_SIZE - 1); }), GetParam().code);
    EXPECT_EQ(bdm_read_gpr(12), 0u);
    // Every check above is an EXPECT, so this line is reached and the S-record file is always
    // removed.
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Modes, CancelTest,
                         ::testing::Values(TCancelCase{"Sorted", true, ERROR_PROGRAMMING},
                                           TCancelCase{"Streamed", false, ERROR_CANCELLED}));

TEST_F(ProgrammingTest, ProgramModuleWithoutFileEndsWithCodeFive) {
    // No S-record file was selected, so the command stops with ERROR_NO_SRECORD_FILE and leaves
    // current_command at 14.
    EXPECT_EQ(run([] { program_module(BASE, BASE + MODULE_SIZE - 1); }), ERROR_NO_SRECORD_FILE);
    EXPECT_EQ(current_command(), 14);
}

// bytes lists the module bytes to read back. warned records whether the "no longer in module"
// warning must appear, as it does after writing 0x203FF, the module's last byte.
struct TValueCase {
    const char* name;
    std::string line;
    std::optional<int32_t> code;
    std::vector<std::pair<uint32_t, uint8_t>> bytes;  // module offset, value afterwards
    bool warned;                                      // "no longer in module"
};

void PrintTo(const TValueCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueProgrammingTest : public ProgrammingTest,
                             public ::testing::WithParamInterface<TValueCase> {};

TEST_P(ValueProgrammingTest, ProgramsTypedValues) {
    const TValueCase& c = GetParam();
    script_line() = c.line;
    // Position 3 is just past the two-letter command, counted from 1 as in WordReaderTest's
    // FromCursor case.
    script_pos() = 3;
    // rfind with position 0 only matches at the start, so this is a starts-with test on "PW".
    const bool words = c.line.rfind("PW", 0) == 0;
    EXPECT_EQ(run([&] { words ? program_words() : program_bytes(); }), c.code);
    for (const auto& [offset, value] : c.bytes) {
        EXPECT_EQ(bdm_read_byte(module_ + offset), value) << offset;
    }
    EXPECT_EQ(printed("no longer in module."), c.warned);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ValueProgrammingTest,
    ::testing::Values(
        TValueCase{
            "BytesAtTheStart", "PB 20000 12 34", std::nullopt, {{0, 0x12}, {1, 0x34}}, false},
        TValueCase{"LastByteOfTheModule", "PB 203FF 5A", std::nullopt, {{0x3FF, 0x5A}}, true},
        TValueCase{
            "StartOutsideTheModule", "PB 20400 5A", ERROR_PROGRAM_START_NOT_IN_MODULE, {}, false},
        TValueCase{"FourWords",
                   "PW 20010 1234 5678 9ABC DEF0",
                   std::nullopt,
                   {{0x10, 0x12}, {0x11, 0x34}, {0x16, 0xDE}, {0x17, 0xF0}},
                   false},
        TValueCase{"OddWordStart", "PW 20011 1234", ERROR_PROGRAM_WORD_BOUNDARY, {}, false},
        TValueCase{"WordStartBelowTheModule",
                   "PW 1FFFE 1234",
                   ERROR_PROGRAM_START_NOT_IN_MODULE,
                   {},
                   false},
        TValueCase{"ValueTooWideForAByte", "PB 20000 1FF", ERROR_PROGRAM_LAST_BYTE, {}, false}));

// How a routine came to halt decides over its r0: only its own trap ends it. Every other cause
// of the debug entry fails the command with its own code and message, the voltage switched off
// (the stand-in voltage routines count up and down in r12) and the core in background mode,
// whatever r0 the routine left.
struct TEndingCase {
    // In each routine the first word sets r0 to 0 and the last is TRAP, so a failure can only come
    // from the halt cause.
    const char* name;
    std::vector<uint32_t> routine;  // r0 := 0 first, as a routine that succeeded would leave it
    std::optional<int32_t> code;
    const char* cause;
    // For the instructions that fault, SRR0 points at the faulting word (offset 4). After sc it
    // points past it (offset 8).
    uint32_t stop_offset;  // SRR0 from the routine's start
};

// Each ending case runs with all four uses, through ::testing::Combine.
enum class TRoutineUse { PROGRAM, ERASE, BLANK_CHECK, VOLTAGE_ON };

class RoutineEndingTest
    : public ProgrammingTest,
      public ::testing::WithParamInterface<std::tuple<TEndingCase, TRoutineUse>> {};

TEST_P(RoutineEndingTest, OnlyTheTrapEndsARoutine) {
    const auto& [c, use] = GetParam();
    auto& entry = module_state().entry;
    const uint32_t routine = place(0x200, c.routine);
    std::function<void()> step;
    switch (use) {
        case TRoutineUse::PROGRAM:
            entry[ENTRY_PROGRAM_BYTES] = routine;
            // Every lambda captures by reference and is called inside run below, while entry and
            // the routine address are still alive.
            step = [&] { feed({{BASE, 4}}); };
            break;
        case TRoutineUse::ERASE:
            entry[ENTRY_ERASE_MODULE] = routine;
            step = [&] { erase(ENTRY_ERASE_MODULE, module_, MODULE_SIZE); };
            break;
        case TRoutineUse::BLANK_CHECK:
            entry[ENTRY_BLANK_BYTES] = routine;
            step = [&] { blank_check(module_, MODULE_SIZE); };
            break;
        case TRoutineUse::VOLTAGE_ON:
            entry[ENTRY_VOLTAGE_ON] = routine;
            step = [&] { voltage_on(); };
            break;
    }
    EXPECT_EQ(run(step), c.code);
    EXPECT_TRUE(target_is_halted());
    if (c.code) {
        EXPECT_TRUE(printed(std::string(ROUTINE_EXCEPTION_TEXT) + c.cause + " at $" +
                            hex_long(routine + c.stop_offset) + "."));
        EXPECT_EQ(static_cast<int32_t>(bdm_read_gpr(12)), use == TRoutineUse::VOLTAGE_ON ? -1 : 0);
        EXPECT_FALSE(printed("Module has been erased."));
        EXPECT_FALSE(printed("Erased."));
    }
}

// Joins the case name with the use, for example "SystemCallVoltageOn". The array must follow the
// declaration order of TRoutineUse because the enum value indexes it.
std::string ending_case_name(
    const ::testing::TestParamInfo<std::tuple<TEndingCase, TRoutineUse>>& info) {
    const std::array<const char*, 4> uses = {"Program", "Erase", "BlankCheck", "VoltageOn"};
    return std::string(std::get<0>(info.param).name) +
           uses.at(static_cast<size_t>(std::get<1>(info.param)));
}

constexpr uint32_t LI_R0_0 = 0x3800'0000;
constexpr uint32_t NOP = 0x6000'0000;
constexpr uint32_t LMW_R20_AT_2 = 0xBA80'0002;  // lmw r20, 2(0): not word-aligned
constexpr uint32_t LFS_F1 = 0xC020'0000;        // lfs f1, 0(0)
constexpr uint32_t SC_INSTRUCTION = 0x4400'0002;

INSTANTIATE_TEST_SUITE_P(
    Causes, RoutineEndingTest,
    ::testing::Combine(
        ::testing::Values(
            TEndingCase{"EndsWithItsTrap", {LI_R0_0, NOP, TRAP}, std::nullopt, "", 0},
            TEndingCase{
                "IllegalInstruction", {LI_R0_0, 0, TRAP}, ERROR_ROUTINE_EXCEPTION, "00800000", 4},
            TEndingCase{"AlignmentException",
                        {LI_R0_0, LMW_R20_AT_2, TRAP},
                        ERROR_ROUTINE_EXCEPTION,
                        "01000000",
                        4},
            TEndingCase{
                "FloatingPoint", {LI_R0_0, LFS_F1, TRAP}, ERROR_ROUTINE_EXCEPTION, "00400000", 4},
            TEndingCase{"SystemCall",
                        {LI_R0_0, SC_INSTRUCTION, TRAP},
                        ERROR_ROUTINE_EXCEPTION,
                        "00040000",
                        8}),
        ::testing::Values(TRoutineUse::PROGRAM, TRoutineUse::ERASE, TRoutineUse::BLANK_CHECK,
                          TRoutineUse::VOLTAGE_ON)),
    ending_case_name);

}  // namespace
