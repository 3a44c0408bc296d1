// The whole program run in process: start-up order, endings and exit codes, the Abort/Quit button,
// shutdown, the single running copy.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/instance_guard.h"
#include "platform/state_reset.h"
#include "shell/desktop.h"
#include "shell/halt.h"
#include "shell/main_window.h"
#include "shell/output.h"
#include "shell/text.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_program_dir.h"

namespace {

// A command that polls until the user aborts, then ends the script as the delay command does.
void polling_command() {
    // Marking the command busy makes Esc and the Abort button count as aborts. The loop spins
    // until one arrives, and an Escape abort prints and halts with ERROR_CANCELLED, which the run
    // cases expect as exit code 1; any other abort key just returns.
    set_command_busy(true);
    while (!poll_abort()) {
    }
    if (take_abort_key() == ABORT_KEY_ESCAPE) {
        print_text("Canceled by user.");
        halt_script(ERROR_CANCELLED);
    }
}

// The command never stops polling by itself; the cases using it end only when poll_abort throws
// after Quit or the close box.
[[noreturn]] void endless_polling_command() {
    set_command_busy(true);
    for (;;) {
        poll_abort();
    }
}

class StartupTest : public ::testing::Test {
protected:
    // Each test gets a fresh program folder with a default desktop and a new recording front end,
    // which run_vantrel receives directly.
    void SetUp() override {
        reset_all_state();
        dir = std::make_unique<TTempProgramDir>();
        dir->write_default_desktop();
        view = std::make_unique<TRecordingFrontEnd>();
    }
    void TearDown() override {
        dir.reset();
        reset_all_state();
    }
    // The program path becomes argv[0]; argv points into the strings of params, which outlive the
    // run_vantrel call.
    int run(std::vector<std::string> params, const TStartupHooks& hooks) {
        params.insert(params.begin(), dir->program());
        std::vector<char*> argv;
        for (auto& p : params) {
            argv.push_back(p.data());
        }
        return run_vantrel(static_cast<int>(argv.size()), argv.data(), hooks, view.get());
    }
    bool called(const std::string& call) const { return view->count(call) > 0; }

