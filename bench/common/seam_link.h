// A link put between the development-port engine and the product's own interface link
// (chip/interface_link.h), so a measurement sees what crosses the seam and can take away
// everything below it.
//
// - pass(): every call goes on to the inner link; frames and pod packets are counted
//   (frame_tally.h) and the answers of the calls that reach the device (register and card reads,
//   pod replies) are recorded, with a hash of every call made.
// - replay(): the calls that reach the device go no further: they answer the recorded answers in
//   order, so the engine and the commands above it run as in the pass at no cost below the seam.
//   Calls that only ask the host's own state (path, interface kind, port open, the pod link's
//   check) still go to the inner link. replay_matches() tells whether the replay made the
//   hashed calls of the pass in the same order and used up its answers; only then does its time
//   stand for the pass.
//
// The inner link is not owned and must outlive this one. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/common/frame_tally.h"
#include "chip/bdm_link.h"

class TSeamLink : public TBdmLink {
public:
    explicit TSeamLink(TBdmLink& inner) : inner_(inner) {}

    void pass();
    void replay();
    bool replay_matches() const;
    const TFrameTally& tally() const { return tally_; }

    TBdmPath path() override { return inner_.path(); }
    TInterfaceKind interface_kind() override { return inner_.interface_kind(); }
    void open_interface() override;
    bool port_open() override { return inner_.port_open(); }
    uint8_t read_register(unsigned offset) override;
    void write_register(unsigned offset, uint8_t value) override;
    void card_write(uint32_t value) override;
    uint32_t card_read() override;
    void pod_put(uint8_t byte) override;
    void pod_send(uint8_t last) override;
    uint16_t pod_read_word() override;
    uint8_t pod_read_byte() override;
    void pod_check() override { inner_.pod_check(); }
    void pod_link_lost() override { inner_.pod_link_lost(); }

private:
    enum class TMode { PASS, REPLAY };
    void note(uint32_t call, uint32_t value);
    uint32_t answer(uint32_t call, uint32_t value);

    TBdmLink& inner_;
    TMode mode_ = TMode::PASS;
    TFrameTally tally_;
    std::vector<uint8_t> payload_;
    std::vector<uint32_t> answers_;
    size_t next_answer_ = 0;
    uint64_t hash_ = 0;
    uint64_t pass_hash_ = 0;
    bool cable_ = false;
};
