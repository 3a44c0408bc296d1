/*
 * Shifts development-port frames bit by bit over a parallel port's pins. TPortLines converts
 * between the engine's line bits and the raw pin registers by XOR on the status and control
 * registers. It also waits for the target to report ready on DSDO and runs the loop-back presence
 * test. TCableLink::frame builds one frame per call: a start clock whose sample is the not-ready
 * bit, two status clocks that send the mode and control bits, then the data field most significant
 * bit first, sampling DSDO on every clock. Each pin write is followed by bdm_io_delay_count idle
 * passes, and a countdown of frames triggers a keep-alive pulse on the loop line.
 */
#include "chip/cable_link.h"

#include "chip/bdm.h"

namespace {

// A 32-bit frame takes 1 start + 2 status + 32 data = 35 clocks, and a command takes 1 + 2 + 7 =
// 10.
constexpr unsigned INSTRUCTION_CLOCKS = 35;
constexpr unsigned COMMAND_CLOCKS = 10;
constexpr unsigned IDLE_CLOCKS = 35;
// After each pulse the countdown reloads to a frame count from 35000 to 49999.
constexpr int32_t KEEP_ALIVE_BASE = 35000;
constexpr int32_t KEEP_ALIVE_SPREAD = 15000;
// Ready polls before and after the resynchronising idle clocks.
constexpr unsigned READY_POLLS = 500;
constexpr unsigned READY_RETRY_POLLS = 100;
// The register conventions: the status register reads DSDO and line 4 inverted, the control
// register its two low bits.
constexpr uint8_t STATUS_XOR = 0x90;
constexpr uint8_t CONTROL_XOR = 0x03;

// The idle passes after a register write.
inline void idle_passes(uint16_t delay) {
    // A delay of 0 skips the idle loop entirely.
    if (delay == 0) {
        return;
    }
    volatile uint32_t pass = 0;
    while (pass < delay) {
        pass = pass + 1;
    }
}

// The rest of one clock once DSCK is low: DSDI := bit, sample DSDO, DSCK high.
unsigned clock_bit(TPortPins& pins, uint8_t& lines, bool bit, uint16_t delay) {
    lines = static_cast<uint8_t>((lines & ~LINE_DSDI) | (bit ? LINE_DSDI : 0));
    pins.write(PORT_DATA, lines);
    // DSDO is sampled inverted, with a low pin giving 1, while DSCK is still low.
    const unsigned in = (pins.read(PORT_STATUS) & STATUS_DSDO) == 0 ? 1 : 0;
    idle_passes(delay);
    pins.write(PORT_DATA, lines |= LINE_DSCK);
    idle_passes(delay);
    return in;
}

void clock_low(TPortPins& pins, uint8_t& lines, uint16_t delay) {
    pins.write(PORT_DATA, lines &= static_cast<uint8_t>(~LINE_DSCK));
    idle_passes(delay);
}

}  // namespace

// Data-register reads pass through unchanged.
uint8_t TPortLines::read(unsigned offset) {
    const uint8_t value = pins_.read(offset);
    if (offset == PORT_STATUS) {
        return value ^ STATUS_XOR;
    }
    return offset == PORT_CONTROL ? value ^ CONTROL_XOR : value;
}

// Only the control register is XORed on write.
void TPortLines::write(unsigned offset, uint8_t value) {
    pins_.write(offset, offset == PORT_CONTROL ? value ^ CONTROL_XOR : value);
}

void TPortLines::put(uint8_t lines, uint16_t delay) {
    pins_.write(PORT_DATA, lines);
    idle_passes(delay);
}

// Polls back to back with no pause; true as soon as dsdo() reads low.
bool TPortLines::poll_ready(unsigned polls) {
    for (unsigned poll = 0; poll < polls; ++poll) {
        if (!dsdo()) {
            return true;
        }
    }
    return false;
}

// Runs 35 clocks with DSDI low, starting from the data register's current contents.
void TPortLines::idle_clocks(uint16_t delay) {
    uint8_t lines = pins_.read(PORT_DATA);
    for (unsigned clock = 0; clock < IDLE_CLOCKS; ++clock) {
        put(lines &= static_cast<uint8_t>(~LINE_DSCK), delay);
        put(lines &= static_cast<uint8_t>(~LINE_DSDI), delay);
        put(lines |= LINE_DSCK, delay);
    }
}

