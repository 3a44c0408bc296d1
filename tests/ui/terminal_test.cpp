// The terminal front-end: plain lines into a pipe, in-place redraw and colours on a terminal, keys.
#include "ui/terminal_front_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/main_window.h"
#include "shell/output.h"
#include "shell/startup.h"
#include "shell/text.h"
#include "tests/support/temp_program_dir.h"

namespace {

class TPipe {
public:
    TPipe() {
        if (pipe(fds_) != 0) {
            ADD_FAILURE() << "pipe";
        }
        // The read end is non-blocking, so `drain` returns what has been written so far instead of
        // waiting while the write end is still open.
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~TPipe() {
        // `close_write` sets the descriptor to -1, so the destructor does not close the write end
        // a second time after a test closed it early to signal end of input.
        close_write();
        ::close(fds_[0]);
    }
    int read_fd() const { return fds_[0]; }
    int write_fd() const { return fds_[1]; }
    void send(const std::string& data) const {
        // Nothing reads while a test sends, so the pipe buffer must take all of `data` in one
        // write; a short or failed write is a test failure.
        EXPECT_EQ(::write(fds_[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    void close_write() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
    }
    std::string drain() const { return drain_fd(fds_[0]); }

    // Stops when `read` returns 0 (end of file) or -1, which on a non-blocking descriptor with
    // nothing waiting is the normal end; an empty result means nothing was waiting.
    static std::string drain_fd(int fd) {
        std::string data;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            data.append(buffer, static_cast<size_t>(n));
        }
        return data;
    }

private:
    // -1 marks an end that is not open, which `close_write` relies on.
    int fds_[2] = {-1, -1};
};

// Drives the front-end through the shell's output model, as the program does.
void write_progress_and_echo() {
    status_window_create();
    set_status_bar("Running programming script ...");
    // Printed without a line end, so this text stays the pending line that the spinner then
    // redraws.
    print_text("Delaying.");
    spinner_start();
    spinner_step();
    spinner_step();
    spinner_stop();
    // On a pipe, the pending line comes out as "Delaying.  Done." once completed, with two blanks
    // and no spinner frames.
    print_text("Done.");
    print_line("");
    // `COLOR_MARK` splits the echo into a responses part and a commands part; on a pipe the mark
    // is dropped, leaving "CMD>PM".
    print_line(std::string("CMD>") + COLOR_MARK + "PM");
    // The bell reaches a terminal as "\a"; the pipe output carries none.
    beep();
    // Left unfinished on purpose; the pipe test expects it to appear with a line end once the
    // front-end is detached and destroyed.
    print_text("left pending");
}

class TerminalOutputTest : public ::testing::Test {
protected:
    void SetUp() override { reset_all_state(); }
    // The front-end is detached before the reset, so the shared output state no longer points at a
    // terminal that is about to be destroyed.
    void TearDown() override {
        attach_front_end(nullptr);
        reset_all_state();
    }
};

TEST_F(TerminalOutputTest, PipeGetsPlainCompletedLines) {
    TPipe in;
    TPipe out;
    TPipe err;
    {
        // `styled` is false because the output descriptor is a pipe, not a terminal; the last flag
        // stays false here and is set only in the Ctrl-C test.
        TTerminalFrontEnd terminal({out.write_fd(), err.write_fd(), in.read_fd(), false});
        EXPECT_FALSE(terminal.styled());
        attach_front_end(&terminal);
        write_progress_and_echo();
        // Goes to the error descriptor as "title: text", not to the output.
        message_box("vantrel Programmer", "Error in desktop files. Halting.");
        attach_front_end(nullptr);
    }
    // Only completed lines reach the pipe, with no escape sequences, status bar, spinner frames or
    // bell.
    EXPECT_EQ(out.drain(), "Delaying.  Done.\nCMD>PM\nleft pending\n");
    EXPECT_EQ(err.drain(), "vantrel Programmer: Error in desktop files. Halting.\n");
}

// A pseudo-terminal of 40 columns and 24 rows, so the slave end is a terminal and wrapping at 40
// columns can be checked; the master end is read without blocking.
class TPty {
public:
    TPty() {
        winsize size{};
        size.ws_col = 40;
        size.ws_row = 24;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty";
        }
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~TPty() {
        ::close(slave_);
        ::close(master_);
    }
    int slave() const { return slave_; }
    std::string drain() const { return TPipe::drain_fd(master_); }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST_F(TerminalOutputTest, TerminalRedrawsThePendingLineInPlaceWithColours) {
    TPty pty;
    TPipe in;
    // Output and errors both go to the slave end, so a single drain of the master sees everything
    // drawn.
    TTerminalFrontEnd terminal({pty.slave(), pty.slave(), in.read_fd(), false});
    ASSERT_TRUE(terminal.styled());
    attach_front_end(&terminal);
    write_progress_and_echo();
    std::string shown = pty.drain();

    // Carriage return then erase to the end of the screen: the pending line is drawn again over
    // itself.
    const std::string redraw = "\r\x1b[J";
    const std::string responses = "\x1b[39m";
    // Each part is only looked for somewhere in the output; neither order nor the absence of other
    // bytes is checked.
    for (const std::string& part : {
             std::string(
                 "\x1b[7m\x1b[94m Running programming script ... \x1b[0m"),  // status bar, navy
             responses + "Delaying. -\x1b[0m",                               // spinner drawn
             redraw + responses + "Delaying. \\\x1b[0m",                     // redrawn in place
             redraw + responses + "Delaying.  Done.\x1b[0m\r\n",             // completed
             responses + "CMD>\x1b[94mPM\x1b[0m\r\n",                        // commands colour
             std::string("\a"),
         }) {
        EXPECT_NE(shown.find(part), std::string::npos) << "missing: " << part;
    }
}

TEST_F(TerminalOutputTest, LongPendingLineIsErasedOverAllItsRows) {
    TPty pty;
    TPipe in;
    TTerminalFrontEnd terminal({pty.slave(), pty.slave(), in.read_fd(), false});
    attach_front_end(&terminal);
    status_window_create();
    // 50 'x' plus an escape sequence make 55 cells once the escape byte is shown as '?', which
    // wraps to two rows on a 40-column terminal.
    print_text(std::string(50, 'x') + "\x1b[31m");
    // Discards what the first print drew, so only the redraw for the completed line is compared.
    pty.drain();
    print_line("!");
    // Because the pending line spans two rows, the cursor goes up one row before the return and
    // erase; with 40 or fewer cells no move up would be needed.
    EXPECT_EQ(pty.drain(), "\x1b[1A\r\x1b[J\x1b[39m" + std::string(50, 'x') + "?[31m!\x1b[0m\r\n")
        << "two rows of 40 columns; control characters shown as ?";
}

// Records what the terminal reports.
class TFakeEvents : public TFrontEndEvents {
public:
    explicit TFakeEvents(TTerminalFrontEnd& terminal) : terminal_(terminal) {}
    // Key codes are recorded as decimal numbers, so Esc shows as "key 27" and 'q' as "key 113".
    void on_key(int key) override { seen.push_back("key " + std::to_string(key)); }
    void on_button() override {
        seen.push_back("button");
        // Ending the loop here lets `run_event_loop` return in the cases where the button is
        // pressed.
        terminal_.quit();
    }
    void on_close() override {
        seen.push_back("close");
        terminal_.quit();
    }
    void on_timer(TTimerId id) override {
        seen.push_back(id == TTimerId::COMMAND ? "command timer" : "spinner timer");
        // Stopping the timer in its own handler makes each timer fire once.
        terminal_.stop_timer(id);
    }
    void on_activation() override {}
    // A loop that should have ended by now gives up, so a broken case fails instead of hanging.
    void on_idle() override {
        if (++idles > 1000) {
            seen.push_back("gave up");
            terminal_.quit();
        }
    }
    // Stands in for the shell's busy flag, which the key cases set through `running`.
    bool command_running() const override { return running; }

    int idles = 0;

    bool running = false;
    std::vector<std::string> seen;

private:
    TTerminalFrontEnd& terminal_;
};

// `input` is the bytes sent to the terminal's input, `button_is_quit` relabels the button as Quit,
// `close_input` closes the write end to give end of input, `top_level` chooses the full event loop
// over two `process_events` passes, and `seen` lists the expected events in order.
struct TKeyCase {
    const char* name;
    std::string input;
    bool command_running;
    bool button_is_quit;
    bool close_input;
    bool top_level;
    std::vector<std::string> seen;
};

TEST(TerminalKeysTest, KeysActAsTheButtonWhereTheyShould) {
    TVirtualClock clock;
    TScopedClock scoped(clock);
    const TKeyCase cases[] = {
        {"Esc while a command runs aborts",
         "\x1b",
         true,
         false,
         false,
         false,
         {"key 27", "button"}},
        {"Esc after the abort is only a key", "\x1b", true, true, false, false, {"key 27"}},
        {"Esc between commands is only a key", "\x1b", false, false, false, false, {"key 27"}},
        {"q presses Quit", "q", true, true, false, false, {"button"}},
        {"Enter presses Quit", "\n", false, true, false, true, {"button"}},
        {"q while a command runs is a key", "q", true, false, false, false, {"key 113"}},
        {"cursor keys are ignored", "\x1b[A\x1bOPx", true, false, false, false, {"key 120"}},
        {"q while only waiting closes", "q", false, false, false, true, {"close"}},
        {"end of input while waiting closes", "", false, true, true, true, {"close"}},
        {"end of input during a command is ignored", "", true, false, true, false, {}},
        // At the top of the event loop no command runs, whatever the busy flag says (a command
        // that ended by an exception).
        {"end of input at the top closes", "", true, false, true, true, {"close"}},
        {"Esc at the top is only a key; q closes",
         "\x1bq",
         true,
         false,
         false,
         true,
         {"key 27", "close"}},
    };
    // Each case gets fresh pipes, terminal and recorder, so no input or state leaks from one case
    // to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPipe in;
        TPipe out;
        TTerminalFrontEnd terminal({out.write_fd(), out.write_fd(), in.read_fd(), false});
        TFakeEvents events(terminal);
        terminal.set_events(&events);
        events.running = c.command_running;
        if (c.button_is_quit) {
            terminal.set_button(TButtonKind::OK, "Quit");
        }
        // An empty input writes nothing; those cases rely only on `close_input` for end of input.
        in.send(c.input);
        if (c.close_input) {
            in.close_write();
        }
        if (c.top_level) {
            // Returns only after a handler calls `quit`; the idle guard in `TFakeEvents` makes a
            // case that never quits fail with "gave up" instead of hanging.
            terminal.run_event_loop();
        } else {
            // Outside the loop nothing has to quit, so cases that expect only a key or nothing at
            // all can still finish.
            terminal.process_events();
            terminal.process_events();
        }
        EXPECT_EQ(events.seen, c.seen);
    }
}

TEST(TerminalKeysTest, EndOfInputWaitsForTheScriptToStart) {
    TVirtualClock clock;
    TScopedClock scoped(clock);
    TPipe in;
    TPipe out;
    // End of input is already present before the loop starts, yet the expected events show "close"
    // only after the command timer has fired.
    in.close_write();
    TTerminalFrontEnd terminal({out.write_fd(), out.write_fd(), in.read_fd(), false});
    TFakeEvents events(terminal);
    terminal.set_events(&events);
    terminal.start_timer(TTimerId::COMMAND, 100, false);
    uint64_t start = clock.peek_us();
    terminal.run_event_loop();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"command timer", "close"}));
    // 100'000 µs is the timer's 100 ms, measured on the virtual clock.
    EXPECT_GE(clock.peek_us() - start, 100'000u);
}

TEST(TerminalKeysTest, CtrlCPressesTheButton) {
    TPipe in;
    TPipe out;
    TTerminalFrontEnd terminal({out.write_fd(), out.write_fd(), in.read_fd(), true});
    TFakeEvents events(terminal);
    terminal.set_events(&events);
    events.running = true;
    // `std::raise` runs the signal handler before it returns, so the Ctrl-C is already pending
    // when `process_events` runs; the front-end was built with its last flag set to true.
    std::raise(SIGINT);
    terminal.process_events();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"button"}));
}

