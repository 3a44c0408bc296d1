// Interpreter speed: instructions per second (items_per_second) on loops held in RAM.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sim/ppc/ppc.h"

namespace {

constexpr uint32_t RAM_SIZE = 0x10000;
constexpr uint32_t CODE = 0x100;
constexpr uint32_t DATA = 0x8000;
constexpr uint64_t SLICE = 1'000'000;

// RAM that answers through the bus too, so the same program can run without direct regions.
class TRamBus : public TPpcBus {
public:
    TRamBus() : memory(RAM_SIZE, 0) {}
    bool read(uint32_t address, unsigned size, uint32_t& value) override {
        if (address >= RAM_SIZE || RAM_SIZE - address < size) {
            return false;
        }
        value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value = value << 8 | memory[address + i];
        }
        return true;
    }
    bool write(uint32_t address, unsigned size, uint32_t value) override {
        if (address >= RAM_SIZE || RAM_SIZE - address < size) {
            return false;
        }
        for (unsigned i = 0; i < size; ++i) {
            memory[address + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
        }
        return true;
    }
    void put_program(uint32_t address, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            for (unsigned i = 0; i < 4; ++i) {
                memory[address++] = static_cast<uint8_t>(w >> (24 - 8 * i));
            }
        }
    }
    std::vector<uint8_t> memory;
};

// A loop of mixed integer work: load, add, rotate, logic, store, multiply, compare, and a
// counted branch back. r9 is the data base, r3 walks a 4 KiB window.
const std::vector<uint32_t> MIXED_LOOP = {
    0x7CA9182E,  // lwzx   r5,r9,r3
    0x7CC62A14,  // add    r6,r6,r5
    0x54C71838,  // rlwinm r7,r6,3,0,28
    0x7D083A78,  // xor    r8,r8,r7
    0x7D09192E,  // stwx   r8,r9,r3
    0x38630004,  // addi   r3,r3,4
    0x70630FFC,  // andi.  r3,r3,0xFFC
    0x7D4639D6,  // mullw  r10,r6,r7
    0x7C064000,  // cmpw   r6,r8
    0x4200FFDC,  // bdnz   back to the lwzx
};

void run_loop(benchmark::State& state, bool direct) {
    TRamBus bus;
    bus.put_program(CODE, MIXED_LOOP);
    TPpcCore core(bus);
    if (direct) {
        core.set_direct_regions({{0, RAM_SIZE, bus.memory.data(), true}});
    }
    TPpcState& s = core.state();
    s.pc = CODE;
    s.gpr[9] = DATA;
    s.ctr = 0xFFFF'FFFF;
    uint64_t executed = 0;
    for (auto _ : state) {
        const TPpcRunResult result = core.run(SLICE);
        if (result.reason != TPpcStopReason::INSTRUCTION_LIMIT) {
            state.SkipWithError("the loop raised an exception");
            break;
        }
        executed += result.executed;
    }
    state.SetItemsProcessed(static_cast<int64_t>(executed));
}

void BM_MixedLoopDirectRam(benchmark::State& state) {
    run_loop(state, true);
}
BENCHMARK(BM_MixedLoopDirectRam)->Unit(benchmark::kMillisecond);

void BM_MixedLoopThroughBus(benchmark::State& state) {
    run_loop(state, false);
}
BENCHMARK(BM_MixedLoopThroughBus)->Unit(benchmark::kMillisecond);

}  // namespace
