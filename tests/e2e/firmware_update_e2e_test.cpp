// The pod's firmware update as a user meets it: update files made with srec_scramble in the
// program folder, the staged vantrel run against the simulated pod, whose update block persists
// across runs in a state file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "sim_target.h"
#include "tests/support/srecord_text.h"

namespace {

const std::string SCRAMBLE = std::string(VANTREL_SIM_BIN_DIR) + "/srec_scramble";

// Firmware with the identification "5.<minor>" at 0x0F8058.
std::string firmware(char minor_1, char minor_2) {
    std::vector<uint8_t> code(0x58);
    for (std::size_t i = 0; i < code.size(); ++i) {
        code[i] = static_cast<uint8_t>(i * 5 + 2);
    }
    return s2_record(0x0F8000, code) + s2_record(0x0F8058, {'5', '.', static_cast<uint8_t>(minor_1),
                                                            static_cast<uint8_t>(minor_2)});
}

class FirmwareUpdateE2e : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        sandbox_ =
            std::make_unique<TSandbox>(std::string(info->test_suite_name()) + "." + info->name(),
                                       VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR);
        std::filesystem::copy_file(SIM_POD_LIBRARY, sandbox_->program_dir() / "QLUSBV1.so",
                                   std::filesystem::copy_options::overwrite_existing);
        unsetenv("VANTREL_KEY_STORE");
        setenv("VANTREL_HW_PLUGIN", SIM_PORT_PLUGIN.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("VANTREL_SIM_CONFIG");
        unsetenv("VANTREL_HW_PLUGIN");
    }

    // Writes the plain S-records and scrambles them into the program folder as `name`.
    void add_update_file(const std::string& name, const std::string& srecords) {
        sandbox_->write_file("plain.s19", srecords);
        const std::filesystem::path dir = sandbox_->program_dir();
        const std::string command = "'" + SCRAMBLE + "' '" + (dir / "plain.s19").string() + "' '" +
                                    (dir / name).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    TProgramResult run(const std::string& pod_keys) {
        const std::filesystem::path dir = sandbox_->program_dir();
        sandbox_->write_file("sim.ini", "[interface]\nkind = pod\n[pod]\nstate_file = " +
                                            (dir / "pod.state").string() + "\n" + pod_keys);
        sandbox_->write_file("run.cfg", "RE\n");
        setenv("VANTREL_SIM_CONFIG", (dir / "sim.ini").c_str(), 1);
        return sandbox_->run("vantrel", {"USB1", "run.cfg"});
    }

    std::unique_ptr<TSandbox> sandbox_;
};

TEST_F(FirmwareUpdateE2e, NewerFileUpdatesThePod) {
    add_update_file("USBSVPPCBDM_ENS.512", firmware('1', '2'));
    add_update_file("USBSVPPCBDM_ENS.514", firmware('1', '4'));
    const TProgramResult result = run("");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("Current Firmware: 5.12   Update Firmware: 5.14"), std::string::npos)
        << result.out;
    const std::size_t done = result.out.find("Firmware update successful.\n");
    ASSERT_NE(done, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("USB-SV-PPCBDM detected - Flash Version 5.14", done),
              std::string::npos)
        << result.out;
    const TProgramResult again = run("");
    EXPECT_EQ(again.out.find("Updating"), std::string::npos) << "the pod is current now";
}

TEST_F(FirmwareUpdateE2e, EqualOrOlderFileChangesNothing) {
    add_update_file("USBSVPPCBDM_ENS.511", firmware('1', '1'));
    add_update_file("USBSVPPCBDM_ENS.512", firmware('1', '2'));
    const TProgramResult result = run("");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(result.out.find("Firmware"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Flash Version 5.12"), std::string::npos) << result.out;
}

// The fault ends in the failure state; with no key input the answer is No, the run does not
// report success, and a later run without the fault recovers the pod from its boot firmware.
TEST_F(FirmwareUpdateE2e, FailedUpdateIsRecoveredByALaterRun) {
    add_update_file("USBSVPPCBDM_ENS.514", firmware('1', '4'));
    const TProgramResult failed = run("update_fault = block\nupdate_fault_at = 40\n");
    EXPECT_NE(failed.exit_code, 0) << failed.out;
    EXPECT_NE(failed.out.find("Firmware update failed. Retry? (Y/N) No\n"), std::string::npos)
        << failed.out;
    const TProgramResult recovered = run("");
    EXPECT_EQ(recovered.exit_code, 0) << recovered.out;
    EXPECT_NE(recovered.out.find("Firmware update successful."), std::string::npos)
        << recovered.out;
    EXPECT_NE(recovered.out.find("Flash Version 5.14"), std::string::npos) << recovered.out;
}

}  // namespace
