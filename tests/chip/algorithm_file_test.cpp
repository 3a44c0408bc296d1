/*
 * Tests the algorithm-file directive pass and its helpers against a recording target and a
 * recording front end. Each pass writes its content to a file in a temporary folder, points the
 * module description at it and runs parse_algorithm_directives(). It then compares the halt code,
 * the target calls in order and fields of the global module description. All global state is reset
 * around each test, and the table-driven tests reset again before every case. Further tests cover
 * the single S-record line reader, USER= line parsing, the user-command pass and the example files
 * kept with the sources.
 */
#include "chip/algorithm_file.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_dir.h"

namespace {

// Records what the directive pass asked of the target.
class TRecordingTarget : public TDirectiveTarget {
public:
    // Each override appends one string, so a test can compare both the order and the values of the
    // target actions. Example: an address of 0x00FFF000 and a byte of 0x5A give "byte FFF004=5A".
    void write_long(uint32_t address, uint32_t value) override {
        calls.push_back("long " + hex_pair(address, value));
    }
    void write_word(uint32_t address, uint16_t value) override {
        calls.push_back("word " + hex_pair(address, value));
    }
    void write_byte(uint32_t address, uint8_t value) override {
        calls.push_back("byte " + hex_pair(address, value));
    }
    void write_spr(uint16_t spr, uint32_t value) override {
        calls.push_back("spr " + hex_pair(spr, value));
    }
    // The table cases expect "not selected" on every halt, and "RE" before it when a newer version
    // is required.
    void module_not_selected() override { calls.push_back("not selected"); }
    void record_reset_command() override { calls.push_back("RE"); }

    std::vector<std::string> calls;

private:
    static std::string hex_pair(uint32_t a, uint32_t b) {
        char text[32];
        // %X prints upper-case hex without leading zeros, which is why the expected strings drop
        // them.
        std::snprintf(text, sizeof text, "%X=%X", a, b);
        return text;
    }
};

using TDescriptionCheck = std::function<void(const TModuleDescription&)>;

class AlgorithmFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting before the new front end is attached and the status window is created lets the
        // table tests call SetUp() again per case and get the same clean start.
        reset_all_state();
        view = std::make_unique<TRecordingFrontEnd>();
        attach_front_end(view.get());
        status_window_create();
    }
    // Keeps the global module description, status lines and files from leaking into the next test.
    void TearDown() override { reset_all_state(); }

    // Runs the directive pass over `content`: the halt code, or nothing when the pass returned.
    std::optional<int32_t> pass(const std::string& content) {
        // The same file name is rewritten on each call, so a later pass reads only its own
        // content.
        module_description().algorithm_file = folder.write("ALGO.PCP", content);
        try {
            // Halting paths end the pass by throwing TProcessExit with the halt code, and that
            // code is returned. Other exceptions, such as TAlgorithmFileError for a missing file,
            // pass through to the test.
            parse_algorithm_directives(target);
            return std::nullopt;
        } catch (const TProcessExit& e) {
            return e.code;
        }
    }

    TTempDir folder;
    std::unique_ptr<TRecordingFrontEnd> view;
    TRecordingTarget target;
};

// "SET_TIMING=02" is 13 characters; with 30 spaces after it, the '/' is the 44th character, the
// column the SET_TIMING cases test.
const std::string SET_TIMING_02 = "SET_TIMING=02" + std::string(30, ' ') + "/";

