/*
 * Starts staged programs with fork and execv and watches them from the test. TSandbox::start
 * numbers each run for its out and err capture files, lets prepare_streams open the child's stdin
 * and the pipe or pseudo-terminal ends the parent keeps, then forks; in the child exec_child sets
 * the environment, working folder, streams and file-size limit before execv. The parent closes the
 * child's descriptors and hands the pid and its own ends to TProgramRun. That object polls
 * waitpid, feeds input, and gathers output from the capture file or, for a terminal, by draining
 * the master into a buffer; its destructor kills and reaps a program still running.
 */
#include "program_run.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Polling step of wait_for_output and finish; a 100 ms wait checks 11 times, at 0, 10, … 100 ms.
constexpr int POLL_MS = 10;

// The child's standard streams: descriptors the parent prepared, -1 for the capture files.
struct TChildStreams {
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    bool terminal = false;  // in_fd is a pseudo-terminal's slave: make it the controlling terminal
    // -1 leaves the file size limit the test process already has.
    long long file_size_limit = -1;
};

// In the child: the standard streams; false when they cannot be set up.
bool set_streams(const TChildStreams& streams, const fs::path& out, const fs::path& err) {
    // setsid makes the child a session leader without a controlling terminal, which TIOCSCTTY
    // needs before the slave can become its controlling terminal.
    if (streams.terminal && (setsid() < 0 || ioctl(streams.in_fd, TIOCSCTTY, 0) != 0)) {
        return false;
    }
    // -1 means the capture file, opened here after exec_child's chdir; a terminal or
    // output_reader_gone supplies a descriptor instead.
    const int out_fd = streams.out_fd >= 0
                           ? streams.out_fd
                           : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = streams.err_fd >= 0
                           ? streams.err_fd
                           : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // dup2 onto 0, 1 and 2 makes copies without FD_CLOEXEC, so they survive execv while the
    // O_CLOEXEC originals close; in the terminal case all three copy the slave.
    return out_fd >= 0 && err_fd >= 0 && dup2(streams.in_fd, 0) >= 0 && dup2(out_fd, 1) >= 0 &&
           dup2(err_fd, 2) >= 0;
}

// In the child: files larger than `limit` bytes cannot be written (nothing for -1). The signal
// such a write raises keeps its default action, as under a user's `ulimit -f`: the program itself
// must see to it that the write fails instead of the process ending.
bool limit_file_size(long long limit) {
    if (limit < 0) {
        return true;
    }
    // Soft and hard limits are equal, so the program cannot raise its own limit.
    const rlimit bound{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    // The disposition is reset because an ignored signal stays ignored across fork and execv; with
    // the default, a write past the limit ends the program unless it handles SIGXFSZ.
    return signal(SIGXFSZ, SIG_DFL) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &bound) == 0;
}

// In the child: environment, standard streams, then the program. Never returns.
[[noreturn]] void exec_child(const fs::path& dir, const fs::path& root, const std::string& program,
                             const std::vector<std::string>& parameters,
                             const TChildStreams& streams, const fs::path& out, const fs::path& err,
                             const std::vector<std::pair<std::string, std::string>>& env) {
    // Set in the child before execv, so the test process's own environment is untouched.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("VANTREL_UI", "terminal", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Applied after the sandbox's own settings, so an entry from set_env wins; a name given twice
    // ends with its later value.
    for (const auto& [name, value] : env) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    if (chdir(dir.c_str()) != 0 || !set_streams(streams, out, err) ||
        !limit_file_size(streams.file_size_limit)) {
        // _exit keeps the child from running the test process's atexit handlers or flushing its
        // copied stdio buffers; 127 marks a setup or exec failure.
        _exit(127);
    }
    // argv[0] is the full path dir/program, not the bare name.
    const std::string path = (dir / program).string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& parameter : parameters) {
        argv.push_back(const_cast<char*>(parameter.c_str()));
    }
    argv.push_back(nullptr);
    // execv returns only when it fails.
    execv(path.c_str(), argv.data());
    _exit(127);
}

// The parent's side of the streams: what stays open here once the child runs.
struct TParentStreams {
    int input = -1;     // write end of the input pipe
    int terminal = -1;  // the pseudo-terminal's master
};

