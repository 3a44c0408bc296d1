// End to end: a C host program loads the staged libthermlink.so with dlopen and prints a strip on
// the simulated printer program, both run as separate processes from a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The test process's own environment, which start() passes on to each child after the extra
// entries.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int HEIGHT = 64;
// A strip row is STRIP_WIDTH bytes, so a strip of HEIGHT rows comes to 64 × 448 = 28672 bytes, the
// size the test expects in realdevice.raw.
constexpr int STRIP_WIDTH = 448;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts a program in `folder` with its output in `output` and extra environment entries.
pid_t start(const std::vector<std::string>& arguments, const fs::path& folder,
            const fs::path& output, const std::vector<std::string>& extra_environment = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Extra entries go ahead of the inherited ones, so a lookup that scans from the front, as
    // glibc's getenv does, finds the test's value when a name is defined twice.
    std::vector<char*> envp(extra_environment.size());
    for (size_t i = 0; i < extra_environment.size(); ++i) {
        envp[i] = const_cast<char*>(extra_environment[i].c_str());
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in this order, so the output path is opened after the
    // change to `folder`; the chdir action is a glibc extension.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error becomes a copy of the output file's descriptor, so both streams share one
    // log; it must come after the open of STDOUT_FILENO.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so arguments[0] must be a path; on failure pid stays -1
    // for the caller's ASSERT_GT.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code, or -1 when the program had to be killed after the time-out.
int finish(pid_t pid, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs, so this polls every 20 ms; after
    // SIGKILL the blocking waitpid reaps it.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal also yields -1, the same value as a time-out.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line a program wrote to its output file, waiting for it up to 10 s.
std::string first_line(const fs::path& output) {
    // 500 tries 20 ms apart make the 10 s; the whole file is read again on each try, and an empty
    // string means no complete line appeared.
    for (int i = 0; i < 500; ++i) {
        const std::string text = read_file(output);
        const size_t end = text.find('\n');
        if (end != std::string::npos) {
            return text.substr(0, end);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

class PrinterEndToEnd : public ::testing::Test {
protected:
    PrinterEndToEnd() {
        char pattern[] = "/tmp/thermlink-e2e-XXXXXX";
        // mkdtemp replaces the XXXXXX in `pattern` and creates the folder, so folder_ holds the
        // created path.
        folder_ = mkdtemp(pattern);
        fs::copy_file(fs::path(VANTREL_STAGE_DIR) / "libthermlink.so", folder_ / "libthermlink.so");
    }
    // A test stopped by a failed ASSERT leaves the printer running; it is killed and reaped before
    // the folder it works in is removed.
    ~PrinterEndToEnd() override {
        if (printer_ > 0) {
            kill(printer_, SIGKILL);
            waitpid(printer_, nullptr, 0);
        }
        fs::remove_all(folder_);
    }
    // Starts the simulated printer; its device path, or empty.
    std::string start_printer() {
        // The simulator runs in folder_, so files it writes by relative name, such as
        // realdevice.raw, land there; its first output line is taken as the device path.
        printer_ =
            start({VANTREL_SIM_BIN_DIR "/mx7310_sim", "--nvram", (folder_ / "nvram.bin").string()},
                  folder_, folder_ / "printer.log");
        return printer_ > 0 ? first_line(folder_ / "printer.log") : std::string();
    }
    // Stops the printer; what it reported at the end.
    std::string stop_printer() {
        // SIGTERM lets the simulator write its final report, and exit code 0 is expected from that
        // orderly stop.
        kill(printer_, SIGTERM);
        EXPECT_EQ(finish(printer_, std::chrono::seconds(10)), 0);
        // Reset so the destructor does not signal a process already reaped.
        printer_ = -1;
        return read_file(folder_ / "printer.log");
    }

    fs::path folder_;
    pid_t printer_ = -1;
};

TEST_F(PrinterEndToEnd, HostLoadsTheLibraryAndPrintsAStrip) {
    const std::string device = start_printer();
    ASSERT_FALSE(device.empty()) << read_file(folder_ / "printer.log");

    // Port argument "1" pairs with THERMLINK_LPT1, which names the simulator's device for the
    // library.
    const pid_t host = start(
        {PRINTER_HOST_PROGRAM, (folder_ / "libthermlink.so").string(), "1", std::to_string(HEIGHT)},
        folder_, folder_ / "host.log", {"THERMLINK_LPT1=" + device});
    ASSERT_GT(host, 0);
    const int exit_code = finish(host, std::chrono::seconds(120));
    const std::string output = read_file(folder_ / "host.log");
    EXPECT_EQ(exit_code, 0) << output;
    for (const char* line : {"InitializePrinter 0", "PrinterStatus 0", "ReadTemp 0",
                             "temperature 25", "head resistance 1100 firmware 2.34", "PrintStrip 0",
                             "head temperature 25", "ShutdownPrinter 0"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    // One strip of HEIGHT rows gives HEIGHT × STRIP_WIDTH bytes in the file the simulator writes
    // in its working folder.
    EXPECT_EQ(fs::file_size(folder_ / "realdevice.raw"), size_t{HEIGHT} * STRIP_WIDTH);
    EXPECT_NE(stop_printer().find("strips printed: 1"), std::string::npos);
}

// No simulator runs and port 2 names a path that does not exist; a hang makes finish() return -1
// after 60 s, failing the exit-code check.
TEST_F(PrinterEndToEnd, MissingPrinterIsReportedNotHung) {
    const pid_t host = start(
        {PRINTER_HOST_PROGRAM, (folder_ / "libthermlink.so").string(), "2", std::to_string(HEIGHT)},
        folder_, folder_ / "host.log", {"THERMLINK_LPT2=" + (folder_ / "no-such-port").string()});
    ASSERT_GT(host, 0);
    // 1 is what the host returns when any call reported a status other than STATUS_SUCCESS.
    EXPECT_EQ(finish(host, std::chrono::seconds(60)), 1);
    const std::string output = read_file(folder_ / "host.log");
    EXPECT_NE(output.find("InitializePrinter 7"), std::string::npos) << output;
    EXPECT_NE(output.find("PrinterStatus 6"), std::string::npos) << output;
    EXPECT_NE(output.find("ShutdownPrinter 6"), std::string::npos) << output;
}

}  // namespace
