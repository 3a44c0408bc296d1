// The algorithm routines' result codes and entry numbers (examples/algorithms/src/defs.inc), as
// the tests call and check them.
#pragma once

#include <cstdint>

constexpr uint32_t FAIL_CONTROLLER = 0x0100;
constexpr uint32_t FAIL_TIMEOUT = 0x0200;
constexpr uint32_t FAIL_VERIFY = 0x0400;
constexpr uint32_t FAIL_RANGE = 0x0800;
constexpr uint32_t FAIL_ALIGN = 0x1000;
constexpr uint32_t FAIL_LOCKED = 0x2000;
constexpr uint32_t FAIL_NOT_BLANK = 1;

constexpr unsigned BLANK_BYTES = 6, BLANK_WORDS = 7, ERASE_BYTES = 8, ERASE_WORDS = 9,
                   ERASE_MODULE = 10, PROGRAM_BYTES = 11, PROGRAM_WORDS = 12, VOLTAGE_ON = 13,
                   VOLTAGE_OFF = 14, ENABLE = 15, SELECT_PAGE = 17, AFTER_READ = 18, USER_LOCK = 19,
                   USER_UNLOCK = 20;
