// halt_script with each keep-open combination, quit over keep-open, and exit_application.
#include "shell/halt.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/state_reset.h"
#include "shell/main_window.h"
#include "shell/output.h"
#include "tests/support/recording_front_end.h"

namespace {

// PROCESS_EXIT is a TProcessExit carrying the process code. A CommandException with
// HALTING_SCRIPT_MESSAGE means the script stopped and the window waits, and any other
// CommandException means the application is exiting.
enum class TEnding { PROCESS_EXIT, HALTING, EXITING };

class HaltTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_all_state();
        view = std::make_unique<TRecordingFrontEnd>();
        attach_front_end(view.get());
        view->set_events(&main_window_events());
        status_window_create();
    }
    void TearDown() override {
        attach_front_end(nullptr);
        reset_all_state();
    }
    // Runs halt_script and tells how it left.
    TEnding halt(int32_t code, int32_t& process_code) {
        // halt_script must leave by an exception; falling through records a failure.
        try {
            halt_script(code);
        } catch (const TProcessExit& e) {
            process_code = e.code;
            return TEnding::PROCESS_EXIT;
        } catch (const CommandException& e) {
            return std::string(e.what()) == HALTING_SCRIPT_MESSAGE ? TEnding::HALTING
                                                                   : TEnding::EXITING;
        }
        ADD_FAILURE() << "halt_script returned";
        return TEnding::PROCESS_EXIT;
    }

    std::unique_ptr<TRecordingFrontEnd> view;
};

// One row per combination of keep-open flags and quit request, with the ending, status bar text
// and colour expected.
struct THaltCase {
    const char* name;
    int32_t code;
    bool keep_open_always;
    bool keep_open_on_error;
    bool quit;
    TEnding ending;
    const char* status;
    uint32_t color;
};

constexpr const char* SUCCESS_TEXT = "SUCCESS - All programming steps completed.";

TEST_F(HaltTest, KeepOpenCombinations) {
    // "!" keeps the window open only after an error and "?" after any result; a requested quit
    // overrides both.
    const THaltCase cases[] = {
        {"error, no keep-open: ends", 5, false, false, false, TEnding::PROCESS_EXIT,
         "ERROR 5 during script!", COLOR_MAROON},
        {"error with !: waits", 5, false, true, false, TEnding::HALTING, "ERROR 5 during script!",
         COLOR_MAROON},
        {"error with ?: waits", 33, true, false, false, TEnding::HALTING, "ERROR 33 during script!",
         COLOR_MAROON},
        {"success, no keep-open: ends", 0, false, false, false, TEnding::PROCESS_EXIT, SUCCESS_TEXT,
         COLOR_NAVY},
        {"success with !: ends", 0, false, true, false, TEnding::PROCESS_EXIT, SUCCESS_TEXT,
         COLOR_NAVY},
        {"success with ?: waits", 0, true, false, false, TEnding::HALTING, SUCCESS_TEXT,
         COLOR_NAVY},
        {"QU with ?: quit wins", 0, true, true, true, TEnding::EXITING, SUCCESS_TEXT, COLOR_NAVY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown then SetUp give each row a fresh front end and state, since the fixture runs
        // them only once per test.
        TearDown();
        SetUp();
        set_keep_open_always(c.keep_open_always);
        set_keep_open_on_error(c.keep_open_on_error);
        set_quit_requested(c.quit);
        int32_t process_code = -1;
        EXPECT_EQ(halt(c.code, process_code), c.ending);
        // Only a process exit carries a code; exit_code() must hold the code in every ending.
        if (c.ending == TEnding::PROCESS_EXIT) {
            EXPECT_EQ(process_code, c.code);
        }
        EXPECT_EQ(exit_code(), c.code);
        EXPECT_TRUE(abort_requested());
        EXPECT_EQ(view->status_text, c.status);
        EXPECT_EQ(view->status_color, c.color);
        // Only the waiting ending turns the cancel button into Quit, only the exiting ending asks
        // the front end to quit, and a non-zero code beeps once whatever the ending.
        EXPECT_EQ(cancel_button_is_quit(), c.ending == TEnding::HALTING);
        EXPECT_EQ(application_terminating(), c.ending == TEnding::EXITING);
        EXPECT_EQ(view->quit_called, c.ending == TEnding::EXITING);
        EXPECT_EQ(view->count("beep"), c.code != 0 ? 1 : 0);
    }
}

TEST_F(HaltTest, ErrorLineCompletesThePendingMessage) {
    print_text("Verifying");
    spinner_start();
    int32_t process_code = 0;
    // The pending "Verifying" has its spinner erased to two blanks and is completed before the
    // error line, and halting stops the spinner.
    halt(3, process_code);
    std::vector<std::string> lines(status_lines().begin(), status_lines().end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Verifying  ", "ERROR 3 during script!"}));
    EXPECT_FALSE(spinner_active());
    EXPECT_FALSE(line_pending());
}

TEST_F(HaltTest, SuccessAfterAnAbortWithoutPollingResetsTheExitCode) {
    // The cancel button sets exit code 1 without a poll consuming the abort; halting with 0
    // afterwards still exits the process with 0.
    press_cancel_button();
    EXPECT_EQ(exit_code(), 1);
    int32_t process_code = -1;
    EXPECT_EQ(halt(0, process_code), TEnding::PROCESS_EXIT);
    EXPECT_EQ(process_code, 0);
}

TEST_F(HaltTest, ExitApplicationAsksTheLoopToEndOnce) {
    // exit_application throws on each call but asks the front end to quit only once, as the single
    // "quit" call shows.
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(exit_application(), CommandException);
    }
    EXPECT_TRUE(exiting());
    EXPECT_TRUE(application_terminating());
    EXPECT_EQ(view->count("quit"), 1);
}

}  // namespace
