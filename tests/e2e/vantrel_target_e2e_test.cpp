// vantrel against the simulated target, as a user runs it from a copy of the stage folder: over
// the parallel cable and the PCI card (the simulator's port-access plugin) and over the USB pod
// (the simulated QLUSBV1.so beside the program), with the simulator's fault knobs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

const std::string IDENT = "vantrel Programmer Version 1.30  ";
const std::string PLUGIN = std::string(VANTREL_SIM_BIN_DIR) + "/libvantrel_sim_port.so";
const std::string SIM_POD = std::string(VANTREL_SIM_BIN_DIR) + "/QLUSBV1.so";
const std::string ALGORITHM = std::string(VANTREL_SOURCE_DIR) + "/examples/algorithms/SIMFLASH.PCP";
const std::string RESET_DONE = "Initializing.  Target has been RESET and is active.\n";
const std::string CABLE = "[interface]\nkind = parallel\nbase = 0x378\n";

struct TTargetCase {
    const char* name;
    std::string sim_config;
    std::vector<std::string> parameters;
    std::string script;
    int exit_code;
    std::vector<std::string> expected;  // texts the output holds, in this order
};

void PrintTo(const TTargetCase& c, std::ostream* os) {
    *os << c.name;
}

class VantrelTarget : public ::testing::TestWithParam<TTargetCase> {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            c = c == '/' ? '_' : c;
        }
        sandbox_ = std::make_unique<TSandbox>(name, VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR);
    }

    TProgramResult run(const TTargetCase& c) {
        sandbox_->write_file("sim.ini", c.sim_config);
        sandbox_->write_file("run.cfg", c.script);
        std::filesystem::copy_file(SIM_POD, sandbox_->program_dir() / "QLUSBV1.so",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(ALGORITHM, sandbox_->program_dir() / "SIMFLASH.PCP");
        const std::string config = (sandbox_->program_dir() / "sim.ini").string();
        setenv("VANTREL_SIM_CONFIG", config.c_str(), 1);
        setenv("VANTREL_HW_PLUGIN", PLUGIN.c_str(), 1);
        std::vector<std::string> parameters = c.parameters;
        parameters.push_back("run.cfg");
        return sandbox_->run("vantrel", parameters);
    }

    std::unique_ptr<TSandbox> sandbox_;
};

TEST_P(VantrelTarget, RunsTheScriptAgainstTheSimulator) {
    const TTargetCase& c = GetParam();
    const TProgramResult result = run(c);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    size_t at = 0;
    for (const std::string& text : c.expected) {
        const size_t found = result.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << text << "\nin:\n" << result.out;
        at = found == std::string::npos ? at : found + text.size();
    }
}

const std::vector<std::string> LPT = {"LPTADDR", "378"};

INSTANTIATE_TEST_SUITE_P(
    Runs, VantrelTarget,
    ::testing::Values(
        TTargetCase{"CableResetAndGo",
                    CABLE,
                    LPT,
                    "RE\nGO\n",
                    0,
                    {IDENT + "\n", "CMD>RE\n" + RESET_DONE, "CMD>GO\n",
                     "All programming steps completed.\n"}},
        TTargetCase{"CardReset",
                    "[interface]\nkind = pci\nport = 1\n",
                    {"PCI1"},
                    "RE\n",
                    0,
                    {"CMD>RE\n" + RESET_DONE, "All programming steps completed.\n"}},
        TTargetCase{"PodReset",
                    "[interface]\nkind = pod\n",
                    {"USB1"},
                    "RE\nGO\n",
                    0,
                    {"USB-SV-PPCBDM detected - Flash Version 5.12\n", "CMD>RE\n",
                     "Target has been RESET and is active.\n", "CMD>GO\n",
                     "All programming steps completed.\n"}},
        TTargetCase{"CableUnplugged",
                    CABLE + "plugged = 0\n",
                    LPT,
                    "RE\n",
                    49,
                    {IDENT + "PowerPC Cable not detected.\nERROR 49 during script!\n"}},
        TTargetCase{"NoBackgroundMode",
                    "[target]\nno_background_mode = 1\n" + CABLE,
                    LPT,
                    "RE\n",
                    34,
                    {"CMD>RE\nInitializing.  Cannot enter background mode. Check connections.\n"
                     "ERROR 34 during script!\n"}},
        TTargetCase{"PortNeverReady",
                    "[target]\nnot_ready = 1\n" + CABLE,
                    LPT,
                    "RE\n",
                    34,
                    {"Initializing.  Cannot enter background mode. Check connections.\n"}},
        TTargetCase{"Gpr7DoesNotReadBack",
                    "[target]\ngpr_stuck_bits = 7:0x80000000:0\n" + CABLE,
                    LPT,
                    "RE\nGO\n",
                    35,
                    {"CMD>RE\nInitializing.  Not able to access processor. Try a software reset.\n"
                     "ERROR 35 during script!\n"}},
        TTargetCase{"AsynchronousReset",
                    "[target]\nasync_reset_frame = 60\n" + CABLE,
                    LPT,
                    "RE\n",
                    0,
                    {"CMD>RE\nInitializing. -Warning - An Asynchonous Reset Has Occured.\n",
                     " Target has been RESET and is active.\n"}},
        // CM runs the whole initialisation: RAM test and timing runs, unless the bus frequency
        // is known.
        TTargetCase{"ChooseModule",
                    CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 0\n",
                    0,
                    {"CMD>CM SIMFLASH.PCP 0\nInitializing.  Initialized.\n",
                     "All programming steps completed.\n"}},
        TTargetCase{"RamDoesNotHold",
                    "[target]\nram_stuck_bits = 0x3F8005:0x80:0\n" + CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 0\n",
                    37,
                    {"Initializing.  Not able to access processor RAM. Try a software reset.\n"
                     "ERROR 37 during script!\n"}},
        TTargetCase{"HaltIgnored",
                    "[target]\nhalt_ignored = 1\n" + CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 0\n",
                    38,
                    {"Initializing.  Initialization canceled by user.\nERROR 38 during script!\n"}},
        TTargetCase{"KnownFrequencySkipsTheTimingRuns",
                    "[target]\nhalt_ignored = 1\n" + CABLE,
                    {"LPTADDR", "378", "FREQ", "40000000"},
                    "CM SIMFLASH.PCP 0\n",
                    0,
                    {"Initializing.  Initialized.\n", "All programming steps completed.\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
