// The simulator program and its port-access plugin, run as a user would: the plugin turns the
// library's reset write into a reset of the running simulator.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string SIM_BIN = VANTREL_SIM_BIN_DIR;

// Runs mx7310_sim with its output on a pipe.
class TSimProcess {
public:
    TSimProcess() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            const std::string program = SIM_BIN + "/mx7310_sim";
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~TSimProcess() {
        if (out_ >= 0) {
            close(out_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The next line of output with its newline; empty when none comes within 10 s.
    std::string line() {
        size_t end = pending_.find('\n');
        while (end == std::string::npos) {
            pollfd entry{out_, POLLIN, 0};
            char buffer[256];
            if (out_ < 0 || poll(&entry, 1, 10'000) <= 0) {
                return "";
            }
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) {
                return "";
            }
            pending_.append(buffer, static_cast<size_t>(got));
            end = pending_.find('\n');
        }
        const std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return line;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// The plugin as the library loads it, pointed at one simulator.
class TPlugin {
public:
    explicit TPlugin(pid_t simulator) {
        handle_ = dlopen((SIM_BIN + "/libmx7310_port.so").c_str(), RTLD_NOW);
        if (handle_ != nullptr) {
            outb = reinterpret_cast<void (*)(uint16_t, uint8_t)>(dlsym(handle_, "vantrel_hw_outb"));
        }
        setenv("MX7310_SIM_PID", std::to_string(simulator).c_str(), 1);
    }
    ~TPlugin() {
        unsetenv("MX7310_SIM_PID");
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    void (*outb)(uint16_t, uint8_t) = nullptr;

private:
    void* handle_ = nullptr;
};

class PrinterSimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(sim_.pid(), 0);
        ASSERT_EQ(sim_.line().rfind("/dev/pts/", 0), 0u) << "the device path comes first";
        ASSERT_NE(plugin_.outb, nullptr) << dlerror();
    }

    TSimProcess sim_;
    TPlugin plugin_{sim_.pid()};
};

TEST_F(PrinterSimProgram, PluginResetWriteResetsTheRunningSimulator) {
    plugin_.outb(0x378, 0x0D);  // a data register: not a reset
    plugin_.outb(0x37A, 0x0C);  // the control register without the pulse value
    plugin_.outb(0x37A, 0x0D);
    EXPECT_EQ(sim_.line(), "reset 1\n");
    kill(sim_.pid(), SIGTERM);
    EXPECT_EQ(sim_.line(), "strips printed: 0\n");
    EXPECT_EQ(sim_.line(), "resets: 1\n");
}

TEST_F(PrinterSimProgram, ResetJustBeforeTheStopIsNotLost) {
    plugin_.outb(0x37A, 0x0D);
    kill(sim_.pid(), SIGTERM);
    EXPECT_EQ(sim_.line(), "reset 1\n");
    EXPECT_EQ(sim_.line(), "strips printed: 0\n");
    EXPECT_EQ(sim_.line(), "resets: 1\n");
}

}  // namespace
