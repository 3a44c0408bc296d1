/*
 * Exercises the desktop file: ensure_desktop_file picks a default desktop file from the index by
 * screen size, copies or rebuilds it, and returns an exit code with a message box when the files
 * are bad; the cached INI helpers read and write it. The fixture points the program path into a
 * temporary folder holding the index VANTVIDM.DEF and three default files. It attaches a recording
 * front end so message boxes arrive as calls, and creates the status window so error lines land in
 * status_lines. Cases that repeat within one test call desktop_reset first so results from the
 * previous round do not carry over.
 */
#include "shell/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ini.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"
#include "shell/color_classes.h"
#include "shell/output.h"
#include "shell/text.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_dir.h"

namespace {

// Section names are screen widths and keys are DPI values, with DEFAULT as the fallback at both
// levels: {1024,96} finds 96=VANT1024.DSK, {1024,120} has no 120 key and gets VANT1024L.DSK, and
// widths 0 and 1920 have no section and fall to VANTDEF.DSK.
const char* const INDEX =
    "[1024]\n96=VANT1024.DSK\nDEFAULT=VANT1024L.DSK\n"
    "[DEFAULT]\nDEFAULT=VANTDEF.DSK\n";

// The file's SCREENTYPE FILENAME names the file itself and its INIFILEVERSION decides rebuilds;
// extra follows the STATUS section, so keys in it land in STATUS unless it opens its own section.
std::string default_file(const std::string& name, int version, const std::string& extra = "") {
    return "[SCREENTYPE]\nFILENAME=" + name +
           "\n[SETTINGS]\nINIFILEVERSION=" + std::to_string(version) +
           "\n[STATUS]\nSTATUS_LEFT=10\nSTATUS_WIDTH=600\n" + extra;
}

// A program folder with an index file and default desktop files; prints and boxes are recorded.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        // The program path is set before anything else so desktop files are looked up in the
        // temporary folder.
        program_path_override(dir_.file("vantrel"));
        reset_all_state();
        attach_front_end(&front_end_);
        status_window_create();
        dir_.write("VANTVIDM.DEF", INDEX);
        dir_.write("VANTDEF.DSK", default_file("VANTDEF.DSK", 4, "[COLORS]\nINK=255\n"));
        // The FILENAME here is lower case while the file on disk is upper case; the {1024,96} case
        // expects "vant1024.dsk" back, so the content is copied as written.
        dir_.write("VANT1024.DSK", default_file("vant1024.dsk", 2));
        dir_.write("VANT1024L.DSK", default_file("VANT1024L.DSK", 2));
    }
    void TearDown() override {
        reset_all_state();
        program_path_override("");
    }

    std::string desktop(const std::string& section, const std::string& key) {
        TIniFile ini(dir_.file(DESKTOP_FILE));
        EXPECT_TRUE(ini.load());
        return ini.read(section, key).value_or("<none>");
    }
    std::vector<std::string> printed() const {
        return {status_lines().begin(), status_lines().end()};
    }

    TTempDir dir_;
    TRecordingFrontEnd front_end_;
};

TEST_F(Desktop, FirstStartCopiesTheDefaultChosenForTheScreen) {
    const struct {
        TScreenMetrics screen;
        const char* built_from;
    } cases[] = {
        {{0, 96}, "VANTDEF.DSK"},
        {{1024, 96}, "vant1024.dsk"},
        {{1024, 120}, "VANT1024L.DSK"},
        {{1920, 96}, "VANTDEF.DSK"},
    };
    for (const auto& c : cases) {
        ::unlink(dir_.file(DESKTOP_FILE).c_str());
        desktop_reset();
        set_desktop_screen(c.screen);
        ASSERT_EQ(ensure_desktop_file(DESKTOP_FILE), 0);
        EXPECT_EQ(desktop("SCREENTYPE", "FILENAME"), c.built_from) << c.screen.width;
        EXPECT_EQ(desktop("STATUS", "STATUS_WIDTH"), "600");
    }
    EXPECT_EQ(front_end_.count("message"), 0);
}

// The file claims VANT1024.DSK but this fixture's screen selects VANTDEF.DSK, so it is rebuilt
// despite its higher version 9. Keys the default has take the default's values, and keys only the
// old file had, such as STATUS_TOP and DEFAULT_SOURCE_PATH, are kept.
TEST_F(Desktop, AnotherScreensFileIsRebuiltKeepingKeysOnlyItHad) {
    dir_.write(DESKTOP_FILE,
               "[SCREENTYPE]\nFILENAME=VANT1024.DSK\n[SETTINGS]\nINIFILEVERSION=9\n"
               "DEFAULT_SOURCE_PATH=/data\n[STATUS]\nSTATUS_WIDTH=1\nSTATUS_TOP=77\n");
    ASSERT_EQ(ensure_desktop_file(DESKTOP_FILE), 0);
    EXPECT_EQ(desktop("SCREENTYPE", "FILENAME"), "VANTDEF.DSK");
    EXPECT_EQ(desktop("SETTINGS", "INIFILEVERSION"), "4");
    EXPECT_EQ(desktop("COLORS", "INK"), "255");
    EXPECT_EQ(desktop("STATUS", "STATUS_TOP"), "77");
    // The lower-case section and key still find DEFAULT_SOURCE_PATH, so names match regardless of
    // case.
    EXPECT_EQ(ini_read_string(DESKTOP_FILE, "settings", "default_source_path", "", false), "/data");
}

