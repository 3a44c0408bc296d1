// Host bytes of any kind into the simulated pod's packet parser, in two writes, with a chip
// behind it: packets are served, refused or skipped, and the replies read back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "sim/mpc5xx/chip.h"
#include "sim/pod/pod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TVirtualClock clock;
    TScopedClock scoped(clock);
    TMpc5xxChip chip;
    TSimPod pod(TPodConfig{}, &chip);
    const size_t half = size / 2;
    pod.write(data, half);
    std::vector<uint8_t> reply(pod.available());
    if (pod.read(reply.data(), reply.size()) != reply.size()) {
        __builtin_trap();
    }
    pod.write(data + half, size - half);
    reply.resize(pod.available());
    pod.read(reply.data(), reply.size());
    return 0;
}
