// The window front-end on a private virtual display, with the whole program run in process (the
// real command loop over a script): the echo drawn in two colours at the mark, the Abort button
// and the Esc key ending a long delay, the status list's help item.
#include "ui/window_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.h"
#include "commands/script.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/main_window.h"
#include "shell/output.h"
#include "shell/startup.h"
#include "shell/text.h"
#include "tests/support/temp_program_dir.h"
#include "x11_session.h"

namespace {

const std::string CAPTION = "^vantrel Programmer - Version 1\\.30$";
constexpr uint32_t NAVY = 0x000080;  // the commands colour on the screen
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t WHITE = 0xFFFFFF;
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
    void SetUp() override {
        if (!x11_tools_installed()) {
            GTEST_SKIP() << "Xvfb, xdotool or xwd not installed (scripts/bootstrap installs them)";
        }
        session = &display_session();
        ASSERT_TRUE(session->started()) << session->error();
        setenv("DISPLAY", session->display().c_str(), 1);
        setenv("VANTREL_UI", "window", 1);
        reset_all_state();
        dir = std::make_unique<TTempProgramDir>();
        dir->write_default_desktop();
    }
    void TearDown() override {
        dir.reset();
        reset_all_state();
        unsetenv("VANTREL_UI");
        unsetenv("DISPLAY");
    }

    // Runs the program in process with the given command loop, after opening `script`.
    // `after_command_line` runs last in the command-line processing, before the timers start.
    int run(const std::string& script, std::function<void()> command_loop,
            std::function<void()> after_command_line = {}) {
        dir->write("prog.cfg", script);
        const std::string script_path =
            (std::filesystem::path(dir->program()).parent_path() / "prog.cfg").string();
        TStartupHooks hooks;
        hooks.process_command_line = [script_path, after_command_line] {
            script_open(script_path);
            reset_command_tables();
            if (after_command_line) {
                after_command_line();
            }
        };
        hooks.run_command_loop = std::move(command_loop);
        std::string program = dir->program();
        std::vector<char*> argv{program.data()};
        return run_vantrel(static_cast<int>(argv.size()), argv.data(), hooks);
    }

    TX11Session* session = nullptr;
    std::unique_ptr<TTempProgramDir> dir;
};

// How the user stops a running command in the window.
enum class TStop { ABORT_BUTTON, ESC_KEY };

const char* stop_name(TStop stop) {
    return stop == TStop::ABORT_BUTTON ? "AbortButton" : "EscKey";
}

void PrintTo(TStop stop, std::ostream* os) {
    *os << stop_name(stop);
}

class WindowStopTest : public WindowRunTest, public ::testing::WithParamInterface<TStop> {};

// While the delay runs, a user looks at the window, then presses Abort or Esc: the delay ends with
// its cancel code, and the window never closes on Esc.
TEST_P(WindowStopTest, EchoIsDrawnInTwoColoursAndALongDelayEndsWith1) {
    TEchoRow echo;
    std::atomic<bool> acted{false};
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
        if (GetParam() == TStop::ABORT_BUTTON) {
            session->click(window, BUTTON_CENTRE_X, BUTTON_CENTRE_Y);
        } else {
            session->key(window, "Escape");
        }
        acted = true;
    });
    const int code = run("DE 20000\n", run_command_loop);
    user.join();
    EXPECT_TRUE(acted);
    EXPECT_EQ(code, 1);
    ASSERT_TRUE(echo.found) << "no row in the commands colour";
    EXPECT_GE(echo.rightmost_black, 0) << "no text in the responses colour";
    EXPECT_LT(echo.rightmost_black, echo.leftmost_navy);
}

INSTANTIATE_TEST_SUITE_P(Stops, WindowStopTest,
                         ::testing::Values(TStop::ABORT_BUTTON, TStop::ESC_KEY),
                         [](const auto& info) { return std::string(stop_name(info.param)); });

