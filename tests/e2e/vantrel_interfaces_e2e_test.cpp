// vantrel choosing its interface as a user runs it, from a copy of the stage folder: the simulated
// pod library beside the program (its identification, an erased pod, a pod that does not answer
// or stops answering), LPTADDR filing the address in the user's key store, the simulated card,
// and a port that has no working path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

const std::string PLUGIN = std::string(VANTREL_SIM_BIN_DIR) + "/libvantrel_sim_port.so";
const std::string SIM_POD = std::string(VANTREL_SIM_BIN_DIR) + "/QLUSBV1.so";
const std::string POD = "[interface]\nkind = pod\n";
const std::string CONTACT_FAILED =
    "Could not contact Quorlan Hardware Interface. Check Power and Connections.\n";

struct TInterfaceCase {
    const char* name;
    std::string sim_config;
    std::vector<std::string> parameters;
    std::string script;
    int exit_code;
    std::vector<std::string> expected;  // texts the output holds, in this order
};

void PrintTo(const TInterfaceCase& c, std::ostream* os) {
    *os << c.name;
}

class VantrelInterfaces : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            c = c == '/' ? '_' : c;
        }
        sandbox_ = std::make_unique<TSandbox>(name, VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR);
        std::filesystem::copy_file(SIM_POD, sandbox_->program_dir() / "QLUSBV1.so",
                                   std::filesystem::copy_options::overwrite_existing);
        unsetenv("VANTREL_KEY_STORE");
        setenv("VANTREL_HW_PLUGIN", PLUGIN.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("VANTREL_SIM_CONFIG");
        unsetenv("VANTREL_HW_PLUGIN");
    }

    TProgramResult run(const std::string& sim_config, std::vector<std::string> parameters,
                       const std::string& script) {
        sandbox_->write_file("sim.ini", sim_config);
        sandbox_->write_file("run.cfg", script);
        const std::string config = (sandbox_->program_dir() / "sim.ini").string();
        setenv("VANTREL_SIM_CONFIG", config.c_str(), 1);
        parameters.push_back("run.cfg");
        return sandbox_->run("vantrel", parameters);
    }

    std::string key_store() const {
        std::ifstream in(sandbox_->program_dir().parent_path() /
                         "home/.config/quorlan/registry.ini");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<TSandbox> sandbox_;
};

class VantrelInterfaceRuns : public VantrelInterfaces,
                             public ::testing::WithParamInterface<TInterfaceCase> {};

TEST_P(VantrelInterfaceRuns, ReportsTheInterface) {
    const TInterfaceCase& c = GetParam();
    const TProgramResult result = run(c.sim_config, c.parameters, c.script);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    std::size_t at = 0;
    for (const std::string& text : c.expected) {
        const std::size_t found = result.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << text << "\nin:\n" << result.out;
        at = found == std::string::npos ? at : found + text.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, VantrelInterfaceRuns,
    ::testing::Values(
        TInterfaceCase{"PodDetected",
                       POD,
                       {"USB1"},
                       "RE\n",
                       0,
                       {"USB-SV-PPCBDM detected - Flash Version 5.12\n",
                        "Target has been RESET and is active."}},
        TInterfaceCase{"ErasedPod",
                       POD + "[pod]\nerased = 1\n",
                       {"USB1"},
                       "RE\n",
                       34,
                       {"Quorlan Interface detected - Flash Version X.XX\n",
                        "Cannot enter background mode. Check connections."}},
        TInterfaceCase{"NoPodAnswering",
                       POD + "[pod]\nfault = no_ack\n",
                       {"USB1"},
                       "RE\n",
                       49,
                       {CONTACT_FAILED, "PowerPC Cable not detected.\n"}},
        // The fault starts after the contact of RE, in the register checks that follow it.
        TInterfaceCase{
            "PodStopsAnsweringMidScript",
            POD + "[pod]\nfault = short_reply\nfault_after = 60\n",
            {"USB1"},
            "RE\n",
            45,
            {"USB-SV-PPCBDM detected - Flash Version 5.12\n", "ERROR 45 during script!"}},
        TInterfaceCase{"NoPodListed",
                       POD + "[pod]\npods =\n",
                       {"USB1"},
                       "RE\n",
                       32,
                       {"Parallel printer port USB1 is not available.\n"}},
        TInterfaceCase{"Card",
                       "[interface]\nkind = pci\nport = 1\n",
                       {"PCI1"},
                       "RE\n",
                       0,
                       {"Target has been RESET and is active."}},
        TInterfaceCase{"SerialPortRefused",
                       POD,
                       {"INTERFACE=ZEPHLONPRO", "PORT=COM1"},
                       "RE\n",
                       32,
                       {"Parallel printer port COM1 is not available.\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VantrelInterfaces, LptAddressIsFiledInTheKeyStore) {
    const std::string cable = "[interface]\nkind = parallel\nbase = 0x378\n";
    TProgramResult result = run(cable, {"LPTADDR", "378"}, "RE\n");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(key_store().find("[Software\\Quorlan\\Parallel Port]\nvirtuallpt1=dword:00000378"),
              std::string::npos)
        << key_store();

    // The next run finds the port in the key store without the parameter.
    result = run(cable, {"LPT1"}, "RE\n");
    EXPECT_EQ(result.exit_code, 0) << result.out;
}

}  // namespace
