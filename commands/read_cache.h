// The module read cache: verify and upload read the chosen module through 16 slots of 1 KiB
// block reads, so a byte costs a frame sequence only once per slot.
//
// Contract:
// - read_module_byte_cached(t) answers the byte at target address t: 0..255, or READ_FAILED for a
//   byte the target could not read (verify reports such a byte as a difference). A miss fills the
//   next slot round robin with one block read of CACHE_SLOT_SIZE bytes from t's 16-byte boundary,
//   after select_page and at the paged address (commands/routine_calls.h).
// - On a paged module a slot serves only the addresses of its own page: the bytes read past the
//   end of the slot base's page come from the window repeating, not from the next page.
// - invalidate_module_cache() empties it. The command loop does so before each command, verify
//   at its start, and every erase and every block or page row programmed too, so a later read
//   never sees the module as it was before.
// - Single thread; read_cache_reset() restores the start state (tests).
#pragma once

#include <cstdint>

constexpr uint16_t READ_FAILED = 256;
constexpr uint32_t CACHE_SLOT_COUNT = 16;
constexpr uint32_t CACHE_SLOT_SIZE = 1024;

uint16_t read_module_byte_cached(uint32_t target_address);
void invalidate_module_cache();

void read_cache_reset();
