// The frame engine in-process against the simulated chip under a virtual clock, over each path's
// own link: the cable's lines bit by bit, the PCI card's shift engine, or the pod's packets. Each
// link runs over a test port onto the simulated device that records the frames it carries, so
// tests see what went over the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/bdm.h"
#include "chip/card_link.h"
#include "chip/pod_frame_link.h"
#include "platform/clock.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "sim/cable/cable.h"
#include "sim/mpc5xx/target.h"
#include "sim/pci/pci_card.h"
#include "sim/pod/pod.h"

enum class TPathKind { CABLE, CARD, POD };

inline std::string path_name(const testing::TestParamInfo<TPathKind>& info) {
    switch (info.param) {
        case TPathKind::CABLE:
            return "Cable";
        case TPathKind::CARD:
            return "Card";
        case TPathKind::POD:
            return "Pod";
    }
    return "";
}

// One frame as the host shifted it in.
struct TWireFrame {
    bool command = false;
    bool control = false;
    uint32_t value = 0;
};

// What went over the wire, as each test port decodes it.
class TWireRecord {
public:
    virtual ~TWireRecord() = default;

    std::vector<TWireFrame> frames;
    uint64_t packets = 0;  // pod packets (the other paths send none)

    unsigned commands_sent(uint32_t command) const {
        unsigned count = 0;
        for (const TWireFrame& frame : frames) {
            count += frame.command && frame.value == command ? 1 : 0;
        }
        return count;
    }
};

// The cable's registers; frames are decoded from the lines as the port clocks them.
class TCableSpyPins : public TPortPins, public TWireRecord {
public:
    explicit TCableSpyPins(TParallelCable& cable) : cable_(cable) {}

    uint8_t read(unsigned offset) override { return cable_.read(offset); }
    void write(unsigned offset, uint8_t value) override {
        if (offset == 0) {
            watch(value);
        }
        cable_.write(offset, value);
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

// The card's regions; frames are decoded from the region-1 commands.
class TCardSpyRegisters : public TCardRegisters, public TWireRecord {
public:
    explicit TCardSpyRegisters(TPciCard& card) : card_(card) {}

    void write(unsigned region, uint32_t value) override {
        card_.write(region, value);
        if (region != 1) {
            return;
        }
        if ((value >> 27) == 10) {
            frames.push_back({true, ((value >> 17) & 1) != 0, (value >> 10) & 0x7F});
        } else if ((value >> 27) == 19) {
            high_ = value;
        } else {
            const uint32_t word = ((high_ >> 1) & 0xFFFF) << 16 | ((value >> 4) & 0xFFFF);
            frames.push_back({false, ((high_ >> 17) & 1) != 0, word});
        }
    }
    uint32_t read(unsigned region) override { return card_.read(region); }

private:
    TPciCard& card_;
    uint32_t high_ = 0;
};

// The pod's packets: payloads framed and written to the simulated pod, the acknowledge checked,
// the replies read back; frames are decoded from the payloads.
class TPodSpyPackets : public TPodPackets, public TWireRecord {
public:
    explicit TPodSpyPackets(TSimPod& pod) : pod_(pod) {
        put(POD_GROUP_PORT);
        send(POD_PORT_START_APPLICATION);
    }

    void put(uint8_t byte) override { payload_.push_back(byte); }
    void send(uint8_t last) override {
        payload_.push_back(last);
        record(payload_);
        std::vector<uint8_t> packet = {POD_FRAME_START_1, POD_FRAME_START_2,
                                       static_cast<uint8_t>(payload_.size() >> 8),
                                       static_cast<uint8_t>(payload_.size())};
        packet.insert(packet.end(), payload_.begin(), payload_.end());
        payload_.clear();
        pod_.write(packet.data(), packet.size());
        ++packets;
        EXPECT_EQ(next_byte(), POD_ACKNOWLEDGE);
    }
    uint16_t read_word() override {
        const uint8_t high = next_byte();
        return static_cast<uint16_t>(high << 8 | next_byte());
    }
    uint8_t read_byte() override { return next_byte(); }
    bool ok() override { return true; }

private:
    uint8_t next_byte() {
        uint8_t byte = 0;
        EXPECT_EQ(pod_.read(&byte, 1), 1u) << "the pod did not answer";
        return byte;
    }
    void record(const std::vector<uint8_t>& p) {
        auto word_at = [&p](size_t i) {
            return uint32_t{p[i]} << 24 | uint32_t{p[i + 1]} << 16 | uint32_t{p[i + 2]} << 8 |
                   p[i + 3];
        };
        if (p.size() == 7 && p[0] == 0x07 && p[1] == 0x03) {
            frames.push_back({false, (p[2] & 1) != 0, word_at(3)});
        } else if (p.size() == 4 && p[0] == 0x07 && p[1] == 0x04) {
            frames.push_back({true, (p[3] & 0x80) != 0, p[3] & 0x7Fu});
        } else if (p.size() > 4 && p[0] == 0x07 && p[1] == 0x05) {
            for (size_t i = 4; i + 1 < p.size();) {
                if (p[i] == 0x03) {
                    frames.push_back({true, (p[i + 1] & 0x80) != 0, p[i + 1] & 0x7Fu});
                    i += 2;
                } else {
                    frames.push_back({false, (p[i] & 1) != 0, word_at(i + 1)});
                    i += 5;
                }
            }
        }
    }

    TSimPod& pod_;
    std::vector<uint8_t> payload_;
};

class BdmRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_all_state();
        build({});
    }
    void TearDown() override {
        bdm_install_link(nullptr);
        reset_all_state();
    }