bool has_line(const std::string& text) {
    const auto& lines = status_lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

const std::string HELP_ERROR = "Error opening Help File";

// When the user opens the status list's pop-up menu.
enum class TPopupMoment { WHILE_A_COMMAND_POLLS, BEFORE_THE_COMMAND_LOOP_STARTS };

const char* moment_name(TPopupMoment moment) {
    return moment == TPopupMoment::WHILE_A_COMMAND_POLLS ? "WhileACommandPolls"
                                                         : "BeforeTheCommandLoopStarts";
}

void PrintTo(TPopupMoment moment, std::ostream* os) {
    *os << moment_name(moment);
}

class WindowHelpTest : public WindowRunTest, public ::testing::WithParamInterface<TPopupMoment> {
protected:
    // Once the list has painted itself white under the pointer's spot (before that the spot is not
    // white either, and the menu's check below could not tell the two apart), right-clicks there.
    void right_click(unsigned long window) const {
        wait_until([&] { return pixel_under_menu(window) == WHITE; });
        session->run({"xdotool", "mousemove", "--window", std::to_string(window), "200", "200",
                      "click", "3"});
    }
    // Waits (bounded) until the menu covers the white list under the pointer.
    bool wait_for_popup(unsigned long window) const {
        return wait_until([&] { return pixel_under_menu(window) != WHITE; });
    }
    uint32_t pixel_under_menu(unsigned long window) const {
        const TX11Session::TGeometry g = session->geometry(window);
        return session->screenshot().at(g.x + 210, g.y + 208);
    }
    // The item under the pointer's first row.
    void choose_item() const {
        session->run({"xdotool", "mousemove_relative", "10", "8", "click", "1"});
    }

    template <typename TCondition>
    static bool wait_until(TCondition condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
        return true;
    }
};

// The status list's pop-up item "&Help...": this system has no help viewer, so it says so. The menu
// opens and its item is chosen both while a command polls and when the menu is already open as
// the command timer comes due (the command loop then waits for the menu to close: started from
// inside the menu's own loop, it would keep the menu from ever returning its item).
TEST_P(WindowHelpTest, HelpItemReportsThatNoHelpCanBeOpened) {
    const bool before_loop = GetParam() == TPopupMoment::BEFORE_THE_COMMAND_LOOP_STARTS;
    std::atomic<bool> command_polls{false};
    std::atomic<bool> clicked{false};
    std::atomic<bool> timers_started{false};
    std::atomic<bool> help_before_loop{false};
    std::chrono::steady_clock::time_point timers_at;
    bool popup_opened = false;
    std::thread user([&] {
        const unsigned long window = session->wait_for_window(CAPTION, WAIT_MS);
        if (window == 0 || (!before_loop && !wait_until([&] { return command_polls.load(); }))) {
            clicked = true;
            return;
        }
        right_click(window);
        clicked = true;
        popup_opened = wait_for_popup(window);
        if (before_loop && wait_until([&] { return timers_started.load(); })) {
            // The menu stays open until the command timer is overdue.
            const auto overdue = timers_at + std::chrono::milliseconds(2 * COMMAND_TIMER_MS);
            wait_until([&] { return std::chrono::steady_clock::now() > overdue; });
        }
        choose_item();
    });
    // Before the timers start, the right click is sent (and not yet seen by the program).
    auto hold_start = [&] {
        if (before_loop) {
            wait_until([&] { return clicked.load(); });
            timers_at = std::chrono::steady_clock::now();
            timers_started = true;
        }
    };
    const int code = run(
        "",
        [&] {
            help_before_loop = has_line(HELP_ERROR);
            set_command_busy(true);
            command_polls = true;
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
            while (!has_line(HELP_ERROR) && std::chrono::steady_clock::now() < deadline) {
                poll_abort();
            }
            halt_script(has_line(HELP_ERROR) ? ERROR_NONE : ERROR_UNEXPECTED);
        },
        hold_start);
    user.join();
    EXPECT_TRUE(popup_opened) << "the pop-up menu never showed";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(help_before_loop, before_loop);
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowHelpTest,
                         ::testing::Values(TPopupMoment::WHILE_A_COMMAND_POLLS,
                                           TPopupMoment::BEFORE_THE_COMMAND_LOOP_STARTS),
                         [](const auto& info) { return std::string(moment_name(info.param)); });

}  // namespace
