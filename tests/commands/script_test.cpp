// The script file: line reading on awkward input, the pre-processing check, the word reader, the
// hexadecimal argument and the settings saved at shutdown.
#include <ostream>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace {

class ScriptTest : public CommandFixture {
protected:
    // Every line of a script, as the command loop would read them.
    std::vector<std::string> read_all(const std::string& content) {
        // Writes the content to a file and opens it; the loop then reads until the script reports
        // its end, so an empty file yields no lines.
        script_open(write_file("script.cfg", content));
        std::vector<std::string> read;
        while (!script_at_end()) {
            script_read_line();
            read.push_back(script_line());
        }
        return read;
    }
};

struct TReadCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
};

void PrintTo(const TReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptReadTest : public ScriptTest, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(ScriptReadTest, ReadsLines) {
    EXPECT_EQ(read_all(GetParam().content), GetParam().lines);
}

// 300 characters where 255 are kept: the rest of the line is dropped, and the following line
// "NEXT" is still read whole.
const std::string LONG_LINE(300, 'a');
// The length 8 is given explicitly because the embedded NUL bytes would otherwise end the string
// early.
const std::string BINARY("\0\xff\x1a\x01 PM\0", 8);

INSTANTIATE_TEST_SUITE_P(
    Files, ScriptReadTest,
    ::testing::Values(TReadCase{"Empty", "", {}},
                      TReadCase{"NoFinalLineEnd", "HE\nDE 5", {"HE", "DE 5"}},
                      TReadCase{"EveryLineEnd", "A\r\nB\rC\nD\n", {"A", "B", "C", "D"}},
                      TReadCase{"EmptyLines", "\n\r\n", {"", ""}},
                      TReadCase{"OverLongLineKeepsItsStart",
                                LONG_LINE + "\nNEXT\n",
                                {std::string(255, 'a'), "NEXT"}},
                      TReadCase{"BinaryBytes", BINARY + "\n", {BINARY}}),
    [](const auto& info) { return std::string(info.param.name); });

// A script that was never opened counts as ended, and reading a line from it gives an empty line.
TEST_F(ScriptTest, UnopenedScriptIsAtItsEnd) {
    EXPECT_TRUE(script_at_end());
    script_read_line();
    EXPECT_EQ(script_line(), "");
}

// A directory opens as a file but fails on its first read, as a failing disk would.
TEST_F(ScriptTest, ReadErrorEndsWithError40NotSuccess) {
    // Opening a directory succeeds, but its first read fails, which the command loop reports as
    // error 40.
    const std::string name = (dir_ / "folder.cfg").string();
    std::filesystem::create_directory(name);
    script_open(name);
    EXPECT_EQ(run(run_command_loop).code, 40);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Error - Cannot read script file.(" + name + ")",
                                                 "ERROR 40 during script!"}))
        << dump_lines();
}

TEST_F(ScriptTest, ColonLineStopsWithItsNumberAndUntrimmedText) {
    const std::string name = write_file("bad.cfg", "HE\n\n  :DE 5\n:later\n");
    const TRunEnd end = run([&] { preprocess_script(name); });
    EXPECT_EQ(end.code, 47);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Pre-Processing Error on line 3 of script.('  :DE 5')",
                                        "ERROR 47 during script!"}))
        << dump_lines();
}

TEST_F(ScriptTest, PreprocessingPassesCleanAndMissingFiles) {
    // A colon after other text on the line is accepted, and so is an over-long last line without a
    // line end.
    const std::string clean = write_file("good.cfg", "HE ; a :colon later\nDE 1 :x\n" + LONG_LINE);
    // A code of -1 means the run ended without an error; a missing file passes the check too.
    EXPECT_EQ(run([&] { preprocess_script(clean); }).code, -1);
    EXPECT_EQ(run([&] { preprocess_script((dir_ / "missing.cfg").string()); }).code, -1);
    EXPECT_TRUE(status_lines().empty()) << dump_lines();
}

TEST_F(ScriptTest, ColonAfterBinaryControlBytesIsRejected) {
    // The length 5 keeps the leading NUL. The NUL and the tab before the colon do not protect the
    // line, unlike the "HE ;" text in the clean file.
    const std::string name = write_file("bin.cfg", std::string("\0\t:x\n", 5));
    EXPECT_EQ(run([&] { preprocess_script(name); }).code, 47);
}

