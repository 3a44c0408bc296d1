/*
 * Tests the shell's text module with gtest. The areas covered are number parsing in several
 * notations with 1-based error positions, fixed-width number text, padding, trimming and word
 * helpers, and file-name splitting for backslash and slash names. Also covered are the line
 * splitter's word table, path and drive checks, file lookup across a source and a program folder,
 * and delays and timers on a virtual clock. TextTest resets the module's shared state around each
 * test and captures status output, so several tests can assert that nothing was printed.
 * LocateFile adds two temporary folders, one as the program folder and one as the default source
 * folder.
 */
#include "shell/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "platform/clock.h"
#include "platform/program_path.h"
#include "shell/output.h"
#include "tests/platform/temp_dir.h"

namespace {

// A fresh text module with the status lines capturing what it prints.
class TextTest : public ::testing::Test {
protected:
    // Clears output and run state, then creates the status window that status_lines reads.
    // Resetting the text module stops settings such as disabled drive checks or a changed default
    // source path from carrying over from an earlier test.
    void SetUp() override {
        output_reset();
        run_state_reset();
        status_window_create();
        text_reset();
    }
    // Drops the program path override before text_reset, because text_reset derives the default
    // source path from the program path (see TextInitDisablesDriveChecks…). The next test must not
    // inherit a deleted temporary folder.
    void TearDown() override {
        program_path_override("");
        text_reset();
        output_reset();
        run_state_reset();
    }
    // Copies the captured status lines so they can be compared whole with EXPECT.
    std::vector<std::string> lines() const {
        return {status_lines().begin(), status_lines().end()};
    }
};

// One parse_long input with its expected verdict and resulting value.
struct TLongCase {
    std::string text;
    bool ok;
    int32_t value;  // the value, or the error position on failure
};

// "$64", "0x64" and "64H" all give 100, and hex wraps into 32 bits, so "FFFFFFFFh" is -1. On
// failure the value is the 1-based position of the fault: "12G" gives 3 at the G. "" and "   "
// give 1. Decimal overflow "2147483648" is reported at its last digit, 10. An embedded NUL is
// rejected at its own position, 2.
TEST(ParseLong, AcceptsTheScriptNotationsAndReportsErrorPositions) {
    const TLongCase cases[] = {
        {"100", true, 100},
        {"$64", true, 100},
        {"0x64", true, 100},
        {"0X64", true, 100},
        {"64H", true, 100},
        {"64h", true, 100},
        {"-1", true, -1},
        {"+7", true, 7},
        {"  1AH  ", true, 26},
        {"  $1a", true, 26},
        {"-$10", true, -16},
        {"FFFFFFFFh", true, -1},
        {"$80000000", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"H", false, 1},
        {"  h", false, 3},
        {"12G", false, 3},
        {"12GH", false, 3},
        {"0x", false, 3},
        {"$", false, 2},
        {"-", false, 2},
        {"", false, 1},
        {"   ", false, 1},
        {"1 2", false, 2},
        {"2147483648", false, 10},
        {"$100000000", false, 10},
        {"100000000H", false, 9},
        {std::string("1\0"
                     "2",
                     3),
         false, 2},
        {"\xff\x80", false, 1},
    };
    for (const auto& c : cases) {
        // The sentinel shows that parse_long overwrites the value on success and on failure alike.
        int32_t value = 12345;
        EXPECT_EQ(parse_long(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

// str_to_long separates the two results: value becomes 0 and code gets the error position, and a
// code of 0 means success.
TEST(ParseLong, StrToLongGivesZeroAndTheCodeOnFailure) {
    int32_t value = 5;
    int code = 0;
    str_to_long("12G", value, code);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(code, 3);
    str_to_long("$7fffffff", value, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(value, INT32_MAX);
}

// parse_word uses the same position rule but has a 16-bit range. "10000H" is 65536 and fails at 6,
// the H. " 70000 " fails at 7, the trailing blank. "-1" fails at 2, since no sign is allowed.
TEST(ParseWord, AcceptsOnlyZeroTo65535) {
    const struct {
        std::string text;
        bool ok;
        uint16_t value;
    } cases[] = {
        {"65535", true, 65535}, {"$FFFF", true, 65535}, {"0", true, 0},  {"10000H", false, 6},
        {"-1", false, 2},       {" 70000 ", false, 7},  {"x", false, 1},
    };
    for (const auto& c : cases) {
        uint16_t value = 999;
        EXPECT_EQ(parse_word(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// Hex is upper case and zero-padded to 8, 4 or 2 digits. INT32_MIN converts without overflowing.
TEST(NumberText, FixedWidthHexAndDecimal) {
    EXPECT_EQ(hex_long(0x12AB), "000012AB");
    EXPECT_EQ(hex_long(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(hex_word(0xBEEF), "BEEF");
    EXPECT_EQ(hex_word(0x1), "0001");
    EXPECT_EQ(hex_byte(255), "FF");
    EXPECT_EQ(hex_byte(0x0A), "0A");
    EXPECT_EQ(long_to_str(-42), "-42");
    EXPECT_EQ(long_to_str(INT32_MIN), "-2147483648");
}

// Texts are capped at 255 characters, as pad_right to 300 and upper_case of 300 characters show.
// Padding never shortens and ignores negative widths. trim also strips control characters such as
// \x01 and \x1f. Runs of delimiters count as one separator, and extract_word is 1-based, giving ""
// for 0 or past the last word.
TEST(Texts, PadTrimCaseAndWords) {
    EXPECT_EQ(pad_right("ab", 5), "ab   ");
    EXPECT_EQ(pad_right("abcdef", 3), "abcdef");
    EXPECT_EQ(pad_right("", 300, '.').size(), 255u);
    EXPECT_EQ(pad_right("ab", -4), "ab");
    EXPECT_EQ(pad_left("7", 3, '0'), "007");
    EXPECT_EQ(trim_trailing(" a \t\r\n"), " a");
    EXPECT_EQ(trim("\x01\t a b \x1f"), "a b");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(upper_case("ss file.s19"), "SS FILE.S19");
    EXPECT_EQ(upper_case(std::string(300, 'a')).size(), 255u);
    EXPECT_EQ(upcase_char('q'), 'Q');
    EXPECT_EQ(upcase_char('$'), '$');
    EXPECT_EQ(word_count("  a,b;;c ", " ,;"), 3);
    EXPECT_EQ(word_count("", " "), 0);
    EXPECT_EQ(extract_word(2, "  a,bb;;c ", " ,;"), "bb");
    EXPECT_EQ(extract_word(3, "  a,bb;;c ", " ,;"), "c");
    EXPECT_EQ(extract_word(4, "  a,bb;;c ", " ,;"), "");
    EXPECT_EQ(extract_word(0, "a", " "), "");
}

// Expected split, delimiter and extension results for one path.
struct TNameCase {
    const char* path;
    const char* filename;
    const char* pathname;
    const char* with_delimiter;  // add_backslash
    const char* run;             // force_extension with "RUN"
};

// Both '\\' and '/' separate folders, and a drive prefix stays with the path part. just_pathname
// keeps a root delimiter ("C:\\", "\\", "/") but drops a trailing one elsewhere ("/opt/x/" gives
// "/opt/x"). force_extension only looks for a dot in the last component, so "C:\\X.Y\\NAME"
// becomes "C:\\X.Y\\NAME.RUN". An empty path stays empty.
TEST(FileNames, WindowsAndPosixNames) {
    const TNameCase cases[] = {
        {"C:\\A\\B.S19", "B.S19", "C:\\A", "C:\\A\\B.S19\\", "C:\\A\\B.RUN"},
        {"C:\\", "", "C:\\", "C:\\", "C:\\.RUN"},
        {"C:\\FILE", "FILE", "C:\\", "C:\\FILE\\", "C:\\FILE.RUN"},
        {"C:FILE", "FILE", "C:", "C:FILE\\", "C:FILE.RUN"},
        {"C:", "", "C:", "C:\\", "C:.RUN"},
        {"\\FILE", "FILE", "\\", "\\FILE\\", "\\FILE.RUN"},
        {"C:\\X.Y\\NAME", "NAME", "C:\\X.Y", "C:\\X.Y\\NAME\\", "C:\\X.Y\\NAME.RUN"},
        {"NAME.TXT", "NAME.TXT", "", "NAME.TXT/", "NAME.RUN"},
        {"NAME", "NAME", "", "NAME/", "NAME.RUN"},
        {"ab", "ab", "", "ab", "ab.RUN"},
        {"/opt/x.d/vantrel", "vantrel", "/opt/x.d", "/opt/x.d/vantrel/", "/opt/x.d/vantrel.RUN"},
        {"/opt/x/", "", "/opt/x", "/opt/x/", "/opt/x/.RUN"},
        {"/v", "v", "/", "/v/", "/v.RUN"},
        {"/", "", "/", "/", "/.RUN"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(just_filename(c.path), c.filename) << c.path;
        EXPECT_EQ(just_pathname(c.path), c.pathname) << c.path;
        EXPECT_EQ(add_backslash(c.path), c.with_delimiter) << c.path;
        EXPECT_EQ(force_extension(c.path, "RUN"), c.run) << c.path;
    }
    // dot gets the 1-based position of the last dot: in "A.B.C" it is the second dot, 4. A dot
    // inside a folder name does not count, and with no extension dot is set to 0.
    int dot = -1;
    EXPECT_TRUE(has_extension("A.B.C", dot));
    EXPECT_EQ(dot, 4);
    EXPECT_FALSE(has_extension("dir.d/name", dot));
    EXPECT_FALSE(has_extension("name", dot));
    EXPECT_EQ(dot, 0);
    EXPECT_EQ(native_path("sub\\dir\\f.s19"), "sub/dir/f.s19");
}

// Only the first word is upper-cased, and bytes above 127 also separate, so "\xe9t\xe9 x" yields
// "T" and "x". Quotes, '=', '<', '#', '{', '|', '}' and '\'' separate like blanks and commas,
// while other punctuation stays inside a word. A ';' ends the line once a word is read, and a
// leading one is only a separator. Only the first 80 characters are split: 78 blanks plus "ABCD"
// keeps just "AB".
TEST_F(TextTest, SplitWordsTable) {
    const struct {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"PM  $1000,2000 ;comment", {"PM", "$1000", "2000"}},
        {"ss Image.S19", {"SS", "Image.S19"}},
        {"\tcm\t\"algo.pcp\"", {"CM", "algo.pcp"}},
        {"a=b<c#d{e|f}g'h", {"A", "b", "c", "d", "e", "f", "g", "h"}},
        {"x!$%&()*+-./:>?@[\\]^_~y", {"X!$%&()*+-./:>?@[\\]^_~Y"}},
        {";REM comment; more", {"REM", "comment"}},
        {"", {}},
        {"   ;", {}},
        {std::string(79, ' ') + "Z", {"Z"}},
        {std::string(78, ' ') + "AB" + "CD", {"AB"}},
        {"\xe9t\xe9 x", {"T", "x"}},
    };
    for (const auto& c : cases) {
        split_words(c.line);
        ASSERT_EQ(split_word_total(), static_cast<int>(c.words.size())) << c.line;
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(split_word(static_cast<int>(i) + 1), c.words[i]) << c.line;
        }
        EXPECT_EQ(split_raw_line(), c.line);
        EXPECT_EQ(split_padded_line().size(), 80u);
    }
    // The splitter prints nothing, and word indexes 0 and 41 are outside the 1..40 table, so both
    // give "".
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(split_word(0), "");
    EXPECT_EQ(split_word(41), "");
}

// 45 one-letter words need 90 characters, but the 80-character window holds exactly 40 words,
// which is also the table's cap.
TEST_F(TextTest, SplitWordsStopsAtFortyWordsWithinEightyCharacters) {
    std::string many;
    for (int i = 1; i <= 45; ++i) {
        many += static_cast<char>('A' + i % 26);
        many += ' ';
    }
    split_words(many);
    ASSERT_EQ(split_word_total(), 40);
    EXPECT_EQ(split_word(40), std::string(1, static_cast<char>('A' + 40 % 26)));
    EXPECT_TRUE(lines().empty());
}

// A fixed seed keeps runs repeatable. Even rounds use raw bytes and odd rounds draw from
// characters the number parser treats specially. Only bounds are checked: an error position
// between 1 and size+1, the word table within SPLIT_WORD_MAX, and name results within MAX_TEXT.
// Inputs of up to 399 characters separated by blanks or ';' give at most 200 words.
TEST_F(TextTest, ArbitraryBytesNeverBreakTheParsers) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 400, ' ');
        for (char& c : text) {
            c = static_cast<char>(round % 2 == 0 ? random() % 256 : "0x$Hh-+ 9Fa;,"[random() % 13]);
        }
        int32_t value = 0;
        if (!parse_long(text, value)) {
            EXPECT_GE(value, 1);
            EXPECT_LE(value, static_cast<int32_t>(text.size()) + 1);
        }
        uint16_t word = 0;
        parse_word(text, word);
        split_words(text);
        ASSERT_GE(split_word_total(), 0);
        ASSERT_LE(split_word_total(), SPLIT_WORD_MAX);
        EXPECT_LE(force_extension(text, "RUN").size(), MAX_TEXT);
        EXPECT_LE(add_backslash(text).size(), MAX_TEXT);
        EXPECT_LE(just_pathname(text).size() + just_filename(text).size(), text.size() + 1);
        EXPECT_LE(word_count(text, " ;"), 200);
    }
}

TEST_F(TextTest, DriveAndPathChecksAnswerWithTheirMessages) {
    TTempDir dir;
    dir.write("f", "x");
    // A link pointing to itself makes resolving it fail with a loop error instead of not-found,
    // which is how UNREADABLE_PATH is reached.
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    const struct {
        std::string path;
        TPathCheck drive;
        TPathCheck path_check;
        std::string message;
    } cases[] = {
        {"file.s19", TPathCheck::VALID, TPathCheck::VALID, ""},
        {dir.file("new.s19"), TPathCheck::VALID, TPathCheck::VALID, ""},
        {dir.file("none/new.s19"), TPathCheck::VALID, TPathCheck::INVALID_PATH,
         "Error : Invalid Path.(" + dir.file("none/new.s19") + ")"},
        {dir.file("f/new.s19"), TPathCheck::VALID, TPathCheck::INVALID_PATH,
         "Error : Invalid Path.(" + dir.file("f/new.s19") + ")"},
        {dir.file("loop/new.s19"), TPathCheck::VALID, TPathCheck::UNREADABLE_PATH,
         "Error - Exception occured while reading path.(" + dir.file("loop/new.s19") + ")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(check_drive(c.path), c.drive);
        EXPECT_EQ(check_path(c.path), c.path_check);
        EXPECT_EQ(path_valid(c.path), c.path_check == TPathCheck::VALID);
        EXPECT_EQ(path_check_message(c.path_check, c.path), c.message);
    }
    // Drive-letter names are never ready here. Once checks are disabled, drive_ready and
    // path_valid accept anything, even a missing folder.
    EXPECT_FALSE(drive_ready("C:\\X"));
    EXPECT_FALSE(drive_ready("c:x"));
    EXPECT_EQ(path_check_message(check_drive("c:x"), "c:x"), "Error : Invalid or Not Ready Drive.");
    EXPECT_TRUE(lines().empty()) << "the checks never print";
    set_drive_checks_enabled(false);
    EXPECT_TRUE(drive_ready("C:\\X"));
    EXPECT_TRUE(path_valid(dir.file("none/new.s19")));
}

// A backslash program path makes text_init turn drive checks off, yet its folder part still
// becomes the default source path. A later text_reset recomputes that path from the new override.
TEST_F(TextTest, TextInitDisablesDriveChecksForAnUnusableProgramPath) {
    program_path_override("C:\\TOOLS\\VANTREL.EXE");
    text_init();
    EXPECT_FALSE(drive_checks_enabled());
    EXPECT_EQ(default_source_path(), "C:\\TOOLS");
    program_path_override("/opt/x/vantrel");
    text_reset();
    EXPECT_EQ(default_source_path(), "/opt/x");
}

// A program folder and a source folder with files in each.
class LocateFile : public TextTest {
protected:
    // Both folders hold a both.s19 with different contents, so a result shows which folder won.
    // Only the program folder has prog.cfg.
    void SetUp() override {
        TextTest::SetUp();
        program_path_override(program_.file("vantrel"));
        program_.write("both.s19", "p");
        program_.write("prog.cfg", "p");
        source_.write("both.s19", "s");
        set_default_source_path(source_.path());
    }
    TTempDir program_;
    TTempDir source_;
};

// A bare name is tried in the source folder, then the program folder, and is replaced by the full
// path when found. A missing name or a wildcard is left unchanged. A name that already has a
// folder is checked only there. The second argument caps the result's length: with 5 the found
// path is cut to 5 characters but still reports true.
TEST_F(LocateFile, SearchesTheSourceFolderThenTheProgramFolder) {
    const struct {
        std::string name;
        bool found;
        std::string result;
    } cases[] = {
        {"both.s19", true, source_.file("both.s19")},
        {"prog.cfg", true, program_.file("prog.cfg")},
        {"none.cfg", false, "none.cfg"},
        {"*.cfg", false, "*.cfg"},
        {program_.file("prog.cfg"), true, program_.file("prog.cfg")},
        {source_.file("prog.cfg"), false, source_.file("prog.cfg")},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(locate_file(name, 255), c.found) << c.name;
        EXPECT_EQ(name, c.result) << c.name;
    }
    std::string name = "both.s19";
    EXPECT_TRUE(locate_file(name, 5));
    EXPECT_EQ(name, source_.file("both.s19").substr(0, 5));
    EXPECT_TRUE(lines().empty());
}

// A source folder that no longer exists is skipped, and the default source path is reset to the
// program folder.
TEST_F(LocateFile, AVanishedSourceFolderFallsBackToTheProgramFolder) {
    set_default_source_path(source_.file("gone"));
    std::string name = "both.s19";
    EXPECT_TRUE(locate_file(name, 255));
    EXPECT_EQ(name, program_.file("both.s19"));
    EXPECT_EQ(default_source_path(), program_.path());
}

// The virtual clock starts at 1,000,000 µs. Zero and negative delays leave it untouched, while a
// delay must pass its full time, landing the clock just above start plus delay.
TEST(Timing, DelaysWaitJustOverTheirTimeOnTheClock) {
    TVirtualClock clock(1'000'000, 0);
    TScopedClock scope(clock);
    delay_ms(0);
    delay_us(0);
    delay_us(-5);
    delay_ms(-5);
    EXPECT_EQ(clock.peek_us(), 1'000'000u);
    delay_ms(5);
    EXPECT_GT(clock.peek_us(), 1'005'000u);
    EXPECT_LT(clock.peek_us(), 1'005'100u);
    delay_us(250);
    EXPECT_GT(clock.peek_us(), 1'005'250u);
    delay_ms(3'000'000);  // 50 minutes: longer than the 32-bit microsecond timer can span
    // 1,005,250 µs plus 3,000 s of delay makes 3,001,005,250 µs.
    EXPECT_GT(clock.peek_us(), 3'001'005'250u);
}

// timer_us keeps only the low 32 bits, so 2^32+10 reads as 10, while timer_us64 returns the whole
// count.
TEST(Timing, ThirtyTwoBitTimerWrapsWhereTheWideOneGoesOn) {
    TVirtualClock clock((uint64_t{1} << 32) + 10, 0);
    TScopedClock scope(clock);
    EXPECT_EQ(timer_us(), 10u);
    EXPECT_EQ(timer_us64(), (uint64_t{1} << 32) + 10);
}

}  // namespace
