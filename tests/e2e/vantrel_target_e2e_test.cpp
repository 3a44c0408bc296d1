// vantrel against the simulated target, as a user runs it from a copy of the stage folder: over
// the parallel cable and the PCI card (the simulator's port-access plugin) and over the USB pod
// (the simulated QLUSBV1.so beside the program), with the simulator's fault knobs.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim_target.h"

namespace {

// The line the output holds after a reset that worked; cases append it after "CMD>RE\n", and
// AsynchronousReset also expects it after its warning.
const std::string RESET_DONE = "Initializing.  Target has been RESET and is active.\n";

// One row of the table below, brace-initialised in field order, so new fields must keep the rows'
// order.
struct TTargetCase {
    const char* name;
    // Brace-initialised from the interface first, then optional knob texts such as "not_ready =
    // 1\n"; CableUnplugged passes an empty second text so that its knob lands in the third.
    TSimSetup sim;
    // KnownFrequencySkipsTheTimingRuns adds "FREQ", "40000000" here, which lets CM finish with
    // exit code 0 even though halt_ignored is set.
    std::vector<std::string> more_parameters;  // after the interface's own
    // Commands separated by newlines, such as "RE\nGO\n"; each one shows up in the output after
    // "CMD>".
    std::string script;
    // 0 when every step completes; in the failing cases it equals the number in "ERROR n during
    // script!", for example 49 for an unplugged cable.
    int exit_code;
    std::vector<std::string> expected;  // texts the output holds, in this order
};

// GoogleTest finds this through argument-dependent lookup and prints the case name instead of the
// struct's raw bytes in failure messages.
void PrintTo(const TTargetCase& c, std::ostream* os) {
    *os << c.name;
}

class VantrelTarget : public ::testing::TestWithParam<TTargetCase> {
protected:
    // Each case gets its own simulator, created before the test body configures it.
    void SetUp() override { target_ = std::make_unique<TSimTarget>(); }

    std::unique_ptr<TSimTarget> target_;
};

TEST_P(VantrelTarget, RunsTheScriptAgainstTheSimulator) {
    const TTargetCase& c = GetParam();
    // The knobs must be set before run so that the program sees the faulted target from its first
    // access.
    target_->configure(c.sim);
    // The interface's own parameters come first; the case's extras follow them.
    std::vector<std::string> parameters = interface_parameters(c.sim.interface);
    parameters.insert(parameters.end(), c.more_parameters.begin(), c.more_parameters.end());
    const TProgramResult result = target_->run(c.script, parameters);
    // Streaming the output into the failure message shows what the program printed when the code
    // differs.
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    // The expected texts are searched in order, so a text that appears only before an earlier one
    // fails the check.
    expect_in_order(result.out, c.expected);
}

// The name lambda turns each case's name into the test name, so names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, VantrelTarget,
    ::testing::Values(
        TTargetCase{"CableResetAndGo",
                    {CABLE},
                    {},
                    "RE\nGO\n",
                    0,
                    {VANTREL_BANNER + "\n", "CMD>RE\n" + RESET_DONE, "CMD>GO\n",
                     "All programming steps completed.\n"}},
        TTargetCase{"CardReset",
                    {TSimInterface::CARD},
                    {},
                    "RE\n",
                    0,
                    {"CMD>RE\n" + RESET_DONE, "All programming steps completed.\n"}},
        TTargetCase{"PodReset",
                    {TSimInterface::POD},
                    {},
                    "RE\nGO\n",
                    0,
                    {"USB-SV-PPCBDM detected - Flash Version 5.12\n",
                     "CMD>RE\nUSB-SV-PPCBDM detected - Flash Version 5.12\n" + RESET_DONE,
                     "CMD>GO\n", "All programming steps completed.\n"}},
        TTargetCase{"CableUnplugged",
                    {CABLE, "", "plugged = 0\n"},
                    {},
                    "RE\n",
                    49,
                    {VANTREL_BANNER + "PowerPC Cable not detected.\nERROR 49 during script!\n"}},
        TTargetCase{"NoBackgroundMode",
                    {CABLE, "no_background_mode = 1\n"},
                    {},
                    "RE\n",
                    34,
                    {"CMD>RE\nInitializing.  Cannot enter background mode. Check connections.\n"
                     "ERROR 34 during script!\n"}},
        TTargetCase{"PortNeverReady",
                    {CABLE, "not_ready = 1\n"},
                    {},
                    "RE\n",
                    34,
                    {"Initializing.  Cannot enter background mode. Check connections.\n"}},
        TTargetCase{"Gpr7DoesNotReadBack",
                    {CABLE, "gpr_stuck_bits = 7:0x80000000:0\n"},
                    {},
                    "RE\nGO\n",
                    35,
                    {"CMD>RE\nInitializing.  Not able to access processor. Try a software reset.\n"
                     "ERROR 35 during script!\n"}},
        TTargetCase{"AsynchronousReset",
                    {CABLE, "async_reset_frame = 60\n"},
                    {},
                    "RE\n",
                    0,
                    {"CMD>RE\nWarning - An Asynchonous Reset Has Occured.\n" + RESET_DONE}},
        // CM runs the whole initialisation: RAM test and timing runs, unless the bus frequency
        // is known.
        TTargetCase{"ChooseModule",
                    {CABLE},
                    {},
                    "CM SIMFLASH.PCP 0\n",
                    0,
                    {"CMD>CM SIMFLASH.PCP 0\nInitializing.  Initialized.\n",
                     "All programming steps completed.\n"}},
        TTargetCase{"RamDoesNotHold",
                    {CABLE, "ram_stuck_bits = 0x3F8005:0x80:0\n"},
                    {},
                    "CM SIMFLASH.PCP 0\n",
                    37,
                    {"Initializing.  Not able to access processor RAM. Try a software reset.\n"
                     "ERROR 37 during script!\n"}},
        TTargetCase{"HaltIgnored",
                    {CABLE, "halt_ignored = 1\n"},
                    {},
                    "CM SIMFLASH.PCP 0\n",
                    38,
                    {"Initializing.  Initialization canceled by user.\nERROR 38 during script!\n"}},
        TTargetCase{"KnownFrequencySkipsTheTimingRuns",
                    {CABLE, "halt_ignored = 1\n"},
                    {"FREQ", "40000000"},
                    "CM SIMFLASH.PCP 0\n",
                    0,
                    {"Initializing.  Initialized.\n", "All programming steps completed.\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
