// vantrel in its window, run as a user runs it on a private virtual display: the window appears by
// itself when a display is reachable, an error turns the status bar maroon and keeps the window
// open with "?", Quit ends with the script's code, HIDEAPP maps no window at all, and the window
// takes the placement the desktop file holds, a second copy brings it to the front. No interface
// exists on a test machine, so every script ends at error 32.
#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <memory>
#include <string>

#include "program_run.h"
#include "x11_session.h"

// Last: Xlib's macros (None, Status, ...) would clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

const std::string CAPTION = "^vantrel Programmer - Version 1\\.30$";
constexpr uint32_t MAROON = 0x800000;  // as the screen shows 0x000080 (0x00BBGGRR)
constexpr int BUTTON_CENTRE_X = 4 + 89 / 2;
constexpr int BUTTON_CENTRE_Y = 2 + 29 / 2;
constexpr int WAIT_MS = 20'000;

// Watches the display for windows being mapped, from its creation on: after a program ended, a
// round trip to the server delivers every map that program ever made.
class TMapWatcher {
public:
    explicit TMapWatcher(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (display_ != nullptr) {
            XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
            XSync(display_, False);
        }
    }
    ~TMapWatcher() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    TMapWatcher(const TMapWatcher&) = delete;
    TMapWatcher& operator=(const TMapWatcher&) = delete;

    bool connected() const { return display_ != nullptr; }
    int maps_so_far() {
        XSync(display_, False);
        int maps = 0;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            maps += event.type == MapNotify ? 1 : 0;
        }
        return maps;
    }

private:
    Display* display_;
};

// A plain red window the test puts over vantrel's, as another program would.
class TCoveringWindow {
public:
    TCoveringWindow(const std::string& display, int x, int y, int size)
        : display_(XOpenDisplay(display.c_str())) {
        if (display_ != nullptr) {
            const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y,
                                                      size, size, 0, 0, RED);
            XMapRaised(display_, window);
            XSync(display_, False);
        }
    }
    ~TCoveringWindow() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    TCoveringWindow(const TCoveringWindow&) = delete;
    TCoveringWindow& operator=(const TCoveringWindow&) = delete;

    bool shown() const { return display_ != nullptr; }

    static constexpr uint32_t RED = 0xFF0000;

private:
    Display* display_;
};

// Replaces the value of `key=` in an INI text.
std::string with_value(std::string text, const std::string& key, const std::string& value) {
    const auto at = text.find(key + "=");
    if (at == std::string::npos) {
        return text;
    }
    const auto end = text.find('\n', at);
    return text.replace(at, end - at, key + "=" + value);
}

class VantrelWindowE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11_tools_installed()) {
            GTEST_SKIP() << "Xvfb, xdotool or xwd not installed (scripts/bootstrap installs them)";
        }
        session_ = std::make_unique<TX11Session>(screen_width_, screen_height_);
        ASSERT_TRUE(session_->started()) << session_->error();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        sandbox_ = std::make_unique<TSandbox>(std::string("Window.") + info->name(),
                                              VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR);
        // No VANTREL_UI: the reachable display chooses the window.
        sandbox_->set_env("DISPLAY", session_->display());
        sandbox_->set_env("VANTREL_UI", "");
        sandbox_->write_file("prog.cfg", "HE\n");
    }

    // Waits (bounded) until the screen's pixel at (x, y) is, or is no longer, `rgb`.
    bool wait_for_pixel(int x, int y, uint32_t rgb, bool equal) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (std::chrono::steady_clock::now() < deadline) {
            if ((session_->screenshot().at(x, y) == rgb) == equal) {
                return true;
            }
        }
        return false;
    }

    // Starts vantrel with "?", waits for its window and quits it; returns the window's geometry.
    TX11Session::TGeometry run_and_quit(int& exit_code) {
        auto run = sandbox_->start("vantrel", {"?"});
        const unsigned long window = session_->wait_for_window(CAPTION, WAIT_MS);
        const TX11Session::TGeometry geometry = session_->geometry(window);
        if (window != 0 && session_->wait_for_colour(window, MAROON, WAIT_MS)) {
            session_->click(window, BUTTON_CENTRE_X, BUTTON_CENTRE_Y);
        }
        const TProgramResult result = run->finish(WAIT_MS);
        sandbox_->log({"?"}, result);
        exit_code = result.exit_code;
        return geometry;
    }

    int screen_width_ = 1024;
    int screen_height_ = 768;
    std::unique_ptr<TX11Session> session_;
    std::unique_ptr<TSandbox> sandbox_;
};

// A screen 1280 pixels wide: the desktop index chooses VANT1280.DSK for it.
class VantrelWideWindowE2E : public VantrelWindowE2E {
protected:
    void SetUp() override {
        screen_width_ = 1280;
        screen_height_ = 1024;
        VantrelWindowE2E::SetUp();
    }
};

