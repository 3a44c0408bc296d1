// Development-port frames through the pod link and the simulated pod library (QLUSBV1.so in
// sim-bin) to the simulated chip: a queued batch travels as one packet, a single frame as one
// packet of its own. items_per_second is frames per second; packets_per_frame counts the packets
// the host sent.
#include <benchmark/benchmark.h>

#include "bench/common/sim_env.h"
#include "interfaces/interface.h"
#include "interfaces/pod_link.h"
#include "shell/output.h"
#include "transports/ftdi.h"

namespace {

constexpr int BATCH_ENTRIES = 128;
constexpr unsigned ENTRY_BYTES = 2 * BATCH_ENTRIES;

// The pod opened and contacted, its target released from reset in background mode.
bool open_simulated_pod() {
    static bool opened = false;
    if (opened) {
        return true;
    }
    use_sim_config("vantrel_pod_bench", "[interface]\nkind = pod\n");
    status_window_create();
    set_interface_selection(1);
    opened = ftdi_load_library(SIM_POD_LIBRARY) && select_port(21);
    open_interface();
    usb_put(POD_GROUP_PORT);
    usb_put(POD_PORT_LINES);
    usb_send(0x0E);
    return opened && link_ok();
}

void report(benchmark::State& state, uint64_t frames, uint64_t packets) {
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["packets_per_frame"] =
        frames == 0 ? 0.0 : static_cast<double>(packets) / static_cast<double>(frames);
}

// 128 no-operation commands in one batch.
void BM_PodQueuedBatch(benchmark::State& state) {
    if (!open_simulated_pod()) {
        state.SkipWithError("the simulated pod could not be opened");
        return;
    }
    const uint64_t packets = usb_packets_sent();
    uint64_t frames = 0;
    for (auto _ : state) {
        usb_put(POD_GROUP_PORT);
        usb_put(POD_PORT_BATCH);
        usb_put(static_cast<uint8_t>(ENTRY_BYTES >> 8));
        usb_put(static_cast<uint8_t>(ENTRY_BYTES));
        for (int i = 0; i < BATCH_ENTRIES; ++i) {
            usb_put(POD_COMMAND_ENTRY);
            usb_put(POD_COMMAND_CONTROL);
        }
        usb_send(POD_BATCH_END);
        for (int i = 0; i < BATCH_ENTRIES; ++i) {
            benchmark::DoNotOptimize(usb_read_word());
        }
        frames += BATCH_ENTRIES;
    }
    if (!link_ok()) {
        state.SkipWithError("the pod link was lost");
    }
    report(state, frames, usb_packets_sent() - packets);
}
BENCHMARK(BM_PodQueuedBatch);

// One no-operation command per packet.
void BM_PodSingleFrames(benchmark::State& state) {
    if (!open_simulated_pod()) {
        state.SkipWithError("the simulated pod could not be opened");
        return;
    }
    const uint64_t packets = usb_packets_sent();
    uint64_t frames = 0;
    for (auto _ : state) {
        usb_put(POD_GROUP_PORT);
        usb_put(POD_PORT_COMMAND_FRAME);
        usb_put(POD_COMMAND_ENTRY);
        usb_send(POD_COMMAND_CONTROL);
        benchmark::DoNotOptimize(usb_read_word());
        ++frames;
    }
    if (!link_ok()) {
        state.SkipWithError("the pod link was lost");
    }
    report(state, frames, usb_packets_sent() - packets);
}
BENCHMARK(BM_PodSingleFrames);

}  // namespace

BENCHMARK_MAIN();
