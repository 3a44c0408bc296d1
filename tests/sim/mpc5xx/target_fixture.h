// A simulated target under a virtual clock, reached through the cable bit by bit or through the
// chip's frame interface, as the test parameter chooses.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "sim/mpc5xx/target.h"
#include "tests/sim/mpc5xx/bdm_host.h"

enum class TLinkKind { CABLE, FRAMES };

inline std::string link_name(const testing::TestParamInfo<TLinkKind>& info) {
    return info.param == TLinkKind::CABLE ? "Cable" : "Frames";
}

class TTargetTest : public testing::TestWithParam<TLinkKind> {
protected:
    void SetUp() override { build({}); }

    // Releases the host, then the link, then the cable before replacing the target, because each
    // of them refers to the one after it or to the chip. Tests call this again with their own
    // config, such as another clock rate, and get a fresh chain. With CABLE the host reaches the
    // chip bit by bit through the parallel cable. Otherwise it reaches the chip directly through
    // the frame link.
    void build(const TSimConfig& config) {
        host_.reset();
        link_.reset();
        cable_.reset();
        target_ = std::make_unique<TSimTarget>(config);
        if (GetParam() == TLinkKind::CABLE) {
            cable_ = std::make_unique<TParallelCable>(chip());
            link_ = std::make_unique<bdm_host::TCableLink>(*cable_);
        } else {
            link_ = std::make_unique<bdm_host::TChipLink>(chip());
        }
        host_ = std::make_unique<bdm_host::THost>(*link_);
    }

    TMpc5xxChip& chip() { return target_->chip(); }
    bdm_host::THost& host() { return *host_; }
    void reset_to_background() { link_->reset_target(true); }
    uint32_t ram() { return chip().ram_base(); }

    // Members are destroyed in reverse order, so host_, link_ and cable_ go before target_, and
    // the clock outlives all of them.
    TVirtualClock clock_;
    TScopedClock scoped_{clock_};
    std::unique_ptr<TSimTarget> target_;
    std::unique_ptr<TParallelCable> cable_;
    std::unique_ptr<bdm_host::TFrameLink> link_;
    std::unique_ptr<bdm_host::THost> host_;
};
