// Runs a staged program as a user would: from a temporary copy of the stage folder, with its own
// HOME (and configuration folder, XDG_CONFIG_HOME = HOME/.config) and XDG_RUNTIME_DIR, the terminal
// front-end, stdin from /dev/null or a pipe the test holds, stdout and stderr captured, and one log
// per test kept in the build folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct TProgramResult {
    int exit_code = -1;  // -1 when killed (time-out or signal)
    std::string out;
    std::string err;
};

// A started program; finish() waits for it (killing it after the time-out) and collects its output.
class TProgramRun {
public:
    TProgramRun(pid_t pid, int stdin_fd, std::filesystem::path out, std::filesystem::path err)
        : pid_(pid), stdin_fd_(stdin_fd), out_(std::move(out)), err_(std::move(err)) {}
    ~TProgramRun();
    TProgramRun(const TProgramRun&) = delete;
    TProgramRun& operator=(const TProgramRun&) = delete;

    // The output written so far.
    std::string out_so_far() const;
    // Waits until the output holds `text`; false after the time-out or when the program ended.
    bool wait_for_output(const std::string& text, int timeout_ms) const;
    // Closes the program's input (end of input).
    void close_input();
    bool running() const;
    TProgramResult finish(int timeout_ms);

private:
    pid_t pid_;
    int stdin_fd_;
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
    void remove_file(const std::string& name) const;

    // Starts `program` (a name in the program folder) in the program folder. With keep_input the
    // test holds the write end of stdin; otherwise stdin is /dev/null.
    std::unique_ptr<TProgramRun> start(const std::string& program,
                                       const std::vector<std::string>& parameters,
                                       bool keep_input = false);
    // start() + finish(), logged.
    TProgramResult run(const std::string& program, const std::vector<std::string>& parameters,
                       int timeout_ms = 30'000);
    // Appends a finished run to the log.
    void log(const std::vector<std::string>& parameters, const TProgramResult& result) const;

private:
    std::filesystem::path root_;
    std::filesystem::path program_dir_;
    std::filesystem::path log_path_;
    int runs_ = 0;
};
