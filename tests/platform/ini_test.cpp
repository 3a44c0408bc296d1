/*
 * Tests the INI reader and writer on real files in a scratch folder: each test writes bytes, loads
 * them, and then reads, writes or flushes. Lookups ignore case, and where a section or key name
 * repeats, the first occurrence is the one used. Writes change only the text held in memory until
 * flush puts it on disk as a whole. Load and flush are also run against missing folders, links,
 * FIFOs, devices, and oversized or binary input, and write_all must match a loop of single writes
 * exactly.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/temp_dir.h"

namespace {

// The sample has CRLF line ends, a key before any section, spaces around a key and its value, an
// empty value, a repeated key, and a second section spelled like the first in another case. The
// read cases below check each of these.
const char* const SAMPLE =
    "; layout of the screen\r\n"
    "stray=before any section\r\n"
    "[Settings]\r\n"
    "  IniFileVersion = 4  \r\n"
    "Empty=\r\n"
    "Twice=first\r\n"
    "Twice=second\r\n"
    "; keys of colours follow\r\n"
    "\r\n"
    "[COLORS]\r\n"
    "Ink=255\r\n"
    "[settings]\r\n"
    "Later=ignored, the first section of a name wins\r\n";

// One lookup: the section and key passed to read and the value expected, where nullopt means the
// key must not be found.
struct TReadCase {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

class IniRead : public ::testing::TestWithParam<TReadCase> {};

TEST_P(IniRead, FindsValuesWithoutRegardToCase) {
    TTempDir dir;
    TIniFile ini(dir.write("a.ini", SAMPLE));
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.read(GetParam().section, GetParam().key), GetParam().expected);
}

// Spaces around '  IniFileVersion = 4  ' are trimmed, so the value is "4". An empty value is found
// as "", not nullopt, and TWICE gives the first of its two lines. Later lives in the second
// [settings] block and is not seen, Ink belongs to COLORS only, and no section name, not even the
// empty one, reaches stray.
INSTANTIATE_TEST_SUITE_P(Cases, IniRead,
                         ::testing::Values(TReadCase{"SETTINGS", "INIFILEVERSION", "4"},
                                           TReadCase{"settings", "inifileversion", "4"},
                                           TReadCase{"Settings", "Empty", ""},
                                           TReadCase{"SETTINGS", "TWICE", "first"},
                                           TReadCase{"colors", "ink", "255"},
                                           TReadCase{"SETTINGS", "Later", std::nullopt},
                                           TReadCase{"SETTINGS", "Ink", std::nullopt},
                                           TReadCase{"", "stray", std::nullopt},
                                           TReadCase{"NOSUCH", "Ink", std::nullopt}));

// A changed key keeps its place and takes the writer's spelling.
TEST(IniWrite, KeepsEveryOtherLineAndPlacesNewKeysInTheirSection) {
    TTempDir dir;
    TIniFile ini(dir.write("a.ini",
                           "; comment\n[Settings]\nIniFileVersion=3\n; note\nOther=1\n\n"
                           "[Colors]\nInk=255\n"));
    ASSERT_TRUE(ini.load());
    // The first call rewrites the existing line in place. The second adds a key after Other=1, the
    // last key line of Settings, so the comment and the blank line stay where they were. The third
    // builds [STARTUP] at the end after an added blank line, since that section does not exist
    // yet.
    ini.write("SETTINGS", "INIFILEVERSION", "4");
    ini.write("settings", "NEWKEY", "x");
    ini.write("STARTUP", "PORT", "1");
    EXPECT_EQ(ini.text(),
              "; comment\n[Settings]\nINIFILEVERSION=4\n; note\nOther=1\nNEWKEY=x\n\n"
              "[Colors]\nInk=255\n\n[STARTUP]\nPORT=1\n");
}

TEST(IniWrite, ValueWithLineBreaksCannotAddKeys) {
    // No load is called, so the document starts empty and write creates the section itself.
    TIniFile ini("unused");
    ini.write("S", "K", "a\n[EVIL]\nX=1");
    // The line breaks must stay inside the value of K: neither [EVIL] nor X may appear as a
    // section or key.
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"S"});
    EXPECT_EQ(ini.keys("S"), std::vector<std::string>{"K"});
}

TEST(IniWrite, SectionsAndKeysListEachNameOnceInFileOrder) {
    TTempDir dir;
    TIniFile ini(dir.write("a.ini", SAMPLE));
    ASSERT_TRUE(ini.load());
    // Names keep the spelling of their first appearance, and the later [settings], the repeated
    // Twice and the stray key before any header add nothing.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Settings", "COLORS"}));
    EXPECT_EQ(ini.keys("SETTINGS"), (std::vector<std::string>{"IniFileVersion", "Empty", "Twice"}));
}

TEST(IniFlush, ReplacesTheFileWholeAndKeepsItsPermissions) {
    TTempDir dir;
    const std::string path = dir.write("a.ini", "[A]\nB=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    TIniFile ini(path);
    ASSERT_TRUE(ini.load());
    ini.write("A", "B", "2");
    EXPECT_TRUE(ini.dirty());
    EXPECT_EQ(dir.read("a.ini"), "[A]\nB=1\n") << "nothing reaches the disk before flush";
    ASSERT_TRUE(ini.flush());
    // Only a successful flush clears dirty; the next test shows a failed one leaving it set.
    EXPECT_FALSE(ini.dirty());
    EXPECT_EQ(dir.read("a.ini"), "[A]\nB=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST(IniFlush, FailureKeepsTheChangesPending) {
    TTempDir dir;
    // The parent folder does not exist, so load finds no file, and flush cannot create one either.
    TIniFile ini(dir.file("no-such-folder/a.ini"));
    EXPECT_TRUE(ini.load()) << "a missing file reads as empty";
    ini.write("A", "B", "1");
    EXPECT_FALSE(ini.flush());
    EXPECT_TRUE(ini.dirty());
    // After the failed flush the written value is still served from memory, so a later flush can
    // try again.
    EXPECT_EQ(ini.read("A", "B"), "1");
}

TEST(IniLoad, SurvivesBinaryTruncatedAndHugeLines) {
    TTempDir dir;
    // The value of K holds a NUL byte and must come back whole rather than cut at the zero.
    std::string data("[A]\nK=v\0w\n", 11);
    data += std::string(300000, 'x') + "=" + std::string(300000, 'y') + "\n";
    // Garbage lines follow: high bytes with a lone bracket, a header never closed, a key with no
    // name, and a last header running into every byte value with no line end.
    data += "\xff\xfe\x01[\n[unclosed\n=novalue\n[B";
    for (int c = 0; c < 256; ++c) {
        data += static_cast<char>(c);
    }
    TIniFile ini(dir.write("a.ini", data));
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.read("A", "K"), std::string("v\0w", 3));
    EXPECT_EQ(ini.read("A", std::string(300000, 'x'))->size(), 300000u);
    EXPECT_EQ(ini.sections().front(), "A");
}

TEST(IniLoad, RefusesFoldersAndOversizedFiles) {
    TTempDir dir;
    EXPECT_FALSE(TIniFile(dir.path()).load());
    const std::string big =
        dir.write("big.ini", "[A]\nK=1\n" + std::string(INI_MAX_FILE_BYTES, ';'));
    TIniFile ini(big);
    EXPECT_FALSE(ini.load());
    // A refused load leaves nothing readable, not even the keys at the very start of the file.
    EXPECT_EQ(ini.read("A", "K"), std::nullopt);
}

// A desktop file or key store reached through a link in another folder: read from the file the
// link leads to, written back beside that file, and the link is still a link.
TEST(IniShared, ALinkIsFollowedAndKept) {
    TTempDir dir;
    std::filesystem::create_directories(dir.file("shared"));
    const std::string real = dir.write("shared/real.ini", "[A]\nB=1\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // The link target is relative, so it resolves against the link's own folder to
    // dir/shared/real.ini.
    std::filesystem::create_symlink("shared/real.ini", dir.file("link.ini"));
    TIniFile ini(dir.file("link.ini"));
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.read("A", "B"), "1");
    ini.write("A", "B", "2");
    ASSERT_TRUE(ini.flush());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(dir.read("shared/real.ini"), "[A]\nB=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("shared")),
                            std::filesystem::directory_iterator()),
              1);
}

// A FIFO or a device where the file is expected is refused at once (no wait for a writer) and
// never renamed over. The FIFO case loads on another thread with a bound; a writer opened and
// closed afterwards releases a load that blocked.
TEST(IniShared, AFifoOrADeviceIsRefusedWithoutWaitingAndNotReplaced) {
    TTempDir dir;
    const std::string fifo = dir.file("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/null reached through a link gives the device case; lstat below then checks the device
    // node itself.
    std::filesystem::create_symlink("/dev/null", dir.file("null.ini"));
    struct TCase {
        std::string name;
        std::string behind;
        mode_t type;
    };
    for (const TCase& c :
         {TCase{fifo, fifo, S_IFIFO}, TCase{dir.file("null.ini"), "/dev/null", S_IFCHR}}) {
        SCOPED_TRACE(c.name);
        // load runs on its own thread so a blocked open cannot stop the test body, but the future
        // from std::async still waits for that thread when it is destroyed.
        auto loaded = std::async(std::launch::async, [&c] {
            TIniFile ini(c.name);
            return ini.load();
        });
        const bool returned =
            loaded.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            // If load is stuck opening the FIFO for reading, opening and closing a writer end
            // releases it. The future can then finish, and the failure is reported instead of a
            // hang.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        ASSERT_TRUE(returned) << "load() waited for a writer";
        EXPECT_FALSE(loaded.get());
        TIniFile ini(c.name);
        ini.write("A", "B", "1");
        EXPECT_FALSE(ini.flush());
        struct stat st {};
        // lstat, not stat, so a regular file renamed over the FIFO or the device path would show
        // up here.
        ASSERT_EQ(::lstat(c.behind.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    }
}

// Copying a whole file's keys over another in one pass gives the file that writing them one by
// one gives: same places for new keys and sections, same spelling kept for existing keys.
TEST(IniWriteAll, MatchesWritingEveryKeyOneByOne) {
    struct TCase {
        const char* what;
        const char* target;
        const char* source;
    };
    const TCase cases[] = {
        {"empty target", "", "[A]\nx=1\ny=2\n[B]\nz=3\n"},
        {"existing keys keep their place and take the writer's spelling",
         "; top\n[a]\n X = old\n; note\nw=9\n\n[B]\n", "[A]\nx=1\nnew=2\n[b]\nz=3\n"},
        {"first section and first key of a name win on both sides", "[A]\nk=1\nk=2\n[a]\nk=3\n",
         "stray=0\n[A]\nk=new\nK=later\n[A]\nm=ignored\n"},
        {"new sections after a blank-ended file, keyless sections skipped", "[A]\nk=1\n\n",
         "[Empty]\n; only a comment\n[N1]\na=1\n[N2]\nb=2\n[A]\nk=2\n"},
        {"keys of a section whose header ends the file", "[Z]", "[z]\nq=1\nr=2\n"},
        {"empty key names and lines without =", "[A]\n=v\nnoequals\n",
         "[A]\n=skipped\nk= spaced value \n"},
        {"new section first, then keys of the last existing section", "[L]\nk=1",
         "[NEW]\nn=1\n[L]\nm=2\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        TIniFile source(dir.write("source.ini", c.source));
        ASSERT_TRUE(source.load());
        TIniFile one_by_one(dir.write("a.ini", c.target));
        TIniFile at_once(dir.write("b.ini", c.target));
        ASSERT_TRUE(one_by_one.load());
        ASSERT_TRUE(at_once.load());
        for (const auto& section : source.sections()) {
            for (const auto& key : source.keys(section)) {
                // A listed key whose value cannot be read is written as an empty value on both
                // sides.
                one_by_one.write(section, key, source.read(section, key).value_or(""));
            }
        }
        at_once.write_all(source);
        EXPECT_EQ(at_once.text(), one_by_one.text());
        // dirty must match as well, so write_all marks changes exactly when the single writes
        // would.
        EXPECT_EQ(at_once.dirty(), one_by_one.dirty());
    }
}

}  // namespace
