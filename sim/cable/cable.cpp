/*
 * Drives a simulated chip's development port from parallel-port register writes. write_data
 * watches the data lines: it passes HRESET changes to the chip, clears the reset latch on a rising
 * bit 2, and hands each rising port clock to clock_rising. A frame starts on a clock with DSDI
 * high and asks the chip for a reply. It ends after 10 or 35 clocks, handing the shifted-in bits
 * to the chip. status() is rebuilt on every read, latching any chip reset it has not yet seen.
 */
#include "sim/cable/cable.h"

namespace {

// Frame lengths count the start clock as clock 1; the mode bit on clock 2 picks which length
// applies.
constexpr unsigned INSTRUCTION_FRAME_CLOCKS = 35;
constexpr unsigned COMMAND_FRAME_CLOCKS = 10;
constexpr uint8_t STATUS_PULLED_HIGH = 0x1F;  // bits 4, 3 and 0-2
constexpr uint8_t STATUS_UNPLUGGED = 0x7F;

}  // namespace

TParallelCable::TParallelCable(TMpc5xxChip& chip, bool plugged) : chip_(chip), plugged_(plugged) {
    // Takes the reset count at connection, so resets from before the cable existed never set the
    // latch.
    resets_seen_ = chip_.internal_reset_count();
    apply_reset_line();
}

uint8_t TParallelCable::read(unsigned offset) {
    switch (offset) {
        case CABLE_DATA:
            return data_;
        case CABLE_STATUS:
            return status();
        case CABLE_CONTROL:
            return control_;
        default:
            return 0xFF;
    }
}

void TParallelCable::write(unsigned offset, uint8_t value) {
    if (offset == CABLE_DATA) {
        write_data(value);
    } else if (offset == CABLE_CONTROL) {
        control_ = value;
    }
}

void TParallelCable::set_plugged(bool plugged) {
    if (plugged == plugged_) {
        return;
    }
    abort_frame();
    plugged_ = plugged;
    apply_reset_line();
}

void TParallelCable::set_drop_after(uint64_t frames) {
    drop_after_ = frames;
    frames_carried_ = 0;
}

uint8_t TParallelCable::status() {
    if (!plugged_) {
        return STATUS_UNPLUGGED;
    }
    // Compares counts instead of being told of each reset, so any number of chip resets between
    // two reads sets the latch once.
    if (chip_.internal_reset_count() != resets_seen_) {
        resets_seen_ = chip_.internal_reset_count();
        reset_latch_ = true;
    }
    uint8_t status = STATUS_PULLED_HIGH;
    if (!dsdo()) {
        status |= CABLE_STATUS_DSDO_INVERTED;
    }
    if (reset_latch_) {
        status |= CABLE_STATUS_RESET_SEEN;
    }
    if ((data_ & CABLE_LOOP_OUT) == 0) {
        status |= CABLE_STATUS_LOOP_IN;
    }
    return status;
}

bool TParallelCable::dsdo() const {
    if (!chip_.port_ready()) {
        return true;
    }
    return in_frame_ && out_bit_;
}

void TParallelCable::write_data(uint8_t value) {
    // Edges are taken against the previous byte before it is replaced. The port clock rises only
    // when DSCK and the loop-back line go from both low to at least one high.
    uint8_t rising = value & ~data_;
    uint8_t changed = value ^ data_;
    bool clock_rises = !port_clock(data_) && port_clock(value);
    data_ = value;
    // Unplugged, the byte is still stored for reading back, but nothing reaches the chip.
    if (!plugged_) {
        return;
    }
    if ((changed & CABLE_HRESET) != 0) {
        apply_reset_line();
    }
    if ((rising & CABLE_CLEAR_RESET) != 0) {
        resets_seen_ = chip_.internal_reset_count();
        reset_latch_ = false;
    }
    if (clock_rises) {
        clock_rising((value & CABLE_DSDI) != 0);
    }
}

void TParallelCable::apply_reset_line() {
    if (!plugged_) {
        return;
    }
    bool asserted = (data_ & CABLE_HRESET) == 0;
    if (asserted) {
        abort_frame();
    }
    chip_.set_hreset(asserted, port_clock(data_));
}

void TParallelCable::clock_rising(bool dsdi) {
    if (!chip_.port_ready()) {
        return;
    }
    if (!in_frame_) {
        if (dsdi) {
            start_frame();
        }
        return;
    }
    ++clock_;
    // Clock 2 carries the mode bit, which fixes the frame length; DSDO now shows reply status bit
    // 0, after status bit 1 showed from the start clock.
    if (clock_ == 2) {
        command_ = dsdi;
        frame_clocks_ = command_ ? COMMAND_FRAME_CLOCKS : INSTRUCTION_FRAME_CLOCKS;
        out_bit_ = (reply_.status & 1) != 0;
        return;
    }
    // Clocks after 3 shift the value in most significant bit first, e.g. an instruction frame
    // shifts 32 bits on clocks 4 to 35, a command frame 7 bits on clocks 4 to 10.
    if (clock_ == 3) {
        control_bit_ = dsdi;
    } else {
        value_ = (value_ << 1) | (dsdi ? 1 : 0);
    }
    // Reply data goes out most significant bit first, one bit per clock from clock 3 on.
    out_bit_ = (out_shift_ & 0x8000'0000) != 0;
    out_shift_ <<= 1;
    if (clock_ == frame_clocks_) {
        in_frame_ = false;
        chip_.port_end_frame({command_, control_bit_, value_});
        // The counter only advances while a limit is set; reaching it unplugs the cable right
        // after the frame has been handed to the chip.
        if (drop_after_ != 0 && ++frames_carried_ == drop_after_) {
            set_plugged(false);
        }
    }
}

void TParallelCable::start_frame() {
    in_frame_ = true;
    clock_ = 1;
    value_ = 0;
    reply_ = chip_.port_begin_frame();
    out_shift_ = reply_.data;
    out_bit_ = (reply_.status & 2) != 0;
}

// Only drops the frame state; the chip is not told, and the next clock with DSDI high starts a new
// frame.
void TParallelCable::abort_frame() {
    in_frame_ = false;
}
