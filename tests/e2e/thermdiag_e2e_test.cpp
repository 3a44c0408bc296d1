// End to end: the staged thermdiag on a private virtual display, driven as a user would (clicks,
// keys, its dialogs), against the simulated printer served on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "program_run.h"
#include "sim/printer/printer_sim.h"
#include "thermdiag_ui.h"
#include "x11_session.h"

namespace {

namespace fs = std::filesystem;

// The window's title, matched when waiting for the window.
constexpr const char* TITLE = THERMDIAG_TITLE;
// The log area's size in pixels, used to size the white-pixel threshold of the first test.
constexpr int LOG_WIDTH = THERMDIAG_LOG.width, LOG_HEIGHT = THERMDIAG_LOG.height;
// Colours as 0xRRGGBB, the form the log pixel counts compare against.
constexpr uint32_t WHITE = 0xFFFFFF, BLACK = 0x000000, RED = 0xFF0000;

// Called from the initializer of sandbox_, so it runs while the fixture is built, before SetUp;
// the sandbox is named "thermdiag_" plus the test's own name.
std::string test_name() {
    return std::string("thermdiag_") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class ThermdiagEndToEnd : public ::testing::Test {
protected:
    // The display and the printer must be up before any test starts thermdiag, and both
    // environment entries are set here so every program the sandbox starts later sees them.
    void SetUp() override {
        if (!x11_tools_installed()) {
            GTEST_SKIP()
                << "Xvfb, xdotool or xwd is not installed (scripts/bootstrap installs them)";
        }
        ASSERT_TRUE(session_.started()) << session_.error();
        std::string error;
        ASSERT_TRUE(printer_.start(error)) << error;
        sandbox_.set_env("DISPLAY", session_.display());
        sandbox_.set_env("THERMLINK_LPT1", printer_.device_path());
    }

    // Starts thermdiag and waits for its window.
    unsigned long start_thermdiag() {
        // Each run is kept in runs_, so tests can later check that the first copy is still
        // running; a window of 0 means none appeared.
        runs_.push_back(sandbox_.start("thermdiag", {}));
        const unsigned long window = session_.wait_for_window(TITLE);
        EXPECT_NE(window, 0u) << runs_.back()->out_so_far();
        return window;
    }
    // A button, by its place on the window (below the menu bar).
    void click_button(unsigned long window, int x, int y) {
        click_thermdiag_button(session_, window, x, y);
    }
    int log_pixels(uint32_t rgb) { return thermdiag_log_pixels(session_, rgb); }
    bool wait_for_log_colour(uint32_t rgb) { return wait_for_thermdiag_log_colour(session_, rgb); }
    unsigned long open_menu_item(unsigned long window, const std::string& item,
                                 const std::string& expect) {
        return open_thermdiag_menu_item(session_, window, item, expect);
    }
    // Saves the log as `name` in the program folder (where the dialog starts).
    bool save_log(unsigned long window, const std::string& name) {
        return save_thermdiag_log(session_, window, sandbox_.program_dir() / name);
    }

    TX11Session session_;
    TPrinterSim printer_;
    // runs_ is declared last, so its runs are destroyed first, before the sandbox, the printer and
    // the display they use.
    TSandbox sandbox_{test_name(), VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR};
    std::vector<std::unique_ptr<TProgramRun>> runs_;
};

TEST_F(ThermdiagEndToEnd, WindowShowsAndItsLogIsSavedWithCrLf) {
    const unsigned long window = start_thermdiag();
    ASSERT_NE(window, 0u);
    const TX11Session::TGeometry place = session_.geometry(window);
    EXPECT_EQ(place.width, 900);
    EXPECT_EQ(place.height, 600);
    // The window is visible before it has painted itself: wait for the empty, white log.
    EXPECT_TRUE(wait_for_thermdiag_log_colour(session_, WHITE, 10'000,
                                              (LOG_WIDTH - 20) * (LOG_HEIGHT - 4) * 9 / 10));
    session_.screenshot().save_ppm(std::string(VANTREL_E2E_LOG_DIR) + "/thermdiag-window.ppm");

    // Buttons are found by fixed offsets within the window; the first test checks the window is
    // 900 by 600.
    click_button(window, 460, 140);  // INITIALIZE
    click_button(window, 460, 180);  // STATUS
    // Black text in the log and no red pixels means both calls reported no error.
    ASSERT_TRUE(wait_for_log_colour(BLACK));
    EXPECT_EQ(log_pixels(RED), 0);

    const fs::path saved = sandbox_.program_dir() / "session.log";
    ASSERT_TRUE(save_log(window, "session.log"));
    std::string text;
    // Polls up to 100 times, 50 ms apart, until the saved file holds four lines.
    for (int attempt = 0; attempt < 100 && std::count(text.begin(), text.end(), '\n') < 4;
         ++attempt) {
        text = read_whole_file(saved);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // getline drops the "\n", so each expected line keeps its "\r"; that is what checks the CR-LF
    // endings. The Status call is listed before the Initialize call, the reverse of the clicks.
    const std::string success = "     Function status SUCCESS\r\n";
    std::istringstream lines(text);
    std::vector<std::string> expected{
        "Calling Printer Status\r", success.substr(0, success.size() - 1),
        "Calling Initialize Printer\r", success.substr(0, success.size() - 1)};
    std::string line;
    for (const std::string& want : expected) {
        ASSERT_TRUE(std::getline(lines, line)) << text;
        // Skips the 10 characters of the time stamp.
        EXPECT_EQ(line.substr(10), want) << text;  // after "hh:mm:ss  "
    }
    // The file holds these four lines and nothing more.
    EXPECT_FALSE(std::getline(lines, line)) << text;
}

TEST_F(ThermdiagEndToEnd, ErrorStatusPaintsTheLogRed) {
    // A port path that does not exist makes INITIALIZE fail.
    sandbox_.set_env("THERMLINK_LPT1", (sandbox_.program_dir() / "no-such-port").string());
    const unsigned long window = start_thermdiag();
    ASSERT_NE(window, 0u);
    click_button(window, 460, 140);  // INITIALIZE: CANNOT OPEN PORT
    EXPECT_TRUE(wait_for_log_colour(RED));
}

TEST_F(ThermdiagEndToEnd, SecondStartBringsTheFirstForwardAndExits) {
    const unsigned long window = start_thermdiag();
    ASSERT_NE(window, 0u);
    // Unmapping hides the window; the second start must show the same window again, end with 0 and
    // leave the first copy running.
    session_.run({"xdotool", "windowunmap", std::to_string(window)});
    ASSERT_TRUE(session_.wait_window_gone(TITLE));

    const TProgramResult second = sandbox_.start("thermdiag", {})->finish(10'000);
    sandbox_.log({"second start"}, second);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(session_.wait_for_window(TITLE), window);
    EXPECT_TRUE(runs_.front()->running());
}

TEST_F(ThermdiagEndToEnd, RightClickOpensHelpAndItsAboutBox) {
    const unsigned long window = start_thermdiag();
    ASSERT_NE(window, 0u);
    unsigned long about = 0;
    // The right-click, Down and Return sequence is tried up to three times, waiting 3 s each time
    // for the About box.
    for (int attempt = 0; attempt < 3 && about == 0; ++attempt) {
        session_.run({"xdotool", "mousemove", "--window", std::to_string(window), "300", "560",
                      "click", "3", "key", "Down", "Return"});
        about = session_.wait_for_window("^About thermdiag$", 3000);
    }
    ASSERT_NE(about, 0u);
    session_.key(about, "Return");
    EXPECT_TRUE(session_.wait_window_gone("^About thermdiag$"));
    EXPECT_TRUE(runs_.front()->running());
}

TEST_F(ThermdiagEndToEnd, ExitFromTheMenuEndsTheProgram) {
    const unsigned long window = start_thermdiag();
    ASSERT_NE(window, 0u);
    // No window is expected after the item; the run's own exit code is the check.
    open_menu_item(window, "x", "");
    const TProgramResult result = runs_.front()->finish(10'000);
    sandbox_.log({"exit"}, result);
    EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
