// Development-port frames through the transports to the simulated chip: the parallel cable's
// registers and the PCI card's regions, each reached through the port-access plugin
// (libvantrel_sim_port.so, as the real program reaches them) and, for comparison, in-process.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "bench/common/sim_env.h"
#include "platform/port_io.h"
#include "platform/state_reset.h"
#include "sim/cable/cable_rig.h"
#include "sim/pci/pci_rig.h"
#include "transports/parallel_port.h"

namespace {

// Base of the port's registers: frames are written here, and the register at LPT1 + 1 supplies the
// received bit.
constexpr uint16_t LPT1 = 0x378;
constexpr uint8_t IDLE_LINES = 0x0E;  // HRESET released, DSCK high
constexpr uint32_t MTSPR_DPDR_R7 = 0x7CF6'9BA6;
constexpr uint32_t HARMLESS = 0x7C00'0038;

// Puts the plugin in place with a simulator configuration of the given interface.
void use_plugin(const std::string& interface) {
    // Each interface gets its own file name, so the parallel and pci runs write separate
    // configurations.
    use_sim_config("transport_bench_" + interface,
                   "[interface]\nkind = " + interface + "\nport = 1\n");
    use_port_plugin();
}

// Bit by bit through the port registers: per clock DSCK low with DSDI, a status read, DSCK high.
uint32_t cable_frame(bool command, bool control, uint32_t value) {
    // Three header bits (a 1, the command flag, the control flag) then 7 value bits for a command
    // or 32 for data: 10 or 35 clocks.
    const unsigned clocks = command ? 10 : 35;
    // A command's 7 bits are moved to the top, since bit 31 is sent first; e.g. 0x63 << 25 =
    // 0xC6000000.
    uint32_t shift = command ? value << 25 : value;
    uint32_t received = 0;
    for (unsigned i = 1; i <= clocks; ++i) {
        const bool bit = i == 1 ? true : i == 2 ? command : i == 3 ? control : (shift >> 31) != 0;
        if (i >= 4) {
            shift <<= 1;
        }
        // 0x0C and 0x0E differ only in bit 1, the clock line; bit 0 carries the outgoing bit in
        // both writes so it is steady across the rising edge.
        port_register_write(LPT1, static_cast<uint8_t>(0x0C | (bit ? 1 : 0)));
        // The received bit is bit 7 of the read after xor 0x90, shifted in first-received-first; a
        // 35-clock data frame pushes its first three bits out of the 32-bit result.
        received = (received << 1) | ((port_register_read(LPT1 + 1) ^ 0x90) >> 7);
        port_register_write(LPT1, static_cast<uint8_t>(0x0E | (bit ? 1 : 0)));
    }
    // Every frame ends at the idle lines, so the next starts from DSCK high and DSDI low.
    port_register_write(LPT1, IDLE_LINES);
    return received;
}

void cable_reset_to_background() {
    // 0x0E & 0xF7 = 0x06: HRESET asserted, then released by the idle lines.
    port_register_write(LPT1, IDLE_LINES & 0xF7);
    port_register_write(LPT1, IDLE_LINES);
}

// Shared by both cable benchmarks, so the plugin and the hook paths carry the same two frames per
// iteration.
void run_cable_gpr_reads(benchmark::State& state) {
    cable_reset_to_background();
    uint64_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cable_frame(false, false, MTSPR_DPDR_R7));
        benchmark::DoNotOptimize(cable_frame(false, false, HARMLESS));
        frames += 2;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

void BM_CableGprReadFramesThroughPlugin(benchmark::State& state) {
    use_plugin("parallel");
    run_cable_gpr_reads(state);
    port_io_reset();
}
BENCHMARK(BM_CableGprReadFramesThroughPlugin);

void BM_CableGprReadFramesThroughHook(benchmark::State& state) {
    TSimConfig config;
    TCableRig rig(config);
    // The reset comes first, so the hook installed next is the port access in force for the run.
    port_io_reset();
    port_io_install_hook(&rig.hook());
    run_cable_gpr_reads(state);
    port_io_reset();
}
BENCHMARK(BM_CableGprReadFramesThroughHook);

// The card's shift engine: a data frame is a 19-clock and a 16-clock command through region 1.
struct TCardRegisters {
    // Region 1 carries the shift commands and their results; region 4 is written only to set the
    // lines before the frames.
    std::function<void(uint32_t)> write1;
    std::function<uint32_t()> read1;
    std::function<void(uint32_t)> write4;
};

uint32_t card_exchange(const TCardRegisters& card, uint32_t command) {
    card.write1(command);
    uint32_t result = card.read1();
    // Reads region 1 again while bit 20 (0x10'0000) is set and returns the first read with it
    // clear.
    while ((result & 0x10'0000) != 0) {
        result = card.read1();
    }
    return result;
}

uint32_t card_data_frame(const TCardRegisters& card, uint32_t value) {
    // The upper 16 bits, with bit 18 set, go in the first command and the lower 16 in the second;
    // the low halves of the two results are joined, e.g. value 0x7C000038 sends 0x9808F800 then
    // 0x80000380.
    const uint32_t high = (value >> 16) | 0x40000;
    const uint32_t r1 = card_exchange(card, 0x9800'0000 | (high << 1));
    const uint32_t r2 = card_exchange(card, 0x8000'0000 | ((value & 0xFFFF) << 4));
    return ((r1 & 0xFFFF) << 16) | (r2 & 0xFFFF);
}

void run_card_gpr_reads(benchmark::State& state, const TCardRegisters& card) {
    // 0x07 ^ 0x0B = 0x0C, placed in bits 8 to 15 above the line byte written to region 4.
    constexpr uint32_t CONTROL_LINES = uint32_t{0x07 ^ 0x0B} << 8;
    // The same reset pulse as the cable: bit 3 low, then the idle lines.
    card.write4(CONTROL_LINES | (IDLE_LINES & 0xF7));
    card.write4(CONTROL_LINES | IDLE_LINES);
    uint64_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(card_data_frame(card, MTSPR_DPDR_R7));
        benchmark::DoNotOptimize(card_data_frame(card, HARMLESS));
        frames += 2;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

void BM_CardGprReadFramesThroughPlugin(benchmark::State& state) {
    use_plugin("pci");
    // Skipped when the plugin cannot open card 1 or maps no region base, so the region functions
    // are never used unmapped.
    if (qldrv_open_card(1) != QLDRV_SUCCESS || !qldrv_region_base().mapped()) {
        state.SkipWithError("the plugin serves no card 1");
        return;
    }
    card_use_regions(qldrv_region_base());
    // The region functions are bound after card_use_regions, so each frame crosses the regions the
    // plugin mapped.
    run_card_gpr_reads(state, {card_region1_write, card_region1_read, card_region4_write});
    reset_all_state();
}
BENCHMARK(BM_CardGprReadFramesThroughPlugin);

void BM_CardGprReadFramesInProcess(benchmark::State& state) {
    TPciRig rig;
    TPciCard& card = rig.card();
    // The lambdas hold the card by reference; the rig lives in this function, so it outlives the
    // run.
    run_card_gpr_reads(
        state, {[&card](uint32_t value) { card.write(1, value); }, [&card] { return card.read(1); },
                [&card](uint32_t value) { card.write(4, value); }});
}
BENCHMARK(BM_CardGprReadFramesInProcess);

}  // namespace

BENCHMARK_MAIN();