TEST_F(AlgorithmFile, DirectiveTable) {
    // An empty code means the pass returned normally. calls lists the target calls expected in
    // order, and check, when set, inspects the description after the pass.
    struct TCase {
        const char* what;
        std::string content;
        std::optional<int32_t> code;
        std::vector<std::string> calls;
        TDescriptionCheck check;
    };
    const TCase cases[] = {
        {"NOSORT", "NOSORT\r\n", {}, {}, [](auto& d) { EXPECT_FALSE(d.sort_enabled); }},
        {"NO_BASE_ADDRESS alone sets only the flag",
         "NO_BASE_ADDRESS\r\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.base_address_fixed);
             // The bare keyword sets the flag but leaves the address at its initial 0.
             EXPECT_EQ(d.base_address, 0u);
         }},
        {"NO_BASE_ADDRESS with a value",
         "NO_BASE_ADDRESS=0000A000/\r\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.base_address_fixed);
             EXPECT_EQ(d.base_address, 0xA000u);
         }},
        {"NO_BASE_ADDRESS value without its separator",
         "NO_BASE_ADDRESS=0000A000\r\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.base_address_fixed);
             // Without the closing '/' the value is not taken, yet the flag is still set.
             EXPECT_EQ(d.base_address, 0u);
         }},
        {"two address ranges",
         "ADDR_RANGE=00000000/00007FFF/\r\nADDR_RANGE=00008000/0000FFFF/\r\n",
         {},
         {},
         [](auto& d) {
             // ASSERT inside the check only returns from the lambda, keeping address_ranges[1]
             // from being read when fewer than two ranges were stored.
             ASSERT_EQ(d.address_range_count, 2);
             EXPECT_EQ(d.address_ranges[1].start, 0x8000u);
             EXPECT_EQ(d.address_ranges[1].end, 0xFFFFu);
         }},
        {"address range with a separator out of column",
         "ADDR_RANGE=0000000/00007FFF/\r\n",
         {},
         {},
         [](auto& d) { EXPECT_EQ(d.address_range_count, 0); }},
        {"masks",
         "BLOCKING_MASK=00000003/\nBOUNDARY_MASK=0000FFFF/\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.blocking_mask_set);
             EXPECT_EQ(d.blocking_mask, 3u);
             EXPECT_TRUE(d.boundary_mask_set);
             EXPECT_EQ(d.boundary_mask, 0xFFFFu);
         }},
        {"flag directives",
         "SHORT_TABLE\nBLANK_MODULE_ONLY\nPROGRAMMING_ALSO_DOES_VERIFY\nNO_ON_CHIP_RAM\n"
         "NO_TIMING_TEST\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.short_table);
             EXPECT_TRUE(d.blank_module_only);
             EXPECT_TRUE(d.programming_also_verifies);
             EXPECT_FALSE(d.on_chip_ram);
             EXPECT_FALSE(d.timing_test);
         }},
        {"a keyword in lower case is free text",
         "nosort\nshort_table\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.sort_enabled);
             EXPECT_FALSE(d.short_table);
         }},
        {"forced table entries; indexes outside 1..25 are ignored",
         "FORCE_TABLE_ADDR=00000002/003FA000/\nFORCE_TABLE_ADDR=00000019/00001234/\n"
         "FORCE_TABLE_ADDR=00000000/00000001/\nFORCE_TABLE_ADDR=0000001A/00000001/\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.table_forced);
             // Entries are indexed by the given number itself: 0x00000002 lands in [2] and 0x19
             // (25) in [25]. Lines naming 0 and 0x1A (26) store nothing, so [0] and the
             // never-named [1] stay 0.
             EXPECT_EQ(d.forced_entries[2], 0x003FA000u);
             EXPECT_EQ(d.forced_entries[25], 0x1234u);
             EXPECT_EQ(d.forced_entries[0], 0u);
             EXPECT_EQ(d.forced_entries[1], 0u);
         }},
        {"only an index outside 1..25 leaves the table unforced",
         "FORCE_TABLE_ADDR=0000001A/00000001/\n",
         {},
         {},
         [](auto& d) { EXPECT_FALSE(d.table_forced); }},
        {"SET_TIMING with its separator in column 44",
         SET_TIMING_02 + "\n",
         {},
         {},
         [](auto& d) { EXPECT_EQ(d.timing_table_length, 2); }},
        {"SET_TIMING shorter than 44 characters is ignored",
         "SET_TIMING=02 time-outs /\n",
         {},
         {},
         [](auto& d) { EXPECT_EQ(d.timing_table_length, 0); }},
        {"address paging",
         "ADDRESS_PAGING=0000FFFF/00800000/\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.paging_set);
             EXPECT_EQ(d.paging_mask, 0xFFFFu);
             EXPECT_EQ(d.paging_value, 0x00800000u);
             // The inverse mask is the complement of the paging mask: ~0x0000FFFF = 0xFFFF0000.
             EXPECT_EQ(d.paging_inverse_mask, 0xFFFF0000u);
         }},
        {"section mask before the first record masks the routine base",
         "SRECORD_SECTION_MASK=000FFFFF/\nS309003F800001020304DE\nS309013F800001020304DE\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.section_mask_set);
             // The first record's S3 address 0x003F8000, masked with 0x000FFFFF, gives 0x000F8000;
             // the second record does not change the base.
             EXPECT_EQ(d.routine_base, 0x000F8000u);
         }},
        {"section mask after the first record leaves the routine base",
         "S309003F800001020304DE\nSRECORD_SECTION_MASK=000FFFFF/\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.section_mask_set);
             // The routine base comes from the first record, read before the mask is set, so it
             // stays unmasked at 0x003F8000.
             EXPECT_EQ(d.routine_base, 0x003F8000u);
         }},
        {"S1 routine base; S0 and S9 lines are no records",
         "S00600004844521B\nS1050400AABB00\nS9030000FC\n",
         {},
         {},
         [](auto& d) { EXPECT_EQ(d.routine_base, 0x0400u); }},
        {"USE_CMF_DRIVER alone",
         "USE_CMF_DRIVER\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.cmf_driver);
             // With no values given, the geometry keeps its initial page mask of 63, that is 6
             // page bits.
             EXPECT_EQ(d.cmf_page_mask, 63);
         }},
        {"USE_CMF_DRIVER with the default values",
         "USE_CMF_DRIVER=0F/06/0F/270F/00008000/\n",
         {},
         {},
         [](auto& d) {
             EXPECT_TRUE(d.cmf_driver);
             // Fields in order: 0x0F is 15 blocks minus one, 0x06 page bits, 0x0F array bits and
             // 0x270F (9999) pages per call. The last three values are derived: page mask 2^6 - 1
             // = 63, pages per block 2^(15-6) - 1 = 511, and words per page 64 / 4 - 1 = 15.
             EXPECT_EQ(d.cmf_block_count_minus_1, 15);
             EXPECT_EQ(d.cmf_page_bits, 6);
             EXPECT_EQ(d.cmf_array_bits, 15);
             EXPECT_EQ(d.cmf_max_pages_per_call, 9999);
             EXPECT_EQ(d.cmf_page_mask, 63);
             EXPECT_EQ(d.cmf_pages_per_block_minus_1, 511);
             EXPECT_EQ(d.cmf_words_per_page_minus_1, 15);
         }},
        {"USE_CMF_DRIVER with other geometry",
         "USE_CMF_DRIVER=07/07/10/0010/00000000/\n",
         {},
         {},
         [](auto& d) {
             EXPECT_EQ(d.cmf_block_count_minus_1, 7);
             EXPECT_EQ(d.cmf_max_pages_per_call, 16);
             // 7 page bits give mask 127 and 128 / 4 - 1 = 31 words per page. Array bits 0x10 (16)
             // give 2^(16-7) - 1 = 511 pages per block.
             EXPECT_EQ(d.cmf_page_mask, 127);
             EXPECT_EQ(d.cmf_pages_per_block_minus_1, 511);
             EXPECT_EQ(d.cmf_words_per_page_minus_1, 31);
         }},
        {"USE_CMF_DRIVER geometry at its bounds",
         "USE_CMF_DRIVER=0F/10/19/FFFF/00000000/\n",
         {},
         {},
         [](auto& d) {
             // Page bits 0x10 (16) give mask 0xFFFF and 65536 / 4 - 1 = 0x3FFF words. Array bits
             // 0x19 (25) give 2^(25-16) - 1 = 511 pages, still within the 512-page limit.
             EXPECT_EQ(d.cmf_page_mask, 0xFFFF);
             EXPECT_EQ(d.cmf_pages_per_block_minus_1, 511);
             EXPECT_EQ(d.cmf_words_per_page_minus_1, 0x3FFF);
         }},
        {"USE_CMF_DRIVER with a page of no bytes",
         "USE_CMF_DRIVER=07/00/09/0010/00000000/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_EQ(d.cmf_page_bits, 6); }},
        {"USE_CMF_DRIVER with pages under 4 bytes",
         "USE_CMF_DRIVER=07/01/0A/0010/00000000/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_EQ(d.cmf_page_bits, 6); }},
        {"USE_CMF_DRIVER with pages past 2^16 bytes",
         "USE_CMF_DRIVER=07/11/12/0010/00000000/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_EQ(d.cmf_page_bits, 6); }},
        {"USE_CMF_DRIVER with a shift of 0xFF",
         "USE_CMF_DRIVER=07/FF/FF/0010/00000000/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_EQ(d.cmf_page_bits, 6); }},
        {"USE_CMF_DRIVER with the block shift below the page shift",
         "USE_CMF_DRIVER=07/07/06/0010/00000000/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_EQ(d.cmf_page_bits, 6); }},
        {"USE_CMF_DRIVER with more than 512 pages per block",
         "USE_CMF_DRIVER=07/06/10/0010/00000000/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_EQ(d.cmf_page_bits, 6); }},
        {"USE_CMF_DRIVER with more than 16 blocks",
         "USE_CMF_DRIVER=10/06/0F/0010/00000000/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_EQ(d.cmf_page_bits, 6); }},
        {"BLOCKING_MASK past 4 KiB",
         "BLOCKING_MASK=00001FFF/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_FALSE(d.blocking_mask_set); }},
        {"BLOCKING_MASK of all bits",
         "BLOCKING_MASK=FFFFFFFF/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_FALSE(d.blocking_mask_set); }},
        {"BLOCKING_MASK that is not of low bits",
         "BLOCKING_MASK=00000005/\n",
         36,
         {"not selected"},
         [](auto& d) { EXPECT_FALSE(d.blocking_mask_set); }},
        {"USE_CMF_DRIVER whose fifth field does not convert",
         "USE_CMF_DRIVER=07/07/10/0010/0000000G/\n",
         36,
         {"not selected"},
         [](auto& d) {
             // The driver flag is set even though the fifth field fails to convert; none of the
             // values is stored, so page bits keep their initial 6.
             EXPECT_TRUE(d.cmf_driver);
             EXPECT_EQ(d.cmf_page_bits, 6);
         }},
        {"a version this programmer meets",
         "REQUIRES_PROG_VERSION=1.30/\nREQUIRES_PROG_VERSION=1.20/\nNOSORT\n",
         {},
         {},
         [](auto& d) { EXPECT_FALSE(d.sort_enabled); }},
        {"a newer version ends the pass at once",
         "REQUIRES_PROG_VERSION=1.31/\nNOSORT\n",
         14,
         {"RE", "not selected"},
         [](auto& d) { EXPECT_TRUE(d.sort_enabled); }},
        {"version 2.00", "REQUIRES_PROG_VERSION=2.00/\n", 14, {"RE", "not selected"}, {}},
        {"a version without its dot is invalid",
         "REQUIRES_PROG_VERSION=1,30/\n",
         36,
         {"not selected"},
         {}},
        {"target writes in file order",
         "WRITE_LONG=12345678/00FFF000/\nWRITE_WORD=ABCD/00FFF002/\nWRITE_BYTE=5A/00FFF004/\n"
         "WRITE_SPR=00000001/027E/\n",
         {},
         {"long FFF000=12345678", "word FFF002=ABCD", "byte FFF004=5A", "spr 27E=1"},
         {}},
        {"a write with a bad digit writes nothing and makes the file invalid",
         "WRITE_LONG=1234567G/00FFF000/\n",
         36,
         {"not selected"},
         {}},
        {"a write with a separator out of column is free text",
         "WRITE_LONG=12345678/0FFF000/\n",
         {},
         {},
         {}},
        {"after an invalid line nothing is converted, flags still count",
         "ADDR_RANGE=0000000G/00007FFF/\nWRITE_BYTE=5A/00FFF004/\nBLOCKING_MASK=00000003/\n"
         "NOSORT\n",
         36,
         {"not selected"},
         [](auto& d) {
             // The bad ADDR_RANGE line stores no range. Later value directives, including
             // WRITE_BYTE, which makes no target call, convert nothing, while the NOSORT flag
             // still clears sort_enabled.
             EXPECT_FALSE(d.blocking_mask_set);
             EXPECT_FALSE(d.sort_enabled);
             EXPECT_EQ(d.address_range_count, 0);
         }},
        {"directives before the bad line keep their effect",
         "WRITE_BYTE=5A/00FFF004/\nBLOCKING_MASK=00000003/\nS1051G00AABB00\n",
         36,
         {"byte FFF004=5A", "not selected"},
         [](auto& d) { EXPECT_TRUE(d.blocking_mask_set); }},
        {"a 17th address range is invalid and overwrites nothing",
         [] {
             // Seventeen identical range lines: per the case name, only the 17th goes past the
             // limit. The SHORT_TABLE flag after it still counts.
             std::string s;
             for (int i = 0; i < 17; ++i) {
                 s += "ADDR_RANGE=00000000/000000FF/\n";
             }
             return s + "SHORT_TABLE\n";
         }(),
         36,
         {"not selected"},
         [](auto& d) {
             EXPECT_EQ(d.address_range_count, MAX_ADDRESS_RANGES);
             EXPECT_TRUE(d.short_table);
         }},
        {"a record line longer than 255 characters is invalid",
         "S1FF0000" + std::string(600, '0') + "\n",
         36,
         {"not selected"},
         {}},
        {"a free-text line longer than 255 characters is ignored",
         std::string(1000, 'x') + "\nNOSORT\n",
         {},
         {},
         [](auto& d) { EXPECT_FALSE(d.sort_enabled); }},
        {"binary free text, no line end at the end of the file",
         std::string("\x00\xFF\x01S\r\x7F", 6) + "\nNOSORT",
         {},
         {},
         [](auto& d) { EXPECT_FALSE(d.sort_enabled); }},
        {"a directive cut short by the end of the file",
         "ADDRESS_PAGING=0000FFFF/0080",
         {},
         {},
         [](auto& d) { EXPECT_FALSE(d.paging_set); }},
        {"nothing after the Ctrl-Z of the trailer is read",
         std::string("NOSORT\r\n\x1A", 9) + "\x12\x34SHORT_TABLE\n",
         {},
         {},
         [](auto& d) {
             // NOSORT before the Ctrl-Z is applied, while SHORT_TABLE after it is never read; the
             // explicit length keeps the 0x1A in the content.
             EXPECT_FALSE(d.sort_enabled);
             EXPECT_FALSE(d.short_table);
         }},
    };
    for (const auto& c : cases) {
        // The fixture's SetUp() ran only once for the whole test, so each case resets the globals
        // itself. target is a fixture member, so its calls are cleared by hand.
        SetUp();
        target.calls.clear();
        EXPECT_EQ(pass(c.content), c.code) << c.what;
        EXPECT_EQ(target.calls, c.calls) << c.what;
        if (c.check) {
            SCOPED_TRACE(c.what);
            // The description is checked after halted passes too, to show which earlier directives
            // kept their effect.
            c.check(module_description());
        }
    }
}

TEST_F(AlgorithmFile, EveryPassStartsFromItsInitialValues) {
    // A value preset before the pass shows what the pass leaves alone. The first pass sets many
    // fields, and the second must find all of them back at their initial values.
    module_description().routine_base = 0x1234;
    ASSERT_EQ(pass("BLOCKING_MASK=00000003/\nADDR_RANGE=00000000/00007FFF/\n"
                   "SRECORD_SECTION_MASK=000FFFFF/\nUSE_CMF_DRIVER=07/07/10/0010/00000000/\n"
                   "FORCE_TABLE_ADDR=00000002/003FA000/\n"),
              std::nullopt);
    ASSERT_EQ(pass("NOSORT\n"), std::nullopt);
    const TModuleDescription& d = module_description();
    EXPECT_FALSE(d.blocking_mask_set);
    // The initial blocking mask is 1, not 0.
    EXPECT_EQ(d.blocking_mask, 1u);
    EXPECT_EQ(d.address_range_count, 0);
    EXPECT_FALSE(d.section_mask_set);
    EXPECT_EQ(d.cmf_page_mask, 63);
    EXPECT_FALSE(d.table_forced);
    EXPECT_EQ(d.forced_entries[2], 0u);
    // Without an S-record the routine base stays what the caller passed in; the choose-module
    // flags are left to the choose-module operation.
    EXPECT_EQ(d.routine_base, 0x1234u);
    // cmf_driver stays set from the first pass, since this flag is not reset between passes.
    EXPECT_TRUE(d.cmf_driver);
}

TEST_F(AlgorithmFile, TwoInvalidLinesAreReportedOnce) {
    // The path of the file that pass() writes, used to build the expected message.
    const std::string file = folder.file("ALGO.PCP");
    // The BLOCKING_MASK line is the first invalid one and is the only line reported; the later bad
    // WRITE_LONG line adds no second report.
    EXPECT_EQ(pass("NOSORT\nBLOCKING_MASK=0000000X/\nWRITE_LONG=1234567G/00FFF000/\n"), 36);
    const std::deque<std::string> want = {
        "", "Invalid algorithm line : BLOCKING_MASK=0000000X/Invalid programmer file : " + file,
        "ERROR 36 during script!"};
    EXPECT_EQ(status_lines(), want);
    // One bell for the line, two for the file; the halt's own beep follows.
    EXPECT_EQ(view->count("beep"), 4);
}

TEST_F(AlgorithmFile, NewerVersionMessage) {
    // Text and a spinner are active before the halt, so the first expected status line shows the
    // earlier output. The halt must stop the spinner and close the algorithm file.
    print_text("Initializing.");
    spinner_start();
    EXPECT_EQ(pass("REQUIRES_PROG_VERSION=1.31/\n"), 14);
    const std::deque<std::string> want = {
        "Initializing.  ",
        "Error loading algorithm. This algorithm requires ",
        "      version 1.31 of the flash programmer.",
        "      You are currently running version 1.30.",
        "ERROR 14 during script!",
    };
    EXPECT_EQ(status_lines(), want);
    EXPECT_FALSE(spinner_active());
    EXPECT_FALSE(algorithm_text_file().is_open());
}

TEST_F(AlgorithmFile, DelayWaitsOnlyInItsOwnForm) {
    TVirtualClock clock;
    // Installing the virtual clock makes DELAY advance it rather than wait in real time.
    TScopedClock installed(clock);
    uint64_t before = clock.peek_us();
    ASSERT_EQ(pass("DELAY=0100/\n"), std::nullopt);
    const uint64_t waited = clock.peek_us() - before;
    // DELAY=0100 waits 100 ms, between 100,000 and 101,000 microseconds on the virtual clock.
    EXPECT_GE(waited, 100'000u);
    EXPECT_LT(waited, 101'000u);
    before = clock.peek_us();
    ASSERT_EQ(pass("DELAY=100/\n"), std::nullopt);
    // A three-digit value does not fit the directive's form and is free text: no wait and no
    // error. A bad digit in the four-digit form makes the file invalid.
    EXPECT_LT(clock.peek_us() - before, 1'000u);
    EXPECT_EQ(pass("DELAY=01x0/\n"), 36);
}

TEST_F(AlgorithmFile, MissingFileIsAnErrorOfTheRun) {
    module_description().algorithm_file = folder.file("NONE.PCP");
    // A missing file throws rather than halting, and it does so before any target call.
    EXPECT_THROW(parse_algorithm_directives(target), TAlgorithmFileError);
    EXPECT_TRUE(target.calls.empty());
}

// The routine reader on one record line at a time.
TEST_F(AlgorithmFile, RoutineRecordReader) {
    struct TCase {
        const char* what;
        std::string line;
        bool record;
        bool error;
        uint32_t address;
        std::vector<uint8_t> data;
    };
    const TCase cases[] = {
        {"S1", "S1070400AABBCCDD00", true, false, 0x0400, {0xAA, 0xBB, 0xCC, 0xDD}},
        {"S2 in lower case", "S206123456aabb00", true, false, 0x123456, {0xAA, 0xBB}},
        {"S3", "S307003F8000010200", true, false, 0x003F8000, {1, 2}},
        {"S3 without data", "S305003F800000", true, false, 0x003F8000, {}},
        {"S0 is not a record", "S00600004844521B", false, false, 0, {}},
        {"S9 is not a record", "S9030000FC", false, false, 0, {}},
        {"one character", "S", false, false, 0, {}},
        {"free text", "USER=LK", false, false, 0, {}},
        {"S1 address not hex", "S1051G00AABB00", true, true, 0, {}},
        {"S2 address not hex", "S20612G456AABB00", true, true, 0, {}},
        {"count not hex", "S1X50400AABB00", true, true, 0, {}},
        {"data pair not hex", "S1050400AXBB00", true, true, 0x0400, {}},
        {"data cut short", "S1090400AABB", true, true, 0x0400, {}},
        {"count too small for the address", "S3040000000000", true, true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The text file is global: each case opens a fresh one-line file and clears its error
        // flag, so an earlier case's error does not carry over.
        ASSERT_TRUE(algorithm_text_file().open(folder.write("R.PCP", c.line + "\r\n")));
        algorithm_text_file().set_error(false);
        // true means the line is an S1, S2 or S3 record; bad hex or a short count sets the file's
        // error flag. Address and data are compared only for good records.
        EXPECT_EQ(read_algorithm_srecord_line(true), c.record);
        EXPECT_EQ(algorithm_text_file().error(), c.error);
        EXPECT_EQ(algorithm_text_file().line(), c.line);
        if (c.record && !c.error) {
            EXPECT_EQ(algorithm_text_file().address(), c.address);
            const auto data = algorithm_text_file().data();
            EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), c.data);
        }
        // The file holds one line, so a second read reaches its end and reports no record.
        EXPECT_FALSE(read_algorithm_srecord_line(true));
    }
}

// The count alone is read when the data are not wanted, so bad data pairs pass unnoticed.
TEST_F(AlgorithmFile, RoutineRecordReaderWithoutData) {
    ASSERT_TRUE(algorithm_text_file().open(folder.write("R.PCP", "S1070400AAXXCCDD00\n")));
    algorithm_text_file().set_error(false);
    EXPECT_TRUE(read_algorithm_srecord_line(false));
    EXPECT_FALSE(algorithm_text_file().error());
    // Count 0x07 minus 2 address bytes and 1 checksum byte gives 4 data bytes; the bad "XX" pair
    // is never converted.
    EXPECT_EQ(algorithm_text_file().data_count(), 4);
}

TEST(UserCommandLine, Fields) {
    TUserCommand command;
    // Fixed columns after "USER=": a 22-character name, a 1/0 parameter digit, a 10-character unit
    // that is stored trimmed, then '/' minimum '/' maximum '/'.
    ASSERT_TRUE(parse_user_command_line("USER=LK Lock block         1block     /00000000/0000000D/",
                                        command));
    EXPECT_EQ(command.name, "LK Lock block         ");
    EXPECT_TRUE(command.has_parameter);
    EXPECT_EQ(command.unit_text, "block");
    EXPECT_EQ(command.minimum, 0u);
    EXPECT_EQ(command.maximum, 0xDu);
    // A minimum that does not convert ("0000000G") still parses and reads as 0.
    ASSERT_TRUE(parse_user_command_line("USER=XX No argument        0          /0000000G/FFFFFFFF/",
                                        command));
    EXPECT_FALSE(command.has_parameter);
    EXPECT_EQ(command.minimum, 0u);
    EXPECT_EQ(command.maximum, 0xFFFFFFFFu);
    // A line cut short, a lower-case keyword and a space in place of the '/' before the minimum
    // all make the parse fail.
    EXPECT_FALSE(parse_user_command_line("USER=LK Lock block", command));
    EXPECT_FALSE(parse_user_command_line(
        "user=LK Lock block         1block     /00000000/0000000D/", command));
    EXPECT_FALSE(parse_user_command_line(
        "USER=LK Lock block         1block      00000000/0000000D/", command));
}

TEST_F(AlgorithmFile, UserCommandPassKeepsSixAndThreeDescriptionLines) {
    // Two description lines, then eight USER lines, then two more description lines. Only the
    // first six commands, in file order, and the first three non-USER lines are kept.
    std::string content = "First\nSecond\n";
    for (int i = 0; i < 8; ++i) {
        content +=
            "USER=U" + std::to_string(i) + " Command            1unit      /00000001/00000009/\n";
    }
    content += "Third\nFourth\n";
    std::vector<std::string> description;
    ASSERT_TRUE(read_user_commands(folder.write("U.PCP", content), description));
    EXPECT_EQ(description, (std::vector<std::string>{"First", "Second", "Third"}));
    ASSERT_EQ(user_command_table().count, MAX_USER_COMMANDS);
    EXPECT_EQ(user_command_table().commands[5].name.substr(0, 2), "U5");
    // A missing file makes the user-command pass return false.
    EXPECT_FALSE(read_user_commands(folder.file("NONE.PCP"), description));
}

// The committed algorithm files describe their modules as examples/algorithms/README.md says.
TEST_F(AlgorithmFile, CommittedFiles) {
    // Reads the example algorithm files from the source tree. begin_module_choice() runs first, so
    // the choose-module flags start as they would for a real choice.
    struct TCase {
        const char* file;
        uint16_t user_commands;
        TDescriptionCheck check;
    };
    const TCase cases[] = {
        {"SIMFLASH.PCP", 2,
         [](auto& d) {
             EXPECT_FALSE(d.cmf_driver);
             EXPECT_FALSE(d.paging_set);
             EXPECT_FALSE(d.section_mask_set);
         }},
        {"SIMCMF.PCP", 0,
         [](auto& d) {
             EXPECT_TRUE(d.cmf_driver);
             EXPECT_EQ(d.cmf_block_count_minus_1, 13);
             EXPECT_EQ(d.cmf_page_mask, 63);
             EXPECT_EQ(d.cmf_pages_per_block_minus_1, 511);
             EXPECT_EQ(d.cmf_max_pages_per_call, 16);
         }},
        {"SIMPAGED.PCP", 0,
         [](auto& d) {
             EXPECT_TRUE(d.paging_set);
             EXPECT_EQ(d.paging_mask, 0x0000FFFFu);
             EXPECT_EQ(d.paging_value, 0x00800000u);
         }},
        {"SIMSECT.PCP", 2,
         [](auto& d) {
             EXPECT_TRUE(d.section_mask_set);
             EXPECT_EQ(d.section_mask, 0x00FFFFFFu);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SetUp();
        begin_module_choice();
        module_description().algorithm_file =
            std::string(VANTREL_SOURCE_DIR) + "/examples/algorithms/" + c.file;
        parse_algorithm_directives(target);
        const TModuleDescription& d = module_description();
        // Expectations shared by every example file: no fixed base, routine base 0x003F8000, a
        // two-entry timing table with the timing test on, no target writes and no status output.
        EXPECT_FALSE(d.base_address_fixed);
        EXPECT_EQ(d.routine_base, 0x003F8000u);
        EXPECT_EQ(d.timing_table_length, 2);
        EXPECT_TRUE(d.timing_test);
        c.check(d);
        std::vector<std::string> description;
        ASSERT_TRUE(read_user_commands(d.algorithm_file, description));
        EXPECT_EQ(description.size(), DESCRIPTION_LINE_COUNT);
        EXPECT_EQ(user_command_table().count, c.user_commands);
        EXPECT_TRUE(target.calls.empty());
        EXPECT_TRUE(status_lines().empty());
    }
}

}  // namespace
