// The core's pace against the real clock: the timing routine, run as the host runs it (busy
// waits on the real clock between the start and the halt request), must give the factors of the
// configured clock however long the simulator takes to interpret the run. Frames go to the chip
// whole, so nothing but the chip's own catch-up lies between the host's clock readings and the
// frames that start and stop the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "sim/mpc5xx/target.h"
#include "tests/sim/mpc5xx/bdm_host.h"
#include "tests/sim/mpc5xx/timing_routine.h"

namespace {

using timing_routine::TRun;

int32_t median(std::vector<int32_t> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

class TRealClockRig {
public:
    explicit TRealClockRig(uint64_t clock_hz) : target_(config(clock_hz)) {
        link_.reset_target(true);
        EXPECT_TRUE(host_.write_block(base(), timing_routine::WORDS));
    }

    uint32_t base() { return target_.chip().ram_base(); }

    // The clock is read right before the frame that starts the core and right before the halt
    // request, and the wait spins, so that only a preemption of the test can spoil the timing;
    // a short sleep first makes the run start on a fresh time slice.
    TRun run(uint32_t pc, uint64_t us) {
        clock_sleep_us(1'000);
        host_.write_gpr(7, timing_routine::START_COUNT);
        host_.write_spr(MPC5XX_SPR_DER, 0x30C2'000F);
        host_.write_spr(bdm_host::SPR_SRR0, pc);
        host_.write_spr(bdm_host::SPR_SRR1, 0x2002);
        const uint64_t t1 = clock_now_us();
        host_.instruction(bdm_host::RFI);
        while (clock_now_us() - t1 < us) {
        }
        const uint64_t t2 = clock_now_us();
        EXPECT_TRUE(host_.halt());
        return {static_cast<int32_t>(timing_routine::START_COUNT - host_.read_gpr(7)),
                static_cast<int32_t>(t2 - t1)};
    }

    // The three runs of the host's timing test (in the proportions 1, 2 and 1 the host's formulas
    // rest on, shortened to 1, 2 and 1 ms so that a busy machine preempts the test less often): r3
    // and r2, or nothing when a run did not last what was asked, the test having been preempted
    // while it timed the run. The formula for r2 holds only for runs of exactly those lengths.
    std::optional<std::pair<int32_t, int32_t>> factors() {
        constexpr int32_t UNIT_US = 1'000;
        constexpr int32_t SLACK_US = 10;
        const TRun a = run(base(), UNIT_US);
        const TRun b = run(base(), 2 * UNIT_US);
        host_.write_gpr(5, 0x1234);
        host_.write_gpr(6, base() + 32);
        const TRun c = run(base() + timing_routine::STORE_LOOP_OFFSET, UNIT_US);
        const auto on_time = [](const TRun& r, int32_t us) { return r.us - us <= SLACK_US; };
        if (!on_time(a, UNIT_US) || !on_time(b, 2 * UNIT_US) || !on_time(c, UNIT_US)) {
            return std::nullopt;
        }
        return std::pair{timing_routine::factor_r3(a, b), timing_routine::factor_r2(a, b, c)};
    }

private:
    static TSimConfig config(uint64_t clock_hz) {
        TSimConfig c;
        c.clock_hz = clock_hz;
        return c;
    }

    TSimTarget target_;
    bdm_host::TChipLink link_{target_.chip()};
    bdm_host::THost host_{link_};
};

// The median of the first five measurements the machine did not visibly disturb decides: a
// preemption inside a halt request (which the wait's own timing cannot see) spoils one measurement
// now and then, while a pace error of the simulator spoils every one alike. A machine too busy to
// time runs undisturbed leaves nothing to judge.
TEST(RealClockTiming, FactorsOfTheConfiguredClockWithinOne) {
    constexpr int ATTEMPTS = 40;
    constexpr size_t MEASUREMENTS = 5;
    for (const int32_t mhz : {40, 200}) {
        TRealClockRig rig(static_cast<uint64_t>(mhz) * 1'000'000);
        std::vector<int32_t> r3;
        std::vector<int32_t> r2;
        for (int attempt = 0; attempt < ATTEMPTS && r3.size() < MEASUREMENTS; ++attempt) {
            if (const auto factors = rig.factors()) {
                r3.push_back(factors->first);
                r2.push_back(factors->second);
            }
        }
        if (r3.size() < 3) {
            GTEST_SKIP() << "too few undisturbed measurements at " << mhz << " MHz";
        }
        EXPECT_NEAR(median(r3), mhz, 1) << mhz << " MHz";
        EXPECT_NEAR(median(r2), mhz * 5 / 9, 1) << mhz << " MHz";
    }
}

}  // namespace
