// Choosing a module as a user does: the staged vantrel in a copy of the stage folder with the
// example algorithm files beside it, against the simulated target over the cable and the card (the
// simulator's port-access plugin) and the pod (the simulated QLUSBV1.so): CM with every algorithm
// file, SS, SM's dump, the user commands, and the errors each ends with.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim_target.h"

namespace {

// Text CM prints once the module is initialized; the cases below join it to the file's own banner
// so the two must appear back to back.
const std::string INITIALIZED = "Initializing.  Initialized.\n";
// 448 KiB is 0x70000 bytes, so with base 0 the last address in the module is 6FFFF; that is why
// DumpEndPastModule's SM 0 70000 ends with error 7.
const std::string FLASH_TEXT = "Simulated MPC5xx internal flash: 448 KiB";
// One full dump row of erased flash: sixteen FF bytes, each preceded by a space, then a trailing
// space; the cases put it right after an eight-digit address.
const std::string ROW_OF_FF = " FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \n";

// One run of a script against a simulator setup, with the exit code it must end with and the
// output it must show.
struct TSelectCase {
    const char* name;
    TSimSetup sim;
    std::string script;
    int exit_code;
    std::vector<std::string> expected;  // texts the output holds, in this order
};

// Found by gtest through argument lookup in this namespace, so a failing case is reported by its
// name rather than by the raw bytes of the struct.
void PrintTo(const TSelectCase& c, std::ostream* os) {
    *os << c.name;
}

// Each test gets its own target with NOPARAM.PCP and APP.S19 beside the staged algorithm files.
class ModuleSelect : public ::testing::TestWithParam<TSelectCase> {
protected:
    void SetUp() override {
        // A new target per test keeps sandbox files and flash contents from one case out of the
        // next.
        target_ = std::make_unique<TSimTarget>();
        // A copy of SIMFLASH.PCP whose LK takes no parameter (the trailer no longer matches).
        std::string pcp = target_->file("SIMFLASH.PCP");
        const size_t lk = pcp.find("USER=LK");
        // The byte 27 characters after the start of "USER=LK" is overwritten; the file's check
        // then fails, and CM prints the modified-file warning with its CRC16 that
        // UserCommandWithoutParameter expects first.
        pcp[lk + 27] = '0';
        target_->sandbox().write_file("NOPARAM.PCP", pcp);
        // An image of a single S0 header record and no data, enough for SS to accept it in
        // SelectionWithComment.
        target_->sandbox().write_file("APP.S19", "S0030000FC\n");
    }

