// A seam put between the development-port engine's path links and the product's own access to the
// hardware (chip/interface_link.h: the port's pins, the card's regions, the pod's packet link), so
// a measurement sees what crosses the seam and can take away everything below it.
//
// - link() is a TInterfaceLink of its own over the seam; install it as the engine's link.
// - pass(): every call goes on to the product's access; frames and pod packets are counted
//   (frame_tally.h) and the answers of the calls that reach the device (register and card reads,
//   pod replies) are recorded, with a hash of every call made.
// - replay(): the calls that reach the device go no further: they answer the recorded answers in
//   order, so the engine and the commands above it run as in the pass at no cost below the seam.
//   Calls that only ask the host's own state (the pod link's state and its check) still go to
//   the product's access. replay_matches() tells whether the replay made the hashed calls of the
//   pass in the same order and used up its answers; only then does its time stand for the pass.
//
// The product's access must outlive the seam. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/common/frame_tally.h"
#include "chip/interface_link.h"

class TSeamLink {
public:
    explicit TSeamLink(const TInterfaceAccess& inner) : inner_(inner) {}

    void pass();
    void replay();
    bool replay_matches() const;
    const TFrameTally& tally() const { return tally_; }
    TBdmLink& link() { return link_; }

private:
    class TPins : public TPortPins {
    public:
        explicit TPins(TSeamLink& seam) : seam_(seam) {}
        uint8_t read(unsigned offset) override;
        void write(unsigned offset, uint8_t value) override;

    private:
        TSeamLink& seam_;
    };
    class TCard : public TCardRegisters {
    public:
        explicit TCard(TSeamLink& seam) : seam_(seam) {}
        void write(unsigned region, uint32_t value) override;
        uint32_t read(unsigned region) override;

    private:
        TSeamLink& seam_;
    };
    class TPod : public TPodPackets {
    public:
        explicit TPod(TSeamLink& seam) : seam_(seam) {}
        void open() override;
        void put(uint8_t byte) override;
        void send(uint8_t last) override;
        uint16_t read_word() override;
        uint8_t read_byte() override;
        bool ok() override { return seam_.inner_.pod.ok(); }
        void check() override { seam_.inner_.pod.check(); }
        void lose() override { seam_.inner_.pod.lose(); }

    private:
        TSeamLink& seam_;
    };

    enum class TMode { PASS, REPLAY };
    bool passing() const { return mode_ == TMode::PASS; }
    void note(uint32_t call, uint32_t value);
    uint32_t answer(uint32_t call, uint32_t value);

    TInterfaceAccess inner_;
    TMode mode_ = TMode::PASS;
    TFrameTally tally_;
    std::vector<uint8_t> payload_;
    std::vector<uint32_t> answers_;
    size_t next_answer_ = 0;
    uint64_t hash_ = 0;
    uint64_t pass_hash_ = 0;
    TPins pins_{*this};
    TCard card_{*this};
    TPod pod_{*this};
    TInterfaceLink link_{{pins_, card_, pod_}};
};
