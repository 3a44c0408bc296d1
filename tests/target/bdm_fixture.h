// The frame engine over the simulated cable in-process, under a virtual clock: the engine's link
// forwards the port registers to the cable and decodes the frames the engine clocks out on the
// lines, so tests see what went over the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "sim/cable/cable.h"
#include "sim/mpc5xx/target.h"
#include "target/bdm.h"

// One frame as the host shifted it in.
struct TWireFrame {
    bool command = false;
    bool control = false;
    uint32_t value = 0;
};

class TCableSpyLink : public TBdmLink {
public:
    explicit TCableSpyLink(TParallelCable& cable) : cable_(cable) {}

    TBdmPath path() override { return TBdmPath::PARALLEL_CABLE; }
    uint8_t read_register(unsigned offset) override { return cable_.read(offset); }
    void write_register(unsigned offset, uint8_t value) override {
        if (offset == 0) {
            watch(value);
        }
        cable_.write(offset, value);
    }

    std::vector<TWireFrame> frames;

    unsigned commands_sent(uint32_t command) const {
        unsigned count = 0;
        for (const TWireFrame& frame : frames) {
            count += frame.command && frame.value == command ? 1 : 0;
        }
        return count;
    }

private:
    // The port clocks on a rising edge of DSCK, or of the loop-back line that holds it high.
    void watch(uint8_t lines) {
        const bool clock = (lines & (LINE_DSCK | LINE_LOOP_OUT)) != 0;
        const bool rising = clock && !clock_;
        clock_ = clock;
        if (!rising) {
            return;
        }
        const bool bit = (lines & LINE_DSDI) != 0;
        if (clocks_ == 0) {
            if (bit) {
                clocks_ = 1;
                current_ = {};
            }
            return;
        }
        ++clocks_;
        if (clocks_ == 2) {
            current_.command = bit;
        } else if (clocks_ == 3) {
            current_.control = bit;
        } else {
            current_.value = (current_.value << 1) | (bit ? 1 : 0);
        }
        if (clocks_ == (current_.command ? 10u : 35u)) {
            frames.push_back(current_);
            clocks_ = 0;
        }
    }

    TParallelCable& cable_;
    bool clock_ = true;
    unsigned clocks_ = 0;
    TWireFrame current_;
};

class BdmCableTest : public ::testing::Test {
protected:
    void SetUp() override { build({}); }
    void TearDown() override {
        bdm_install_link(nullptr);
        bdm_reset();
        output_reset();
        halt_reset();
    }

    void build(const TSimConfig& config) {
        bdm_install_link(nullptr);
        link_.reset();
        cable_.reset();
        target_ = std::make_unique<TSimTarget>(config);
        cable_ = std::make_unique<TParallelCable>(chip(), config.plugged);
        link_ = std::make_unique<TCableSpyLink>(*cable_);
        output_reset();
        halt_reset();
        status_window_create();
        bdm_reset();
        bdm_install_link(link_.get());
        bdm_port_write(PORT_CONTROL, 0x07);
        bdm_port_write(PORT_DATA, 0x0E);
    }

    TMpc5xxChip& chip() { return target_->chip(); }
    TCableSpyLink& wire() { return *link_; }
    uint32_t ram() { return chip().ram_base(); }

    TVirtualClock clock_;
    TScopedClock scoped_{clock_};
    std::unique_ptr<TSimTarget> target_;
    std::unique_ptr<TParallelCable> cable_;
    std::unique_ptr<TCableSpyLink> link_;
};
