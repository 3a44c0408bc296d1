// Frames through the PCI card's regions, as the host's card path sends them: a command frame is
// one 10-clock command, a data frame two commands of 19 and 16 clocks; the lines and the ready
// status go through region 4. The regions are reached through two callables, so the same link
// drives a card in-process or through the port-access plugin.
#pragma once

#include <cstdint>
#include <functional>

#include "tests/sim/mpc5xx/bdm_host.h"

namespace bdm_host {

class TCardLink : public TFrameLink {
public:
    using TRead = std::function<uint32_t(unsigned region)>;
    using TWrite = std::function<void(unsigned region, uint32_t value)>;

    TCardLink(TRead read, TWrite write) : read_(std::move(read)), write_(std::move(write)) {
        lines(0x0E);
    }

    TFrameResult frame(bool command, bool control, uint32_t value) override {
        if (command) {
            const uint32_t bits = (value & 0x7F) | 0x200 | 0x100 | (control ? 0x80 : 0);
            const uint32_t reply = exchange(0x5000'0000 | (bits << 10));
            return decode((reply & 0x200) != 0, (reply >> 7) & 3, reply & 0x7F, 7);
        }
        const uint32_t high = (value >> 16) | 0x40000 | (control ? 0x10000 : 0);
        const uint32_t r1 = exchange(0x9800'0000 | (high << 1));
        const uint32_t r2 = exchange(0x8000'0000 | ((value & 0xFFFF) << 4));
        return decode(((r1 >> 18) & 1) != 0, (r1 >> 16) & 3, ((r1 & 0xFFFF) << 16) | (r2 & 0xFFFF),
                      32);
    }

    void reset_target(bool background) override {
        const uint8_t idle = background ? 0x0E : 0x0C;
        lines(idle & ~0x08);
        lines(idle);
        lines(0x0E);
    }

    // The status byte the host computes from region 4, as the parallel port would show it raw.
    uint8_t raw_status() {
        const uint32_t r = read_(4);
        return static_cast<uint8_t>((((r >> 28) << 4) | (((r >> 21) & 1) << 3)) ^ 0x80);
    }
    void lines(uint8_t data) { write_(4, data | (uint32_t{0x07 ^ 0x0B} << 8)); }
    uint32_t exchange(uint32_t command) {
        write_(1, command);
        uint32_t result = read_(1);
        for (int poll = 0; poll < 1000 && (result & 0x10'0000) != 0; ++poll) {
            result = read_(1);
        }
        return result;
    }

private:
    TRead read_;
    TWrite write_;
};

}  // namespace bdm_host
