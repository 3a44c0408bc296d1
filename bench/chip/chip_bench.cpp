// The development-port engine's use of the wire and its own CPU cost, against devices that
// answer at no cost: a cable whose lines always read "ready" and a pod that acknowledges and
// answers zeros. Counters per KiB moved by bdm_write_block and bdm_read_block:
// - cable: clocks on the wire against the ideal of one 35-clock frame per word (8960 clocks per
//   KiB), and frames;
// - pod: packets and frames.
// BM_CableFrameCpu times the engine's own CPU per frame against a cable that answers at no cost;
// ns_per_frame of the pod benchmarks is the engine's cost per frame there.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/common/frame_tally.h"
#include "chip/bdm.h"
#include "chip/cable_link.h"
#include "chip/pod_frame_link.h"

namespace {

constexpr double KIB = 1024.0;
constexpr double IDEAL_CLOCKS_PER_KIB = 256.0 * 35.0;
constexpr double FRAME_WIRE_NS_AT_4MHZ = 35.0 * 250.0;

// The cable's registers: status always "ready"; counts the clocks the port would see and the
// frames.
class TFreeCable : public TPortPins {
public:
    uint8_t read(unsigned offset) override { return offset == 1 ? 0x80 : lines_; }
    void write(unsigned offset, uint8_t value) override {
        if (offset != 0) {
            return;
        }
        tally.cable_lines(value);
        lines_ = value;
    }

    TFrameTally tally;

private:
    uint8_t lines_ = 0x0E;
};

// The pod: every packet acknowledged, every reply zero; counts packets and the frames in them.
class TFreePod : public TPodPackets {
public:
    void put(uint8_t byte) override { payload_.push_back(byte); }
    void send(uint8_t last) override {
        payload_.push_back(last);
        tally.pod_payload(payload_);
        payload_.clear();
    }
    uint16_t read_word() override { return 0; }
    uint8_t read_byte() override { return 0; }
    bool ok() override { return true; }

    TFrameTally tally;

private:
    std::vector<uint8_t> payload_;
};

// A cable that answers at no cost: every status read says "ready", writes are only kept.
class TSilentCable : public TPortPins {
public:
    uint8_t read(unsigned offset) override { return offset == 1 ? 0x80 : lines_; }
    void write(unsigned, uint8_t value) override { lines_ = value; }

private:
    uint8_t lines_ = 0x0E;
};

// The engine's own CPU per 35-clock frame on the cable, against the frame's wire time at a
// 4 MHz development-port clock (8.75 us).
void BM_CableFrameCpu(benchmark::State& state) {
    TSilentCable pins;
    TCableLink cable(pins);
    bdm_reset();
    bdm_install_link(&cable);
    uint32_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bdm_send_frame(false, value++, true));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["cpu_share_at_4MHz"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * FRAME_WIRE_NS_AT_4MHZ * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    bdm_install_link(nullptr);
}
BENCHMARK(BM_CableFrameCpu);

enum class TTransfer { WRITE, READ };

void move_kib(TTransfer transfer, std::vector<uint8_t>& buffer) {
    if (transfer == TTransfer::WRITE) {
        benchmark::DoNotOptimize(bdm_write_block(0x003F'8000, buffer));
    } else {
        benchmark::DoNotOptimize(
            bdm_read_block(0x003F'8000, static_cast<int32_t>(buffer.size()), 4, buffer));
    }
}

void BM_Cable(benchmark::State& state, TTransfer transfer) {
    TFreeCable pins;
    TCableLink cable(pins);
    bdm_reset();
    bdm_install_link(&cable);
    std::vector<uint8_t> buffer(1024, 0x5A);
    for (auto _ : state) {
        move_kib(transfer, buffer);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double frames = static_cast<double>(pins.tally.frames) / iterations;
    state.counters["frames_per_KiB"] = frames;
    state.counters["clocks_per_KiB"] = static_cast<double>(pins.tally.clocks) / iterations;
    state.counters["wire_efficiency"] =
        IDEAL_CLOCKS_PER_KIB * iterations / static_cast<double>(pins.tally.clocks);
    state.SetBytesProcessed(static_cast<int64_t>(iterations * KIB));
    bdm_install_link(nullptr);
}

void BM_Pod(benchmark::State& state, TTransfer transfer) {
    TFreePod packets;
    TPodFrameLink pod(packets);
    bdm_reset();
    bdm_install_link(&pod);
    std::vector<uint8_t> buffer(1024, 0x5A);
    for (auto _ : state) {
        move_kib(transfer, buffer);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double frames = static_cast<double>(packets.tally.frames) / iterations;
    state.counters["packets_per_KiB"] = static_cast<double>(packets.tally.packets) / iterations;
    state.counters["frames_per_KiB"] = frames;
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(iterations * KIB));
    bdm_install_link(nullptr);
}

BENCHMARK_CAPTURE(BM_Cable, WriteBlock, TTransfer::WRITE);
BENCHMARK_CAPTURE(BM_Cable, ReadBlock, TTransfer::READ);
BENCHMARK_CAPTURE(BM_Pod, WriteBlock, TTransfer::WRITE);
BENCHMARK_CAPTURE(BM_Pod, ReadBlock, TTransfer::READ);

}  // namespace

BENCHMARK_MAIN();
