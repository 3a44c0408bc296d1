// Development-port frames of any kind into the simulated chip, held in background mode after a
// reset: commands, core instructions and data, in any order. Five input bytes make one frame:
// the mode and control bits, then the 32-bit field.
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "sim/mpc5xx/chip.h"

namespace {

constexpr size_t FRAME_BYTES = 5;

TPortFrame frame_at(const uint8_t* bytes) {
    TPortFrame frame;
    frame.command = (bytes[0] & 1) != 0;
    frame.control = (bytes[0] & 2) != 0;
    frame.data = static_cast<uint32_t>(bytes[1]) << 24 | static_cast<uint32_t>(bytes[2]) << 16 |
                 static_cast<uint32_t>(bytes[3]) << 8 | bytes[4];
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TVirtualClock clock;
    TScopedClock scoped(clock);
    TMpc5xxChip chip;
    chip.set_hreset(true, true);
    chip.set_hreset(false, true);
    for (size_t at = 0; at + FRAME_BYTES <= size; at += FRAME_BYTES) {
        chip.port_transfer(frame_at(data + at));
        clock.advance_us(data[at] >> 2);
    }
    return 0;
}
