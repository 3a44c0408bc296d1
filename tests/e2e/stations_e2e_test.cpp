// Several stations on one production line, as the line runs them: copies of the staged vantrel in
// program folders of their own, each on its own simulated chip, side by side. They share one
// serial-number file (one station reaching it through a symbolic link) and one run log, while
// copies are killed at random moments; and they program chips behind three pods at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_target.h"

namespace fs = std::filesystem;

namespace {

// Four decimal digits "0000", counting up to "9999", at 0x1000.
const std::string SERIAL_0000 = "0400001000393030393030393030393030";
constexpr uint32_t SERIAL_ADDRESS = 0x1000;
constexpr size_t SERIAL_DIGITS = 4;
constexpr int SOAK_BOUND_MS = 50'000;
constexpr int RUN_BOUND_MS = 30'000;

std::string cable_sim_ini(const fs::path& flash_file) {
    return "[target]\nflash_file = " + flash_file.string() +
           "\nflash_file_sync = 1\n[interface]\nkind = parallel\nbase = 0x378\n";
}

// The serial number a board's flash file holds, empty when none was programmed there.
std::string board_serial(const fs::path& flash_file) {
    const std::string flash = read_whole_file(flash_file);
    if (flash.size() < SERIAL_ADDRESS + SERIAL_DIGITS) {
        return "";
    }
    const std::string serial = flash.substr(SERIAL_ADDRESS, SERIAL_DIGITS);
    return serial == std::string(SERIAL_DIGITS, '\xFF') ? "" : serial;
}

struct TLogLine {
    std::string serial;  // empty: null
    int exit_code = -1;
};

// The run log's lines; each must be one whole JSON object.
std::vector<TLogLine> read_run_log(const fs::path& path) {
    std::vector<TLogLine> lines;
    std::istringstream in(read_whole_file(path));
    for (std::string text; std::getline(in, text);) {
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        EXPECT_TRUE(line.is_object()) << "not a whole line: " << text;
        if (!line.is_object()) {
            continue;
        }
        const nlohmann::json& serial = line.value("serial", nlohmann::json());
        lines.push_back(
            {serial.is_string() ? serial.get<std::string>() : "", line.value("exit_code", -1)});
    }
    return lines;
}

// The number a serial file holds, as its digits ("0042"); empty when the file is not a whole
// record of this line's four digits.
std::string serial_file_number(const fs::path& path) {
    const std::string text = read_whole_file(path);
    static const std::regex RECORD(
        "0400001000"
        "39(3[0-9])30"
        "39(3[0-9])30"
        "39(3[0-9])30"
        "39(3[0-9])30");
    std::smatch match;
    if (!std::regex_match(text, match, RECORD)) {
        return "";
    }
    std::string digits;
    for (size_t i = 1; i <= SERIAL_DIGITS; ++i) {
        digits += static_cast<char>(std::stoi(match[i].str(), nullptr, 16));
    }
    return digits;
}

// One S1 record of `data` at `address`.
std::string s1_record(uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size() + 3),
                                  static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address & 0xFF)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string record = "S1";
    char digits[3];
    for (const uint8_t b : bytes) {
        sum += b;
        std::snprintf(digits, sizeof digits, "%02X", b);
        record += digits;
    }
    std::snprintf(digits, sizeof digits, "%02X", ~sum & 0xFFu);
    return record + digits + "\r\n";
}

class Stations : public ::testing::Test {
protected:
    void SetUp() override {
        target_ = std::make_unique<TSimTarget>();
        root_ = target_->program_dir().parent_path();
        fs::create_directories(line_dir());
        fs::create_directories(boards_dir());
        std::ofstream(serial_file()) << SERIAL_0000;
        // Each copy reads the simulator's configuration of its own program folder.
        target_->sandbox().set_env("VANTREL_SIM_CONFIG", "sim.ini");
        target_->sandbox().set_env("VANTREL_LOG", run_log().string());
    }