// Tries 500 polls, then idle clocks and 100 more polls, then a presence test whose result is
// ignored and another run of idle clocks. frame ignores the result and sends its frame anyway.
bool TPortLines::wait_ready(unsigned polls, unsigned retry_polls, uint16_t delay) {
    if (poll_ready(polls)) {
        return true;
    }
    idle_clocks(delay);
    if (poll_ready(retry_polls)) {
        return true;
    }
    present();
    idle_clocks(delay);
    return false;
}

// True when LOOP_IN reads the opposite of the level driven on LOOP_OUT.
bool TPortLines::loop_back(uint8_t lines, bool high) {
    const uint8_t out = high ? static_cast<uint8_t>(lines | LINE_LOOP_OUT)
                             : static_cast<uint8_t>(lines & ~LINE_LOOP_OUT);
    write(PORT_DATA, out);
    const bool in = (read(PORT_STATUS) & STATUS_LOOP_IN) != 0;
    return in != high;
}

// Two rounds of high then low, so any single mismatch fails the test. It ends with LOOP_OUT
// written low and the other data bits as they were read.
bool TPortLines::present() {
    const uint8_t lines = read(PORT_DATA);
    for (int round = 0; round < 2; ++round) {
        if (!loop_back(lines, true) || !loop_back(lines, false)) {
            return false;
        }
    }
    return true;
}

// Reseeding restarts the same keep-alive sequence on every connect.
bool TCableLink::connect() {
    keep_alive_ = KEEP_ALIVE_START;
    random_ = std::minstd_rand();
    return true;
}

// lines is a copy, so the caller's frame continues from its own line state after the pulse.
void TCableLink::keep_alive_pulse(uint8_t lines, uint16_t delay) {
    lines_.put(lines |= LINE_LOOP_OUT, delay);
    lines_.put(lines &= static_cast<uint8_t>(~LINE_DSCK), delay);
    lines_.put(lines |= LINE_DSCK, delay);
    lines_.put(lines &= static_cast<uint8_t>(~LINE_LOOP_OUT), delay);
    keep_alive_ = static_cast<int32_t>(random_() % KEEP_ALIVE_SPREAD) + KEEP_ALIVE_BASE;
}

TFrameResult TCableLink::frame(bool command, uint32_t value, bool control) {
    const uint16_t delay = bdm_io_delay_count();
    const unsigned clocks = command ? COMMAND_CLOCKS : INSTRUCTION_CLOCKS;
    // A 7-bit command is moved to the top bits so that shifting out from bit 31 sends its bits 6
    // down to 0.
    uint32_t shift = command ? value << 25 : value;
    --keep_alive_;
    TPortPins& pins = lines_.pins();
    uint8_t lines = pins.read(PORT_DATA);
    clock_low(pins, lines, delay);
    lines_.wait_ready(READY_POLLS, READY_RETRY_POLLS, delay);
    // The start clock sends 1, and its sample is the not-ready bit.
    const bool not_ready = clock_bit(pins, lines, true, delay) != 0;
    if (keep_alive_ <= 0) {
        keep_alive_pulse(lines, delay);
    }
    uint8_t status = 0;
    uint32_t field = 0;
    for (unsigned clock = 2; clock <= clocks; ++clock) {
        clock_low(pins, lines, delay);
        // Clock 2 sends the mode bit and clock 3 the control bit; their samples form the 2-bit
        // status.
        if (clock <= 3) {
            const unsigned in = clock_bit(pins, lines, clock == 2 ? command : control, delay);
            status = static_cast<uint8_t>((status << 1) | in);
        } else {
            // Data clocks run from 4 to 35 for words and from 4 to 10 for commands.
            field = (field << 1) | clock_bit(pins, lines, (shift >> 31) != 0, delay);
            shift <<= 1;
        }
    }
    // The frame ends with DSDI low and DSCK left high.
    pins.write(PORT_DATA, lines & static_cast<uint8_t>(~LINE_DSDI));
    return bdm_decode_frame(not_ready, status, field, command ? 7 : 32);
}
