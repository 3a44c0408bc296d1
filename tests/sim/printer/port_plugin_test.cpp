// The simulator program and its port-access plugin, run as a user would: the plugin turns the
// library's reset write into a reset of the running simulator.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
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
        out_ = fdopen(fds[0], "r");
    }
    ~TSimProcess() {
        if (out_ != nullptr) {
            fclose(out_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string line() {
        char buffer[256] = {};
        return out_ != nullptr && fgets(buffer, sizeof buffer, out_) != nullptr ? buffer : "";
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

TEST(PrinterSimProgram, PluginResetWriteResetsTheRunningSimulator) {
    TSimProcess sim;
    ASSERT_GT(sim.pid(), 0);
    ASSERT_EQ(sim.line().rfind("/dev/pts/", 0), 0u) << "the device path comes first";

    void* plugin = dlopen((SIM_BIN + "/libmx7310_port.so").c_str(), RTLD_NOW);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto outb = reinterpret_cast<void (*)(uint16_t, uint8_t)>(dlsym(plugin, "vantrel_hw_outb"));
    ASSERT_NE(outb, nullptr);
    setenv("MX7310_SIM_PID", std::to_string(sim.pid()).c_str(), 1);
    outb(0x378, 0x0D);  // a data register: not a reset
    outb(0x37A, 0x0C);  // the control register without the pulse value
    outb(0x37A, 0x0D);
    unsetenv("MX7310_SIM_PID");
    dlclose(plugin);

    usleep(200'000);  // the simulator notices the signal within 50 ms
    kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.line(), "strips printed: 0\n");
    EXPECT_EQ(sim.line(), "resets: 1\n");
}

}  // namespace
