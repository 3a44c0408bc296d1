// The PCI BDM card as the PC sees it: four 32-bit register regions in front of the chip's
// development port. The register formats are those of transports/parallel_port.h:
//
// - region 1, the shift engine. A write is a command: bits 31-27 the number of clocks (a count
//   of 0 or above 20 shifts nothing), bits 26-22 the clock divider (accepted, not timed), bits
//   19..0 the bits to send, from bit 19 down. Each clock drives DSCK low with DSDI set to the
//   bit, samples DSDO, then raises DSCK; the chip sees the same edges as from the parallel
//   cable. A read returns the sampled bits, the last one at bit 0 (the first clock of a frame
//   samples the not-ready bit); bit 20 (busy) is set for the first `busy_reads` reads after a
//   command.
// - region 2: mapped, never used; reads 0, ignores writes.
// - region 3: reads back the last value written.
// - region 4, the lines. A write sets the cable's data lines from bits 7-0 and its control byte
//   from bits 15-8 XOR 0x0B. A read shows the raw status lines 7-4 in bits 31-28 with line 7
//   inverted (bit 31 is DSDO: 1 while the port is not ready), raw line 3 in bit 21.
// The engine clocks the port with the loop-back line held low and puts the region-4 lines back
// afterwards, so a DSCK left high by the host stays high between frames.
//
// Contract: the chip is not owned and must outlive the card. Any value may be written to any
// region (1..4); other region numbers read 0 and ignore writes. Not thread-safe.
#pragma once

#include <cstdint>

#include "sim/cable/cable.h"
#include "sim/mpc5xx/chip.h"

constexpr uint32_t CARD_BUSY_BIT = 0x0010'0000;
constexpr unsigned CARD_MAX_CLOCKS = 20;
constexpr uint8_t CARD_CONTROL_XOR = 0x0B;

struct TPciCardConfig {
    uint32_t busy_reads = 0;  // result reads that answer busy after each command
    uint64_t drop_after = 0;  // the card's cable goes dead as this frame ends; 0: never
};

class TPciCard {
public:
    explicit TPciCard(TMpc5xxChip& chip, const TPciCardConfig& config = {});

    uint32_t read(unsigned region);
    void write(unsigned region, uint32_t value);

private:
    void shift(uint32_t command);
    uint32_t line_status();

    TParallelCable cable_;
    TPciCardConfig config_;
    uint8_t data_lines_ = 0;
    uint32_t result_ = 0;
    uint32_t busy_left_ = 0;
    uint32_t region3_ = 0;
};
