#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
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

constexpr int POLL_MS = 10;

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the child: environment, standard streams, then the program. Never returns.
[[noreturn]] void exec_child(const fs::path& dir, const fs::path& root, const std::string& program,
                             const std::vector<std::string>& parameters, int in_fd,
                             const fs::path& out, const fs::path& err) {
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("VANTREL_UI", "terminal", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0 || chdir(dir.c_str()) != 0 || dup2(in_fd, 0) < 0 ||
        dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
        _exit(127);
    }
    const std::string path = (dir / program).string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& parameter : parameters) {
        argv.push_back(const_cast<char*>(parameter.c_str()));
    }
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
}

}  // namespace

TProgramRun::~TProgramRun() {
    close_input();
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

std::string TProgramRun::out_so_far() const {
    return read_whole(out_);
}

bool TProgramRun::running() const {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
    }
    return !ended_;
}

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
    for (int waited = 0; running() && waited < timeout_ms; waited += POLL_MS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        ended_ = true;
    }
    TProgramResult result;
    result.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    result.out = read_whole(out_);
    result.err = read_whole(err_);
    return result;
}

TSandbox::TSandbox(const std::string& test_name, const fs::path& stage, const fs::path& log_dir)
    : root_(fs::temp_directory_path() /
            ("vantrel_e2e_" + test_name + "_" + std::to_string(getpid()))),
      program_dir_(root_ / "program"),
      log_path_(log_dir / (test_name + ".log")) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy(stage, program_dir_, fs::copy_options::recursive);
    fs::create_directories(log_dir);
    std::ofstream(log_path_, std::ios::trunc) << "stage copy: " << program_dir_ << "\n";
}

TSandbox::~TSandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void TSandbox::write_file(const std::string& name, const std::string& content) const {
    std::ofstream(program_dir_ / name, std::ios::binary) << content;
}

void TSandbox::remove_file(const std::string& name) const {
    fs::remove(program_dir_ / name);
}

std::unique_ptr<TProgramRun> TSandbox::start(const std::string& program,
                                             const std::vector<std::string>& parameters,
                                             bool keep_input) {
    const int run = ++runs_;
    const fs::path out = root_ / ("out" + std::to_string(run));
    const fs::path err = root_ / ("err" + std::to_string(run));
    int pipe_fds[2] = {-1, -1};
    if (keep_input && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int in_fd = keep_input ? pipe_fds[0] : ::open("/dev/null", O_RDONLY);
    const pid_t pid = fork();
    if (pid == 0) {
        if (keep_input) {
            ::close(pipe_fds[1]);
        }
        exec_child(program_dir_, root_, program, parameters, in_fd, out, err);
    }
    ::close(in_fd);
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return std::make_unique<TProgramRun>(pid, keep_input ? pipe_fds[1] : -1, out, err);
}

TProgramResult TSandbox::run(const std::string& program, const std::vector<std::string>& parameters,
                             int timeout_ms) {
    const TProgramResult result = start(program, parameters)->finish(timeout_ms);
    log(parameters, result);
    return result;
}

void TSandbox::log(const std::vector<std::string>& parameters, const TProgramResult& result) const {
    std::ofstream log(log_path_, std::ios::app);
    log << "--- run:";
    for (const auto& parameter : parameters) {
        log << " '" << parameter << "'";
    }
    log << "\nexit code: " << result.exit_code << "\n--- stdout:\n"
        << result.out << "--- stderr:\n"
        << result.err << "\n";
}
