// Checking and clearing the chosen flash module: VM and VR compare it with the S-record file named
// by SS, BM and BR run the algorithm's blank check routine, EM, EB and EW its erase routines.
//
// Contract:
// - Script addresses are file addresses, translated to target addresses as module_select.h says.
// - Verify reads the module through the read cache (commands/read_cache.h) and empties it at its
//   start; every erase empties it too, so a later read never sees the module as it was before.
// - Operations end the script through halt_script on failure: 3, 4, 5, 6, 7 (and the range
//   check's 1, 2, 53), 24, 25, 26, 27, 28, 29, 1 (a routine cancelled by the user). An erase
//   switches the programming voltage off (or prompts to) before it ends, whatever the outcome;
//   every routine leaves the core in background mode.
// - A verify whose image cannot be loaded prints its message and returns (the script goes on).
// - Single thread; the operations keep no state of their own.
#pragma once

#include <cstdint>

void verify_module(uint32_t low, uint32_t high);
void verify_range();
void blank_check(uint32_t target_start, uint32_t byte_count);
void blank_check_range();
void erase(int routine_entry, uint32_t target_start, uint32_t byte_count);
void erase_byte_range();
void erase_word_range();