    fs::path line_dir() const { return root_ / "line"; }
    fs::path boards_dir() const { return root_ / "boards"; }
    fs::path serial_file() const { return line_dir() / "NUM.SER"; }
    fs::path run_log() const { return line_dir() / "runs.log"; }

    // A station's program folder; station 0 reaches the serial file through a link of its own.
    fs::path add_station(int station) {
        const fs::path dir =
            target_->sandbox().add_program_folder("station" + std::to_string(station));
        const std::string serial_name = station == 0 ? "link.ser" : serial_file().string();
        if (station == 0) {
            fs::create_symlink("../line/NUM.SER", dir / "link.ser");
        }
        std::ofstream(dir / "run.cfg") << "CM SIMFLASH.PCP 0\nCS " << serial_name << "\nPS\n";
        return dir;
    }

    // Starts one board's run at a station: the station's simulator keeps the board's flash in
    // a file of its own.
    std::unique_ptr<TProgramRun> start_board(const fs::path& station, const fs::path& board,
                                             TProgramInput input = TProgramInput::DEV_NULL) {
        std::ofstream(station / "sim.ini") << cable_sim_ini(board);
        TStartOptions options;
        options.dir = station;
        options.input = input;
        return target_->sandbox().start("vantrel", {"LPTADDR", "378", "run.cfg"}, options);
    }

    std::unique_ptr<TSimTarget> target_;
    fs::path root_;
};

struct TBoardRun {
    fs::path board;
    std::unique_ptr<TProgramRun> run;
    std::chrono::steady_clock::time_point started;
    std::chrono::milliseconds kill_after{-1};  // negative: left alone
    bool killed = false;
    int exit_code = -1;
};

// A station's link to the shared file stays a link, and the shared file counts up.
TEST_F(Stations, ALinkedSerialFileCountsUpTheFileItLinksTo) {
    const fs::path station = add_station(0);
    for (const char* board : {"first.bin", "second.bin"}) {
        const TProgramResult result =
            start_board(station, boards_dir() / board)->finish(RUN_BOUND_MS);
        target_->sandbox().log({board}, result);
        ASSERT_EQ(result.exit_code, 0) << result.out;
    }
    EXPECT_TRUE(fs::is_symlink(station / "link.ser"));
    EXPECT_EQ(serial_file_number(serial_file()), "0002");
    EXPECT_EQ(board_serial(boards_dir() / "second.bin"), "0001");
}

