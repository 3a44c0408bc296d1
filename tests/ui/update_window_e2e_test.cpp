// The pod's firmware update in vantrel's window, run as a user runs it on a private virtual display
// against the simulated pod: a failed update asks in its window and a click on No lets the run end
// by itself; a later run updates the pod without a question, and the pod then answers with the new
// version.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "program_run.h"
#include "tests/support/srecord_text.h"
#include "x11_session.h"

namespace {

// The simulator port plugin, the simulated pod and the scrambling tool all come from the
// simulator's build directory.
const std::string PLUGIN = std::string(VANTREL_SIM_BIN_DIR) + "/libvantrel_sim_port.so";
const std::string SIM_POD = std::string(VANTREL_SIM_BIN_DIR) + "/QLUSBV1.so";
const std::string SCRAMBLE = std::string(VANTREL_SIM_BIN_DIR) + "/srec_scramble";
// A regular expression anchored at both ends, with its dots escaped, so only the exact caption
// matches.
const std::string UPDATE_CAPTION = "^Updating firmware of Quorlan Interface\\.\\.\\.$";
constexpr uint32_t MAROON = 0x800000;
// Centre of the No button: its left edge at 250 plus half of its 80 width gives 290.
constexpr int NO_CENTRE_X = 250 + 80 / 2;
// Centre of the button row: its top at 192 plus half of its 28 height gives 206.
constexpr int BUTTON_CENTRE_Y = 192 + 28 / 2;
// The bound, 20 s, applies to each wait and each run separately.
constexpr int WAIT_MS = 20'000;

class UpdateWindowE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11_tools_installed()) {
            GTEST_SKIP() << "Xvfb, xdotool or xwd not installed (scripts/bootstrap installs them)";
        }
        session_ = std::make_unique<TX11Session>();
        ASSERT_TRUE(session_->started()) << session_->error();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        sandbox_ = std::make_unique<TSandbox>(std::string("UpdateWindow.") + info->name(),
                                              VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR);
        // The simulated pod is copied into the program directory, overwriting any copy there.
        std::filesystem::copy_file(SIM_POD, sandbox_->program_dir() / "QLUSBV1.so",
                                   std::filesystem::copy_options::overwrite_existing);
        const std::filesystem::path dir = sandbox_->program_dir();
        sandbox_->set_env("DISPLAY", session_->display());
        sandbox_->set_env("VANTREL_UI", "window");
        sandbox_->set_env("VANTREL_HW_PLUGIN", PLUGIN);
        sandbox_->set_env("VANTREL_SIM_CONFIG", (dir / "sim.ini").string());
        sandbox_->write_file("run.cfg", "RE\n");
        // Firmware 5.14: a few code bytes and its identification at 0x0F8058.
        sandbox_->write_file("plain.s19", s2_record(0x0F8000, {0x12, 0x34, 0x56, 0x78}) +
                                              s2_record(0x0F8058, {'5', '.', '1', '4'}));
        // Each path is single-quoted for the shell; the tool turns the plain records into the
        // scrambled update file the program looks for.
        const std::string command = "'" + SCRAMBLE + "' '" + (dir / "plain.s19").string() + "' '" +
                                    (dir / "USBSVPPCBDM_ENS.514").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The state file lies in the program directory and persists across runs, so the second run
    // finds the pod as the failed first run left it; `faults` is appended as further lines of the
    // pod section.
    void configure_pod(const std::string& faults) const {
        sandbox_->write_file("sim.ini", "[interface]\nkind = pod\n[pod]\nstate_file = " +
                                            (sandbox_->program_dir() / "pod.state").string() +
                                            "\n" + faults);
    }

    std::unique_ptr<TX11Session> session_;
    std::unique_ptr<TSandbox> sandbox_;
};

TEST_F(UpdateWindowE2E, FailureAsksInTheWindowAndALaterRunUpdatesWithoutAQuestion) {
    const std::vector<std::string> parameters = {"USB1", "run.cfg"};
    configure_pod("update_fault = block\nupdate_fault_at = 40\n");
    // Started in the background so the test can wait for the window and click while the run is
    // still going.
    auto failing = sandbox_->start("vantrel", parameters);
    const unsigned long window = session_->wait_for_window(UPDATE_CAPTION, WAIT_MS);
    ASSERT_NE(window, 0u) << "no firmware-update window";
    ASSERT_TRUE(session_->wait_for_colour(window, MAROON, WAIT_MS))
        << "the window never showed the failure";
    EXPECT_TRUE(failing->running()) << "the question waits for its answer";
    // Clicking No answers the retry question; the run must then end by itself.
    session_->click(window, NO_CENTRE_X, BUTTON_CENTRE_Y);
    const TProgramResult failed = failing->finish(WAIT_MS);
    sandbox_->log(parameters, failed);
    EXPECT_NE(failed.exit_code, 0) << "a pod left in its boot firmware is no success";
    // -1 means the run did not end within `WAIT_MS`.
    EXPECT_NE(failed.exit_code, -1) << "the run did not end by itself after No";

    configure_pod("");
    const TProgramResult updated = sandbox_->run("vantrel", parameters, WAIT_MS);
    EXPECT_EQ(updated.exit_code, 0);
    EXPECT_EQ(updated.out, "") << "the window front-end draws; it does not print";

    // The terminal front-end prints, so the pod's version can be read from the output.
    sandbox_->set_env("VANTREL_UI", "terminal");
    const TProgramResult again = sandbox_->run("vantrel", parameters, WAIT_MS);
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(again.out.find("Updating"), std::string::npos) << "the pod is current now";
    EXPECT_NE(again.out.find("Flash Version 5.14"), std::string::npos) << again.out;
}

}  // namespace
