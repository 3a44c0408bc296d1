/*
 * Tests address_in_module against the module layout, and check_srecord_range over S-record files
 * written to a temporary folder. Output goes to a recording front end. The check reads the shared
 * S-record text file that `check` opens, and it stops by throwing TProcessExit with a halt code.
 * Each case therefore compares the returned code, the status lines and the beeps left behind.
 * reset_all clears every piece of shared state and closes that file before and after each test.
 */
#include "image/range_check.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "image/module_layout.h"
#include "image/srecord_text_file.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_dir.h"

namespace {

// Sets the count to 0 before filling, so no range from an earlier case survives.
void set_ranges(std::initializer_list<TAddressRange> ranges) {
    TModuleLayout& m = module_layout();
    m.address_range_count = 0;
    for (const auto& r : ranges) {
        m.address_ranges[m.address_range_count++] = r;
    }
}

TEST(AddressInModule, Cases) {
    struct TCase {
        const char* what;
        uint32_t base;
        uint32_t size;
        std::initializer_list<TAddressRange> ranges;
        uint32_t address;
        bool inside;
    };
    // With no ranges, the whole module from base to base plus size is inside: 0x1000 with size
    // 0x100 covers 0x1000 to 0x10FF. At the top of memory, 0xFFFFFF00 plus 0x100 wraps to 0 in 32
    // bits, yet 0xFFFFFFFF must still count as inside. Ranges are inclusive offsets from the base:
    // {0, 0xFF} at base 0x10000 covers 0x10000 to 0x100FF.
    const TCase cases[] = {
        {"below base", 0x1000, 0x100, {}, 0x0FFF, false},
        {"first byte", 0x1000, 0x100, {}, 0x1000, true},
        {"last byte", 0x1000, 0x100, {}, 0x10FF, true},
        {"past the end", 0x1000, 0x100, {}, 0x1100, false},
        {"module of size 0", 0, 0, {}, 0, false},
        {"top of memory", 0xFFFFFF00, 0x100, {}, 0xFFFFFFFF, true},
        {"range moved by base", 0x10000, 0x8000, {{0, 0xFF}}, 0x100FF, true},
        {"outside the moved range", 0x10000, 0x8000, {{0, 0xFF}}, 0xFF, false},
        {"second range", 0, 0x10000, {{0, 0xFF}, {0x200, 0x2FF}}, 0x250, true},
        {"between ranges", 0, 0x10000, {{0, 0xFF}, {0x200, 0x2FF}}, 0x150, false},
    };
    for (const auto& c : cases) {
        // Resets the layout for each case so base, size and ranges start from their reset values.
        module_layout_reset();
        module_layout().base_address = c.base;
        module_layout().module_size = c.size;
        set_ranges(c.ranges);
        EXPECT_EQ(address_in_module(c.address), c.inside) << c.what;
    }
    module_layout_reset();
}

class RangeCheck : public ::testing::Test {
protected:
    void SetUp() override {
        reset_all();
        // The new front end is attached before the previous view is released, so the attached
        // pointer never refers to a destroyed view, even when Outcomes calls SetUp again.
        auto fresh = std::make_unique<TRecordingFrontEnd>();
        attach_front_end(fresh.get());
        view = std::move(fresh);
        status_window_create();
    }
    void TearDown() override {
        reset_all();
        attach_front_end(nullptr);
    }
    static void reset_all() {
        reset_all_state();
        // The S-record text file is shared by all tests, so it is closed here along with the rest
        // of the state.
        srecord_text_file().close();
    }

