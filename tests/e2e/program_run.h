// Runs a staged program as a user would: from a temporary copy of the stage folder, with its own
// HOME (and configuration folder, XDG_CONFIG_HOME = HOME/.config) and XDG_RUNTIME_DIR, the terminal
// front-end, stdin from /dev/null, a pipe the test holds, a pipe already closed or a terminal (a
// pseudo-terminal that is the program's controlling terminal), stdout and stderr captured, and one
// log per test kept in the build folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A file's whole content, as bytes; empty when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

struct TProgramResult {
    int exit_code = -1;  // -1 when killed (time-out or signal)
    std::string out;
    std::string err;
};

enum class TProgramInput {
    DEV_NULL,
    PIPE,         // the test holds the write end (send(), close_input())
    CLOSED_PIPE,  // a pipe whose write end is closed before the program starts
    TERMINAL,     // stdin, stdout and stderr are one pseudo-terminal; send() types keys
};

struct TStartOptions {
    TProgramInput input = TProgramInput::DEV_NULL;
    std::filesystem::path dir;        // the program folder; empty: the sandbox's own
    bool output_reader_gone = false;  // stdout is a pipe whose read end is already closed
    // The largest file the program may write (RLIMIT_FSIZE), as under `ulimit -f` or on a disk
    // about to fill; SIGXFSZ keeps its default action. -1: no limit of the test's own.
    long long file_size_limit = -1;
};

// A started program; finish() waits for it (killing it after the time-out) and collects its output.
class TProgramRun {
public:
    // `terminal_fd`, when not -1, is the pseudo-terminal's master: the output is read from it.
    TProgramRun(pid_t pid, int stdin_fd, std::filesystem::path out, std::filesystem::path err,
                int terminal_fd = -1)
        : pid_(pid),
          stdin_fd_(stdin_fd),
          terminal_fd_(terminal_fd),
          out_(std::move(out)),
          err_(std::move(err)) {}
    ~TProgramRun();
    TProgramRun(const TProgramRun&) = delete;
    TProgramRun& operator=(const TProgramRun&) = delete;

    // The output written so far.
    std::string out_so_far() const;
    // Waits until the output holds `text`; false after the time-out or when the program ended.
    bool wait_for_output(const std::string& text, int timeout_ms) const;
    // Writes to the program's input (the pipe the test holds, or keys on the terminal).
    bool send(const std::string& data) const;
    // Closes the program's input (end of input).
    void close_input();
    bool running() const;
    pid_t pid() const { return pid_; }
    TProgramResult finish(int timeout_ms);

private:
    void read_terminal() const;

    pid_t pid_;
    int stdin_fd_;
    int terminal_fd_;
    mutable std::string terminal_out_;
    std::filesystem::path out_;
    std::filesystem::path err_;
    mutable bool ended_ = false;
    mutable int status_ = 0;
};

// One test's sandbox: the stage copy, a home and a runtime folder, and the log.
class TSandbox {
public:
    // Copies `stage` into a fresh temporary folder named after `test_name`; the log goes to
    // `log_dir`/`test_name`.log.
    TSandbox(const std::string& test_name, const std::filesystem::path& stage,
             const std::filesystem::path& log_dir);
    ~TSandbox();
    TSandbox(const TSandbox&) = delete;
    TSandbox& operator=(const TSandbox&) = delete;

    const std::filesystem::path& program_dir() const { return program_dir_; }
    void write_file(const std::string& name, const std::string& content) const;
    // Sets a variable in the environment of the programs started afterwards, over the sandbox's
    // own choices (VANTREL_UI=terminal and no DISPLAY), e.g. to run a program on a test display.
    void set_env(const std::string& name, const std::string& value);
    void remove_file(const std::string& name) const;
    // Copies the sandbox's program folder (the stage and the files written into it so far) into
    // one more program folder `name` beside it; returns its path.
    std::filesystem::path add_program_folder(const std::string& name) const;

    // Starts `program` (a name in the program folder) in the program folder. With keep_input the
    // test holds the write end of stdin; otherwise stdin is /dev/null.
    std::unique_ptr<TProgramRun> start(const std::string& program,
                                       const std::vector<std::string>& parameters,
                                       bool keep_input = false);
    std::unique_ptr<TProgramRun> start(const std::string& program,
                                       const std::vector<std::string>& parameters,
                                       const TStartOptions& options);
    // start() + finish(), logged.
    TProgramResult run(const std::string& program, const std::vector<std::string>& parameters,
                       int timeout_ms = 30'000);
    // Appends a finished run to the log.
    void log(const std::vector<std::string>& parameters, const TProgramResult& result) const;

private:
    std::filesystem::path root_;
    std::filesystem::path program_dir_;
    std::filesystem::path log_path_;
    std::vector<std::pair<std::string, std::string>> env_;
    int runs_ = 0;
};