TEST_F(VantrelWindowE2E, ErrorKeepsTheWindowOpenWithMaroonStatusAndQuitEndsWithItsCode) {
    auto run = sandbox_->start("vantrel", {"?"});
    const unsigned long window = session_->wait_for_window(CAPTION, WAIT_MS);
    ASSERT_NE(window, 0u) << "no window captioned \"vantrel Programmer - Version 1.30\"";
    ASSERT_TRUE(session_->wait_for_colour(window, MAROON, WAIT_MS))
        << "the status bar never showed the error";
    EXPECT_TRUE(run->running());
    session_->click(window, BUTTON_CENTRE_X, BUTTON_CENTRE_Y);
    const TProgramResult result = run->finish(WAIT_MS);
    sandbox_->log({"?"}, result);
    EXPECT_EQ(result.exit_code, 32);
    EXPECT_EQ(result.out, "") << "the window front-end draws; it does not print";
    EXPECT_TRUE(session_->wait_window_gone(CAPTION, WAIT_MS));
}

TEST_F(VantrelWindowE2E, SecondCopyBringsTheWindowToTheFront) {
    auto first = sandbox_->start("vantrel", {"?"});
    const unsigned long window = session_->wait_for_window(CAPTION, WAIT_MS);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session_->wait_for_colour(window, MAROON, WAIT_MS));
    const TX11Session::TGeometry g = session_->geometry(window);
    const int x = g.x + g.width / 2;
    const int y = g.y + g.height / 2;
    TCoveringWindow cover(session_->display(), x - 50, y - 50, 100);
    ASSERT_TRUE(cover.shown());
    ASSERT_TRUE(wait_for_pixel(x, y, TCoveringWindow::RED, true)) << "the cover never showed";

    const TProgramResult second = sandbox_->run("vantrel", {}, WAIT_MS);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(wait_for_pixel(x, y, TCoveringWindow::RED, false)) << "still covered";

    session_->click(window, BUTTON_CENTRE_X, BUTTON_CENTRE_Y);
    const TProgramResult result = first->finish(WAIT_MS);
    sandbox_->log({"?"}, result);
    EXPECT_EQ(result.exit_code, 32);
}

TEST_F(VantrelWindowE2E, HideappMapsNoWindow) {
    TMapWatcher watcher(session_->display());
    ASSERT_TRUE(watcher.connected());
    // The same run without HIDEAPP maps its window (and the start-up box) before it ends.
    EXPECT_EQ(sandbox_->run("vantrel", {}, WAIT_MS).exit_code, 32);
    EXPECT_GT(watcher.maps_so_far(), 0);
    const TProgramResult result = sandbox_->run("vantrel", {"HIDEAPP"}, WAIT_MS);
    EXPECT_EQ(result.exit_code, 32);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(watcher.maps_so_far(), 0);
}

// A start-up failure's box would wait for OK; a hidden run on a production line has nobody to
// click it, so the box goes to the error stream and the run ends with its code.
TEST_F(VantrelWindowE2E, HideappStartUpFailureEndsWithoutWaitingForABox) {
    TMapWatcher watcher(session_->display());
    ASSERT_TRUE(watcher.connected());
    std::filesystem::remove(sandbox_->program_dir() / "VANTVIDM.DEF");
    std::filesystem::remove(sandbox_->program_dir() / "vantrel.dsk");
    const TProgramResult result = sandbox_->run("vantrel", {"HIDEAPP"}, WAIT_MS);
    sandbox_->log({"HIDEAPP"}, result);
    EXPECT_EQ(result.exit_code, 99);
    EXPECT_NE(result.err.find("Can't find default desktop files. Halting."), std::string::npos)
        << result.err;
    EXPECT_EQ(watcher.maps_so_far(), 0);
}

TEST_F(VantrelWideWindowE2E, WindowTakesThePlacementOfTheDesktopFile) {
    int code = 0;
    const TX11Session::TGeometry first = run_and_quit(code);
    EXPECT_EQ(code, 32);
    // VANT1280.DSK's MAINWIN entry, copied into the new vantrel.dsk.
    EXPECT_EQ(first.x, 160);
    EXPECT_EQ(first.y, 120);
    EXPECT_EQ(first.width, 960);
    EXPECT_EQ(first.height, 680);

    const auto desktop = sandbox_->program_dir() / "vantrel.dsk";
    std::string text = read_whole_file(desktop);
    ASSERT_NE(text.find("MAINWIN_LEFT=160"), std::string::npos) << text;
    for (const auto& [key, value] : {std::pair{"MAINWIN_LEFT", "40"},
                                     {"MAINWIN_TOP", "30"},
                                     {"MAINWIN_WIDTH", "700"},
                                     {"MAINWIN_HEIGHT", "500"}}) {
        text = with_value(text, key, value);
    }
    sandbox_->write_file("vantrel.dsk", text);

    const TX11Session::TGeometry second = run_and_quit(code);
    EXPECT_EQ(code, 32);
    EXPECT_EQ(second.x, 40);
    EXPECT_EQ(second.y, 30);
    EXPECT_EQ(second.width, 700);
    EXPECT_EQ(second.height, 500);
}

}  // namespace
