// Checking and clearing the chosen flash module: VM and VR compare it with the S-record file named
// by SS, BM and BR run the algorithm's blank check routine, EM, EB and EW its erase routines; and
// the module read cache that verify and upload read the target through.
//
// Contract:
// - Script addresses are file addresses, translated to target addresses as module_select.h says.
// - The read cache holds 16 slots of 1024 bytes (round robin), filled by one block read each after
//   select_page; read_module_byte_cached answers 0..255, or READ_FAILED for a byte the target
//   could not read (verify reports such a byte as a difference). invalidate_module_cache() empties
//   it; verify does so at its start, and every erase and every block or page row programmed does
//   too, so a later read never sees the module as it was before.
// - Operations end the script through halt_script on failure: 3, 4, 5, 6, 7 (and the range
//   check's 1, 2, 53), 24, 25, 26, 27, 28, 29, 1 (a routine cancelled by the user). An erase
//   switches the programming voltage off (or prompts to) before it ends, whatever the outcome;
//   every routine leaves the core in background mode.
// - A verify whose image cannot be loaded prints its message and returns (the script goes on).
// - Single thread; verify_erase_reset() restores the start state (tests).
#pragma once

#include <cstdint>

constexpr uint16_t READ_FAILED = 256;
constexpr uint32_t CACHE_SLOT_COUNT = 16;
constexpr uint32_t CACHE_SLOT_SIZE = 1024;

uint16_t read_module_byte_cached(uint32_t target_address);
void invalidate_module_cache();

void verify_module(uint32_t low, uint32_t high);
void verify_range();
void blank_check(uint32_t target_start, uint32_t byte_count);
void blank_check_range();
void erase(int routine_entry, uint32_t target_start, uint32_t byte_count);
void erase_byte_range();
void erase_word_range();

void verify_erase_reset();