    std::unique_ptr<TSimTarget> target_;
};

TEST_P(ModuleSelect, RunsTheScriptAgainstTheSimulator) {
    const TSelectCase& c = GetParam();
    // The setup is applied before the run, so the script meets the interface and flash faults of
    // its case.
    target_->configure(c.sim);
    const TProgramResult result = target_->run(c.script);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    // The expected texts must appear in this order; other output may come between them.
    expect_in_order(result.out, c.expected);
}

// Every example algorithm file over the cable, and SIMFLASH.PCP over the card and the pod; over
// the pod its detection line and firmware version come before initialization, so that case spells
// out the whole opening.
INSTANTIATE_TEST_SUITE_P(
    Files, ModuleSelect,
    ::testing::Values(
        TSelectCase{"SimflashOverCable",
                    {CABLE},
                    "CM SIMFLASH.PCP 0\nSM 0 3\n",
                    0,
                    {"CMD>CM SIMFLASH.PCP 0\n" + INITIALIZED + FLASH_TEXT,
                     "CMD>SM 0 3\n00000000 FF FF FF FF \n", ALL_STEPS_DONE}},
        TSelectCase{"SimcmfOverCable",
                    {CABLE},
                    "CM SIMCMF.PCP 0\nSM 6FFF0 6FFFF\n",
                    0,
                    {INITIALIZED + "Simulated MPC5xx internal flash through the page engine",
                     "0006FFF0" + ROW_OF_FF, ALL_STEPS_DONE}},
        TSelectCase{
            "SimpagedAcrossAPageOverCable",
            {CABLE},
            "CM SIMPAGED.PCP 10000000\nSM 1000FFF8 10010007\n",
            0,
            {INITIALIZED + "Simulated paged flash", "1000FFF8" + ROW_OF_FF, ALL_STEPS_DONE}},
        TSelectCase{"SimsectUserCommandsLoadTheirSection",
                    {CABLE},
                    "CM SIMSECT.PCP 0\nLK 1\nUL 1\nSM 0 1\n",
                    0,
                    {INITIALIZED + "Simulated MPC5xx internal flash, routine in two sections",
                     "CMD>LK 1\nLoading programming algorithm routine...Done.\nStarted.  Done.\n",
                     "CMD>UL 1\nStarted.  Done.\n", "00000000 FF FF \n", ALL_STEPS_DONE}},
        TSelectCase{"SimflashOverCard",
                    {CARD},
                    "CM SIMFLASH.PCP 0\nLK D\nUL D\n",
                    0,
                    {INITIALIZED + FLASH_TEXT, "CMD>LK D\nStarted.  Done.\n",
                     "CMD>UL D\nStarted.  Done.\n", ALL_STEPS_DONE}},
        TSelectCase{"SimflashOverPod",
                    {POD},
                    "CM SIMFLASH.PCP 0\nSM 0 0\n",
                    0,
                    {"CMD>CM SIMFLASH.PCP 0\nUSB-SV-PPCBDM detected - Flash Version 5.12\n"
                     "Initializing.  Initialized.\n" +
                         FLASH_TEXT,
                     "00000000 FF \n", ALL_STEPS_DONE}}));

// Line parsing and range checks against SIMFLASH.PCP: SM 400000 400011 covers 18 bytes, giving one
// full row and then a row of two; with base 400000, a start of 3FFFFF lies below the module and
// gives 6; LK D passes in the card case, but LK E is one past the 0 to D range and gives 30; a
// stuck register bit makes enabling the module fail with 15.
INSTANTIATE_TEST_SUITE_P(
    Lines, ModuleSelect,
    ::testing::Values(
        TSelectCase{
            "DumpRowsAtTheBaseAddress",
            {CABLE},
            "CM SIMFLASH.PCP 400000\nSM 400000 400011\n",
            0,
            {"CMD>SM 400000 400011\n00400000" + ROW_OF_FF, "00400010 FF FF \n", ALL_STEPS_DONE}},
        TSelectCase{"SelectionWithComment",
                    {CABLE},
                    "SS APP.S19 ; the image\nSS MISSING.S19\n",
                    16,
                    {"CMD>SS APP.S19 ; the image\n\nCMD>SS MISSING.S19\n"
                     ".S19 file MISSING.S19 not found.\nERROR 16 during script!\n"}},
        TSelectCase{"MissingAlgorithmFile",
                    {CABLE},
                    "CM NOFILE.PCP 0\n",
                    41,
                    {"CMD>CM NOFILE.PCP 0\n.PCP file does not exist.\nERROR 41 during script!\n"}},
        TSelectCase{"NoBaseAddress",
                    {CABLE},
                    "CM SIMFLASH.PCP\n",
                    39,
                    {"Error converting hexadecimal command number.\nERROR 39 during script!\n"}},
        TSelectCase{"DumpStartBelowModule",
                    {CABLE},
                    "CM SIMFLASH.PCP 400000\nSM 3FFFFF 400000\n",
                    6,
                    {"Starting address is not in module.\nERROR 6 during script!\n"}},
        TSelectCase{"DumpEndBelowStart",
                    {CABLE},
                    "CM SIMFLASH.PCP 0\nSM 10 F\n",
                    7,
                    {"Ending address is not in module or is less than starting address.\n"
                     "ERROR 7 during script!\n"}},
        TSelectCase{"DumpEndPastModule",
                    {CABLE},
                    "CM SIMFLASH.PCP 0\nSM 0 70000\n",
                    7,
                    {"Ending address is not in module or is less than starting address.\n"}},
        TSelectCase{"UserParameterOutOfRange",
                    {CABLE},
                    "CM SIMFLASH.PCP 0\nLK E\n",
                    30,
                    {"CMD>LK E\nUser parameter is not in the range 00000000 to 0000000D.\n"
                     "ERROR 30 during script!\n"}},
        TSelectCase{"UserCommandWithoutParameter",
                    {CABLE},
                    "CM NOPARAM.PCP 0\nLK\nUL 0\n",
                    0,
                    {"WARNING - Selected .PCP file has been modified. CRC16 = $",
                     "CMD>LK\nStarted.  Done.\n", "CMD>UL 0\nStarted.  Done.\n", ALL_STEPS_DONE}},
        TSelectCase{"UserRoutineReportsAnError",
                    {CABLE, "", "[flash]\nlocked_blocks = 2\n"},
                    "CM SIMFLASH.PCP 0\nUL 2\n",
                    31,
                    {"CMD>UL 2\nStarted.  Error reported from part.\nERROR 31 during script!\n"}},
        TSelectCase{"EnableRoutineFails",
                    {CABLE, "gpr_stuck_bits = 0:0xFFFFFFFF:1\n"},
                    "CM SIMFLASH.PCP 0\nSM 0 0\n",
                    15,
                    {"Error enabling module just selected.\nERROR 15 during script!\n"}}));

}  // namespace
