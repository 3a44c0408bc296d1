// The command loop run in process: recognition and echo of script lines, the end of the script,
// QU, HE and DE (on the virtual clock).
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "platform/clock.h"
#include "platform/state_reset.h"
#include "tests/support/recording_front_end.h"

namespace {

// Expected status lines start with CMD followed by the echoed text when the line held a known
// mnemonic, and with REM when it did not; COLOR_MARK follows either prefix.
const std::string CMD = std::string("CMD>") + COLOR_MARK;
const std::string REM = std::string("REM>") + COLOR_MARK;
const std::string COMPLETED = "All programming steps completed.";
const std::string INACTIVE = "Command is inactive for this .PCP file.";
const std::string HELP = "Look at file vantrel.doc for program information.";

// One script run: the text fed to run_script, the exit code expected in TRunEnd, and every status
// line expected, in order.
struct TLoopCase {
    const char* name;
    std::string script;
    int code;
    std::vector<std::string> lines;
};

// Makes gtest print only the case's name in failure messages, not the struct's bytes.
void PrintTo(const TLoopCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLoopTest : public CommandFixture, public ::testing::WithParamInterface<TLoopCase> {};

// Each case runs on a virtual clock installed for the test's scope, so DE cases advance virtual
// time, not real time.
TEST_P(CommandLoopTest, EchoesRunsAndEnds) {
    TVirtualClock clock;
    TScopedClock scoped(clock);
    const TLoopCase& c = GetParam();
    const TRunEnd end = run_script(c.script);
    EXPECT_EQ(end.code, c.code);
    // On a mismatch, the recorded lines are dumped to show what was actually printed.
    EXPECT_EQ(lines(), c.lines) << dump_lines();
}

// Every expected list starts with two empty lines. A script that succeeds ends with an empty line
// and COMPLETED. A failing one ends with "ERROR n during script!", with no blank line, and nothing
// after the failing line runs (the HE after "pm 100" prints no help). The echo keeps everything
// but the line ending, comment included, and an inactive command's message goes on the same line
// as its echo. DE gets only the text before ';', so "DE 5;five" delays 5. Zero, non-numeric and
// missing delays all give 44. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Scripts, CommandLoopTest,
    ::testing::Values(
        TLoopCase{"Empty", "", 0, {"", "", COMPLETED}},
        TLoopCase{"BlankLineIsRemark", "\n", 0, {"", "", REM, "", COMPLETED}},
        TLoopCase{
            "ThreeLetterWordIsRemark", "PMX 1000\n", 0, {"", "", REM + "PMX 1000", "", COMPLETED}},
        TLoopCase{"TwoLettersNoMnemonic", "XY 12\n", 0, {"", "", REM + "XY 12", "", COMPLETED}},
        TLoopCase{"UserCommandPlaceholderNeverMatches",
                  "UC 1\n",
                  0,
                  {"", "", REM + "UC 1", "", COMPLETED}},
        TLoopCase{"LowerCaseInactiveStopsScript",
                  "pm 100\nHE\n",
                  33,
                  {"", "", CMD + "pm 100" + INACTIVE, "ERROR 33 during script!"}},
        TLoopCase{"PlaceholderRowIsInactive",
                  "!} x\n",
                  33,
                  {"", "", CMD + "!} x" + INACTIVE, "ERROR 33 during script!"}},
        TLoopCase{"EchoKeepsComment",
                  "HE ; help me\n",
                  0,
                  {"", "", CMD + "HE ; help me", HELP, "", COMPLETED}},
        TLoopCase{"OperationSeesLineCutBeforeComment",
                  "DE 5;five\n",
                  0,
                  {"", "", CMD + "DE 5;five", "Delaying.  Done.", "", COMPLETED}},
        TLoopCase{"TabsAroundLowerCaseMnemonic",
                  "\tde\t3\r\n",
                  0,
                  {"", "", CMD + "\tde\t3", "Delaying.  Done.", "", COMPLETED}},
        TLoopCase{"DelayZero",
                  "DE 0\n",
                  44,
                  {"", "", CMD + "DE 0", "Error specifying decimal delay in milliseconds.",
                   "ERROR 44 during script!"}},
        TLoopCase{"DelayNotANumber",
                  "DE ten\n",
                  44,
                  {"", "", CMD + "DE ten", "Error specifying decimal delay in milliseconds.",
                   "ERROR 44 during script!"}},
        TLoopCase{"DelayWithoutValue",
                  "DE\n",
                  44,
                  {"", "", CMD + "DE", "Error specifying decimal delay in milliseconds.",
                   "ERROR 44 during script!"}}),
    [](const auto& info) { return std::string(info.param.name); });

class CommandLoopFixture : public CommandFixture {};

// The virtual clock must move by at least the 250 ms asked for; the upper bound leaves up to 50 ms
// of overshoot from polling.
TEST_F(CommandLoopFixture, DelayWaitsItsMilliseconds) {
    TVirtualClock clock;
    TScopedClock scoped(clock);
    const uint64_t start = clock.peek_us();
    EXPECT_EQ(run_script("DE 250\n").code, 0);
    EXPECT_GE(clock.peek_us() - start, 250'000u);
    EXPECT_LT(clock.peek_us() - start, 300'000u);
}

// Quitting ends the application even with keep-open set. The run ends with the exiting message and
// code 0, and the HE after QU never runs.
TEST_F(CommandLoopFixture, QuitEndsTheApplicationEvenWhenKeptOpen) {
    set_keep_open_always(true);
    const TRunEnd end = run_script("QU\nHE\n");
    EXPECT_EQ(end.exception, EXITING_APPLICATION_MESSAGE);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(exiting());
    EXPECT_FALSE(has_line(HELP)) << dump_lines();
}

// SA, once made active, is echoed as a command, prints nothing, and the following HE still runs.
TEST_F(CommandLoopFixture, ActivatedShowAlgorithmDoesNothingAndLoopGoesOn) {
    set_command_active(COMMAND_SA, true);
    EXPECT_EQ(run_script("SA\nHE\n").code, 0);
    EXPECT_TRUE(has_line(CMD + "SA")) << dump_lines();
    EXPECT_TRUE(has_line(HELP)) << dump_lines();
}

// Once the script has ended, however its last command ended, no command counts as running: the
// front-end would otherwise keep waiting for it (Esc, end of input).
TEST_F(CommandLoopFixture, NoCommandRunsOnceTheScriptEnded) {
    // Each last command is tried with keep-open off and on: DE 0 ends in an error, HE succeeds and
    // QU exits. "DE 1" goes first so that a command has run before the last one. State is reset
    // and the status window recreated on every pass so no pass sees another's leftovers.
    for (const char* script : {"DE 0\n", "HE\n", "QU\n"}) {
        for (bool keep_open : {false, true}) {
            SCOPED_TRACE(std::string(script) + (keep_open ? " with ?" : ""));
            reset_all_state();
            status_window_create();
            set_keep_open_always(keep_open);
            run_script(std::string("DE 1\n") + script);
            EXPECT_FALSE(command_busy());
        }
    }
}

TEST_F(CommandLoopFixture, CommandLeavesCursorAfterMnemonic) {
    // The line is cut before ';', leaving "  Re ", and the cursor is left at 5: two spaces, two
    // letters and the space. Mixed case "Re" still maps to COMMAND_RE.
    script_open(write_file("script.cfg", "  Re ;reset\n"));
    EXPECT_EQ(run(next_script_command).code, -1);
    EXPECT_EQ(current_command(), COMMAND_RE);
    EXPECT_EQ(script_line(), "  Re ");
    EXPECT_EQ(script_pos(), 5);
}

TEST_F(CommandLoopFixture, ModuleDefinedUserCommandIsRecognised) {
    // Once defined and activated, the user command is matched by "uc" in lower case, unlike the
    // undefined placeholder "UC", which stays a remark. Resetting the tables restores the
    // placeholder mnemonic "uc" and leaves the row inactive.
    set_user_command(FIRST_USER_COMMAND, "UCLEAR", "Clear user area");
    set_command_active(FIRST_USER_COMMAND, true);
    script_open(write_file("script.cfg", "uc 12\n"));
    EXPECT_EQ(run(next_script_command).code, -1);
    EXPECT_EQ(current_command(), FIRST_USER_COMMAND);
    reset_command_tables();
    EXPECT_EQ(command_row(FIRST_USER_COMMAND).mnemonic, "uc");
    EXPECT_FALSE(command_active(FIRST_USER_COMMAND));
}

// The DE argument and whether the user cancels with a key or with the abort button.
struct TAbortCase {
    const char* name;
    std::string argument;
    TScriptedKind action;
};

void PrintTo(const TAbortCase& c, std::ostream* os) {
    *os << c.name;
}

class DelayAbortTest : public CommandFixture, public ::testing::WithParamInterface<TAbortCase> {};

// The user acts once the delay has polled 2000 times. A negative delay counts down through the
// 32-bit range, so it is still running then.
TEST_P(DelayAbortTest, CancelsWithErrorOne) {
    TVirtualClock clock;
    TScopedClock scoped(clock);
    TRecordingFrontEnd front_end;
    front_end.set_events(&main_window_events());
    // The scripted event: the given kind of action, with Escape as its key, fired after 2000
    // polls.
    front_end.script({GetParam().action, KEY_ESCAPE, 2000});
    attach_front_end(&front_end);
    const TRunEnd end = run_script("DE " + GetParam().argument + "\n");
    // Detached before the local front end goes out of scope.
    attach_front_end(nullptr);
    // Code 1 is the cancel code; the delay's own line and the script's error line both report it.
    EXPECT_EQ(end.code, 1);
    EXPECT_TRUE(has_line("Delaying.  Canceled by user.")) << dump_lines();
    EXPECT_TRUE(has_line("ERROR 1 during script!")) << dump_lines();
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DelayAbortTest,
    ::testing::Values(TAbortCase{"EscDuringLongDelay", "100000", TScriptedKind::KEY},
                      TAbortCase{"EscDuringNegativeDelay", "-1", TScriptedKind::KEY},
                      TAbortCase{"AbortButton", "100000", TScriptedKind::BUTTON}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
