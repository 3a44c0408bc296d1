// vantrel choosing its interface as a user runs it, from a copy of the stage folder: the simulated
// pod library beside the program (its identification, an erased pod, a pod that does not answer
// or stops answering), LPTADDR filing the address in the user's key store, the simulated card,
// and a port that has no working path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim_target.h"

namespace {

const std::string CONTACT_FAILED =
    "Could not contact Quorlan Hardware Interface. Check Power and Connections.\n";

struct TInterfaceCase {
    const char* name;
    TSimSetup sim;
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
        target_ = std::make_unique<TSimTarget>();
        unsetenv("VANTREL_KEY_STORE");
    }

    TProgramResult run(const TSimSetup& sim, const std::vector<std::string>& parameters,
                       const std::string& script) {
        target_->configure(sim);
        return target_->run(script, parameters);
    }

    std::string key_store() const {
        return read_whole_file(target_->program_dir().parent_path() /
                               "home/.config/quorlan/registry.ini");
    }

    std::unique_ptr<TSimTarget> target_;
};

class VantrelInterfaceRuns : public VantrelInterfaces,
                             public ::testing::WithParamInterface<TInterfaceCase> {};

TEST_P(VantrelInterfaceRuns, ReportsTheInterface) {
    const TInterfaceCase& c = GetParam();
    const TProgramResult result = run(c.sim, c.parameters, c.script);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    expect_in_order(result.out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, VantrelInterfaceRuns,
    ::testing::Values(
        TInterfaceCase{"PodDetected",
                       {POD},
                       {"USB1"},
                       "RE\n",
                       0,
                       {"USB-SV-PPCBDM detected - Flash Version 5.12\n",
                        "Target has been RESET and is active."}},
        TInterfaceCase{"ErasedPod",
                       {POD, "", "[pod]\nerased = 1\n"},
                       {"USB1"},
                       "RE\n",
                       34,
                       {"Quorlan Interface detected - Flash Version X.XX\n",
                        "Cannot enter background mode. Check connections."}},
        TInterfaceCase{"NoPodAnswering",
                       {POD, "", "[pod]\nfault = no_ack\n"},
                       {"USB1"},
                       "RE\n",
                       49,
                       {CONTACT_FAILED, "PowerPC Cable not detected.\n"}},
        // The fault starts after the contact of RE, in the register checks that follow it.
        TInterfaceCase{
            "PodStopsAnsweringMidScript",
            {POD, "", "[pod]\nfault = short_reply\nfault_after = 60\n"},
            {"USB1"},
            "RE\n",
            45,
            {"USB-SV-PPCBDM detected - Flash Version 5.12\n", "ERROR 45 during script!"}},
        TInterfaceCase{"NoPodListed",
                       {POD, "", "[pod]\npods =\n"},
                       {"USB1"},
                       "RE\n",
                       32,
                       {"Parallel printer port USB1 is not available.\n"}},
        TInterfaceCase{"Card",
                       {TSimInterface::CARD},
                       {"PCI1"},
                       "RE\n",
                       0,
                       {"Target has been RESET and is active."}},
        TInterfaceCase{"SerialPortRefused",
                       {POD},
                       {"INTERFACE=ZEPHLONPRO", "PORT=COM1"},
                       "RE\n",
                       32,
                       {"Parallel printer port COM1 is not available.\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VantrelInterfaces, LptAddressIsFiledInTheKeyStore) {
    TProgramResult result = run({TSimInterface::CABLE}, {"LPTADDR", "378"}, "RE\n");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(key_store().find("[Software\\Quorlan\\Parallel Port]\nvirtuallpt1=dword:00000378"),
              std::string::npos)
        << key_store();

    // The next run finds the port in the key store without the parameter.
    result = run({TSimInterface::CABLE}, {"LPT1"}, "RE\n");
    EXPECT_EQ(result.exit_code, 0) << result.out;
}

}  // namespace
