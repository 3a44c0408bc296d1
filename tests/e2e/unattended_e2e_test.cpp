// vantrel runs unattended: every run ends by itself with its exit code, whatever its input, and
// one kept open by "!" or "?" ends as soon as the user quits or the input ends. Also: copies in
// different folders run side by side, the port a message names is the one the user chose, and a
// reader that goes away does not cost the run its shutdown.
//
// No simulator is configured, so every port stays absent; the failures reached here are those
// of the command line and the script check. Scripts that run commands (success, a failing
// command, an unexpected failure) are covered in process by tests/commands/unattended_end_test.cpp
// with the same front-end and the same inputs, as no command runs without a port.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "program_run.h"
#include "sim_target.h"

namespace {

const std::string QUIT_HINT = "Press q or Enter to quit.";
constexpr int UNATTENDED_BOUND_MS = 5'000;

class UnattendedE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        sandbox_ = std::make_unique<TSandbox>(name, VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR);
        sandbox_->write_file("nosim.ini", "[interface]\nkind=none\n");
        sandbox_->set_env("VANTREL_SIM_CONFIG", (sandbox_->program_dir() / "nosim.ini").string());
        sandbox_->write_file("prog.cfg", "HE\nDE 5\n");
        sandbox_->write_file("bad.cfg", "HE\n:DE 5\n");
    }

    // Runs to the end, answering q on a terminal once the program waits for it.
    TProgramResult run(const std::vector<std::string>& parameters, const TStartOptions& options,
                       bool answer_quit = false) {
        auto started = sandbox_->start("vantrel", parameters, options);
        if (answer_quit && started->wait_for_output(QUIT_HINT, UNATTENDED_BOUND_MS)) {
            started->send("q");
        }
        const TProgramResult result = started->finish(UNATTENDED_BOUND_MS);
        sandbox_->log(parameters, result);
        return result;
    }

    std::unique_ptr<TSandbox> sandbox_;
};

enum class TFailure { PORT_ABSENT, SCRIPT_CHECK };

struct TEndCase {
    std::string keep_open;  // "", "!" or "?"
    TFailure failure;
    TProgramInput input;
};

std::string case_name(const TEndCase& c) {
    const char* keep = c.keep_open == "?"   ? "KeepAlways"
                       : c.keep_open == "!" ? "KeepOnError"
                                            : "NoKeepOpen";
    const char* failure = c.failure == TFailure::PORT_ABSENT ? "PortAbsent" : "ScriptCheck";
    const char* input = c.input == TProgramInput::DEV_NULL      ? "DevNull"
                        : c.input == TProgramInput::CLOSED_PIPE ? "ClosedPipe"
                                                                : "Terminal";
    return std::string(keep) + failure + input;
}

void PrintTo(const TEndCase& c, std::ostream* os) {
    *os << case_name(c);
}

class UnattendedEnd : public UnattendedE2E, public ::testing::WithParamInterface<TEndCase> {};

TEST_P(UnattendedEnd, EndsWithTheErrorWithinTheBound) {
    const TEndCase& c = GetParam();
    std::vector<std::string> parameters;
    if (!c.keep_open.empty()) {
        parameters.push_back(c.keep_open);
    }
    parameters.push_back(c.failure == TFailure::PORT_ABSENT ? "PCI9" : "bad.cfg");
    TStartOptions options;
    options.input = c.input;
    const bool kept_open = !c.keep_open.empty();
    const TProgramResult result = run(parameters, options, kept_open);
    const int code = c.failure == TFailure::PORT_ABSENT ? 32 : 47;
    EXPECT_EQ(result.exit_code, code) << "-1: still running after the bound\n" << result.out;
    EXPECT_NE(result.out.find("ERROR " + std::to_string(code) + " during script!"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(QUIT_HINT) != std::string::npos,
              kept_open && c.input == TProgramInput::TERMINAL)
        << result.out;
}

std::vector<TEndCase> end_cases() {
    std::vector<TEndCase> cases;
    for (const char* keep : {"", "!", "?"}) {
        for (TFailure failure : {TFailure::PORT_ABSENT, TFailure::SCRIPT_CHECK}) {
            for (TProgramInput input :
                 {TProgramInput::DEV_NULL, TProgramInput::CLOSED_PIPE, TProgramInput::TERMINAL}) {
                cases.push_back({keep, failure, input});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, UnattendedEnd, ::testing::ValuesIn(end_cases()),
                         [](const auto& info) { return case_name(info.param); });

struct TPortCase {
    const char* name;
    std::vector<std::string> parameters;
    std::string port;
};

void PrintTo(const TPortCase& c, std::ostream* os) {
    *os << c.name;
}

class PortNotAvailable : public UnattendedE2E, public ::testing::WithParamInterface<TPortCase> {};

TEST_P(PortNotAvailable, NamesThePortTheUserChose) {
    const TProgramResult result = run(GetParam().parameters, {});
    EXPECT_EQ(result.exit_code, 32);
    EXPECT_EQ(result.out, VANTREL_BANNER + "Parallel printer port " + GetParam().port +
                              " is not available.\nERROR 32 during script!\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortNotAvailable,
    ::testing::Values(TPortCase{"PciCard", {"PCI9"}, "PCI9"}, TPortCase{"UsbPod", {"USB9"}, "USB9"},
                      TPortCase{"ParallelPort", {"lpt8"}, "LPT8"},
                      TPortCase{"SerialPort", {"INTERFACE=ZEPHLONPRO", "PORT=COM9"}, "COM9"}),
    [](const auto& info) { return std::string(info.param.name); });

// Folders whose names differ only in a character a file name cannot hold as it is.
TEST_F(UnattendedE2E, CopiesInDifferentFoldersRunSideBySide) {
    TStartOptions in_first;
    in_first.dir = sandbox_->add_program_folder("x y");
    in_first.input = TProgramInput::PIPE;
    TStartOptions in_second;
    in_second.dir = sandbox_->add_program_folder("x_y");

    auto first = sandbox_->start("vantrel", {"?", "PCI9"}, in_first);
    ASSERT_TRUE(first->wait_for_output("ERROR 32 during script!", UNATTENDED_BOUND_MS))
        << first->out_so_far();

    const TProgramResult second = run({"PCI9"}, in_second);
    EXPECT_EQ(second.exit_code, 32) << "0: it handed over to the copy in the other folder";
    EXPECT_NE(second.out.find("ERROR 32 during script!"), std::string::npos) << second.out;

    TStartOptions same_folder = in_first;
    same_folder.input = TProgramInput::DEV_NULL;
    const TProgramResult third = run({"PCI9"}, same_folder);
    EXPECT_EQ(third.exit_code, 0) << "a copy in the same folder hands over";
    EXPECT_EQ(third.out, "");

    EXPECT_TRUE(first->running());
    first->close_input();
    const TProgramResult first_result = first->finish(UNATTENDED_BOUND_MS);
    sandbox_->log({"?", "PCI9"}, first_result);
    EXPECT_EQ(first_result.exit_code, 32);
}

// vantrel ... | head -1: the reader is gone before the first line.
TEST_F(UnattendedE2E, ReaderGoneStillEndsWithTheCodeAndShutsDown) {
    TStartOptions options;
    options.output_reader_gone = true;
    const TProgramResult result = run({"PCI9"}, options);
    EXPECT_EQ(result.exit_code, 32) << "-1: killed, by SIGPIPE";
    const auto desktop = sandbox_->program_dir() / "vantrel.dsk";
    std::ifstream in(desktop);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("[SAVESETTINGS]"), std::string::npos) << "the shutdown steps ran\n" << text;
}

}  // namespace
