// Frames through the parallel cable model driven directly at register level, the way a PC host
// clocks them: per clock DSCK low, DSDI, a status read for DSDO, DSCK high.
#include <benchmark/benchmark.h>

#include "sim/cable/cable.h"
#include "sim/mpc5xx/target.h"

namespace {

constexpr uint8_t IDLE_LINES = 0x0E;  // HRESET released, DSCK high

class TBitHost {
public:
    explicit TBitHost(TParallelCable& cable) : cable_(cable) { put(IDLE_LINES); }

    // One frame; returns the received field so nothing is optimised away.
    uint32_t frame(bool command, bool control, uint32_t value) {
        unsigned clocks = command ? 10 : 35;
        uint32_t shift = command ? value << 25 : value;
        uint32_t received = 0;
        for (unsigned i = 1; i <= clocks; ++i) {
            put(lines_ & ~CABLE_DSCK);
            bool bit = i == 1 ? true : i == 2 ? command : i == 3 ? control : (shift >> 31) != 0;
            if (i >= 4) {
                shift <<= 1;
            }
            put(static_cast<uint8_t>((lines_ & ~CABLE_DSDI) | (bit ? CABLE_DSDI : 0)));
            received = (received << 1) | ((cable_.read(CABLE_STATUS) ^ 0x90) >> 7);
            put(lines_ | CABLE_DSCK);
        }
        put(lines_ & ~CABLE_DSDI);
        return received;
    }

    void reset_to_background() {
        put(IDLE_LINES & ~CABLE_HRESET);
        put(IDLE_LINES);
    }

private:
    void put(uint8_t value) {
        lines_ = value;
        cable_.write(CABLE_DATA, value);
    }

    TParallelCable& cable_;
    uint8_t lines_ = 0;
};

// Reading a GPR: mtspr DPDR, r7 then the harmless and r0,r0,r0 that shifts the value out.
void BM_CableGprReadFrames(benchmark::State& state) {
    TSimTarget target;
    TParallelCable cable(target.chip());
    TBitHost host(cable);
    host.reset_to_background();
    uint64_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.frame(false, false, 0x7CF6'9BA6));
        benchmark::DoNotOptimize(host.frame(false, false, 0x7C00'0038));
        frames += 2;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_CableGprReadFrames);

// Fast download: one data frame per word stored in RAM.
void BM_CableFastDownloadFrames(benchmark::State& state) {
    TSimTarget target;
    TParallelCable cable(target.chip());
    TBitHost host(cable);
    host.reset_to_background();
    const uint32_t base = target.chip().ram_base();
    uint64_t frames = 0;
    for (auto _ : state) {
        host.frame(false, false, 0x7FD6'9AA6);  // mfspr r30, DPDR
        host.frame(false, true, base - 4);
        host.frame(true, true, 0x63);
        for (uint32_t word = 0; word < 256; ++word) {
            host.frame(false, true, word);
        }
        host.frame(true, true, 0x43);
        host.frame(false, true, 0);
        frames += 261;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_CableFastDownloadFrames);

}  // namespace

BENCHMARK_MAIN();
