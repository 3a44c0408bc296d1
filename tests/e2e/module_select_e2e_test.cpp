// Choosing a module as a user does: the staged vantrel in a copy of the stage folder with the
// example algorithm files beside it, against the simulated target over the cable and the card (the
// simulator's port-access plugin) and the pod (the simulated QLUSBV1.so): CM with every algorithm
// file, SS, SM's dump, the user commands, and the errors each ends with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

const std::string PLUGIN = std::string(VANTREL_SIM_BIN_DIR) + "/libvantrel_sim_port.so";
const std::string SIM_POD = std::string(VANTREL_SIM_BIN_DIR) + "/QLUSBV1.so";
const std::string CABLE = "[interface]\nkind = parallel\nbase = 0x378\n";
const std::string CARD = "[interface]\nkind = pci\nport = 1\n";
const std::string POD = "[interface]\nkind = pod\n";
const std::vector<std::string> LPT = {"LPTADDR", "378"};
const std::string INITIALIZED = "Initializing.  Initialized.\n";
const std::string FLASH_TEXT = "Simulated MPC5xx internal flash: 448 KiB";
const std::string DONE = "All programming steps completed.\n";
const std::string ROW_OF_FF = " FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \n";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TSelectCase {
    const char* name;
    std::string sim_config;
    std::vector<std::string> parameters;
    std::string script;
    int exit_code;
    std::vector<std::string> expected;  // texts the output holds, in this order
};

void PrintTo(const TSelectCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleSelect : public ::testing::TestWithParam<TSelectCase> {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            c = c == '/' ? '_' : c;
        }
        sandbox_ = std::make_unique<TSandbox>(name, VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR);
        for (const char* file : {"SIMFLASH.PCP", "SIMCMF.PCP", "SIMPAGED.PCP", "SIMSECT.PCP"}) {
            std::filesystem::copy_file(std::filesystem::path(VANTREL_ALGORITHMS_DIR) / file,
                                       sandbox_->program_dir() / file);
        }
        std::filesystem::copy_file(SIM_POD, sandbox_->program_dir() / "QLUSBV1.so",
                                   std::filesystem::copy_options::overwrite_existing);
        // A copy of SIMFLASH.PCP whose LK takes no parameter (the trailer no longer matches).
        std::string pcp = read_text(sandbox_->program_dir() / "SIMFLASH.PCP");
        const size_t lk = pcp.find("USER=LK");
        pcp[lk + 27] = '0';
        sandbox_->write_file("NOPARAM.PCP", pcp);
    }

    TProgramResult run(const TSelectCase& c) {
        sandbox_->write_file("sim.ini", c.sim_config);
        sandbox_->write_file("run.cfg", c.script);
        sandbox_->write_file("APP.S19", "S0030000FC\n");
        const std::string config = (sandbox_->program_dir() / "sim.ini").string();
        setenv("VANTREL_SIM_CONFIG", config.c_str(), 1);
        setenv("VANTREL_HW_PLUGIN", PLUGIN.c_str(), 1);
        std::vector<std::string> parameters = c.parameters;
        parameters.push_back("run.cfg");
        return sandbox_->run("vantrel", parameters);
    }

    std::unique_ptr<TSandbox> sandbox_;
};

