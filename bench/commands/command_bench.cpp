// Programming (PM), verifying (VM) and checksum-verifying (VC) a 256 KiB image with the commands a
// script runs, after CM SIMFLASH.PCP 0 and SS, in process against the simulated chip over each
// interface as the product reaches it: the parallel cable and the PCI card through the
// port-access plugin, the USB pod through the simulated D2XX library (command_session.h).
//
// Counters per KiB of the image, counted at the engine's link (seam_link.h):
// - frames_per_KiB, and frames_per_word against the ideal of one frame per 32-bit word (256 per
//   KiB); data_frames_per_KiB leaves out the 7-bit command frames, among them the no-operations
//   that probe whether a routine has stopped; clocks_per_KiB on the cable; packets_per_KiB on the
//   pod (every packet the pod link sent, the remote-line packets included);
// - host_cpu_share: the CPU time of the same command replayed at the seam, where every device
//   call answers its recorded answer at no cost, over the CPU time of the real run. The replay
//   runs the commands and the development-port engine exactly as the real run; what it leaves
//   out is everything below the engine's link (the interface and transport layers and the
//   simulator), so 1 - host_cpu_share is the simulator's share with those thin layers in it.
// bytes_per_second is the image's bytes over wall time (the simulated chip follows real time).
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/command_session.h"
#include "bench/image/srec_text.h"
#include "interfaces/pod_link.h"

namespace {

constexpr uint32_t IMAGE_BYTES = 256 * 1024;
constexpr double IMAGE_KIB = IMAGE_BYTES / 1024.0;
constexpr double WORDS_PER_KIB = 256.0;
const std::string SELECT = "CM SIMFLASH.PCP 0\nSS IMAGE.S19\n";

struct TInterfaceCase {
    std::string sim_config;
    std::vector<std::string> parameters;
    bool cable;
    bool pod;
};

const TInterfaceCase CABLE = {
    "[interface]\nkind = parallel\nbase = 0x378\n", {"LPTADDR", "378"}, true, false};
const TInterfaceCase CARD = {"[interface]\nkind = pci\nport = 1\n", {"PCI1"}, false, false};
const TInterfaceCase POD = {"[interface]\nkind = pod\n", {"USB1"}, false, true};

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A session with the module chosen and the image specified; `prepare` runs once after that.
std::unique_ptr<TCommandSession> open_session(benchmark::State& state, const TInterfaceCase& c,
                                              const std::string& prepare) {
    auto session = std::make_unique<TCommandSession>("commands", c.sim_config);
    session->write_file("IMAGE.S19", make_bench_srec_text(false, IMAGE_BYTES));
    if (session->start(c.parameters) != 0 || session->run_script(SELECT + prepare) != 0) {
        state.SkipWithError(("the module could not be prepared:\n" + session->output()).c_str());
        return nullptr;
    }
    return session;
}

struct TTotals {
    double pass_cpu = 0;
    double replay_cpu = 0;
    uint64_t frames = 0;
    uint64_t command_frames = 0;
    uint64_t clocks = 0;
    uint64_t packets = 0;
    bool replay_matches = true;
};

// `command` timed; then, untimed, the same command replayed at no device cost.
bool measure(benchmark::State& state, TCommandSession& session, const std::string& command,
             TTotals& totals) {
    TSeamLink& seam = session.seam();
    seam.pass();
    const uint64_t packets = usb_packets_sent();
    double cpu = cpu_seconds();
    state.ResumeTiming();
    const int code = session.run_script(command);
    state.PauseTiming();
    totals.pass_cpu += cpu_seconds() - cpu;
    totals.frames += seam.tally().frames;
    totals.command_frames += seam.tally().command_frames;
    totals.clocks += seam.tally().clocks;
    totals.packets += usb_packets_sent() - packets;
    if (code != 0) {
        state.SkipWithError((command + " failed:\n" + session.output()).c_str());
        return false;
    }
    seam.replay();
    cpu = cpu_seconds();
    const int replay_code = session.run_script(command);
    totals.replay_cpu += cpu_seconds() - cpu;
    totals.replay_matches = totals.replay_matches && replay_code == 0 && seam.replay_matches();
    seam.pass();
    return true;
}

void report(benchmark::State& state, const TInterfaceCase& c, const TTotals& totals) {
    const double kib = IMAGE_KIB * static_cast<double>(state.iterations());
    const double frames_per_kib = static_cast<double>(totals.frames) / kib;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * IMAGE_BYTES);
    state.counters["frames_per_KiB"] = frames_per_kib;
    state.counters["frames_per_word"] = frames_per_kib / WORDS_PER_KIB;
    state.counters["data_frames_per_KiB"] =
        static_cast<double>(totals.frames - totals.command_frames) / kib;
    if (c.cable) {
        state.counters["clocks_per_KiB"] = static_cast<double>(totals.clocks) / kib;
    }
    if (c.pod) {
        state.counters["packets_per_KiB"] = static_cast<double>(totals.packets) / kib;
    }
    if (!totals.replay_matches) {
        state.SkipWithError("the replay did not follow the real run");
        return;
    }
    state.counters["host_cpu_share"] = totals.replay_cpu / totals.pass_cpu;
}

// PM of the whole image into an erased module (EM before each run, untimed).
void BM_ProgramModule(benchmark::State& state, const TInterfaceCase& c) {
    const auto session = open_session(state, c, "");
    if (!session) {
        return;
    }
    TTotals totals;
    for (auto _ : state) {
        state.PauseTiming();
        if (session->run_script("EM\n") != 0) {
            state.SkipWithError(("EM failed:\n" + session->output()).c_str());
            break;
        }
        if (!measure(state, *session, "PM\n", totals)) {
            break;
        }
        state.ResumeTiming();
    }
    report(state, c, totals);
}

// VM or VC of the image the module holds.
void BM_Verify(benchmark::State& state, const TInterfaceCase& c, const std::string& command) {
    const auto session = open_session(state, c, "EM\nPM\n");
    if (!session) {
        return;
    }
    TTotals totals;
    for (auto _ : state) {
        state.PauseTiming();
        if (!measure(state, *session, command, totals)) {
            break;
        }
        state.ResumeTiming();
    }
    report(state, c, totals);
}

void BM_VerifyModule(benchmark::State& state, const TInterfaceCase& c) {
    BM_Verify(state, c, "VM\n");
}

void BM_ChecksumVerify(benchmark::State& state, const TInterfaceCase& c) {
    BM_Verify(state, c, "VC\n");
}

#define VANTREL_ON_EACH_INTERFACE(function)                                                  \
    BENCHMARK_CAPTURE(function, Cable, CABLE)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(function, Card, CARD)->Unit(benchmark::kMillisecond)->UseRealTime();   \
    BENCHMARK_CAPTURE(function, Pod, POD)->Unit(benchmark::kMillisecond)->UseRealTime()

VANTREL_ON_EACH_INTERFACE(BM_ProgramModule);
VANTREL_ON_EACH_INTERFACE(BM_VerifyModule);
VANTREL_ON_EACH_INTERFACE(BM_ChecksumVerify);

}  // namespace

BENCHMARK_MAIN();
