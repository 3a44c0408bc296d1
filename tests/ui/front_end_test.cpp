// Which front-end a run gets from VANTREL_UI and the display.
#include "ui/front_end_choice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/recording_front_end.h"
#include "ui/terminal_front_end.h"

namespace {

// Each row gives the setting, whether a display exists, and the expected kind, asked flag and
// note. Known names match in any case and set asked. An unset or empty setting follows the
// display. The unknown "curses" also follows the display but adds a note.
TEST(FrontEndChoiceTest, SettingOverridesTheDisplay) {
    const struct {
        const char* setting;
        bool display;
        TFrontEndKind kind;
        bool asked;
        bool note;
    } cases[] = {
        {nullptr, false, TFrontEndKind::TERMINAL, false, false},
        {nullptr, true, TFrontEndKind::WINDOW, false, false},
        {"", true, TFrontEndKind::WINDOW, false, false},
        {"terminal", true, TFrontEndKind::TERMINAL, true, false},
        {"Terminal", true, TFrontEndKind::TERMINAL, true, false},
        {"WINDOW", false, TFrontEndKind::WINDOW, true, false},
        {"curses", false, TFrontEndKind::TERMINAL, false, true},
        {"curses", true, TFrontEndKind::WINDOW, false, true},
    };
    for (const auto& c : cases) {
        // Names the row, so a failure shows which case broke.
        SCOPED_TRACE(std::string(c.setting != nullptr ? c.setting : "(unset)") +
                     (c.display ? " with a display" : " without a display"));
        const TFrontEndChoice choice = choose_front_end(c.setting, c.display);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.asked, c.asked);
        EXPECT_EQ(!choice.note.empty(), c.note);
    }
}

// Runs make_front_end() with VANTREL_UI set and returns what it wrote to the error stream.
std::string make_with_setting(const char* setting, bool& terminal) {
    setenv("VANTREL_UI", setting, 1);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The read end is made non-blocking so the read below returns at once when nothing was
    // written, instead of waiting.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // stderr is saved, pointed at the pipe's write end for the call to make_front_end, then
    // restored.
    const int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // The new front-end is destroyed at the end of this statement; only its type is kept.
    terminal = dynamic_cast<TTerminalFrontEnd*>(make_front_end().get()) != nullptr;
    dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    char buffer[256];
    // The write end is already closed, and a single read of up to 256 bytes is enough for the
    // one-line note.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    unsetenv("VANTREL_UI");
    // A zero or negative count, from no output or a read error, gives an empty string.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(FrontEndChoiceTest, WindowAskedForWithoutADisplayFallsBackToTheTerminalWithANote) {
    // Without DISPLAY the window cannot open, so asking for it falls back to the terminal and
    // writes the note.
    unsetenv("DISPLAY");
    bool terminal = false;
    EXPECT_EQ(make_with_setting("window", terminal),
              "vantrel: the display cannot be opened; using the terminal.\n");
    EXPECT_TRUE(terminal);
    // Asking for the terminal writes nothing to stderr.
    EXPECT_EQ(make_with_setting("terminal", terminal), "");
    EXPECT_TRUE(terminal);
}

// A test whose command never sees the abort it scripted must fail, not poll for ever.
TEST(RecordingFrontEndTest, PollingPastTheBudgetThrows) {
    TRecordingFrontEnd recording;
    // A budget of 3 allows three polls, and the fourth throws.
    recording.poll_budget = 3;
    for (int i = 0; i < 3; ++i) {
        recording.process_events();
    }
    EXPECT_THROW(recording.process_events(), TPollBudgetExhausted);
}

}  // namespace
