// thermlink: thermal history control on a full strip, and whole strips printed on the simulated
// printer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/printer/printer_sim.h"
#include "thermlink/calibration.h"
#include "thermlink/link.h"
#include "thermlink/thc.h"
#include "thermlink/thermlink.h"

// Every allocation the program makes (allocation_counter.cpp).
extern std::atomic<uint64_t> allocations;

namespace {

constexpr float STROBE_UNIT = 0.00018601191f;
// Frames of a full strip: the 8-byte command block plus the levels, 649 bytes per frame.
constexpr double FULL_STRIP_FRAMES =
    (8.0 + double{MAX_STRIP_HEIGHT} * STRIP_WIDTH + MAX_BLOCK_PAYLOAD - 1) / MAX_BLOCK_PAYLOAD;

std::vector<uint8_t> wedge_strip() {
    std::vector<uint8_t> strip(static_cast<size_t>(MAX_STRIP_HEIGHT) * STRIP_WIDTH);
    for (size_t i = 0; i < strip.size(); ++i) {
        strip[i] = static_cast<uint8_t>((i % STRIP_WIDTH) * 255 / (STRIP_WIDTH - 1));
    }
    return strip;
}

void BM_ThcProcessStrip(benchmark::State& state) {
    calibration_reset();
    set_strip_height(MAX_STRIP_HEIGHT);
    build_thc_tables(1100.0f, 952 * STROBE_UNIT);
    const std::vector<uint8_t> input = wedge_strip();
    std::vector<uint8_t> output(input.size());
    // One strip outside the timed loop shows what a strip allocates: nothing.
    const uint64_t allocations_before = allocations;
    thc_process_strip(thc_tables(), input.data(), output.data(), 25, MAX_STRIP_HEIGHT);
    state.counters["allocations_per_strip"] = static_cast<double>(allocations - allocations_before);
    for (auto _ : state) {
        thc_process_strip(thc_tables(), input.data(), output.data(), 25, MAX_STRIP_HEIGHT);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    const double dots = static_cast<double>(input.size());
    state.counters["s_per_dot"] = benchmark::Counter(
        dots, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    calibration_reset();
}
BENCHMARK(BM_ThcProcessStrip)->Unit(benchmark::kMillisecond);

void BM_PrintStripOnSimulator(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    char pattern[] = "/tmp/thermlink-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    fs::current_path(folder);  // PrintStrip keeps its copy of the levels here
    TPrinterSimConfig config;
    config.celsius_per_level = 0.0;  // a head that never overheats, so every strip prints
    config.strips_in_roll = 1'000'000;
    TPrinterSim printer(config);
    std::string error;
    if (!printer.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    setenv("THERMLINK_LPT1", printer.device_path().c_str(), 1);
    THCOnOff(state.range(0));
    if (InitializePrinter(1, 0.0, MAX_STRIP_HEIGHT) != STATUS_SUCCESS) {
        state.SkipWithError("InitializePrinter failed");
    }
    const std::vector<uint8_t> strip = wedge_strip();
    for (auto _ : state) {
        if ((PrintStrip(strip.data()) & 0xFF) != STATUS_SUCCESS) {
            state.SkipWithError("PrintStrip failed");
            break;
        }
    }
    ShutdownPrinter();
    state.counters["frames_per_second"] =
        benchmark::Counter(FULL_STRIP_FRAMES, benchmark::Counter::kIsIterationInvariantRate);
    fs::current_path(previous);
    fs::remove_all(folder);
}
BENCHMARK(BM_PrintStripOnSimulator)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("thc")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
