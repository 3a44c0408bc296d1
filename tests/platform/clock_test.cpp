/*
 * Covers the clock calls through the installed clock source: the real clock's busy wait, and a
 * scoped virtual clock that makes waits cost no real time, advances on each read, and hands the
 * real source back when its scope ends.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, RealClockWaitsAtLeastTheRequestedTime) {
    const uint64_t start = clock_now_us();
    clock_busy_wait_us(1500);
    EXPECT_GE(clock_now_us() - start, 1500u);
}

TEST(Clock, VirtualClockMakesLongWaitsFreeAndRestoresTheRealClock) {
    TClockSource* real = &clock_source();
    {
        // The second constructor argument is 0 here, so the reads add nothing and the reading is
        // just the two waits: 5'000'000 + 300'000 = 5'300'000.
        TVirtualClock virtual_clock(0, 0);
        TScopedClock scope(virtual_clock);
        clock_busy_wait_us(5'000'000);
        clock_sleep_us(300'000);
        EXPECT_EQ(clock_now_us(), 5'300'000u);
    }
    EXPECT_EQ(&clock_source(), real);
}

TEST(Clock, VirtualClockAdvancesOnEveryReadSoPollingLoopsEnd) {
    TVirtualClock virtual_clock(0, 10);
    TScopedClock scope(virtual_clock);
    // The deadline lies 1000 µs past the first read, and later reads come 10 µs apart, so 99 of
    // them fall short of it and the hundredth ends the loop.
    const uint64_t deadline = clock_now_us() + 1000;
    int reads = 0;
    while (clock_now_us() < deadline) {
        ++reads;
    }
    EXPECT_EQ(reads, 99);
}
