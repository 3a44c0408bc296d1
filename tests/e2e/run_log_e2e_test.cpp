// The run log (VANTREL_LOG): runs of the real program over the simulated PCI card append one valid
// JSON line each, also when several runs append at once; an unset variable writes nothing; a log
// that cannot be written is reported and leaves the exit code alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "image/crc32.h"
#include "program_run.h"
#include "sim_target.h"

namespace {

namespace fs = std::filesystem;

const std::string CARD_INTERFACE = "TETHERPPC, Connected via Parallel Port or BDM Pellux";
const std::string LOG_ERROR = "cannot append to the run log";
constexpr int LOGGED_RUN_BOUND_MS = 20'000;

class RunLogE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // The sandbox is named after the suite and test, so each test gets its own folder and its
        // own log.
        sandbox_ = std::make_unique<TSandbox>(name, VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR);
        // This simulator configuration selects the PCI card on port 1, which is what the "PCI1"
        // parameter in every run here refers to.
        sandbox_->write_file("sim.ini", "[interface]\nkind = pci\nport = 1\n");
        sandbox_->write_file("run.cfg", "RE\n");
        sandbox_->set_env("VANTREL_SIM_CONFIG", (sandbox_->program_dir() / "sim.ini").string());
        sandbox_->set_env("VANTREL_HW_PLUGIN", SIM_PORT_PLUGIN);
        // The log lies one level above the program folder, so it is never one of the program's own
        // files. SetUp never sets VANTREL_LOG, and the first pass of
        // UnsetOrEmptyVariableWritesNothing depends on that.
        log_path_ = sandbox_->program_dir().parent_path() / "runs.jsonl";
    }

    // Parses each line of the log as JSON. If the file does not exist, the stream fails on the
    // first getline and the result is an empty vector.
    std::vector<nlohmann::json> log_lines() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(log_path_);
        for (std::string line; std::getline(in, line);) {
            // If two runs' writes interleaved, a torn line fails to parse here, so the concurrency
            // test catches it.
            lines.push_back(nlohmann::json::parse(line));  // throws on a broken line
        }
        return lines;
    }

    std::unique_ptr<TSandbox> sandbox_;
    fs::path log_path_;
};

// All eight runs start before any is waited on, so they can append to the shared log at the same
// time.
TEST_F(RunLogE2E, ConcurrentRunsAppendOneValidLineEach) {
    sandbox_->set_env("VANTREL_LOG", log_path_.string());
    constexpr int RUNS = 8;
    std::set<std::string> folders;
    std::vector<std::unique_ptr<TProgramRun>> runs;
    for (int i = 0; i < RUNS; ++i) {
        TStartOptions options;
        // Each run gets its own program folder, so the logged "program_folder" tells the lines
        // apart.
        options.dir = sandbox_->add_program_folder("copy" + std::to_string(i));
        folders.insert(options.dir.string());
        runs.push_back(sandbox_->start("vantrel", {"PCI1", "run.cfg"}, options));
    }
    for (auto& run : runs) {
        // Runs are waited on in start order, each for up to the bound. The log lines may still be
        // in any order.
        const TProgramResult result = run->finish(LOGGED_RUN_BOUND_MS);
        sandbox_->log({"PCI1", "run.cfg"}, result);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    }
    const std::vector<nlohmann::json> lines = log_lines();
    // Asserted so the per-line checks below only run when there is exactly one line per run.
    ASSERT_EQ(lines.size(), static_cast<size_t>(RUNS));
    std::set<std::string> logged_folders;
    for (const nlohmann::json& line : lines) {
        const std::string folder = line.at("program_folder");
        logged_folders.insert(folder);
        // The logged script path is the folder joined with the script name, e.g.
        // "<folder>/run.cfg".
        EXPECT_EQ(line.at("script"), folder + "/run.cfg");
        EXPECT_EQ(line.at("interface"), CARD_INTERFACE);
        EXPECT_EQ(line.at("port"), "PCI1");
        EXPECT_EQ(line.at("exit_code"), 0);
        EXPECT_TRUE(line.at("duration_ms").is_number_unsigned());
        // Only the timestamp's length is compared, against a template of the same format. Its
        // value is not checked.
        EXPECT_EQ(line.at("start").get<std::string>().size(),
                  std::string("2026-01-01T00:00:00.000Z").size());
        // This script sets none of these. at() throws if a key is missing, so each field must be
        // present and null.
        for (const char* unset : {"module", "srecord", "srecord_crc", "serial"}) {
            EXPECT_TRUE(line.at(unset).is_null()) << unset;
        }
    }
    // With exactly eight lines, equal sets prove each folder was logged once.
    EXPECT_EQ(logged_folders, folders);
}

TEST_F(RunLogE2E, FailedRunIsLoggedWithItsCode) {
    sandbox_->set_env("VANTREL_LOG", log_path_.string());
    // The script file does not exist. The run must still write one line, carrying its code and a
    // null script.
    const TProgramResult result =
        sandbox_->run("vantrel", {"PCI1", "missing.cfg"}, LOGGED_RUN_BOUND_MS);
    EXPECT_EQ(result.exit_code, 43);
    const std::vector<nlohmann::json> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("exit_code"), 43);
    EXPECT_TRUE(lines[0].at("script").is_null());
}

