// The parallel-port development-port cable as the PC sees it: the three registers of a parallel
// port (base + 0 data, + 1 status, + 2 control) with the cable's lines behind them.
//
// Lines (raw register bits):
//   data bit 0    DSDI, serial data into the chip's development port
//   data bit 1    DSCK, serial clock; the port samples DSDI on its rising edge
//   data bit 2    a rising edge clears the reset-detected latch
//   data bit 3    HRESET, active low; DSCK's level when it is released requests background mode
//   data bit 4    loop-back output; while high it also holds the port's clock high, so the
//                 host's keep-alive (a DSCK pulse under bit 4 in the middle of a frame) and the
//                 loop-back test never clock the port
//   status bit 7  the inverse of DSDO (the port's BUSY pin is inverted by the PC), so that the
//                 status byte XOR 0x90 shows DSDO in bit 7; DSDO is low (ready) between frames
//                 while the port can take one, then carries the reply bit of each clock
//   status bit 6  reset detected: latched when the chip resets itself (not through HRESET)
//   status bit 5  loop-back input: the inverse of data bit 4 while the cable is plugged in
//   status bits 4, 3 and 0-2 read 1; control reads back what was written.
// An unplugged cable drives nothing and every status pin floats high (raw 0x7F).
//
// Contract: read/write take a register offset 0..2 (other offsets read 0xFF and ignore
// writes); they never fail and are safe for any byte sequence, so a port-access layer can wrap
// them directly. The chip is not owned and must outlive the cable. Not thread-safe.
#pragma once

#include <cstdint>

#include "sim/mpc5xx/chip.h"

constexpr unsigned CABLE_DATA = 0;
constexpr unsigned CABLE_STATUS = 1;
constexpr unsigned CABLE_CONTROL = 2;

constexpr uint8_t CABLE_DSDI = 0x01;
constexpr uint8_t CABLE_DSCK = 0x02;
constexpr uint8_t CABLE_CLEAR_RESET = 0x04;
constexpr uint8_t CABLE_HRESET = 0x08;
constexpr uint8_t CABLE_LOOP_OUT = 0x10;

constexpr uint8_t CABLE_STATUS_DSDO_INVERTED = 0x80;
constexpr uint8_t CABLE_STATUS_RESET_SEEN = 0x40;
constexpr uint8_t CABLE_STATUS_LOOP_IN = 0x20;

class TParallelCable {
public:
    explicit TParallelCable(TMpc5xxChip& chip, bool plugged = true);

    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);

    // The knob: an unplugged cable reaches neither the chip nor the loop-back line.
    void set_plugged(bool plugged);
    bool plugged() const { return plugged_; }
    // The cable is unplugged as the `frames`-th frame it carries from now on ends; 0: never.
    void set_drop_after(uint64_t frames);

private:
    uint8_t status();
    void write_data(uint8_t value);
    void apply_reset_line();
    void clock_rising(bool dsdi);
    void start_frame();
    void abort_frame();
    bool dsdo() const;
    static bool port_clock(uint8_t lines) { return (lines & (CABLE_DSCK | CABLE_LOOP_OUT)) != 0; }

    TMpc5xxChip& chip_;
    bool plugged_;
    uint8_t data_ = 0;
    uint8_t control_ = 0x04;
    bool reset_latch_ = false;
    uint64_t resets_seen_ = 0;
    uint64_t drop_after_ = 0;
    uint64_t frames_carried_ = 0;

    // The frame shifting through the port.
    bool in_frame_ = false;
    unsigned clock_ = 0;  // clocks of the frame so far
    unsigned frame_clocks_ = 0;
    bool command_ = false;
    bool control_bit_ = false;
    uint32_t value_ = 0;
    TPortReply reply_;
    uint32_t out_shift_ = 0;
    bool out_bit_ = false;
};
