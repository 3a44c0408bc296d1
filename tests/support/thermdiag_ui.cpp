/*
 * Drives thermdiag's window through a TX11Session the way a user would. Clicks are offset past the
 * menu bar, colour checks count matching pixels inside the log list of a fresh screenshot, and
 * menu items are picked with one xdotool call. The Save Log dialog is filled in and its questions
 * are answered. Every wait is bounded, either by a deadline or by the attempt counts below.
 */
#include "thermdiag_ui.h"

#include <chrono>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int COLOUR_POLL_MS = 100;
constexpr int MENU_ATTEMPTS = 3;
constexpr int MENU_WINDOW_TIMEOUT_MS = 3'000;
constexpr int SAVE_ATTEMPTS = 100;
constexpr int QUESTION_TIMEOUT_MS = 200;
constexpr const char* SAVE_TITLE = "^Save Log File$";

}  // namespace

void click_thermdiag_button(const TX11Session& session, unsigned long window, int x, int y) {
    // Places are below the menu bar and the click lands 10 px inside them, e.g. (100, 50) clicks
    // at (110, 85) on the window.
    session.click(window, x + 10, y + THERMDIAG_MENU_HEIGHT + 10);
}

int thermdiag_log_pixels(const TX11Session& session, uint32_t rgb) {
    // Counts from 2 px inside the list's edge and leaves 20 px at the right out: with
    // THERMDIAG_LOG the area is 420 × 396 starting at (12, 37).
    return session.screenshot().count(rgb, THERMDIAG_LOG.x + 2, THERMDIAG_LOG.y + 2,
                                      THERMDIAG_LOG.width - 20, THERMDIAG_LOG.height - 4);
}

bool wait_for_thermdiag_log_colour(const TX11Session& session, uint32_t rgb, int timeout_ms,
                                   int min_pixels) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeout_ms);
    // The deadline is tested only after a miss, so a colour already shown returns true even with
    // timeout_ms 0.
    while (thermdiag_log_pixels(session, rgb) < min_pixels) {
        if (TClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(COLOUR_POLL_MS));
    }
    return true;
}

unsigned long open_thermdiag_menu_item(const TX11Session& session, unsigned long window,
                                       const std::string& item, const std::string& expect) {
    for (int attempt = 0; attempt < MENU_ATTEMPTS; ++attempt) {
        session.run(
            {"xdotool", "windowfocus", "--sync", std::to_string(window), "key", "alt+f", item});
        // With no window expected the keys are sent once and never retried.
        if (expect.empty()) {
            return 0;
        }
        const unsigned long found = session.wait_for_window(expect, MENU_WINDOW_TIMEOUT_MS);
        if (found != 0) {
            return found;
        }
        // Escape goes out before the next attempt, so a menu still open does not take the next
        // Alt+F.
        session.run({"xdotool", "key", "Escape"});
    }
    return 0;
}

bool save_thermdiag_log(const TX11Session& session, unsigned long window,
                        const std::filesystem::path& path) {
    const unsigned long dialog = open_thermdiag_menu_item(session, window, "s", SAVE_TITLE);
    if (dialog == 0) {
        return false;
    }
    session.key(dialog, "End");  // after the folder the name field starts with
    session.type(dialog, path.filename().string());
    session.key(dialog, "Return");
    // Each round waits up to 200 ms for a window with the dialog's title and presses Return in it;
    // 100 rounds bound the wait to about 20 s plus tool time.
    for (int attempt = 0; attempt < SAVE_ATTEMPTS && !std::filesystem::exists(path); ++attempt) {
        const unsigned long question = session.wait_for_window(SAVE_TITLE, QUESTION_TIMEOUT_MS);
        if (question != 0) {
            session.key(question, "Return");
        }
    }
    return std::filesystem::exists(path);
}