    std::unique_ptr<TTempProgramDir> dir;
    std::unique_ptr<TRecordingFrontEnd> view;
};

// command_line and command_loop are the two start-up hooks, actions are front-end events queued
// before the run, and last_line is the last status line present at shutdown.
struct TRunCase {
    const char* name;
    std::vector<std::string> params;
    std::function<void()> command_line;
    std::function<void()> command_loop;
    std::vector<TScriptedAction> actions;
    int exit_code;
    const char* last_line;
};

const TScriptedAction QUIT_BUTTON{TScriptedKind::BUTTON, 0, 0};
// Pressed once the program waits, not already before the command loop starts.
const TScriptedAction QUIT_BUTTON_WHEN_WAITING{TScriptedKind::BUTTON, 0, 2};

TEST_F(StartupTest, EndingsAndExitCodes) {
    // "!" waits after errors and "?" after any ending; without a scripted Quit the run still ends
    // when input runs out. An exception that is no halt ends with ERROR_UNEXPECTED and a WARNING
    // line, unless an abort already set the code.
    const TRunCase cases[] = {
        {"script completes", {}, nullptr, [] { halt_script(0); }, {}, 0, ""},
        {"script error ends at once",
         {},
         nullptr,
         [] { halt_script(5); },
         {},
         5,
         "ERROR 5 during script!"},
        {"error with ! waits; Quit ends with the error",
         {"!"},
         nullptr,
         [] { halt_script(7); },
         {QUIT_BUTTON},
         7,
         "ERROR 7 during script!"},
        {"error with !: end of input ends with the error",
         {"!"},
         nullptr,
         [] { halt_script(7); },
         {},
         7,
         "ERROR 7 during script!"},
        {"success with ? waits; Quit ends with 0",
         {"?"},
         nullptr,
         [] { halt_script(0); },
         {QUIT_BUTTON},
         0,
         ""},
        {"QU with ?: quit wins",
         {"?"},
         nullptr,
         [] {
             // The quit request is set before halting, so it beats the wait that "?" would cause.
             set_quit_requested(true);
             halt_script(0);
         },
         {},
         0,
         ""},
        {"command-line error: the loop never starts",
         {},
         [] { halt_script(43); },
         [] { FAIL() << "loop ran"; },
         {},
         43,
         "ERROR 43 during script!"},
        {"command-line error with !: waits",
         {"!"},
         [] { halt_script(42); },
         [] { FAIL() << "loop ran"; },
         {QUIT_BUTTON},
         42,
         "ERROR 42 during script!"},
        {"command-line failure that is no halt ends with 100",
         {},
         [] { throw std::runtime_error("no file"); },
         [] { FAIL() << "loop ran"; },
         {},
         ERROR_UNEXPECTED,
         "WARNING!!!! = no file"},
        {"abort seen by a polling command",
         {},
         nullptr,
         polling_command,
         {{TScriptedKind::BUTTON, 0, 3}},
         1,
         "ERROR 1 during script!"},
        {"Esc seen by a polling command",
         {},
         nullptr,
         polling_command,
         {{TScriptedKind::KEY, KEY_ESCAPE, 2}},
         1,
         "ERROR 1 during script!"},
        {"Abort then Quit during a command",
         {},
         nullptr,
         endless_polling_command,
         {{TScriptedKind::BUTTON, 0, 2}, {TScriptedKind::BUTTON, 0, 3}},
         1,
         ""},
        {"close box during a command",
         {},
         nullptr,
         endless_polling_command,
         {{TScriptedKind::CLOSE, 0, 2}},
         0,
         ""},
        {"unexpected exception in a command ends with 100",
         {},
         nullptr,
         [] { throw std::runtime_error("boom"); },
         {},
         ERROR_UNEXPECTED,
         "WARNING!!!! = boom"},
        {"unexpected exception with !: waits; Quit ends with 100",
         {"!"},
         nullptr,
         [] { throw std::runtime_error("boom"); },
         {QUIT_BUTTON_WHEN_WAITING},
         ERROR_UNEXPECTED,
         "WARNING!!!! = boom"},
        {"unexpected exception with ?: waits; Quit ends with 100",
         {"?"},
         nullptr,
         [] { throw std::runtime_error("boom"); },
         {QUIT_BUTTON_WHEN_WAITING},
         ERROR_UNEXPECTED,
         "WARNING!!!! = boom"},
        {"unexpected exception with !: end of input ends with 100",
         {"!"},
         nullptr,
         [] { throw std::runtime_error("boom"); },
         {},
         ERROR_UNEXPECTED,
         "WARNING!!!! = boom"},
        {"unexpected exception after Abort keeps the exit code",
         {},
         nullptr,
         [] {
             // press_cancel_button has already set exit code 1, and the later exception keeps that
             // code instead of replacing it with ERROR_UNEXPECTED.
             press_cancel_button();
             throw std::runtime_error("late");
         },
         {},
         1,
         "WARNING!!!! = late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Events are queued before the run so the front end replays them as the program processes
        // events.
        for (const auto& action : c.actions) {
            view->script(action);
        }
        std::vector<std::string> lines;
        // The lines are captured by a shutdown step, because the status window no longer exists
        // when run returns.
        register_shutdown_step(TShutdownSlot::CONNECTION_SETTINGS,
                               [&] { lines.assign(status_lines().begin(), status_lines().end()); });
        EXPECT_EQ(run(c.params, {c.command_line, c.command_loop}), c.exit_code);
        EXPECT_EQ(lines.empty() ? "" : lines.back(), c.last_line);
        // No ending, however reached, shows the "Exiting Application..." box.
        EXPECT_FALSE(called("message vantrel Programmer|Exiting Application..."));
        EXPECT_FALSE(status_window_exists()) << "shut down";
    }
}

TEST_F(StartupTest, StartUpOrder) {
    std::vector<std::string> seen;
    // Drive checks are switched off beforehand so the command-line hook can see that start-up
    // turned them on again.
    set_drive_checks_enabled(false);
    TStartupHooks hooks{
        [&] {
            seen.push_back("command line");
            EXPECT_TRUE(drive_checks_enabled()) << "the program's own path passes the checks";
            EXPECT_EQ(command_line_parameters(), (std::vector<std::string>{"LPT1", "prog.cfg"}));
            // In the command-line stage the status bar already shows the running text and the
            // command timer has not been started; the later checks expect "timer COMMAND 100",
            // "timer SPINNER 200" and a stop of the command timer.
            EXPECT_EQ(status_bar_text(), "Running programming script ...");
            EXPECT_FALSE(called("timer COMMAND 100"));
        },
        [&] {
            seen.push_back("loop");
            halt_script(0);
        }};
    EXPECT_EQ(run({"LPT1", "prog.cfg"}, hooks), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"command line", "loop"}));
    EXPECT_TRUE(called("button Abort"));
    EXPECT_TRUE(called("timer COMMAND 100"));
    EXPECT_TRUE(called("timer SPINNER 200"));
    EXPECT_TRUE(called("stop COMMAND")) << "the command timer fires once";
}

