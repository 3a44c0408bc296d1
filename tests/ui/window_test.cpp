// The window front-end on a private virtual display, with the whole program run in process (the
// real command loop over a script): the echo drawn in two colours at the mark, and the Abort
// button ending a long delay.
#include "ui/window_front_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.h"
#include "commands/script.h"
#include "tests/shell/shell_reset.h"
#include "tests/shell/temp_program_dir.h"
#include "x11_session.h"

namespace {

const std::string CAPTION = "^vantrel Programmer - Version 1\\.30$";
constexpr uint32_t NAVY = 0x000080;  // the commands colour on the screen
constexpr uint32_t BLACK = 0x000000;
constexpr int PANEL_HEIGHT = 34;
constexpr int ROW_HEIGHT = 16;
constexpr int BUTTON_CENTRE_X = 4 + 89 / 2;
constexpr int BUTTON_CENTRE_Y = 2 + 29 / 2;
constexpr int SCROLLBAR_ROOM = 20;
constexpr int STATUS_BAR_ROOM = 24;
constexpr int WAIT_MS = 10'000;

// Where, in one screenshot, the first list row holding the commands colour has its black and its
// commands-coloured pixels.
struct TEchoRow {
    bool found = false;
    int rightmost_black = -1;
    int leftmost_navy = -1;
};

TEchoRow find_echo_row(const TScreenshot& shot, const TX11Session::TGeometry& g) {
    TEchoRow row;
    const int list_bottom = g.y + g.height - STATUS_BAR_ROOM;
    for (int top = g.y + PANEL_HEIGHT + 1; top + ROW_HEIGHT <= list_bottom; top += ROW_HEIGHT) {
        for (int y = top; y < top + ROW_HEIGHT; ++y) {
            for (int x = g.x + 2; x < g.x + g.width - SCROLLBAR_ROOM; ++x) {
                if (shot.at(x, y) == NAVY && (row.leftmost_navy < 0 || x < row.leftmost_navy)) {
                    row.leftmost_navy = x;
                }
                if (shot.at(x, y) == BLACK && x > row.rightmost_black) {
                    row.rightmost_black = x;
                }
            }
        }
        if (row.leftmost_navy >= 0) {
            row.found = true;
            return row;
        }
        row = TEchoRow{};
    }
    return row;
}

class WindowRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (x11_tools_installed()) {
            session = new TX11Session(800, 600);
        }
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        if (!x11_tools_installed()) {
            GTEST_SKIP() << "Xvfb, xdotool or xwd not installed (scripts/bootstrap installs them)";
        }
        ASSERT_TRUE(session->started()) << session->error();
        setenv("DISPLAY", session->display().c_str(), 1);
        setenv("VANTREL_UI", "window", 1);
        reset_shell();
        command_table_reset();
        script_reset();
        dir = std::make_unique<TTempProgramDir>();
        dir->write_default_desktop();
    }
    void TearDown() override {
        dir.reset();
        reset_shell();
        unsetenv("VANTREL_UI");
        unsetenv("DISPLAY");
    }

    // Runs the program in process on `script`, with the real command loop.
    int run_script(const std::string& script) {
        dir->write("prog.cfg", script);
        const std::string script_path =
            (std::filesystem::path(dir->program()).parent_path() / "prog.cfg").string();
        TStartupHooks hooks;
        hooks.process_command_line = [script_path] {
            script_open(script_path);
            reset_command_tables();
        };
        hooks.run_command_loop = run_command_loop;
        std::string program = dir->program();
        std::vector<char*> argv{program.data()};
        return run_vantrel(static_cast<int>(argv.size()), argv.data(), hooks);
    }

    static TX11Session* session;
    std::unique_ptr<TTempProgramDir> dir;
};

TX11Session* WindowRunTest::session = nullptr;

// While the delay runs, a user looks at the window and presses Abort.
TEST_F(WindowRunTest, EchoIsDrawnInTwoColoursAndAbortEndsALongDelayWith1) {
    TEchoRow echo;
    std::atomic<bool> clicked{false};
    std::thread user([&] {
        const unsigned long window = session->wait_for_window(CAPTION, WAIT_MS);
        if (window == 0) {
            return;
        }
        const TX11Session::TGeometry g = session->geometry(window);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (!echo.found && std::chrono::steady_clock::now() < deadline) {
            echo = find_echo_row(session->screenshot(), g);
        }
        session->click(window, BUTTON_CENTRE_X, BUTTON_CENTRE_Y);
        clicked = true;
    });
    const int code = run_script("DE 20000\n");
    user.join();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(code, 1);
    ASSERT_TRUE(echo.found) << "no row in the commands colour";
    EXPECT_GE(echo.rightmost_black, 0) << "no text in the responses colour";
    EXPECT_LT(echo.rightmost_black, echo.leftmost_navy);
}

}  // namespace