// Prepares the child's streams for `options`; the descriptors the child alone uses are closed by
// close_child_side() after the fork.
TChildStreams prepare_streams(const TStartOptions& options, TParentStreams& parent) {
    TChildStreams child;
    child.file_size_limit = options.file_size_limit;
    int fds[2] = {-1, -1};
    switch (options.input) {
        case TProgramInput::DEV_NULL:
            // O_CLOEXEC on every prepared descriptor means only the dup2 copies reach the program;
            // otherwise the child would also hold the pipe's write end and never see end of input.
            child.in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            break;
        case TProgramInput::PIPE:
        // CLOSED_PIPE builds the same pipe; its write end is closed below, so the program's first
        // read returns end of file.
        case TProgramInput::CLOSED_PIPE:
            if (pipe2(fds, O_CLOEXEC) != 0) {
                throw std::runtime_error("pipe failed");
            }
            child.in_fd = fds[0];
            parent.input = fds[1];
            break;
        case TProgramInput::TERMINAL:
            if (openpty(&parent.terminal, &child.in_fd, nullptr, nullptr, nullptr) != 0) {
                throw std::runtime_error("openpty failed");
            }
            // openpty takes no close-on-exec flag, so it is set afterwards on both ends.
            fcntl(parent.terminal, F_SETFD, FD_CLOEXEC);
            fcntl(child.in_fd, F_SETFD, FD_CLOEXEC);
            // A non-blocking master lets read_terminal stop when nothing is pending instead of
            // waiting.
            fcntl(parent.terminal, F_SETFL, O_NONBLOCK);
            child.out_fd = child.in_fd;
            child.err_fd = child.in_fd;
            child.terminal = true;
            break;
    }
    // Replaces stdout, in the terminal case too, with a pipe whose read end is already closed, so
    // the program's writes fail with EPIPE or raise SIGPIPE; fds can be reused because its earlier
    // descriptors now belong to child and parent.
    if (options.output_reader_gone) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        ::close(fds[0]);
        child.out_fd = fds[1];
    }
    if (options.input == TProgramInput::CLOSED_PIPE) {
        ::close(parent.input);
        parent.input = -1;
    }
    return child;
}

// Runs in the parent after fork; in the terminal case out_fd equals in_fd and is closed only once.
void close_child_side(const TChildStreams& child) {
    ::close(child.in_fd);
    if (child.out_fd >= 0 && child.out_fd != child.in_fd) {
        ::close(child.out_fd);
    }
}

}  // namespace

// An unfinished program is killed and reaped here, so no zombie outlives the object.
TProgramRun::~TProgramRun() {
    close_input();
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    if (terminal_fd_ >= 0) {
        ::close(terminal_fd_);
    }
}

// Reads until read returns 0 or fails, which on the non-blocking master includes nothing pending;
// everything read is kept in terminal_out_ across calls.
void TProgramRun::read_terminal() const {
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal_fd_, buffer, sizeof buffer)) > 0;) {
        terminal_out_.append(buffer, static_cast<size_t>(n));
    }
}

// The capture file is read whole on every call; terminal output instead accumulates in
// terminal_out_.
std::string TProgramRun::out_so_far() const {
    if (terminal_fd_ < 0) {
        return read_whole_file(out_);
    }
    read_terminal();
    return terminal_out_;
}

// The terminal takes precedence over the pipe; a short write counts as failure, and there is no
// descriptor under DEV_NULL, CLOSED_PIPE or after close_input.
bool TProgramRun::send(const std::string& data) const {
    const int fd = terminal_fd_ >= 0 ? terminal_fd_ : stdin_fd_;
    return fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

// Once reaped, ended_ stops further waitpid calls on a pid that is no longer the child's; status_
// keeps the status finish() decodes.
bool TProgramRun::running() const {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
    }
    return !ended_;
}