TEST_F(RunLogE2E, UnsetOrEmptyVariableWritesNothing) {
    // The first pass keeps VANTREL_LOG unset. The second sets it to an empty string, which must
    // also write nothing and report no error.
    for (const bool empty : {false, true}) {
        if (empty) {
            sandbox_->set_env("VANTREL_LOG", "");
        }
        const TProgramResult result =
            sandbox_->run("vantrel", {"PCI1", "run.cfg"}, LOGGED_RUN_BOUND_MS);
        EXPECT_EQ(result.exit_code, 0) << result.out;
        EXPECT_EQ(result.err.find(LOG_ERROR), std::string::npos);
    }
    // Checked after both passes, so neither pass created the log.
    EXPECT_FALSE(fs::exists(log_path_));
}

// A production run records what it programmed: the module's algorithm file, the S-record file
// with the CRC-32 of its bytes, and the serial number it wrote; the next number is not logged.
// A board whose number fails to program keeps it consumed, and the line names it with the failure.
TEST(RunLogProductionE2E, ProgrammingRunRecordsModuleFileAndSerialNumber) {
    TSimTarget target;
    target.configure({TSimInterface::CABLE});
    // The CRC below is computed over exactly this text, including the trailing CR LF.
    const std::string image = "S1130000000102030405060708090A0B0C0D0E0F74\r\n";
    target.sandbox().write_file("APP.S19", image);
    target.sandbox().write_file("NUM.SER", "0300001000393030393130393030");
    const fs::path log = target.program_dir().parent_path() / "runs.jsonl";
    target.sandbox().set_env("VANTREL_LOG", log.string());
    // The expected "module", "srecord" and serial values come from the file names in the CM, SS
    // and CS lines.
    const TProgramResult result = target.run("CM SIMFLASH.PCP 0\nSS APP.S19\nCS NUM.SER\nPS\n");
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::ifstream in(log);
    std::string text;
    ASSERT_TRUE(std::getline(in, text));
    const nlohmann::json line = nlohmann::json::parse(text);
    EXPECT_EQ(line.at("module"), "SIMFLASH.PCP");
    EXPECT_EQ(line.at("srecord"), "APP.S19");
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    char crc[9];
    // Eight upper-case hex digits. The buffer has room for the terminating NUL.
    std::snprintf(crc, sizeof crc, "%08X", crc32_of({bytes, image.size()}));
    EXPECT_EQ(line.at("srecord_crc"), crc);
    EXPECT_EQ(line.at("serial"), "010");
    EXPECT_EQ(line.at("exit_code"), 0);
}

TEST(RunLogProductionE2E, FailingBoardRecordsTheNumberItConsumed) {
    TSimTarget target;
    // The extra [flash] settings make the simulated flash fail while programming.
    target.configure({TSimInterface::CABLE, "", "[flash]\nstuck_bits = 0x1000:0x01:1\n"});
    target.sandbox().write_file("NUM.SER", "0300001000393030393130393030");
    const fs::path log = target.program_dir().parent_path() / "runs.jsonl";
    target.sandbox().set_env("VANTREL_LOG", log.string());
    const TProgramResult result = target.run("CM SIMFLASH.PCP 0\nCS NUM.SER\nPS\n");
    ASSERT_EQ(result.exit_code, 18) << result.out;
    std::ifstream in(log);
    std::string text;
    ASSERT_TRUE(std::getline(in, text));
    const nlohmann::json line = nlohmann::json::parse(text);
    // The board failed, yet the serial number it consumed is still logged.
    EXPECT_EQ(line.at("serial"), "010");
    EXPECT_EQ(line.at("exit_code"), 18);
}

// One run of the unwritable-log test: its parameters and the exit code it must end with.
struct TUnwritableCase {
    std::vector<std::string> parameters;
    int exit_code;
};

TEST_F(RunLogE2E, UnwritableLogKeepsTheExitCodeAndIsReportedOnce) {
    // A folder in place of the file, and a file in a folder that does not exist.
    const fs::path folder = sandbox_->program_dir().parent_path() / "log-folder";
    // A directory where the log file should be, so appending to it fails.
    fs::create_directory(folder);
    // The second path's "missing" parent folder is never created.
    for (const fs::path& path : {folder, folder / "missing" / "runs.jsonl"}) {
        // Both a succeeding run and a failing run, so the log error must leave either code
        // unchanged.
        for (const TUnwritableCase& c : {TUnwritableCase{{"PCI1", "run.cfg"}, 0},
                                         TUnwritableCase{{"PCI1", "missing.cfg"}, 43}}) {
            sandbox_->set_env("VANTREL_LOG", path.string());
            const TProgramResult result =
                sandbox_->run("vantrel", c.parameters, LOGGED_RUN_BOUND_MS);
            EXPECT_EQ(result.exit_code, c.exit_code) << path << "\n" << result.out;
            const size_t first = result.err.find(LOG_ERROR);
            ASSERT_NE(first, std::string::npos) << path << "\n" << result.err;
            // Searching again from just past the first match must find nothing, so the error
            // appears exactly once.
            EXPECT_EQ(result.err.find(LOG_ERROR, first + 1), std::string::npos) << result.err;
        }
    }
}

}  // namespace
