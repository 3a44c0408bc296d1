/*
 * Keeps the active time source, which is the real steady clock unless another is installed, and
 * forwards the three free time functions to it. TScopedClock saves the active source on
 * construction and puts it back on destruction.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace {

// Below this a wait spins all the way; above it the thread sleeps for all but the last part.
constexpr uint64_t SPIN_TAIL_US = 200;

class TRealClock : public TClockSource {
public:
    uint64_t now_us() override {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
    void busy_wait_us(uint64_t us) override {
        const uint64_t start = now_us();
        // Waits over 400 us sleep all but the last 200 us and then spin: a 1000 us wait sleeps 800
        // and spins the rest, and a 300 us wait spins all of it.
        if (us > 2 * SPIN_TAIL_US) {
            std::this_thread::sleep_for(std::chrono::microseconds(us - SPIN_TAIL_US));
        }
        while (now_us() - start < us) {
        }
    }
    void sleep_us(uint64_t us) override {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
};

struct TClockState {
    TRealClock real;
    TClockSource* active = &real;
};

// A function-local static, built on first use.
TClockState& state() {
    static TClockState instance;
    return instance;
}

}  // namespace

TClockSource& clock_source() { return *state().active; }

void clock_install(TClockSource* source) {
    state().active = source != nullptr ? source : &state().real;
}

uint64_t clock_now_us() { return clock_source().now_us(); }
void clock_busy_wait_us(uint64_t us) { clock_source().busy_wait_us(us); }
void clock_sleep_us(uint64_t us) { clock_source().sleep_us(us); }

TScopedClock::TScopedClock(TClockSource& source) : previous_(&clock_source()) {
    clock_install(&source);
}

TScopedClock::~TScopedClock() { clock_install(previous_); }
