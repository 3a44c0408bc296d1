// The host's timing routine and its arithmetic, shared by the chip tests that measure the core's
// pace: seven words loaded at the routine base, three runs, and the factors computed from them.
#pragma once

#include <cstdint>
#include <vector>

namespace timing_routine {

// A decrement loop of r7, a trap, a loop storing r5 at r6 while it decrements r7, a trap.
inline const std::vector<uint32_t> WORDS = {0x34E7'FFFF, 0x4082'FFFC, 0x7FE0'0008, 0x90A6'0000,
                                            0x34E7'FFFF, 0x4082'FFF8, 0x7FE0'0008};
constexpr uint32_t STORE_LOOP_OFFSET = 12;
constexpr uint32_t START_COUNT = 1'000'000;

// One run: how far r7 counted down and the microseconds the host measured for it.
struct TRun {
    int32_t count = 0;
    int32_t us = 0;
};

// The host's factor: the quotient, at least 1, one more when the remainder passes half the
// divisor.
inline int32_t factor(int32_t numerator, int32_t divisor) {
    const int32_t quotient = numerator / divisor;
    if (quotient == 0) {
        return 1;
    }
    return numerator % divisor > divisor / 2 ? quotient + 1 : quotient;
}

// r3 from runs A (10 ms) and B (20 ms), r2 with run C (10 ms in the store loop) as well.
inline int32_t factor_r3(const TRun& a, const TRun& b) {
    return factor(10 * (b.count - a.count), b.us - a.us);
}
inline int32_t factor_r2(const TRun& a, const TRun& b, const TRun& c) {
    return factor(10 * ((b.count - a.count) + (c.count - a.count)), (c.us - a.us) + (b.us - a.us));
}

}  // namespace timing_routine
