// Programming the chosen flash module: PM (the S-record file named by SS), PB and PW (values on
// the script line), the engine that gathers bytes into blocks for the routine's RAM buffer, and
// the page engine of modules whose algorithm file sets USE_CMF_DRIVER.
//
// Contract:
// - Bytes are fed one file address after the other (feed_byte, cmf_feed_byte); current_address
//   advances by one for every byte fed, programmed or skipped. Bytes outside the window
//   program_low..program_high (signed) or outside the module are skipped and close the block.
// - A block never holds more than entry 3 bytes (the RAM buffer) or HOST_BUFFER_SIZE, never
//   crosses a boundary of BOUNDARY_MASK, and with a blocking mask (or a word routine, entry 12)
//   starts and ends on a blocking boundary, padded with the flash's present bytes.
// - A block goes to the program block call, a gathered run of page rows to the program pages
//   call (commands/routine_calls.h), each between voltage_on and voltage_off; a failure switches
//   the voltage off and leaves the core in background mode before the script ends. The read
//   cache (commands/read_cache.h) is emptied before every such call.
// - Operations end the script through halt_script on failure: 5, 1/2/53 (range check), 18
//   (routine failure, image not loaded, cancel while sorting), 1 (cancel while streaming or
//   paging), 19, 20, 22, 23.
// - The engines keep no state between commands; programming_reset() restores the start state
//   (tests). Single thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t HOST_BUFFER_SIZE = 8192;
// The CMF page table's size: blocks x pages per block.
constexpr size_t CMF_MAX_BLOCKS = 16;
constexpr size_t CMF_MAX_PAGES = 512;
constexpr uint32_t NO_BLOCK_OPEN = 0xFFFFFFFF;

constexpr const char* PROGRAMMING_ERROR_TEXT = "Error during programming.";

void program_module(uint32_t low, uint32_t high);
void program_bytes();
void program_words();

// The engine, also used by the serial-number operation.
void engine_start(int32_t low, int32_t high);
void set_current_address(uint32_t address);
uint32_t current_address();
void feed_byte(uint8_t byte);
void flush_block();
bool programming_error();

void cmf_feed_byte(uint8_t byte);
void cmf_program_pages();
void cmf_free_pages();

void programming_reset();