TEST_P(ModuleSelect, RunsTheScriptAgainstTheSimulator) {
    const TSelectCase& c = GetParam();
    const TProgramResult result = run(c);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    size_t at = 0;
    for (const std::string& text : c.expected) {
        const size_t found = result.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << text << "\nin:\n" << result.out;
        at = found == std::string::npos ? at : found + text.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ModuleSelect,
    ::testing::Values(
        TSelectCase{"SimflashOverCable",
                    CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 0\nSM 0 3\n",
                    0,
                    {"CMD>CM SIMFLASH.PCP 0\n" + INITIALIZED + FLASH_TEXT,
                     "CMD>SM 0 3\n00000000 FF FF FF FF \n", DONE}},
        TSelectCase{"SimcmfOverCable",
                    CABLE,
                    LPT,
                    "CM SIMCMF.PCP 0\nSM 6FFF0 6FFFF\n",
                    0,
                    {INITIALIZED + "Simulated MPC5xx internal flash through the page engine",
                     "0006FFF0" + ROW_OF_FF, DONE}},
        TSelectCase{"SimpagedAcrossAPageOverCable",
                    CABLE,
                    LPT,
                    "CM SIMPAGED.PCP 10000000\nSM 1000FFF8 10010007\n",
                    0,
                    {INITIALIZED + "Simulated paged flash", "1000FFF8" + ROW_OF_FF, DONE}},
        TSelectCase{"SimsectUserCommandsLoadTheirSection",
                    CABLE,
                    LPT,
                    "CM SIMSECT.PCP 0\nLK 1\nUL 1\nSM 0 1\n",
                    0,
                    {INITIALIZED + "Simulated MPC5xx internal flash, routine in two sections",
                     "CMD>LK 1\nLoading programming algorithm routine...Done.\nStarted.  Done.\n",
                     "CMD>UL 1\nStarted.  Done.\n", "00000000 FF FF \n", DONE}},
        TSelectCase{"SimflashOverCard",
                    CARD,
                    {"PCI1"},
                    "CM SIMFLASH.PCP 0\nLK D\nUL D\n",
                    0,
                    {INITIALIZED + FLASH_TEXT, "CMD>LK D\nStarted.  Done.\n",
                     "CMD>UL D\nStarted.  Done.\n", DONE}},
        TSelectCase{"SimflashOverPod",
                    POD,
                    {"USB1"},
                    "CM SIMFLASH.PCP 0\nSM 0 0\n",
                    0,
                    {"CMD>CM SIMFLASH.PCP 0\nInitializing.", " Initialized.\n" + FLASH_TEXT,
                     "00000000 FF \n", DONE}}));

INSTANTIATE_TEST_SUITE_P(
    Lines, ModuleSelect,
    ::testing::Values(
        TSelectCase{"DumpRowsAtTheBaseAddress",
                    CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 400000\nSM 400000 400011\n",
                    0,
                    {"CMD>SM 400000 400011\n00400000" + ROW_OF_FF, "00400010 FF FF \n", DONE}},
        TSelectCase{"SelectionWithComment",
                    CABLE,
                    LPT,
                    "SS APP.S19 ; the image\nSS MISSING.S19\n",
                    16,
                    {"CMD>SS APP.S19 ; the image\n\nCMD>SS MISSING.S19\n"
                     ".S19 file MISSING.S19 not found.\nERROR 16 during script!\n"}},
        TSelectCase{"MissingAlgorithmFile",
                    CABLE,
                    LPT,
                    "CM NOFILE.PCP 0\n",
                    41,
                    {"CMD>CM NOFILE.PCP 0\n.PCP file does not exist.\nERROR 41 during script!\n"}},
        TSelectCase{"NoBaseAddress",
                    CABLE,
                    LPT,
                    "CM SIMFLASH.PCP\n",
                    39,
                    {"Error converting hexadecimal command number.\nERROR 39 during script!\n"}},
        TSelectCase{"DumpStartBelowModule",
                    CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 400000\nSM 3FFFFF 400000\n",
                    6,
                    {"Starting address is not in module.\nERROR 6 during script!\n"}},
        TSelectCase{"DumpEndBelowStart",
                    CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 0\nSM 10 F\n",
                    7,
                    {"Ending address is not in module or is less than starting address.\n"
                     "ERROR 7 during script!\n"}},
        TSelectCase{"DumpEndPastModule",
                    CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 0\nSM 0 70000\n",
                    7,
                    {"Ending address is not in module or is less than starting address.\n"}},
        TSelectCase{"UserParameterOutOfRange",
                    CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 0\nLK E\n",
                    30,
                    {"CMD>LK E\nUser parameter is not in the range 00000000 to 0000000D.\n"
                     "ERROR 30 during script!\n"}},
        TSelectCase{"UserCommandWithoutParameter",
                    CABLE,
                    LPT,
                    "CM NOPARAM.PCP 0\nLK\nUL 0\n",
                    0,
                    {"WARNING - Selected .PCP file has been modified. CRC16 = $",
                     "CMD>LK\nStarted.  Done.\n", "CMD>UL 0\nStarted.  Done.\n", DONE}},
        TSelectCase{"UserRoutineReportsAnError",
                    CABLE + "[flash]\nlocked_blocks = 2\n",
                    LPT,
                    "CM SIMFLASH.PCP 0\nUL 2\n",
                    31,
                    {"CMD>UL 2\nStarted.  Error reported from part.\nERROR 31 during script!\n"}},
        TSelectCase{"EnableRoutineFails",
                    "[target]\ngpr_stuck_bits = 0:0xFFFFFFFF:1\n" + CABLE,
                    LPT,
                    "CM SIMFLASH.PCP 0\nSM 0 0\n",
                    15,
                    {"Error enabling module just selected.\nERROR 15 during script!\n"}}));

}  // namespace
