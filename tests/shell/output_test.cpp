// The status line store, status bar, busy indicator and abort state.
#include "shell/output.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/main_window.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_program_dir.h"

namespace {

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_all_state();
        view = std::make_unique<TRecordingFrontEnd>();
        attach_front_end(view.get());
        status_window_create();
    }
    void TearDown() override {
        attach_front_end(nullptr);
        reset_all_state();
    }
    std::vector<std::string> lines() const {
        return {status_lines().begin(), status_lines().end()};
    }

    std::unique_ptr<TRecordingFrontEnd> view;
};

struct TEditCase {
    const char* name;
    std::function<void()> write;
    std::vector<std::string> lines;
    bool pending;
    int beeps;
};

TEST_F(OutputTest, LineEdits) {
    // 200 characters make two appends pass the 255 limit while one stays under it. Text is cut at
    // 255 before backspaces apply, so 200 plus 200 and a backspace stays 255 'x'. 200 plus "\by"
    // stays under the limit, so the backspace erases one 'x'.
    const std::string long_text(200, 'x');
    // print_text leaves text pending and print_line completes it. A backspace erases one
    // character, reaching into the pending line, and extra backspaces are ignored. Bells are never
    // stored: they beep in print_text and when print_line completes a pending line, but a bell in
    // a line print_line starts itself is dropped silently.
    const TEditCase cases[] = {
        {"text, text, line join",
         [] { print_text("A"), print_text("B"), print_line("C"); },
         {"ABC"},
         false,
         0},
        {"backspace erases the character before it", [] { print_line("AB\bC"); }, {"AC"}, false, 0},
        {"backspace at line start erases only itself",
         [] { print_line("\bAB"); },
         {"AB"},
         false,
         0},
        {"backspace while appending reaches into the line",
         [] { print_text("ABC"), print_text("\b\b\b\bD"); },
         {"D"},
         true,
         0},
        {"bell appended beeps and stores nothing",
         [] { print_text("A"), print_text("\a"); },
         {"A"},
         true,
         1},
        {"bell in a new print_line is silent", [] { print_line("A\aB"); }, {"AB"}, false, 0},
        {"bells in a new print_text beep", [] { print_text("\aA\a"); }, {"A"}, true, 2},
        {"print_line completes a pending line with its bells",
         [] { print_text("A"), print_line("\a"); },
         {"A"},
         false,
         1},
        {"finish_line without a pending line does nothing", [] { finish_line(); }, {}, false, 0},
        {"finish_line completes",
         [] { print_text("X"), finish_line(), print_text("Y"); },
         {"X", "Y"},
         true,
         0},
        {"two empty lines", [] { print_line(""), print_line(""); }, {"", ""}, false, 0},
        {"colour mark is kept in the line",
         [] { print_text(std::string("CMD>") + COLOR_MARK + "PM"); },
         {"CMD>\x01PM"},
         true,
         0},
        {"appending cuts at 255 before backspaces apply",
         [&] { print_text(long_text), print_text(long_text + "\b"); },
         {std::string(255, 'x')},
         true,
         0},
        {"backspace within the cut applies",
         [&] { print_text(long_text + "\by"); },
         {std::string(199, 'x') + "y"},
         true,
         0},
        {"busy indicator erased leaves two blanks",
         [] {
             // spinner_start shows a blank and a phase after the text; after three steps
             // spinner_stop blanks the phase, so two blanks separate "Delaying." from "Done.".
             print_text("Delaying.");
             spinner_start();
             spinner_step(), spinner_step(), spinner_step();
             spinner_stop();
             print_text("Done.");
         },
         {"Delaying.  Done."},
         true,
         0},
        {"a line printed while the indicator spins goes before the pending line",
         [] {
             print_text("Initializing.");
             spinner_start();
             spinner_step();
             // A line printed while the indicator spins is stored as a complete line ahead of the
             // pending one, its bell beeps, and the pending line keeps spinning.
             print_line("Pod detected\a");
             spinner_step();
             spinner_stop();
             print_text("Target active.");
         },
         {"Pod detected", "Initializing.  Target active."},
         true,
         1},
        {"an empty line ends the pending line with the indicator erased",
         [] {
             print_text("Checking.");
             spinner_start();
             // The empty line completes the pending line with the indicator erased to one blank,
             // not the two left by spinner_stop. The step and stop that follow add nothing to the
             // new pending text, since the indicator ended with the line.
             print_line("");
             print_text("Bad record.");
             spinner_step();
             spinner_stop();
             print_text(" Checked.");
         },
         {"Checking. ", "Bad record. Checked."},
         true,
         0},
    };
    // SetUp resets state and the front end again for each row, so beeps and lines from earlier
    // rows are not counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.write();
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(line_pending(), c.pending);
        EXPECT_EQ(view->count("beep"), c.beeps);
    }
}

TEST_F(OutputTest, SpinnerShowsEachPhaseInPlace) {
    print_text("Erasing");
    spinner_start();
    std::vector<std::string> shown{lines().back()};
    for (int i = 0; i < 5; ++i) {
        spinner_step();
        shown.push_back(lines().back());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Erasing -", "Erasing \\", "Erasing |", "Erasing /",
                                               "Erasing -", "Erasing \\"}));
    spinner_stop();
    // A second stop is harmless; the phase is left as a blank, giving the two trailing blanks.
    spinner_stop();
    EXPECT_EQ(lines().back(), "Erasing  ");
    EXPECT_FALSE(spinner_active());
}

