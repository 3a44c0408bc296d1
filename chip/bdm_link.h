// The seam below the development-port frame engine: one link per path to the port, each owning
// its wire encoding. The engine (chip/bdm.h: the transfer queue, instruction stuffing, run
// control) is written once over it and never asks which path it has.
//
// The links:
// - chip/cable_link.h: the parallel cable, frames shifted bit by bit over the port's pins (the
//   parallel-port register bits and their XOR conventions live there);
// - chip/card_link.h: the PCI card, frames through its region-1 shift engine, the lines through
//   its region-4 register;
// - chip/pod_frame_link.h: the USB pod, frames and whole queued batches as pod packets, the
//   lines through the pod's line commands.
// chip/interface_link.h chooses one of them for the port the user selected.
//
// Contract:
// - A link is installed with bdm_install_link (chip/bdm.h); it is not owned and must outlive its
//   installation. Every call happens on the engine's thread.
// - connect() binds the link to the port selected now and starts its lines afresh; false when no
//   port is open, and then nothing else is called.
// - open() contacts an interface with firmware of its own (the pod) and prints what it found; the
//   other links do nothing.
// - present() tells whether the interface answers on its lines (the cable's and the card's
//   loop-back test, the pod's line exchanges).
// - frame() sends one frame at once and answers what came back; transfer() sends the queued
//   frames in order and writes each result into its entry (by default one frame() each; the pod
//   sends them as one packet). Neither fails: a port that does not answer gives not-ready results
//   or zeros, and every wait is bounded.
// - read_lines/write_lines take a register offset (PORT_DATA, PORT_STATUS, PORT_CONTROL) and move
//   the lines in the engine's sense (the LINE_ and STATUS_ bits below): the link applies its
//   port's conventions. The data and control registers read back what was last written (0xFF data,
//   0xFC control before any write since connect()); a register that cannot be reached reads as
//   an unconnected port's (0xFF data, 0x6F status, 0xFC control).
// - queue_overflow() tells the link the engine's queue overflowed: the pod's link counts as lost.
#pragma once

#include <cstdint>
#include <span>

// Port registers and the lines on them, as the engine reads and writes them.
constexpr unsigned PORT_DATA = 0;
constexpr unsigned PORT_STATUS = 1;
constexpr unsigned PORT_CONTROL = 2;
constexpr uint8_t LINE_DSDI = 0x01;
constexpr uint8_t LINE_DSCK = 0x02;
constexpr uint8_t LINE_CLEAR_RESET = 0x04;
constexpr uint8_t LINE_HRESET = 0x08;
constexpr uint8_t LINE_LOOP_OUT = 0x10;
constexpr uint8_t STATUS_DSDO = 0x80;
constexpr uint8_t STATUS_RESET_SEEN = 0x40;
constexpr uint8_t STATUS_LOOP_IN = 0x20;

// The result of one frame.
struct TFrameResult {
    bool not_ready = false;
    uint8_t status = 0;
    bool freeze_flag = false;
    bool second_flag = false;
    uint32_t value = 0;
};

// One entry of the transfer queue: what was sent and, after the flush, what came back.
struct TBdmQueueEntry {
    bool command = false;  // mode 1 (7-bit command) rather than mode 0 (32-bit word)
    bool control = false;
    uint32_t value = 0;
    TFrameResult result;
};

class TBdmLink {
public:
    virtual ~TBdmLink() = default;

    virtual bool connect() { return true; }
    virtual void open() {}
    virtual bool present() = 0;
    virtual TFrameResult frame(bool command, uint32_t value, bool control) = 0;
    virtual void transfer(std::span<TBdmQueueEntry> entries);
    virtual uint8_t read_lines(unsigned offset) = 0;
    virtual void write_lines(unsigned offset, uint8_t value) = 0;
    virtual void queue_overflow() {}
};

// Splits a received field of `bits` data bits: with a status other than valid data, its top two
// bits are the flags (status 0 is valid data). Every link decodes its frames' answers with it;
// inline, as it runs once per frame.
inline TFrameResult bdm_decode_frame(bool not_ready, uint8_t status, uint32_t field,
                                     unsigned bits) {
    TFrameResult result{not_ready, status, false, false, field};
    if (status != 0) {
        result.freeze_flag = ((field >> (bits - 1)) & 1) != 0;
        result.second_flag = ((field >> (bits - 2)) & 1) != 0;
        result.value = field & ((uint32_t{1} << (bits - 2)) - 1);
    }
    return result;
}