    // Runs the check over `content`; the halt code, or nothing when the check returned true.
    std::optional<int32_t> check(const std::string& content, int32_t low, int32_t high) {
        EXPECT_TRUE(srecord_text_file().open(folder.write("image.s19", content)));
        try {
            // Fails the test if the check returns false without halting; the result is then still
            // empty.
            EXPECT_TRUE(check_srecord_range(low, high));
            return std::nullopt;
        } catch (const TProcessExit& e) {
            return e.code;
        }
    }
    TTempDir folder;
    std::unique_ptr<TRecordingFrontEnd> view;
};

// The two blanks after "Checking range of S records." are the busy indicator, started and then
// erased; a halt beeps once, and the read error rings its own bell before that.
TEST_F(RangeCheck, Outcomes) {
    const std::string checking = "Checking range of S records.  ";
    struct TCase {
        const char* what;
        std::initializer_list<TAddressRange> ranges;
        std::string content;
        std::optional<int32_t> code;
        std::deque<std::string> lines;
        int beeps;
    };
    // A halt reports the record's first and last byte addresses. Two bytes from 0xFFFF end at
    // 0x10000, past the range 0 to 0xFFFF. The 32-byte record from 0x7FF0 ends at 0x800F and so
    // spans both ranges. It is refused although the two ranges together cover it, while two
    // 16-byte records, each inside one range, pass.
    const TCase cases[] = {
        {"inside",
         {},
         "S0030000FC\nS1050000AABB00\nS105FFFEAABB00\nS9030000FC\n",
         std::nullopt,
         {"", checking + "Checked."},
         0},
        {"past the end",
         {},
         "S1050000AABB00\nS105FFFFAABB00\n",
         53,
         {"", checking + " Invalid address detected.",
          "Invalid addresses in srecord block from $0000FFFF to $00010000.",
          "ERROR 53 during script!"},
         1},
        {"across two ranges",
         {{0, 0x7FFF}, {0x8000, 0xFFFF}},
         "S1137FF000000000000000000000000000000000000\n"
         "S11380000000000000000000000000000000000000\n",
         std::nullopt,
         {"", checking + "Checked."},
         0},
        {"one record across two ranges",
         {{0, 0x7FFF}, {0x8000, 0xFFFF}},
         "S1237FF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F00\n",
         53,
         {"", checking + " Invalid address detected.",
          "Invalid addresses in srecord block from $00007FF0 to $0000800F.",
          "ERROR 53 during script!"},
         1},
        {"malformed record",
         {},
         "S1050000AABB00\nS1051G00AABB00\n",
         2,
         {"", checking + "Error reading S record file.", "ERROR 2 during script!"},
         2},
        {"record line longer than 255 characters",
         {},
         "S1FF0000" + std::string(600, '0') + "\n",
         2,
         {"", checking + "Error reading S record file.", "ERROR 2 during script!"},
         2},
    };
    for (const auto& c : cases) {
        // Runs SetUp again for each case to get fresh state, a fresh view and a fresh status
        // window.
        SetUp();
        // A module size of 0x10000 on the reset base makes addresses 0 to 0xFFFF inside when no
        // ranges are set.
        module_layout().module_size = 0x10000;
        set_ranges(c.ranges);
        EXPECT_EQ(check(c.content, 0, 0xFFFF), c.code) << c.what;
        EXPECT_EQ(status_lines(), c.lines) << c.what;
        EXPECT_EQ(view->count("beep"), c.beeps) << c.what;
        // The busy indicator is stopped on every outcome, halts included.
        EXPECT_FALSE(spinner_active()) << c.what;
    }
}

TEST_F(RangeCheck, VParameterPassesEverythingSilently) {
    // With the skip flag set, even a malformed record and an out-of-range record pass. Nothing is
    // written, and the error flag set beforehand on the file is cleared.
    set_skip_range_check(true);
    srecord_text_file().set_error(true);
    EXPECT_EQ(check("S1051G00AABB00\nS105FFFFAABB00\n", 0, 0xFF), std::nullopt);
    EXPECT_TRUE(status_lines().empty());
    EXPECT_FALSE(srecord_text_file().error());
}

TEST_F(RangeCheck, EscCancels) {
    // The Escape key is routed while a command is busy, before the check starts; the check finds
    // it and halts with code 1.
    set_command_busy(true);
    route_key(KEY_ESCAPE);
    EXPECT_EQ(check("S1050000AABB00\n", 0, 0xFFFF), 1);
    const std::deque<std::string> want = {"", "Checking range of S records.  Canceled by user.",
                                          "ERROR 1 during script!"};
    EXPECT_EQ(status_lines(), want);
}

}  // namespace