// Runs the terminal front-end in a background job of a terminal that has a key waiting; the exit
// status is 0 when it went through without being stopped. Runs in the forked leader of a session
// whose controlling terminal is `slave`.
[[noreturn]] void run_background_job(int master, int slave) {
    // A new session leaves this process with no controlling terminal, which `TIOCSCTTY` needs to
    // make `slave` the controlling terminal.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);  // a process group of its own, not the terminal's foreground one
        // Puts a key in the slave's input, so the front-end in the background group finds input
        // waiting on its terminal.
        const bool sent = ::write(master, "x", 1) == 1;
        {
            TTerminalFrontEnd terminal({2, 2, slave, false});
            // A background process group that reads its controlling terminal is normally stopped
            // with `SIGTTIN`; the test checks that this pass does not get the job stopped.
            terminal.process_events();
        }
        // Exit status 3 reports that the key could not be written, so the test cannot pass without
        // input waiting.
        _exit(sent ? 0 : 3);
    }
    int status = 0;
    // `WUNTRACED` makes `waitpid` also return when the job is stopped, not only when it exits.
    waitpid(job, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(job, SIGKILL);
        waitpid(job, &status, 0);
        // A stopped job is killed and reaped first, then status 1 reports the stop.
        _exit(1);
    }
    // The job's own exit status is passed on; a job ended by a signal gives 2.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}