struct TWordCase {
    const char* name;
    std::string line;
    int start;
    // Positions count from 1 and end one past the last character read: the 17-character
    // BlanksAndTabs line ends at 18. A cursor already past the end, as in CursorPastEnd, stays
    // where it is.
    std::vector<std::string> words;  // read until an empty word
    int end_pos;
};

void PrintTo(const TWordCase& c, std::ostream* os) {
    *os << c.name;
}

class WordReaderTest : public ScriptTest, public ::testing::WithParamInterface<TWordCase> {};

TEST_P(WordReaderTest, ReadsWordsAndStopsOnDelimiter) {
    const TWordCase& c = GetParam();
    script_line() = c.line;
    script_pos() = c.start;
    std::vector<std::string> words;
    for (std::string word = read_next_word(); !word.empty(); word = read_next_word()) {
        words.push_back(word);
    }
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(script_pos(), c.end_pos);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WordReaderTest,
    ::testing::Values(TWordCase{"Empty", "", 1, {}, 1},
                      TWordCase{
                          "BlanksAndTabs", " \tVR\t 1000  2000 ", 1, {"VR", "1000", "2000"}, 18},
                      TWordCase{"FromCursor", "VR 1000 2000", 3, {"1000", "2000"}, 13},
                      TWordCase{"OtherSeparatorsBelongToTheWord", "a,b;c=d", 1, {"a,b;c=d"}, 8},
                      TWordCase{"CursorPastEnd", "PM", 9, {}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

struct THexCase {
    const char* name;
    std::string line;
    int code;  // -1: converted
    uint32_t value;
};

void PrintTo(const THexCase& c, std::ostream* os) {
    *os << c.name;
}

class HexArgumentTest : public ScriptTest, public ::testing::WithParamInterface<THexCase> {};

TEST_P(HexArgumentTest, ReadsBareHexadecimal) {
    const THexCase& c = GetParam();
    script_line() = c.line;
    // Position 3 skips "PM" and starts at the following space, so a blank before the argument is
    // allowed.
    script_pos() = 3;
    uint32_t value = 0;
    // Only bare hexadecimal digits are accepted; the $ mark, the 0x prefix, the H suffix, a
    // missing argument and a non-digit all end with error 39.
    EXPECT_EQ(run([&] { value = read_hex_argument(); }).code, c.code);
    if (c.code < 0) {
        EXPECT_EQ(value, c.value);
    } else {
        EXPECT_EQ(lines(), (std::vector<std::string>{"Error converting hexadecimal command number.",
                                                     "ERROR 39 during script!"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HexArgumentTest,
    ::testing::Values(THexCase{"Bare", "PM 1000", -1, 0x1000},
                      THexCase{"LowerCaseDigits", "PM fffffffe", -1, 0xFFFFFFFE},
                      THexCase{"DollarMark", "PM $1000", 39, 0},
                      THexCase{"ZeroXMark", "PM 0x1000", 39, 0},
                      THexCase{"HSuffix", "PM 1000H", 39, 0}, THexCase{"Missing", "PM ", 39, 0},
                      THexCase{"NotHex", "PM 12G4", 39, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptTest, SecondArgumentMissingEndsWithError39) {
    script_line() = "VR 1000";
    script_pos() = 3;
    const TRunEnd end = run([] {
        // "1000" is read by the first call, so the second call finds nothing and ends the run with
        // 39.
        read_hex_argument();
        read_hex_argument();
    });
    EXPECT_EQ(end.code, 39);
}

TEST_F(ScriptTest, SavedSettingsClearNamesOfUnselectedFiles) {
    TModuleState& module = module_state();
    module.srecord_file_name = "none";
    module.algorithm_file = "FLASH.PCP";
    module.serial_file_name = "UNITS.SER";
    // Saves the settings and resets the desktop state, so the reads below come from the desktop
    // file.
    save_command_settings();
    desktop_reset();
    // The default "unset" tells a missing key apart from a key saved as empty.
    const auto read = [](const char* key) {
        return ini_read_string(DESKTOP_FILE, SAVE_SETTINGS_SECTION, key, "unset", true);
    };
    // The S-record name "none" is saved as empty, the algorithm file's name is cleared while its
    // path becomes the program folder, and the serial file name is kept as it is.
    EXPECT_EQ(read("S19FILENAME"), "");
    EXPECT_EQ(read("PRGFILENAME"), "");
    EXPECT_EQ(read("PRGFILEPATH"), program_dir());
    EXPECT_EQ(read("SERIALFILENAME"), "UNITS.SER");
}

}  // namespace
