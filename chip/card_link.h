// The PCI card's link (chip/bdm_link.h): frames through the card's region-1 shift engine, the
// lines through its region-4 register (formats in transports/parallel_port.h).
//
// - A command frame is one 10-clock command; a data frame a 19-clock command (start, mode,
//   control and the high half) and a 16-clock one (the low half). Each command carries the clock
//   divider (bdm_pci_clock_divider()); the result is read back once the busy bit clears, for at
//   most 100 ms (a card that stays busy answers with the busy word).
// - Before a frame the card's DSDO is checked and, while the port is not ready, waited for as on
//   the cable (chip/cable_link.h) with the card's longer polls.
// - The lines are the cable's registers kept by the card: the data byte in region-4 bits 7-0, the
//   control byte XOR 0x0B in bits 15-8, the status built from the region's bits 31-28 (status
//   bits 7-4) and bit 21 (bit 3), then XOR 0x80; the cable's conventions (TPortLines) apply on
//   top. connect() starts them as the opened card has them: all data lines high, control unwritten.
// - The card's registers are not owned and must outlive the link.
#pragma once

#include <cstdint>

#include "chip/cable_link.h"

class TCardRegisters {
public:
    virtual ~TCardRegisters() = default;
    virtual void write(unsigned region, uint32_t value) = 0;
    virtual uint32_t read(unsigned region) = 0;
};

class TCardLink : public TBdmLink {
public:
    explicit TCardLink(TCardRegisters& card) : card_(card), pins_(card), lines_(pins_) {}

    bool connect() override;
    bool present() override { return lines_.present(); }
    TFrameResult frame(bool command, uint32_t value, bool control) override;
    uint8_t read_lines(unsigned offset) override { return lines_.read(offset); }
    void write_lines(unsigned offset, uint8_t value) override { lines_.write(offset, value); }

private:
    // The card's region 4 as the three port registers.
    class TLinePins : public TPortPins {
    public:
        explicit TLinePins(TCardRegisters& card) : card_(card) { restart(); }
        void restart();
        uint8_t read(unsigned offset) override;
        void write(unsigned offset, uint8_t value) override;

    private:
        TCardRegisters& card_;
        uint32_t line_word_ = 0;
        TLatchedRegisters latched_;
    };

    uint32_t exchange(uint32_t command_word);

    TCardRegisters& card_;
    TLinePins pins_;
    TPortLines lines_;
};