TEST(TerminalKeysTest, BackgroundJobIsNotStoppedByTheTerminal) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t leader = fork();
    if (leader == 0) {
        // Never returns: `run_background_job` always ends the child with `_exit`.
        run_background_job(master, slave);
    }
    int status = 0;
    waitpid(leader, &status, 0);
    ::close(slave);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 means the job went through with its key written; the leader reports 1 when the job was
    // stopped, 2 when it died by a signal and 3 when the key could not be written.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the job was stopped for touching the terminal";
}

// The program in a pipe, as a user runs it: Esc during a polling command ends the script with the
// command's error, and the button has turned into Quit.
TEST(TerminalProgramTest, EscAbortsAPollingCommand) {
    reset_all_state();
    TTempProgramDir dir;
    dir.write_default_desktop();
    TPipe in;
    TPipe out;
    TTerminalFrontEnd terminal({out.write_fd(), out.write_fd(), in.read_fd(), false});
    std::string program = dir.program();
    char* argv[] = {program.data()};
    // Stands in for a polling command: it marks itself busy, sends Esc to the terminal's input,
    // then polls every 1 ms until an abort is reported.
    auto delay = [&in] {
        print_text("Delaying.");
        spinner_start();
        set_command_busy(true);
        in.send("\x1b");
        while (!poll_abort()) {
            clock_sleep_us(1000);
        }
        // Only an Esc abort stops the spinner and halts with `ERROR_CANCELLED`, which the script
        // reports as "ERROR 1".
        if (take_abort_key() == ABORT_KEY_ESCAPE) {
            spinner_stop();
            print_text("Canceled by user.");
            halt_script(ERROR_CANCELLED);
        }
    };
    // `run_vantrel` returns 1 for the halted script, and the output holds the pending line
    // completed with the cancel text, then the error line.
    EXPECT_EQ(run_vantrel(1, argv, {nullptr, delay}, &terminal), 1);
    EXPECT_TRUE(cancel_button_is_quit());
    EXPECT_EQ(out.drain(), "Delaying.  Canceled by user.\nERROR 1 during script!\n");
    reset_all_state();
}

}  // namespace
