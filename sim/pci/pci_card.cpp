/*
 * Models the PCI card's registers on top of a parallel cable bound to the chip. A region-1 write
 * runs the shift engine, which toggles the cable's data lines bit by bit and collects DSDO. Region
 * 4 passes values straight to the cable. data_lines_ holds the last region-4 data byte; the engine
 * builds its idle lines from it and restores it after each command.
 */
#include "sim/pci/pci_card.h"

namespace {

constexpr unsigned COUNT_SHIFT = 27;
constexpr unsigned FIRST_BIT = 19;
// Lines the engine drives itself; they are cleared from the host's lines while clocking.
constexpr uint8_t ENGINE_LINES = CABLE_DSCK | CABLE_DSDI | CABLE_LOOP_OUT;

}  // namespace

TPciCard::TPciCard(TMpc5xxChip& chip, const TPciCardConfig& config)
    : cable_(chip), config_(config) {
    cable_.set_drop_after(config.drop_after);
}

uint32_t TPciCard::read(unsigned region) {
    switch (region) {
        case 1:
            // With busy_reads = 2, the first two reads after a command carry the busy bit and the
            // third is plain.
            if (busy_left_ > 0) {
                --busy_left_;
                return result_ | CARD_BUSY_BIT;
            }
            return result_;
        case 3:
            return region3_;
        case 4:
            return line_status();
        default:
            return 0;
    }
}

void TPciCard::write(unsigned region, uint32_t value) {
    if (region == 1) {
        shift(value);
    } else if (region == 3) {
        region3_ = value;
    } else if (region == 4) {
        data_lines_ = static_cast<uint8_t>(value);
        cable_.write(CABLE_CONTROL, static_cast<uint8_t>((value >> 8) ^ CARD_CONTROL_XOR));
        cable_.write(CABLE_DATA, data_lines_);
    }
}

void TPciCard::shift(uint32_t command) {
    const unsigned clocks = command >> COUNT_SHIFT;
    result_ = 0;
    // The result is cleared and the busy count reloaded even when the clock count is rejected.
    busy_left_ = config_.busy_reads;
    if (clocks == 0 || clocks > CARD_MAX_CLOCKS) {
        return;
    }
    const uint8_t idle = data_lines_ & static_cast<uint8_t>(~ENGINE_LINES);
    for (unsigned i = 0; i < clocks; ++i) {
        // Clock i sends bit 19 - i, so 8 clocks send bits 19 to 12.
        const bool bit = ((command >> (FIRST_BIT - i)) & 1) != 0;
        const uint8_t low = idle | (bit ? CABLE_DSDI : 0);
        cable_.write(CABLE_DATA, low);
        const bool dsdo = (cable_.read(CABLE_STATUS) & CABLE_STATUS_DSDO_INVERTED) == 0;
        // Each sample shifts in at bit 0, so the first clock's sample ends at bit clocks - 1.
        result_ = (result_ << 1) | (dsdo ? 1 : 0);
        cable_.write(CABLE_DATA, low | CABLE_DSCK);
    }
    cable_.write(CABLE_DATA, data_lines_);
}

uint32_t TPciCard::line_status() {
    const uint8_t raw = cable_.read(CABLE_STATUS);
    // For raw 0x58, the value is 0xD << 28 | 1 << 21 = 0xD0200000.
    const uint32_t high = static_cast<uint32_t>((raw ^ 0x80) >> 4) << 28;
    const uint32_t line3 = static_cast<uint32_t>((raw >> 3) & 1) << 21;
    return high | line3;
}