TEST_F(Stations, ShareOneSerialFileWhileCopiesAreKilledAndNoNumberIsProgrammedTwice) {
    constexpr int STATIONS = 3;
    constexpr int BOARDS_PER_STATION = 8;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::bernoulli_distribution kill_this(0.35);

    std::vector<fs::path> stations;
    for (int s = 0; s < STATIONS; ++s) {
        stations.push_back(add_station(s));
    }
    std::vector<std::vector<TBoardRun>> runs(STATIONS);
    // Kills land anywhere in a run: up to one and a half times the longest run seen so far.
    std::chrono::milliseconds longest_run{400};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SOAK_BOUND_MS);
    for (bool busy = true; busy;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stations did not finish";
        busy = false;
        for (int s = 0; s < STATIONS; ++s) {
            auto& station_runs = runs[static_cast<size_t>(s)];
            TBoardRun* current = station_runs.empty() ? nullptr : &station_runs.back();
            const auto now = std::chrono::steady_clock::now();
            if (current != nullptr && current->run) {
                if (current->run->running()) {
                    busy = true;
                    if (current->kill_after.count() >= 0 &&
                        now - current->started >= current->kill_after) {
                        ::kill(current->run->pid(), SIGKILL);
                        current->killed = true;
                        current->kill_after = std::chrono::milliseconds(-1);
                    }
                    continue;
                }
                current->exit_code = current->run->finish(0).exit_code;
                if (!current->killed) {
                    longest_run =
                        std::max(longest_run, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  now - current->started));
                }
                current->run.reset();
            }
            if (station_runs.size() < BOARDS_PER_STATION) {
                TBoardRun next;
                next.board = boards_dir() / ("s" + std::to_string(s) + "b" +
                                             std::to_string(station_runs.size()) + ".bin");
                if (kill_this(random)) {
                    std::uniform_int_distribution<long> when(0, longest_run.count() * 3 / 2);
                    next.kill_after = std::chrono::milliseconds(when(random));
                }
                next.started = std::chrono::steady_clock::now();
                next.run = start_board(stations[static_cast<size_t>(s)], next.board);
                station_runs.push_back(std::move(next));
                busy = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // Every number on a board is on that board only, and every board whose run ended by itself
    // with success has its number in the log.
    const std::vector<TLogLine> log = read_run_log(run_log());
    std::map<std::string, int> logged;
    for (const TLogLine& line : log) {
        if (!line.serial.empty()) {
            ++logged[line.serial];
        }
    }
    std::map<std::string, int> on_boards;
    std::set<std::string> issued;
    int completed = 0;
    for (const auto& station_runs : runs) {
        for (const TBoardRun& board : station_runs) {
            const std::string serial = board_serial(board.board);
            if (!board.killed) {
                ++completed;
                EXPECT_EQ(board.exit_code, 0) << board.board;
                EXPECT_FALSE(serial.empty()) << board.board << " was not programmed";
                EXPECT_EQ(logged.count(serial), 1u)
                    << serial << " of " << board.board << " is not in the log";
            }
            if (!serial.empty()) {
                ++on_boards[serial];
                issued.insert(serial);
            }
        }
    }
    for (const auto& [serial, count] : on_boards) {
        EXPECT_EQ(count, 1) << serial << " is programmed on " << count << " boards";
    }
    for (const auto& [serial, count] : logged) {
        EXPECT_EQ(count, 1) << serial << " is logged " << count << " times";
        issued.insert(serial);
    }
    EXPECT_GE(log.size(), static_cast<size_t>(completed));
    const std::string next = serial_file_number(serial_file());
    ASSERT_FALSE(next.empty()) << "the serial file is not a whole record: "
                               << read_whole_file(serial_file());
    ASSERT_FALSE(issued.empty());
    EXPECT_GT(next, *issued.rbegin()) << "the serial file would offer an issued number again";
}

}  // namespace

namespace {

// Another process holding a lock file (another station's hold on the serial file, another copy's
// hold on a simulated pod), locked as the program and the simulator lock it.
class TLockHolder {
public:
    explicit TLockHolder(const fs::path& lock_file)
        : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
    }
    ~TLockHolder() { let_go(); }
    TLockHolder(const TLockHolder&) = delete;
    TLockHolder& operator=(const TLockHolder&) = delete;

    bool held() const { return held_; }
    void let_go() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
    bool held_ = false;
};

struct TWaitCase {
    const char* name;
    bool escape;  // Esc while waiting; otherwise the other station lets go
    int exit_code;
    std::string expected;
    std::string serial_after;
};

void PrintTo(const TWaitCase& c, std::ostream* os) {
    *os << c.name;
}

class StationWaits : public Stations, public ::testing::WithParamInterface<TWaitCase> {};

TEST_P(StationWaits, ForTheSerialFileAnotherStationHolds) {
    const TWaitCase& c = GetParam();
    const fs::path station = add_station(1);
    const fs::path board = boards_dir() / "board.bin";
    TLockHolder other(serial_file().string() + ".lock");
    ASSERT_TRUE(other.held());
    const auto run = start_board(station, board, TProgramInput::TERMINAL);
    ASSERT_TRUE(run->wait_for_output(
        "Waiting for Serial File " + serial_file().string() + ", in use by another station.",
        RUN_BOUND_MS))
        << run->out_so_far();
    if (c.escape) {
        ASSERT_TRUE(run->send("\x1b"));
    } else {
        other.let_go();
    }
    const TProgramResult result = run->finish(RUN_BOUND_MS);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    expect_in_order(result.out, {c.expected});
    EXPECT_EQ(read_whole_file(serial_file()), c.serial_after);
    EXPECT_EQ(board_serial(board), c.escape ? "" : "0000");
}

