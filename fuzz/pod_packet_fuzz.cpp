// Host bytes of any kind into the simulated USB pod, with the chip behind it running its
// application firmware: packets whole, cut or oversized, framing noise, every command with any
// arguments. The first byte picks the pod's firmware and its fault; the rest goes in two feeds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "sim/mpc5xx/chip.h"
#include "sim/pod/pod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    TVirtualClock clock;
    TScopedClock scoped(clock);
    TMpc5xxChip chip;
    TPodConfig config;
    config.erased = (data[0] & 1) != 0;
    config.fault = static_cast<TPodFault>((data[0] >> 1) % 6);
    config.fault_after = data[0] >> 4;
    TSimPod pod(config, &chip);
    const uint8_t start[] = {0xAA, 0x55, 0x00, 0x02, 0x07, 0x90};
    pod.write(start, sizeof start);
    const size_t half = (size - 1) / 2;
    std::vector<uint8_t> out(1024);
    pod.write(data + 1, half);
    while (pod.available() > 0) {
        pod.read(out.data(), out.size());
    }
    pod.write(data + 1 + half, size - 1 - half);
    while (pod.available() > 0) {
        pod.read(out.data(), out.size());
    }
    return 0;
}