TEST_F(StartupTest, ShutdownRunsInSlotOrderAfterHalt) {
    std::vector<std::string> order;
    // Each step checks that output is suppressed during shutdown and records its name; a failing
    // step throws.
    auto step = [&](const char* name, bool fail) {
        return [&order, name, fail] {
            EXPECT_TRUE(output_suppressed());
            order.push_back(name);
            if (fail) {
                throw std::runtime_error("step failed");
            }
        };
    };
    register_shutdown_step(TShutdownSlot::PAGE_BUFFERS, step("pages", false));
    register_shutdown_step(TShutdownSlot::IMAGE_STORE, [&] {
        step("image", false)();
        ini_write_string(DESKTOP_FILE, "SAVESETTINGS", "S19FILENAME", "last.s19", false);
    });
    // This step throws, yet the image and pages steps after it still run.
    register_shutdown_step(TShutdownSlot::COMMAND_SETTINGS, step("commands", true));
    register_shutdown_step(TShutdownSlot::CONNECTION_SETTINGS, step("connection", false));

    EXPECT_EQ(run({}, {nullptr,
                       [] {
                           set_default_source_path("/data/images");
                           halt_script(18);
                       }}),
              18);
    // Steps run in this order, the reverse of registration, and the exception from the commands
    // step does not stop the rest.
    EXPECT_EQ(order, (std::vector<std::string>{"connection", "commands", "image", "pages"}));
    const std::string desktop = dir->read("vantrel.dsk");
    // The default source path set in the loop is saved to the desktop file, and the image step's
    // write with false still reaches disk, so the cache is flushed after the steps.
    EXPECT_NE(desktop.find("DEFAULT_SOURCE_PATH=/data/images"), std::string::npos);
    EXPECT_NE(desktop.find("S19FILENAME=last.s19"), std::string::npos) << "flushed after the steps";
    EXPECT_TRUE(called("cleared"));
    // A new guard acquiring as FIRST shows that the run released its single-instance guard.
    TInstanceGuard next;
    EXPECT_EQ(next.acquire(instance_guard_name(dir->program())), TGuardResult::FIRST)
        << "the guard was released";
}