TEST_F(Desktop, SameScreenIsRebuiltOnlyWhenOlderThanItsDefault) {
    const struct {
        int desktop_version;
        int default_version;
        bool rebuilt;
    } cases[] = {{3, 4, true}, {4, 4, false}, {5, 4, false}, {3, 0, false}};
    for (const auto& c : cases) {
        dir_.write("VANTDEF.DSK", default_file("VANTDEF.DSK", c.default_version, "MARK=new\n"));
        // The FILENAME is padded and lower case yet still counts as this screen's file, so only
        // versions decide. An older desktop is rebuilt (3 against 4), an equal or newer one is
        // kept, and a default at version 0 never forces a rebuild.
        dir_.write(DESKTOP_FILE, default_file(" vantdef.dsk ", c.desktop_version, "MARK=old\n"));
        desktop_reset();
        ASSERT_EQ(ensure_desktop_file(DESKTOP_FILE), 0);
        EXPECT_EQ(desktop("STATUS", "MARK"), c.rebuilt ? "new" : "old")
            << c.desktop_version << " against " << c.default_version;
    }
}

TEST_F(Desktop, StartUpFailuresShowTheirBoxAndGiveTheExitCode) {
    struct TCase {
        const char* what;
        // arrange damages a freshly filled folder. The expected codes are 99 when the index is
        // missing, 98 when the index names nothing usable or the named default is missing, and 97
        // when a file exists but cannot be read.
        void (*arrange)(const TTempDir&);
        int code;
        const char* message;
    };
    const TCase cases[] = {
        {"no index", [](const TTempDir& d) { ::unlink(d.file("VANTVIDM.DEF").c_str()); }, 99,
         "vantrel Programmer Error - Can't find default desktop files. Halting."},
        {"missing default", [](const TTempDir& d) { ::unlink(d.file("VANTDEF.DSK").c_str()); }, 98,
         "Can't find default desktop files. Halting."},
        {"index names nothing", [](const TTempDir& d) { d.write("VANTVIDM.DEF", "[800]\n"); }, 98,
         "Can't find default desktop files. Halting."},
        {"desktop unreadable",
         [](const TTempDir& d) { ::mkdir(d.file(DESKTOP_FILE).c_str(), 0700); }, 97,
         "Error in desktop files. Halting."},
        {"index oversized",
         [](const TTempDir& d) {
             // Padding the index past INI_MAX_FILE_BYTES makes it fail to load, which counts as an
             // error in the files (97), not as missing files.
             d.write("VANTVIDM.DEF", INDEX + std::string(INI_MAX_FILE_BYTES, ';'));
         },
         97, "Error in desktop files. Halting."},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder so the damage from one case cannot reach the next.
        TTempDir dir;
        program_path_override(dir.file("vantrel"));
        dir.write("VANTVIDM.DEF", INDEX);
        dir.write("VANTDEF.DSK", default_file("VANTDEF.DSK", 4));
        c.arrange(dir);
        text_reset();
        desktop_reset();
        // Clearing the recorded calls leaves exactly the one message box of this case to compare.
        front_end_.calls.clear();
        EXPECT_EQ(ensure_desktop_file(DESKTOP_FILE), c.code) << c.what;
        EXPECT_EQ(front_end_.calls,
                  std::vector<std::string>{std::string("message vantrel Programmer|") + c.message})
            << c.what;
    }
    // Start-up failures only show the box; nothing is printed to the status window.
    EXPECT_TRUE(printed().empty());
}

