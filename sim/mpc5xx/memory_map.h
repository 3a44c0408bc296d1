// Memory map of the simulated MPC5xx-family chip. Every simulator part and every algorithm file
// for the simulated flash agrees on these addresses. Anything not listed is unmapped: an access
// there fails on the bus and the core takes the matching exception.
#pragma once

#include <cstdint>

namespace mpc5xx_map {

// Internal flash array: 448 KiB from address 0 (geometry and controller in flash.h).
constexpr uint32_t FLASH_BASE = 0x0000'0000;
constexpr uint32_t FLASH_SIZE = 0x0007'0000;

// Register block: chip configuration, watchdog, the flash controller and the paged flash's page
// register all live here.
constexpr uint32_t REGISTERS_BASE = 0x002F'C000;
constexpr uint32_t REGISTERS_SIZE = 0x0000'4000;
constexpr uint32_t FLASH_CONTROLLER_BASE = 0x002F'C800;        // 256 bytes of controller registers
constexpr uint32_t PAGED_FLASH_CONTROLLER_BASE = 0x002F'C900;  // 256 bytes, page register first

// Internal RAM: the top of the internal address space; its size is configurable, it always ends
// at RAM_END (exclusive). The default leaves room for a routine plus a 0x1C00-byte buffer.
constexpr uint32_t RAM_END = 0x0040'0000;
constexpr uint32_t RAM_DEFAULT_SIZE = 0x0000'8000;  // 32 KiB: 0x003F8000..0x003FFFFF

// Paged (external) flash, seen one page at a time through this window.
constexpr uint32_t PAGED_WINDOW_BASE = 0x0080'0000;
constexpr uint32_t PAGED_WINDOW_SIZE = 0x0001'0000;  // 64 KiB per page
// The board's chip select for the paged flash decodes this block from PAGED_WINDOW_BASE; the
// device takes only the low 16 address lines, so the window repeats through the whole block and
// an access past its end reaches its start again (see paged_flash.h).
constexpr uint32_t PAGED_CHIP_SELECT_SIZE = 0x0008'0000;

}  // namespace mpc5xx_map