TEST_F(StartupTest, DesktopFailureEndsBeforeTheWindows) {
    TTempProgramDir bare;
    bool hook_ran = false;
    // The run ends with 99 and neither hook runs, so the desktop failure stops start-up before the
    // command-line stage.
    EXPECT_EQ(run({}, {[&] { hook_ran = true; }, [&] { hook_ran = true; }}), 99);
    EXPECT_FALSE(hook_ran);
    EXPECT_TRUE(called(
        "message vantrel Programmer|vantrel Programmer Error - Can't find default desktop files. "
        "Halting."));
    EXPECT_FALSE(bare.exists("vantrel.dsk")) << "no shutdown without a status window";
}

TEST_F(StartupTest, SecondCopyHandsOverAndEndsAtOnce) {
    TInstanceGuard first;
    int activations = 0;
    // The test holds the guard first, so the run finds another copy running.
    ASSERT_EQ(first.acquire(instance_guard_name(dir->program())), TGuardResult::FIRST);
    first.set_activation_handler([&] { ++activations; });
    bool hook_ran = false;
    // The second copy ends with 0 at once, calling no hook and no front-end method, and signals
    // the first copy, whose poll runs the activation handler once.
    EXPECT_EQ(run({}, {[&] { hook_ran = true; }, nullptr}), 0);
    EXPECT_FALSE(hook_ran);
    EXPECT_TRUE(view->calls.empty());
    first.poll();
    EXPECT_EQ(activations, 1);
}

TEST_F(StartupTest, RunningCopyIsBroughtForwardWhileACommandPolls) {
    auto loop = [&] {
        TInstanceGuard second;
        // Inside the run, a second guard finds the running copy. Polling lets the run handle the
        // activation, seen as a "front" call, with a bound of 100 polls so a missing activation
        // fails instead of hanging.
        EXPECT_EQ(second.acquire(instance_guard_name(dir->program())), TGuardResult::OTHER_RUNNING);
        for (int i = 0; i < 100 && !called("front"); ++i) {
            poll_abort();
        }
        halt_script(0);
    };
    EXPECT_EQ(run({}, {nullptr, loop}), 0);
    EXPECT_TRUE(called("front"));
}

TEST_F(StartupTest, HiddenMode) {
    // "hideapp" in any case hides the window, unless "?" asks the program to wait, in which case
    // it is shown.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "show 1"},
        {{"hideapp"}, "show 0"},
        {{"HIDEAPP", "?"}, "show 1"},
    };
    for (const auto& [params, shown] : cases) {
        SCOPED_TRACE(shown);
        TearDown();
        SetUp();
        run(params, {nullptr, [] { halt_script(0); }});
        EXPECT_TRUE(called(shown));
    }
}

TEST(GuardNameTest, DerivedFromTheProgramFile) {
    // Each backslash or slash becomes K, the extension is replaced by .RUN or .RUN is appended,
    // and a hash of the whole path follows.
    EXPECT_EQ(instance_guard_name("C:\\TOOLS\\VANTREL.EXE"),
              "C:KTOOLSKVANTREL.RUN-" + guard_name_hash("C:\\TOOLS\\VANTREL.EXE"));
    EXPECT_EQ(instance_guard_name("/opt/tools/vantrel"),
              "KoptKtoolsKvantrel.RUN-" + guard_name_hash("/opt/tools/vantrel"));
}

TEST(GuardNameTest, DifferentFoldersNeverShareAGuard) {
    // The readable parts of these pairs can coincide; for example "/aK/b" and "/a/Kb" both give
    // "KaKKb". The file names must still differ, which leaves it to the hash to tell them apart.
    const std::pair<std::string, std::string> pairs[] = {
        {"/x y/vantrel", "/x_y/vantrel"},
        {"/aK/b/vantrel", "/a/Kb/vantrel"},
        {"/a\\b/vantrel", "/a/b/vantrel"},
        {"/" + std::string(300, 'd') + "/one/vantrel",
         "/" + std::string(300, 'd') + "/two/vantrel"},
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_NE(guard_file_name(instance_guard_name(a)), guard_file_name(instance_guard_name(b)))
            << a << " / " << b;
    }
}

}  // namespace