// After the program ends the output is checked once more, since it may have written the text
// between the last check and its exit.
bool TProgramRun::wait_for_output(const std::string& text, int timeout_ms) const {
    for (int waited = 0; waited <= timeout_ms; waited += POLL_MS) {
        if (out_so_far().find(text) != std::string::npos) {
            return true;
        }
        if (!running()) {
            return out_so_far().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
    return false;
}

void TProgramRun::close_input() {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
}

TProgramResult TProgramRun::finish(int timeout_ms) {
    // Ends as soon as the program exits or after about timeout_ms in 10 ms steps.
    for (int waited = 0; running() && waited < timeout_ms; waited += POLL_MS) {
        if (terminal_fd_ >= 0) {
            read_terminal();  // a full terminal would hold the program up
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
    // Still running after the time-out: killed and reaped, and WIFEXITED is then false, so
    // exit_code becomes -1.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        ended_ = true;
    }
    TProgramResult result;
    result.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    result.out = out_so_far();
    result.err = read_whole_file(err_);
    return result;
}

// The root's name holds the test name and the test process's pid; anything left there from an
// earlier run is removed first.
TSandbox::TSandbox(const std::string& test_name, const fs::path& stage, const fs::path& log_dir)
    : root_(fs::temp_directory_path() /
            ("vantrel_e2e_" + test_name + "_" + std::to_string(getpid()))),
      program_dir_(root_ / "program"),
      log_path_(log_dir / (test_name + ".log")) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    // The runtime folder gets mode 0700, as XDG_RUNTIME_DIR requires.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy(stage, program_dir_, fs::copy_options::recursive);
    fs::create_directories(log_dir);
    // The log starts empty for each sandbox; log() appends each run after this header.
    std::ofstream(log_path_, std::ios::trunc) << "stage copy: " << program_dir_ << "\n";
}

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TSandbox::~TSandbox() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void TSandbox::write_file(const std::string& name, const std::string& content) const {
    std::ofstream(program_dir_ / name, std::ios::binary) << content;
}

void TSandbox::set_env(const std::string& name, const std::string& value) {
    // Takes effect only for start() calls after this one, since the child reads env_ when it is
    // forked.
    env_.emplace_back(name, value);
}

void TSandbox::remove_file(const std::string& name) const {
    fs::remove(program_dir_ / name);
}

std::unique_ptr<TProgramRun> TSandbox::start(const std::string& program,
                                             const std::vector<std::string>& parameters,
                                             bool keep_input) {
    TStartOptions options;
    options.input = keep_input ? TProgramInput::PIPE : TProgramInput::DEV_NULL;
    return start(program, parameters, options);
}

std::unique_ptr<TProgramRun> TSandbox::start(const std::string& program,
                                             const std::vector<std::string>& parameters,
                                             const TStartOptions& options) {
    // Runs count from 1, so each start gets its own out1/err1, out2/err2 … in root_.
    const int run = ++runs_;
    const fs::path out = root_ / ("out" + std::to_string(run));
    const fs::path err = root_ / ("err" + std::to_string(run));
    const fs::path dir = options.dir.empty() ? program_dir_ : options.dir;
    TParentStreams parent;
    const TChildStreams child = prepare_streams(options, parent);
    const pid_t pid = fork();
    if (pid == 0) {
        // exec_child never returns in the child.
        exec_child(dir, root_, program, parameters, child, out, err, env_);
    }
    // Closed before the fork result is checked, so a failed fork leaves no descriptor open.
    close_child_side(child);
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // TProgramRun takes ownership of the pipe's write end and the terminal master.
    return std::make_unique<TProgramRun>(pid, parent.input, out, err, parent.terminal);
}

fs::path TSandbox::add_program_folder(const std::string& name) const {
    const fs::path dir = root_ / name;
    // The copy is taken at the moment of the call; later write_file calls reach only program_dir_.
    fs::copy(program_dir_, dir, fs::copy_options::recursive);
    return dir;
}

TProgramResult TSandbox::run(const std::string& program, const std::vector<std::string>& parameters,
                             int timeout_ms) {
    // stdin is /dev/null here; the temporary TProgramRun is destroyed at the end of the statement,
    // after finish has reaped the program.
    const TProgramResult result = start(program, parameters)->finish(timeout_ms);
    log(parameters, result);
    return result;
}

void TSandbox::log(const std::vector<std::string>& parameters, const TProgramResult& result) const {
    // Appends, so every run of a test follows the header the constructor wrote.
    std::ofstream log(log_path_, std::ios::app);
    log << "--- run:";
    for (const auto& parameter : parameters) {
        log << " '" << parameter << "'";
    }
    log << "\nexit code: " << result.exit_code << "\n--- stdout:\n"
        << result.out << "--- stderr:\n"
        << result.err << "\n";
}