INSTANTIATE_TEST_SUITE_P(
    Lock, StationWaits,
    ::testing::Values(TWaitCase{"EscapeEndsTheWait", true, 1, "Serial File wait canceled by user.",
                                SERIAL_0000},
                      TWaitCase{"TheNumberIsTakenOnceTheOtherLetsGo", false, 0,
                                "Programming serial number 0000 at address $00001000 Success.",
                                "0400001000393030393030393030393130"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Three copies, each in its own program folder on its own pod (USB1..USB3) of one machine, each
// pod with a chip of its own, program and verify at the same time.
class PodStations : public Stations {
protected:
    // One machine with three pods, each with a chip of its own.
    void SetUp() override {
        Stations::SetUp();
        std::ofstream(config()) << "[target]\nflash_file = "
                                << (boards_dir() / "{serial}.bin").string()
                                << "\n[interface]\nkind = pod\n[pod]\nown_targets = 1\npods = "
                                   "QL4000001:Quorlan PowerPC BDM, QL4000002:Quorlan PowerPC BDM, "
                                   "QL4000003:Quorlan PowerPC BDM\n";
        target_->sandbox().set_env("VANTREL_SIM_CONFIG", config().string());
    }
    fs::path config() const { return root_ / "pods.ini"; }
};

TEST_F(PodStations, ThreeCopiesProgramThreeChipsBehindThreePodsAtOnce) {
    constexpr int PODS = 3;
    std::vector<std::unique_ptr<TProgramRun>> runs;
    for (int pod = 1; pod <= PODS; ++pod) {
        const fs::path dir =
            target_->sandbox().add_program_folder("pod_station" + std::to_string(pod));
        // Each station's image differs in its first byte, so a chip shows whose it is.
        std::ofstream(dir / "APP.S19")
            << s1_record(0x100, {static_cast<uint8_t>(pod), 0xA5, 0x5A, 0xC3});
        std::ofstream(dir / "run.cfg") << "CM SIMFLASH.PCP 0\nSS APP.S19\nPM\nVM\n";
        TStartOptions options;
        options.dir = dir;
        runs.push_back(
            target_->sandbox().start("vantrel", {"USB" + std::to_string(pod), "run.cfg"}, options));
    }
    for (int pod = 1; pod <= PODS; ++pod) {
        const TProgramResult result = runs[static_cast<size_t>(pod - 1)]->finish(RUN_BOUND_MS);
        target_->sandbox().log({"USB" + std::to_string(pod)}, result);
        EXPECT_EQ(result.exit_code, 0) << result.out;
        expect_in_order(result.out,
                        {"USB-SV-PPCBDM detected", "Programmed.", "Verified.", ALL_STEPS_DONE});
        const std::string flash =
            read_whole_file(boards_dir() / ("QL400000" + std::to_string(pod) + ".bin"));
        ASSERT_GE(flash.size(), 0x104u) << "pod " << pod;
        EXPECT_EQ(flash.substr(0x100, 4),
                  std::string({static_cast<char>(pod), '\xA5', '\x5A', '\xC3'}))
            << "pod " << pod;
    }
}

}  // namespace

namespace {

// A pod another copy has open is busy: a copy on it cannot use it until the other lets go.
TEST_F(PodStations, APodOpenInAnotherCopyIsBusy) {
    TLockHolder other_copy(config().string() + ".QL4000001.lock");
    ASSERT_TRUE(other_copy.held());
    std::ofstream(target_->program_dir() / "run.cfg") << "CM SIMFLASH.PCP 0\n";
    const TProgramResult busy =
        target_->sandbox().run("vantrel", {"USB1", "run.cfg"}, RUN_BOUND_MS);
    EXPECT_EQ(busy.exit_code, 32) << busy.out;
    expect_in_order(busy.out, {"USB1 is not available.\n"});
    other_copy.let_go();
    const TProgramResult free =
        target_->sandbox().run("vantrel", {"USB1", "run.cfg"}, RUN_BOUND_MS);
    EXPECT_EQ(free.exit_code, 0) << free.out;
}

}  // namespace