    // A new rig from `config`: the engine and the shell start afresh, other modules keep their
    // state.

    void build(const TSimConfig& config) {
        bdm_install_link(nullptr);
        link_.reset();
        wire_.reset();
        cable_.reset();
        card_.reset();
        pod_.reset();
        target_ = std::make_unique<TSimTarget>(config);
        switch (kind_) {
            case TPathKind::CABLE: {
                cable_ = std::make_unique<TParallelCable>(chip(), config.plugged);
                auto pins = std::make_unique<TCableSpyPins>(*cable_);
                link_ = std::make_unique<TCableLink>(*pins);
                wire_ = std::move(pins);
                break;
            }
            case TPathKind::CARD: {
                card_ = std::make_unique<TPciCard>(chip());
                auto regions = std::make_unique<TCardSpyRegisters>(*card_);
                link_ = std::make_unique<TCardLink>(*regions);
                wire_ = std::move(regions);
                break;
            }
            case TPathKind::POD: {
                pod_ = std::make_unique<TSimPod>(config.pod, &chip());
                auto packets = std::make_unique<TPodSpyPackets>(*pod_);
                link_ = std::make_unique<TPodFrameLink>(*packets);
                wire_ = std::move(packets);
                break;
            }
        }
        link_->connect();
        output_reset();
        run_state_reset();
        status_window_create();
        bdm_reset();
        bdm_install_link(link_.get());
        bdm_port_write(PORT_CONTROL, 0x07);
        bdm_port_write(PORT_DATA, 0x0E);
    }

    TMpc5xxChip& chip() { return target_->chip(); }
    TWireRecord& wire() { return *wire_; }
    uint32_t ram() { return chip().ram_base(); }

    TPathKind kind_ = TPathKind::CABLE;
    TVirtualClock clock_;
    TScopedClock scoped_{clock_};
    std::unique_ptr<TSimTarget> target_;
    std::unique_ptr<TParallelCable> cable_;
    std::unique_ptr<TPciCard> card_;
    std::unique_ptr<TSimPod> pod_;
    std::unique_ptr<TWireRecord> wire_;  // the test port below link_
    std::unique_ptr<TBdmLink> link_;
};

// The cable path only.
using BdmCableTest = BdmRigTest;

// Every path, as the test parameter chooses.
class BdmPathTest : public BdmRigTest, public ::testing::WithParamInterface<TPathKind> {
protected:
    void SetUp() override {
        kind_ = GetParam();
        BdmRigTest::SetUp();
    }
};

inline const auto ALL_PATHS = ::testing::Values(TPathKind::CABLE, TPathKind::CARD, TPathKind::POD);
