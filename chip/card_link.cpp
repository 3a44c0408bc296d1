/*
 * Drives the card's two register regions as a development-port link. Frames become command words
 * written into the shift region, which is then polled until its busy bit clears. The port's data
 * and control registers are kept in one line word that is mirrored into the line region. TLinePins
 * presents that region as three port registers to a TPortLines, which adds the cable's line
 * conventions. frame() first waits on DSDO through those lines, then packs the fields and the
 * card's clock divider into one or two exchanges and decodes the reply bits.
 */
#include "chip/card_link.h"

#include "chip/bdm.h"
#include "platform/clock.h"
#include "transports/parallel_port.h"

namespace {

constexpr unsigned SHIFT_REGION = 1;
constexpr unsigned LINE_REGION = 4;
constexpr uint32_t CARD_BUSY = 0x0010'0000;
constexpr uint32_t CARD_COMMAND_FRAME = 0x5000'0000;
constexpr uint32_t CARD_WORD_HIGH = 0x9800'0000;
constexpr uint32_t CARD_WORD_LOW = 0x8000'0000;
// The card shifts a frame in microseconds; one that stays busy this long is not answering.
constexpr uint64_t CARD_BUSY_LIMIT_US = 100'000;
// Ready polls before and after the resynchronising idle clocks.
constexpr unsigned READY_POLLS = 5500;
constexpr unsigned READY_RETRY_POLLS = 900;
constexpr uint8_t CONTROL_XOR = 0x0B;

}  // namespace

void TCardLink::TLinePins::restart() {
    // Both the line word written to region 4 and the latched read-backs start afresh, so data and
    // control read 0xFF until they are next written.
    line_word_ = CARD_LINES_AT_OPEN;
    latched_.restart();
}

uint8_t TCardLink::TLinePins::read(unsigned offset) {
    if (TLatchedRegisters::latched(offset)) {
        return latched_.read(offset);
    }
    const uint32_t r = card_.read(LINE_REGION);
    // Status is rebuilt from region 4, and bit 7 is inverted so the byte matches the cable's raw
    // status, which TPortLines then XORs with 0x90. For example, r = 0xA020'0000 gives 0xA0 | 0x08
    // = 0xA8, which becomes 0x28 after the XOR.
    const auto lines = static_cast<uint8_t>(((r >> 28) << 4) | (((r >> 21) & 1) << 3));
    return lines ^ 0x80;
}

void TCardLink::TLinePins::write(unsigned offset, uint8_t value) {
    // The card has no status register to write, so status writes are dropped.
    if (!TLatchedRegisters::latched(offset)) {
        return;
    }
    latched_.write(offset, value);
    // Data replaces bits 7-0 and control replaces bits 15-8 after XOR 0x0B (control 0x07 is stored
    // as 0x0C). The other bits are kept, and the whole word is rewritten.
    if (offset == PORT_DATA) {
        line_word_ = (line_word_ & ~0xFFu) | value;
    } else {
        line_word_ =
            (line_word_ & ~0xFF00u) | (uint32_t{static_cast<uint8_t>(value ^ CONTROL_XOR)} << 8);
    }
    card_.write(LINE_REGION, line_word_);
}

bool TCardLink::connect() {
    pins_.restart();
    return true;
}

// One command into the shift engine and its result, once the engine is no longer busy.
uint32_t TCardLink::exchange(uint32_t command_word) {
    card_.write(SHIFT_REGION, command_word);
    const uint64_t start = clock_now_us();
    uint32_t result = card_.read(SHIFT_REGION);
    // The poll is bounded by 100 ms; past that, the last read, with its busy bit still set, is
    // returned as the reply.
    while ((result & CARD_BUSY) != 0 && clock_now_us() - start < CARD_BUSY_LIMIT_US) {
        result = card_.read(SHIFT_REGION);
    }
    return result;
}

TFrameResult TCardLink::frame(bool command, uint32_t value, bool control) {
    // The wait runs only while DSDO is high, and its result is not used: the frame goes out either
    // way.
    if (lines_.dsdo()) {
        lines_.wait_ready(READY_POLLS, READY_RETRY_POLLS, bdm_io_delay_count());
    }
    // The divider is masked to 5 bits and placed in bits 26-22 of every command word.
    const uint32_t clock_field = (static_cast<uint32_t>(bdm_pci_clock_divider()) & 0x1F) << 22;
    if (command) {
        // The 7-bit field sits below the control bit 0x80 and the two fixed bits, and the whole is
        // shifted to bit 10. For example, value 0x15 with control gives 0x395, which becomes
        // 0xE5400.
        const uint32_t bits = (value & 0x7F) | 0x200 | 0x100 | (control ? 0x80 : 0);
        const uint32_t reply = exchange(clock_field | CARD_COMMAND_FRAME | (bits << 10));
        // In the reply, bit 9 is not-ready, bits 8-7 are the status and bits 6-0 are the field.
        return bdm_decode_frame((reply & 0x200) != 0, static_cast<uint8_t>((reply >> 7) & 3),
                                reply & 0x7F, 7);
    }
    // The high half goes in bits 15-0, with control in bit 16 and a fixed bit 18, shifted left by
    // one.
    const uint32_t high = (value >> 16) | 0x40000 | (control ? 0x10000 : 0);
    const uint32_t r1 = exchange(clock_field | CARD_WORD_HIGH | (high << 1));
    const uint32_t r2 = exchange(clock_field | CARD_WORD_LOW | ((value & 0xFFFF) << 4));
    // The field is r1's low 16 bits above r2's low 16 bits. Not-ready and status come only from
    // the first reply.
    const uint32_t field = ((r1 & 0xFFFF) << 16) | (r2 & 0xFFFF);
    return bdm_decode_frame(((r1 >> 18) & 1) != 0, static_cast<uint8_t>((r1 >> 16) & 3), field, 32);
}
