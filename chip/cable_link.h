// The parallel cable's link (chip/bdm_link.h): frames shifted bit by bit over the port's pins,
// and the port's lines with their register conventions, which the PCI card's lines share.
//
// Pins (TPortPins) are the three port registers as the hardware holds them: data (offset 0) the
// lines as driven, status (1) with DSDO inverted in bit 7, reset-seen in bit 6 and the loop-back
// input in bit 5, control (2) with its two low bits inverted. TPortLines turns them into the
// engine's lines (status XOR 0x90, control XOR 0x03), waits for the port's ready signal and runs
// the loop-back test; TCableLink shifts frames: the start bit once DSDO is low (answered by the
// not-ready bit), then the mode bit, the control bit and the data field, most significant first,
// with DSDI set while DSCK is low and DSDO sampled before DSCK rises. Once every 35000 to 50000
// frames (30000 for the first) it pulses the loop-back line around one DSCK clock.
//
// Contract:
// - The pins are not owned and must outlive the link. A port whose registers cannot be reached
//   reads 0xFF (the pins' own business).
// - Each register write is followed by IO_DELAY_CNT idle passes (bdm_io_delay_count()), so a slow
//   port sees every level long enough.
// - A port that stays not ready through the ready polls is clocked 35 idle clocks, polled again,
//   tested with the loop-back and clocked again; the frame then goes out anyway and its result
//   carries not_ready.
// - present() drives the loop-back line high and low twice; the port is present when the input
//   followed inverted each time.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

#include "chip/bdm_link.h"

class TPortPins {
public:
    virtual ~TPortPins() = default;
    virtual uint8_t read(unsigned offset) = 0;
    virtual void write(unsigned offset, uint8_t value) = 0;
};

// The data and control registers of a port whose lines sit behind an interface of its own (the
// card, the pod): they read back what was last written, 0xFF before any write since restart().
class TLatchedRegisters {
public:
    static bool latched(unsigned offset) { return offset == PORT_DATA || offset == PORT_CONTROL; }
    void restart() { data_ = control_ = std::nullopt; }
    uint8_t read(unsigned offset) const {
        return (offset == PORT_DATA ? data_ : control_).value_or(0xFF);
    }
    void write(unsigned offset, uint8_t value) { (offset == PORT_DATA ? data_ : control_) = value; }
    bool data_written() const { return data_.has_value(); }

private:
    std::optional<uint8_t> data_;
    std::optional<uint8_t> control_;
};

// A port with nothing behind it: every register reads 0xFF, writes go nowhere.
class TFloatingPins : public TPortPins {
public:
    uint8_t read(unsigned) override { return 0xFF; }
    void write(unsigned, uint8_t) override {}
};

class TPortLines {
public:
    explicit TPortLines(TPortPins& pins) : pins_(pins) {}

    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);
    bool present();
    // DSDO as the status register shows it: high while the port is not ready.
    bool dsdo() { return (pins_.read(PORT_STATUS) & STATUS_DSDO) == 0; }
    // The data lines written, then the idle passes.
    void put(uint8_t lines, uint16_t delay);
    // Waits for DSDO low; false when it stayed high (see the contract above).
    bool wait_ready(unsigned polls, unsigned retry_polls, uint16_t delay);
    TPortPins& pins() { return pins_; }

private:
    bool poll_ready(unsigned polls);
    void idle_clocks(uint16_t delay);
    bool loop_back(uint8_t lines, bool high);

    TPortPins& pins_;
};

// No development port behind the link: the lines of a port with nothing attached, and frames
// that answer all zeros. The engine's link while none is installed, and the product's path when
// the selected port cannot reach a target.
class TUnconnectedLink : public TBdmLink {
public:
    bool present() override { return lines_.present(); }
    TFrameResult frame(bool, uint32_t, bool) override { return {}; }
    uint8_t read_lines(unsigned offset) override { return lines_.read(offset); }
    void write_lines(unsigned, uint8_t) override {}

private:
    TFloatingPins pins_;
    TPortLines lines_{pins_};
};

class TCableLink : public TBdmLink {
public:
    explicit TCableLink(TPortPins& pins) : lines_(pins) {}

    // Starts the keep-alive count afresh.
    bool connect() override;
    bool present() override { return lines_.present(); }
    TFrameResult frame(bool command, uint32_t value, bool control) override;
    uint8_t read_lines(unsigned offset) override { return lines_.read(offset); }
    void write_lines(unsigned offset, uint8_t value) override { lines_.write(offset, value); }

private:
    void keep_alive_pulse(uint8_t lines, uint16_t delay);

    static constexpr int32_t KEEP_ALIVE_START = 30000;

    TPortLines lines_;
    int32_t keep_alive_ = KEEP_ALIVE_START;
    std::minstd_rand random_;
};