TEST_F(Desktop, ReadsAndWritesGoThroughTheCacheUntilFlushed) {
    dir_.write(DESKTOP_FILE, "; kept\n[Settings]\nIniFileVersion=4\nHex=$10\nBad=12x\n");
    // Reads are case-insensitive, a $ prefix reads as hexadecimal ($10 gives 16), and an
    // unparsable or missing value gives the caller's default.
    EXPECT_EQ(ini_read_integer(DESKTOP_FILE, "settings", "inifileversion", 0, true), 4);
    EXPECT_EQ(ini_read_integer(DESKTOP_FILE, "SETTINGS", "HEX", 0, false), 16);
    EXPECT_EQ(ini_read_integer(DESKTOP_FILE, "SETTINGS", "BAD", -3, false), -3);
    EXPECT_EQ(ini_read_integer(DESKTOP_FILE, "SETTINGS", "NONE", 7, false), 7);

    // A write with false only updates the cache, so the disk file changes at ini_flush, and the
    // flush keeps the file's leading comment.
    ini_write_integer(DESKTOP_FILE, "startup", "port", 3, false);
    EXPECT_EQ(ini_read_integer(DESKTOP_FILE, "STARTUP", "PORT", 0, false), 3);
    EXPECT_EQ(desktop("STARTUP", "PORT"), "<none>") << "not on disk before a flush";
    ini_flush(DESKTOP_FILE);
    EXPECT_EQ(desktop("STARTUP", "PORT"), "3");
    EXPECT_EQ(dir_.read(DESKTOP_FILE).substr(0, 7), "; kept\n");

    // With true the write reaches disk at once, and all 300 characters are stored, but reading the
    // value back returns only 255.
    ini_write_string(dir_.file(DESKTOP_FILE), "Port", "Ip", std::string(300, 'a'), true);
    EXPECT_EQ(desktop("PORT", "IP").size(), 300u);
    EXPECT_EQ(ini_read_string(DESKTOP_FILE, "PORT", "IP", "", false).size(), 255u);

    // The file is rewritten behind the cache; passing true to the read reloads the file, so the
    // outside change is seen.
    dir_.write(DESKTOP_FILE, "[PORT]\nIP=changed outside\n");
    EXPECT_EQ(ini_read_string(DESKTOP_FILE, "PORT", "IP", "", true), "changed outside");
    EXPECT_TRUE(printed().empty());
}

TEST_F(Desktop, FilesThatCannotBeReadOrWrittenKeepTheDefaults) {
    ::mkdir(dir_.file("folder.dsk").c_str(), 0700);
    // "folder.dsk" resolves inside the program folder, where a directory of that name was made, so
    // the read fails and returns "def".
    EXPECT_EQ(ini_read_string("folder.dsk", "A", "B", "def", false), "def");
    ini_write_string(dir_.file("missing/x.dsk"), "A", "B", "1", true);
    ini_flush_all();
    // The failing read, the failing write into a missing folder and the flush together leave three
    // identical error lines.
    EXPECT_EQ(printed(), std::vector<std::string>(3, "Error reading from INI File"));
}

TEST_F(Desktop, WindowPlacementReadsOverTheCurrentValues) {
    dir_.write(DESKTOP_FILE,
               "[MAINWIN]\nMAINWIN_LEFT=5\nMAINWIN_WIDTH=640\nMAINWIN_STATE=2\n"
               "MAINWIN_VISIBLE=0\nMAINWIN_DATA3=9\n");
    TWindowPlacement placement;
    placement.top = 33;
    placement.height = 480;
    // The padded section name is trimmed. Keys absent from the file leave the placement's values
    // untouched, so top and height keep 33 and 480, and MAINWIN_VISIBLE=0 reads as false.
    ini_read_window(DESKTOP_FILE, " MAINWIN ", placement, true);
    EXPECT_EQ(placement.left, 5);
    EXPECT_EQ(placement.width, 640);
    EXPECT_EQ(placement.top, 33);
    EXPECT_EQ(placement.height, 480);
    EXPECT_EQ(placement.state, 2);
    EXPECT_FALSE(placement.visible);
    EXPECT_EQ(placement.data3, 9);
}

}  // namespace

// The index and default desktop files shipped beside the program.
TEST(ShippedDesktopFiles, EveryScreenGetsAConsistentDefault) {
    const std::string shipped = std::string(VANTREL_SOURCE_DIR) + "/examples/desktop/";
    TIniFile index(shipped + DESKTOP_INDEX_FILE);
    ASSERT_TRUE(index.load());
    ASSERT_TRUE(index.read("DEFAULT", "DEFAULT"));
    // Every key of every index section names a shipped default; each must load, name itself in
    // SCREENTYPE FILENAME, carry a positive INIFILEVERSION, and have nine keys in both MAINWIN and
    // STATUS.
    for (const auto& section : index.sections()) {
        for (const auto& key : index.keys(section)) {
            const std::string name = *index.read(section, key);
            TIniFile dsk(shipped + name);
            ASSERT_TRUE(dsk.load() && !dsk.sections().empty()) << name;
            EXPECT_EQ(dsk.read("SCREENTYPE", "FILENAME"), name);
            // A missing version reads as "0" and fails the greater-than check instead of throwing
            // in stoi.
            EXPECT_GT(std::stoi(dsk.read("SETTINGS", "INIFILEVERSION").value_or("0")), 0) << name;
            for (const auto& window : {"MAINWIN", "STATUS"}) {
                EXPECT_EQ(dsk.keys(window).size(), 9u) << name << " " << window;
            }
            // State is reset before loading so color_classes lists every class; each shipped file
            // must store each class's default foreground and background under its F and B keys.
            reset_all_state();
            load_color_classes();
            for (const auto& c : color_classes()) {
                EXPECT_EQ(dsk.read("COLORS", color_class_key(c.name, c.number, true)),
                          std::to_string(c.default_foreground))
                    << name << " " << c.name;
                EXPECT_EQ(dsk.read("COLORS", color_class_key(c.name, c.number, false)),
                          std::to_string(c.default_background))
                    << name << " " << c.name;
            }
        }
    }
}
