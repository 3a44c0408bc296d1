// The firmware update run against the simulated pod: every step's message, success with the new
// version detected, bad update files refused before anything is erased, the injected faults
// ending in the failure state, retries, and recovery from the boot firmware in a later run.
#include "interfaces/firmware_update_run.h"

#include <algorithm>
#include <deque>

#include "shell/text.h"
#include "tests/interfaces/interfaces_fixture.h"
#include "tests/support/srecord_text.h"
#include "tools/srec_scramble/srec_scramble.h"

namespace {

// Firmware "5.14": code bytes and the identification at 0x0F8058.
std::string firmware_514() {
    // 0x58 code bytes from 0x0F8000 end exactly where the identification record at 0x0F8058
    // begins; i * 3 + 1 wraps in the byte cast, so i = 85 gives 256, stored as 0x00.
    std::vector<uint8_t> code(0x58);
    for (std::size_t i = 0; i < code.size(); ++i) {
        code[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    // The three-byte record at 0x0FA000 is the one the success run reports as "Verifying 3 MCU
    // flash bytes at address $000FA000".
    return s2_record(0x0F8000, code) + s2_record(0x0F8058, {'5', '.', '1', '4'}) +
           s2_record(0x0FA000, {0x11, 0x22, 0x33});
}

// Records everything the update window is shown, so tests can check it after the run; retry
// questions are answered from a queue the test fills.
class RecordingView : public TFirmwareUpdateView {
public:
    void open(const std::string& current, const std::string& update) override {
        opened = current + " -> " + update;
    }
    void status(const std::string& text) override { lines.push_back(text); }
    void state(TFirmwareUpdateState s) override { states.push_back(s); }
    // Takes one answer per question; once the queue is empty every further question is answered
    // no, so a test that queues nothing declines all retries.
    bool ask_retry() override {
        const bool yes = !answers.empty() && answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        return yes;
    }
    void close() override { closed = true; }

    // Matches whole status lines only, not parts of them.
    bool saw(const std::string& text) const {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    std::string opened;
    std::vector<std::string> lines;
    std::vector<TFirmwareUpdateState> states;
    std::deque<bool> answers;
    bool closed = false;
};

class FirmwareUpdateRun : public InterfacesFixture {
protected:
    // Each test starts with the default pod contacted, so last_line() already holds its detection
    // line ending in the current version.
    void SetUp() override {
        InterfacesFixture::SetUp();
        configure(pod_config(""));
        open_pod();
    }

    // Every configuration names the same state file in the scratch folder, so each rebuilt pod
    // points at that one file.
    std::string pod_config(const std::string& extra) const {
        return "[pod]\nstate_file=" + dir_.file("pod.state") + "\n" + extra;
    }

    // Scrambles the S-record text with the same tool used for update files and writes it under a
    // name whose extension is 514; if scrambling fails the test is marked failed with the tool's
    // error, and the file is still written.
    std::string update_file(const std::string& srecords) {
        std::vector<uint8_t> scrambled;
        std::string error;
        EXPECT_TRUE(scramble_srecord_text(
            std::span(reinterpret_cast<const uint8_t*>(srecords.data()), srecords.size()),
            scrambled, error))
            << error;
        return dir_.write("USBSVPPCBDM_ENS.514", std::string(scrambled.begin(), scrambled.end()));
    }

    // Offers version 514 ("5.14") to a pod running 512 ("5.12"), the version the default simulated
    // pod reports.
    TFirmwareUpdateResult run(const std::string& path) {
        return run_firmware_update_window({path, 514, "5.14", 512, "5.12"}, view_);
    }

    RecordingView view_;
};

TEST_F(FirmwareUpdateRun, NewerFirmwareIsInstalledAndDetected) {
    EXPECT_EQ(run(update_file(firmware_514())), TFirmwareUpdateResult::OK);
    EXPECT_EQ(view_.opened, "5.12 -> 5.14");
    for (const char* line :
         {"Resetting Serravo to original firmware ... Success. Version is 512.",
          "Serravo Cable Rom Versions - 5.12(Updated)/5.12(Original)",
          "Loading new Firmware data ...Success.",
          "Erasing MCU Firmware \"update\" block ... Success.", "Flash Erase Success.",
          "Programming MCU flash bytes at Address $000FBFC0 : Success.",
          "Programming MCU Flash ... Success.",
          "Verifying 3 MCU flash bytes at address $000FA000 ... Success.",
          "Programming MCU key in flash ... Success.",
          "Verifying MCU checksum in flash ... Success.",
          "Resetting Serravo to updated firmware ... Success.",
          "Serravo Cable Rom Versions - 5.14(Updated)/5.12(Original)",
          "All steps completed successfully."}) {
        // Streams the expected line on failure so the missing step is named.
        EXPECT_TRUE(view_.saw(line)) << line;
    }
    EXPECT_EQ(view_.states.back(), TFirmwareUpdateState::SUCCEEDED);
    EXPECT_TRUE(view_.closed);
    // The detection line ends with the version text, so its last four characters show which
    // firmware the pod now runs.
    EXPECT_EQ(last_line().substr(last_line().size() - 4), "5.14");
}

struct TBadFile {
    const char* name;
    // A non-empty contents is scrambled through update_file; otherwise raw is written to the
    // update file unchanged.
    std::string contents;  // S-records to scramble; empty: the raw bytes below
    std::string raw;
    const char* message;
};

class FirmwareUpdateBadFile : public FirmwareUpdateRun,
                              public ::testing::WithParamInterface<TBadFile> {};

// A refused file leaves the pod's firmware untouched: it still starts 5.12.
TEST_P(FirmwareUpdateBadFile, IsRefusedBeforeAnythingIsErased) {
    const TBadFile& bad = GetParam();
    const std::string path = bad.contents.empty() ? dir_.write("USBSVPPCBDM_ENS.514", bad.raw)
                                                  : update_file(bad.contents);
    // A refused file yields NO and the failure state, and the last status line carries the refusal
    // reason.
    EXPECT_EQ(run(path), TFirmwareUpdateResult::NO);
    EXPECT_EQ(view_.lines.back(), bad.message);
    EXPECT_EQ(view_.states.back(), TFirmwareUpdateState::FAILED);
    EXPECT_EQ(last_line().substr(last_line().size() - 4), "5.12");
    // The check treats a word of 0xFFFF at 0x4000 as erased flash.
    EXPECT_NE(usb_read_memory_word(0x4000), 0xFFFF) << "the application was not erased";
}

// RecordPastTheBlock's 32 bytes run from 0x0FBFF0 to 0x0FC00F; RecordBelowTheBlock starts one byte
// below 0x0F8000; Binary passes the length 6 so its leading NUL byte is kept.
INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareUpdateBadFile,
    ::testing::Values(
        TBadFile{"RecordPastTheBlock", s2_record(0x0FBFF0, std::vector<uint8_t>(32, 0)), "",
                 "Loading new Firmware data ...The Update File contains invalid data."},
        TBadFile{"RecordBelowTheBlock", s2_record(0x0F7FFF, {0x00, 0x01}), "",
                 "Loading new Firmware data ...The Update File contains invalid data."},
        TBadFile{"PlainTextNotScrambled", "", std::string(60, ' ') + "S2060F8000000000F9\n",
                 "Loading new Firmware data ...The Update File contains invalid data."},
        TBadFile{"TruncatedHeader", "", std::string(20, 'x'),
                 "Loading new Firmware data ...Cant find Update file."},
        TBadFile{"Binary", "", std::string("\0\xFF\x80S2\n", 6) + std::string(100, '\x01'),
                 "Loading new Firmware data ...The Update File contains invalid data."}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file gives the same message as the twenty-byte truncated file above.
TEST_F(FirmwareUpdateRun, MissingFileIsRefused) {
    EXPECT_EQ(run(dir_.file("USBSVPPCBDM_ENS.514")), TFirmwareUpdateResult::NO);
    EXPECT_EQ(view_.lines.back(), "Loading new Firmware data ...Cant find Update file.");
}

struct TFault {
    const char* name;
    const char* config;
    const char* message;
};

class FirmwareUpdateFault : public FirmwareUpdateRun,
                            public ::testing::WithParamInterface<TFault> {};

// Each fault ends in the failure state; No leaves the pod in its boot firmware, and a later run
// without the fault updates it.
TEST_P(FirmwareUpdateFault, FailsAndALaterRunRecovers) {
    configure(pod_config(GetParam().config));
    reopen_pod();
    const std::string path = update_file(firmware_514());
    // Yes to the first failure runs the update again, and No to the second ends it, so exactly two
    // failure states are expected.
    view_.answers = {true, false};
    EXPECT_EQ(run(path), TFirmwareUpdateResult::NO);
    EXPECT_EQ(std::count(view_.states.begin(), view_.states.end(), TFirmwareUpdateState::FAILED), 2)
        << "Yes ran the update again";
    // GetParam is static in gtest's WithParamInterface, so the lambda reaches it without a
    // capture; the message only has to appear inside some line.
    EXPECT_TRUE(std::any_of(view_.lines.begin(), view_.lines.end(), [](const std::string& line) {
        return line.find(GetParam().message) != std::string::npos;
    })) << GetParam().message;

    // With the fault removed and the pods rebuilt, the pod is expected to report 5.12 and a fresh
    // run to succeed.
    configure(pod_config(""));
    reopen_pod();
    EXPECT_EQ(last_line().substr(last_line().size() - 4), "5.12") << "the boot firmware answers";
    // A fresh view starts with no queued answers and none of the failed runs' lines or states.
    RecordingView again;
    EXPECT_EQ(run_firmware_update_window({path, 514, "5.14", 512, "5.12"}, again),
              TFirmwareUpdateResult::OK);
    EXPECT_EQ(last_line().substr(last_line().size() - 4), "5.14");
}

// Each fault is set by its kind and update_fault_at in the pod configuration.
INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareUpdateFault,
    ::testing::Values(TFault{"EraseFails", "update_fault=erase\nupdate_fault_at=4\n",
                             "Flash Erase Failed. Result = $0001"},
                      TFault{"BlockRejected", "update_fault=block\nupdate_fault_at=40\n",
                             "Programming MCU flash bytes at Address $000F8200 : ERROR!!!"},
                      TFault{"PodVanishes", "update_fault=vanish\nupdate_fault_at=50\n",
                             "Programming MCU flash bytes at Address $000F8480 : ERROR!!!"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
