// Host bytes of any kind into the simulated USB pod, with the chip behind it running its
// application firmware: packets whole, cut or oversized, framing noise, every command with any
// arguments. The first byte picks the pod's firmware and its fault; the rest goes in two feeds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interfaces/pod_protocol.h"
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
    const uint8_t start[] = {POD_FRAME_START_1, POD_FRAME_START_2,         0x00, 0x02,
                             POD_GROUP_PORT,    POD_PORT_START_APPLICATION};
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
