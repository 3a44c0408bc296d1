// Monotonic microsecond clock and waits: the one source of time for every product and simulator.
//
// Contract:
// - clock_now_us() is monotonic and never goes backwards within a process.
// - clock_busy_wait_us(n) returns once at least n microseconds have passed on the active clock.
//   It does not process events; it may let the CPU rest for the bulk of a long wait but always
//   finishes by spinning, so short waits keep microsecond precision.
// - clock_sleep_us(n) yields the CPU for about n microseconds (for waits where precision does not
//   matter: retries, polling loops in simulators).
// - Tests install a TVirtualClock with TScopedClock: time then moves only when code waits, sleeps
//   or reads the clock (each read advances by a small step, so polling loops always end), and a
//   wait of seconds costs nothing. Not thread-safe: install it only where one thread uses time.
#pragma once

#include <cstdint>

class TClockSource {
public:
    virtual ~TClockSource() = default;
    virtual uint64_t now_us() = 0;
    virtual void busy_wait_us(uint64_t us) = 0;
    virtual void sleep_us(uint64_t us) = 0;
};

uint64_t clock_now_us();
void clock_busy_wait_us(uint64_t us);
void clock_sleep_us(uint64_t us);

// The source in force; the real monotonic clock unless a test installed another.
TClockSource& clock_source();
// Installs a source (not owned; it must outlive its installation). nullptr restores the real clock.
void clock_install(TClockSource* source);

class TVirtualClock : public TClockSource {
public:
    explicit TVirtualClock(uint64_t start_us = 1'000'000, uint64_t step_per_read_us = 1)
        : now_(start_us), step_(step_per_read_us) {}
    uint64_t now_us() override { return now_ += step_; }
    void busy_wait_us(uint64_t us) override { now_ += us; }
    void sleep_us(uint64_t us) override { now_ += us; }
    void advance_us(uint64_t us) { now_ += us; }
    uint64_t peek_us() const { return now_; }

private:
    uint64_t now_;
    uint64_t step_;
};

// Installs a clock for the life of the object and restores the previous one after.
class TScopedClock {
public:
    explicit TScopedClock(TClockSource& source);
    ~TScopedClock();
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    TClockSource* previous_;
};
