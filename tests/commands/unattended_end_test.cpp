// Every way a script ends, with each keep-open parameter and each kind of input, through the real
// start-up, command loop and terminal front-end: the run ends by itself with its code, or, when
// kept open, once the user quits (q on a terminal, the end of input otherwise).
//
// Each run goes on in a child process, so a run that never ends fails its case after a bound
// instead of stalling the tests. An unexpected failure (an exception that is no halt) has no path
// through the commands of this build, so that case's loop raises one the way an operation would:
// from inside a command, with the busy flag still set.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "command_fixture.h"
#include "shell/startup.h"
#include "ui/terminal_front_end.h"

namespace {

constexpr int RUN_BOUND_MS = 10'000;
const std::string QUIT_HINT = "Press q or Enter to quit.";

enum class TOutcome { SUCCESS, COMMAND_FAILS, UNEXPECTED };
enum class TInput { DEV_NULL, CLOSED_PIPE, TERMINAL };

struct TEndCase {
    std::string keep_open;  // "", "!" or "?"
    TOutcome outcome;
    TInput input;
};

int expected_code(TOutcome outcome) {
    switch (outcome) {
        case TOutcome::SUCCESS:
            return 0;
        case TOutcome::COMMAND_FAILS:
            return ERROR_DELAY_VALUE;
        case TOutcome::UNEXPECTED:
            break;
    }
    return ERROR_UNEXPECTED;
}

const char* last_line(TOutcome outcome) {
    switch (outcome) {
        case TOutcome::SUCCESS:
            return "All programming steps completed.";
        case TOutcome::COMMAND_FAILS:
            return "ERROR 44 during script!";
        case TOutcome::UNEXPECTED:
            break;
    }
    return "WARNING!!!! = the operation fell over";
}

bool kept_open(const TEndCase& c) {
    return c.keep_open == "?" || (c.keep_open == "!" && c.outcome != TOutcome::SUCCESS);
}

std::string case_name(const TEndCase& c) {
    const char* keep = c.keep_open == "?"   ? "KeepAlways"
                       : c.keep_open == "!" ? "KeepOnError"
                                            : "NoKeepOpen";
    const char* outcome = c.outcome == TOutcome::SUCCESS         ? "Success"
                          : c.outcome == TOutcome::COMMAND_FAILS ? "CommandFails"
                                                                 : "Unexpected";
    const char* input = c.input == TInput::DEV_NULL      ? "DevNull"
                        : c.input == TInput::CLOSED_PIPE ? "ClosedPipe"
                                                         : "Terminal";
    return std::string(keep) + outcome + input;
}

void PrintTo(const TEndCase& c, std::ostream* os) {
    *os << case_name(c);
}

[[noreturn]] void command_falls_over() {
    next_script_command();
    set_command_busy(true);
    throw std::runtime_error("the operation fell over");
}

// In the child: the whole program over the given streams; never returns.
[[noreturn]] void run_program(const TEndCase& c, int in_fd, int out_fd, const std::string& path) {
    TStartupHooks hooks;
    hooks.process_command_line = [] { scan_command_line(command_line_parameters(), {}); };
    hooks.run_command_loop =
        c.outcome == TOutcome::UNEXPECTED ? command_falls_over : run_command_loop;
    int code = 127;
    {
        TTerminalFrontEnd terminal({out_fd, out_fd, in_fd, false});
        std::string program = path;
        std::string keep = c.keep_open;
        char* argv[] = {program.data(), keep.data()};
        code = run_vantrel(keep.empty() ? 1 : 2, argv, hooks, &terminal);
    }
    _exit(code);
}

// Reads what the descriptor holds now, without waiting.
std::string read_available(int fd) {
    std::string data;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

class UnattendedEndTest : public CommandFixture, public ::testing::WithParamInterface<TEndCase> {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        startup_reset();
        write_file("VANTVIDM.DEF", "[DEFAULT]\nDEFAULT=default.dsk\n");
        write_file("default.dsk",
                   "[SCREENTYPE]\nFILENAME=default.dsk\n[SETTINGS]\nINIFILEVERSION=1\n");
        const char* script =
            GetParam().outcome == TOutcome::COMMAND_FAILS ? "HE\nDE 0\nHE\n" : "HE\nDE 1\n";
        write_file("prog.cfg", script);
    }
    void TearDown() override {
        startup_reset();
        CommandFixture::TearDown();
    }

    // Starts the program in a child; `in_fd` and `out_fd` are its streams (closed here after).
    pid_t start(int in_fd, int out_fd) {
        const pid_t pid = fork();
        if (pid == 0) {
            run_program(GetParam(), in_fd, out_fd, (dir_ / "vantrel").string());
        }
        return pid;
    }

    // Waits for the child, reading `out_fd` as it writes; a kept-open run on a terminal gets Esc
    // and q once it shows the Quit hint. Returns the exit code, -1 when the bound was reached.
    int finish(pid_t pid, int out_fd, bool answer_quit) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_BOUND_MS);
        bool answered = false;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                output_ += read_available(out_fd);
                return -1;
            }
            pollfd ready{out_fd, POLLIN, 0};
            ::poll(&ready, 1, 10);
            output_ += read_available(out_fd);
            if (answer_quit && !answered && output_.find(QUIT_HINT) != std::string::npos) {
                // Esc first: once the program only waits, it is no abort (which would make the
                // exit code 1).
                answered = ::write(out_fd, "\x1bq", 2) == 2;
            }
        }
        output_ += read_available(out_fd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int run_on_pipes(int in_fd) {
        int out[2];
        if (pipe(out) != 0) {
            ADD_FAILURE() << "pipe";
            return -1;
        }
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        const pid_t pid = start(in_fd, out[1]);
        ::close(in_fd);
        ::close(out[1]);
        const int code = finish(pid, out[0], false);
        ::close(out[0]);
        return code;
    }

    int run_on_terminal() {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty";
            return -1;
        }
        fcntl(master, F_SETFL, O_NONBLOCK);
        const pid_t pid = start(slave, slave);
        ::close(slave);
        const int code = finish(pid, master, kept_open(GetParam()));
        ::close(master);
        return code;
    }

    std::string output_;
};

TEST_P(UnattendedEndTest, EndsWithItsCode) {
    const TEndCase& c = GetParam();
    int code = -1;
    if (c.input == TInput::TERMINAL) {
        code = run_on_terminal();
    } else if (c.input == TInput::DEV_NULL) {
        code = run_on_pipes(::open("/dev/null", O_RDONLY));
    } else {
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        ::close(in[1]);
        code = run_on_pipes(in[0]);
    }
    EXPECT_EQ(code, expected_code(c.outcome)) << "-1: still running after the bound\n" << output_;
    EXPECT_NE(output_.find(last_line(c.outcome)), std::string::npos) << output_;
}

std::vector<TEndCase> all_cases() {
    std::vector<TEndCase> cases;
    for (const char* keep : {"", "!", "?"}) {
        for (TOutcome outcome :
             {TOutcome::SUCCESS, TOutcome::COMMAND_FAILS, TOutcome::UNEXPECTED}) {
            for (TInput input : {TInput::DEV_NULL, TInput::CLOSED_PIPE, TInput::TERMINAL}) {
                cases.push_back({keep, outcome, input});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, UnattendedEndTest, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