// What the views are told: the inserted line completed, then the pending line drawn again after
// it, so a terminal prints the line whole and redraws the pending text below it.
TEST_F(OutputTest, LinePrintedWhileTheIndicatorSpinsReachesTheViewWhole) {
    print_text("Initializing.");
    spinner_start();
    // Calls are cleared after the spinner started so only what print_line sends is compared.
    view->calls.clear();
    print_line("Pod detected");
    EXPECT_EQ(view->calls,
              (std::vector<std::string>{"line Pod detected", "pending Initializing. -"}));
    spinner_stop();
    print_line("");
    // The terminal's completed lines receive the pending line once it ends, with the indicator
    // erased to two blanks.
    EXPECT_EQ(view->completed_lines.back(), "Initializing.  ");
}

TEST_F(OutputTest, StoreKeepsTheNewest2000Lines) {
    // 2001 lines push out the first, leaving STATUS_LINE_CAPACITY lines from "2" to "2001", while
    // the view still receives the newest line.
    for (int i = 1; i <= 2001; ++i) {
        print_line(std::to_string(i));
    }
    ASSERT_EQ(status_lines().size(), STATUS_LINE_CAPACITY);
    EXPECT_EQ(status_lines().front(), "2");
    EXPECT_EQ(status_lines().back(), "2001");
    EXPECT_EQ(view->calls.back(), "line 2001");
}

TEST_F(OutputTest, NewLineIsCutTo255) {
    print_line(std::string(300, 'a'));
    EXPECT_EQ(lines().back().size(), MAX_LINE_LENGTH);
}

TEST_F(OutputTest, OutputIgnoredWithoutWindowWhileSuppressedOrTerminating) {
    // Each silencer acts while "kept" is pending. Nothing printed afterwards may reach the status
    // bar or be joined to the kept text as "keptlost".
    const std::pair<const char*, std::function<void()>> silencers[] = {
        {"no window", [] { status_window_destroy(); }},
        {"suppressed", [] { set_output_suppressed(true); }},
        {"terminating",
         [] {
             try {
                 exit_application();
             } catch (const CommandException&) {
             }
         }},
    };
    for (const auto& [name, silence] : silencers) {
        SCOPED_TRACE(name);
        // SetUp again per silencer restores the window, the front end and unsuppressed output.
        SetUp();
        print_text("kept");
        silence();
        print_line("lost");
        print_text("lost");
        finish_line();
        set_status_bar("lost");
        EXPECT_NE(status_bar_text(), "lost");
        EXPECT_TRUE(std::find(view->calls.begin(), view->calls.end(), "line keptlost") ==
                    view->calls.end());
    }
}

TEST_F(OutputTest, StatusBarReady) {
    // Text that is empty or blank, or that trims to "ready" in any case, shows as "Ready"; any
    // other text is shown untouched, spaces included.
    const std::pair<const char*, const char*> cases[] = {
        {" ready ", "Ready"}, {"", "Ready"},    {"  ", "Ready"},
        {"READY", "Ready"},   {"Busy", "Busy"}, {" Busy ", " Busy "},
    };
    for (const auto& [text, shown] : cases) {
        set_status_bar(text);
        EXPECT_EQ(status_bar_text(), shown) << '"' << text << '"';
        EXPECT_EQ(view->status_text, shown);
    }
}

TEST_F(OutputTest, KeyRouting) {
    // route_key records the last key; Esc counts as an abort only while a command is busy.
    route_key('a');
    EXPECT_EQ(last_key(), 'a');
    EXPECT_FALSE(abort_requested());

    route_key(KEY_ESCAPE);
    EXPECT_FALSE(abort_requested()) << "Esc between commands is no abort";

    set_command_busy(true);
    route_key(KEY_ESCAPE);
    EXPECT_TRUE(abort_requested());
    EXPECT_TRUE(poll_abort());
    EXPECT_TRUE(abort_requested()) << "poll_abort does not clear";
    // take_abort_key gives the abort key once; a second take gives 32, while abort_requested stays
    // set through polling.
    EXPECT_EQ(take_abort_key(), ABORT_KEY_ESCAPE);
    EXPECT_EQ(take_abort_key(), 32);
    EXPECT_EQ(view->count("beep"), 0);

    // Without a status window the key is not recorded, since last_key stays Esc, and it beeps
    // instead.
    status_window_destroy();
    route_key('b');
    EXPECT_EQ(view->count("beep"), 1) << "a key without a status window beeps";
    EXPECT_EQ(last_key(), KEY_ESCAPE);
}

TEST_F(OutputTest, PollingSeesTheAbortButtonOnlyWhenEventsAreProcessed) {
    view->set_events(&main_window_events());
    set_command_busy(true);
    // Polling processes the scripted events, and this press is seen by the second poll, not the
    // first. It counts as an Escape abort, sets exit code 1 and turns the button into Quit.
    view->script({TScriptedKind::BUTTON, 0, 2});
    EXPECT_FALSE(poll_abort());
    EXPECT_TRUE(poll_abort());
    EXPECT_EQ(take_abort_key(), ABORT_KEY_ESCAPE);
    EXPECT_EQ(exit_code(), 1);
    EXPECT_EQ(view->button_caption, "Quit");
    main_window_reset();
}

TEST_F(OutputTest, PollAbortEndsATerminatingApplication) {
    // After exit_application, poll_abort throws with EXITING_APPLICATION_MESSAGE instead of
    // returning.
    try {
        exit_application();
    } catch (const CommandException&) {
    }
    try {
        poll_abort();
        FAIL() << "poll_abort returned";
    } catch (const CommandException& e) {
        EXPECT_STREQ(e.what(), EXITING_APPLICATION_MESSAGE);
    }
}

}  // namespace
