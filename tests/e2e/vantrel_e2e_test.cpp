// vantrel run as a user runs it, from a copy of the stage folder: the command line, the script
// check, the desktop files and the single running copy. No interface exists on a test machine, so
// a script that passes its checks ends at error 32 (no port to open).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "program_run.h"
#include "sim_target.h"

namespace {

class VantrelE2E : public ::testing::Test {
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
    }

    std::unique_ptr<TSandbox> sandbox_;
};

struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> parameters;
    int exit_code;
    std::string out;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.name;
}

class VantrelCommandLine : public VantrelE2E, public ::testing::WithParamInterface<TCase> {};

TEST_P(VantrelCommandLine, PrintsAndExits) {
    const TCase& c = GetParam();
    for (const auto& [name, content] : c.files) {
        sandbox_->write_file(name, content);
    }
    const TProgramResult result = sandbox_->run("vantrel", c.parameters);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
}

const std::pair<std::string, std::string> PROG_CFG{"prog.cfg", "HE\nDE 10\n"};

INSTANTIATE_TEST_SUITE_P(
    Runs, VantrelCommandLine,
    ::testing::Values(
        TCase{"NoParametersNoScript",
              {},
              {},
              40,
              VANTREL_BANNER +
                  "\nConfiguration file not specified and file prog.cfg does not exist.\n"
                  "ERROR 40 during script!\n"},
        TCase{
            "InvalidOneCharacterParameter",
            {PROG_CFG},
            {"x"},
            43,
            VANTREL_BANNER + "Error - Invalid command line parameter.\nERROR 43 during script!\n"},
        TCase{"FrequencyWithoutValue",
              {PROG_CFG},
              {"FREQ"},
              42,
              VANTREL_BANNER + "Error in frequency on command line.\nERROR 42 during script!\n"},
        TCase{"ColonLineInNamedScript",
              {{"bad.cfg", "HE\nDE 5\n  :DE 5\nQU\n"}},
              {"bad.cfg"},
              47,
              VANTREL_BANNER + "\nPre-Processing Error on line 3 of script.('  :DE 5')\n"
                               "ERROR 47 during script!\n"},
        // No command runs before a port is open, not even those that need the target.
        TCase{"NoInterfaceToOpen",
              {{"prog.cfg", "CM SIMFLASH.PCP 0\nRE\nGO\n"}},
              {},
              32,
              VANTREL_BANNER +
                  "Parallel printer port LPT1 is not available.\nERROR 32 during script!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VantrelE2E, MissingDesktopIndexEndsWith99) {
    sandbox_->write_file(PROG_CFG.first, PROG_CFG.second);
    sandbox_->remove_file("VANTVIDM.DEF");
    const TProgramResult result = sandbox_->run("vantrel", {});
    EXPECT_EQ(result.exit_code, 99);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Can't find default desktop files. Halting."), std::string::npos)
        << result.err;
}

TEST_F(VantrelE2E, SecondCopyHandsOverAndExitsAtOnce) {
    sandbox_->write_file(PROG_CFG.first, PROG_CFG.second);
    // "?" keeps the first copy open after its error, waiting on its input.
    auto first = sandbox_->start("vantrel", {"?"}, true);
    ASSERT_TRUE(first->wait_for_output("ERROR 32 during script!", 30'000)) << first->out_so_far();

    const TProgramResult second = sandbox_->run("vantrel", {}, 30'000);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(first->running());

    first->close_input();
    const TProgramResult first_result = first->finish(30'000);
    sandbox_->log({"?"}, first_result);
    EXPECT_EQ(first_result.exit_code, 32);
}

}  // namespace
