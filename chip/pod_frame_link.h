// The USB pod's link (chip/bdm_link.h): frames and whole queued batches as pod packets
// (interfaces/pod_protocol.h), the lines through the pod's line and status commands.
//
// - A single frame is one packet (PORT_WORD_FRAME or PORT_COMMAND_FRAME); a transfer is one
//   PORT_BATCH packet holding every queued entry, its replies read back in entry order. The
//   packets' check (TPodPackets::check) follows every exchange, so a lost link ends the script
//   there.
// - The lines are the cable's registers as the pod drives them, with the cable's conventions
//   (chip/cable_link.h) on top: a data write is a PORT_LINES packet, a status read a PORT_STATUS
//   packet (0xFF before any data write since connect(), or with the link lost); the control byte
//   only reads back what was written.
// - present(): the pod answers for itself. The loop-back line is driven high and low twice, each
//   followed by a status exchange, and the pod is present when its link held through all of them.
// - queue_overflow() marks the link lost; open() contacts the pod (TPodPackets::open).
// - The packet link is not owned and must outlive this one.
#pragma once

#include <cstdint>
#include <span>

#include "chip/cable_link.h"

// The pod's packet link as the frame link uses it (interfaces/pod_link.h in the product).
class TPodPackets {
public:
    virtual ~TPodPackets() = default;
    // Resets and identifies the pod and prints what was found.
    virtual void open() {}
    virtual void put(uint8_t byte) = 0;
    virtual void send(uint8_t last) = 0;
    virtual uint16_t read_word() = 0;
    virtual uint8_t read_byte() = 0;
    // Whether the link still holds.
    virtual bool ok() = 0;
    // Ends the script when the link was lost; returns otherwise.
    virtual void check() {}
    virtual void lose() {}
};

class TPodFrameLink : public TBdmLink {
public:
    explicit TPodFrameLink(TPodPackets& pod) : pod_(pod), pins_(pod), lines_(pins_) {}

    bool connect() override;
    void open() override { pod_.open(); }
    bool present() override;
    TFrameResult frame(bool command, uint32_t value, bool control) override;
    void transfer(std::span<TBdmQueueEntry> entries) override;
    uint8_t read_lines(unsigned offset) override { return lines_.read(offset); }
    void write_lines(unsigned offset, uint8_t value) override { lines_.write(offset, value); }
    void queue_overflow() override { pod_.lose(); }

private:
    // The pod's line and status commands as the three port registers.
    class TLinePins : public TPortPins {
    public:
        explicit TLinePins(TPodPackets& pod) : pod_(pod) {}
        void restart() { latched_.restart(); }
        uint8_t read(unsigned offset) override;
        void write(unsigned offset, uint8_t value) override;

    private:
        TPodPackets& pod_;
        TLatchedRegisters latched_;
    };

    void put_word(uint32_t value);

    TPodPackets& pod_;
    TLinePins pins_;
    TPortLines lines_;
};
