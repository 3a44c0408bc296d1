// The pure parts of the checksum verify (VC): the CRC routine image written into target RAM, and
// the cutting of the image into runs of consecutive in-module addresses with their host CRC.
//
// Contract:
// - crc_routine_image(): 142 big-endian words, position-independent: 14 instruction words, then
//   the 256-entry CRC-16 table of image/crc16.h as 16-bit entries, two to a word, entry 0 in the
//   high half. Registers: in r0 = 0, r4 = first byte's target address, r5 = byte count (>= 1);
//   out r0 = the CRC of the bytes as crc16_update computes it; r4, r5, r10, r11, r12 change; it
//   ends with a trap, so the target stops in background mode.
// - crc_runs_start(pages) rewinds the image (image/image_store.h) and finds its first byte inside
//   the module (address_in_module); false when there is none.
// - crc_run_next(run) collects the next run from the byte found last: consecutive addresses on
//   one page while abort_requested() (shell/output.h) stays false. The page of file address a is
//   (a + pages.offset) AND pages.page_mask (page_mask 0: one page). False when no run is left. A
//   run cut by an abort is still answered; the caller looks at abort_requested() before using it.
// - Runs have no upper length but the page's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t CRC_ROUTINE_WORDS = 142;
constexpr uint32_t CRC_ROUTINE_BYTES = CRC_ROUTINE_WORDS * 4;

const std::array<uint32_t, CRC_ROUTINE_WORDS>& crc_routine_image();

struct TCrcRun {
    int32_t first = 0;
    int32_t last = 0;
    uint16_t crc = 0;
};

// Where a paged module's pages begin, in file addresses: see crc_run_next.
struct TCrcPages {
    uint32_t offset = 0;
    uint32_t page_mask = 0;
};

bool crc_runs_start(TCrcPages pages = {});
bool crc_run_next(TCrcRun& run);
