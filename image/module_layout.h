// What the image code needs to know of the chosen flash module: where its file addresses lie.
// The module-selection code (algorithm-file directives and the entry table) keeps this current;
// the image code only reads it.
//
// Contract:
// - base_address: the module's base address; file address a is target address
//   a - base_address + module start.
// - module_size: entry 5 of the entry table, in bytes.
// - address_ranges[0 .. address_range_count-1]: the module's address ranges, relative to
//   base_address, both ends included. With no ranges the module is base_address ..
//   base_address + module_size - 1.
// - module_layout_reset() restores the empty layout for tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t MAX_ADDRESS_RANGES = 16;

struct TAddressRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

struct TModuleLayout {
    uint32_t base_address = 0;
    uint32_t module_size = 0;
    uint16_t address_range_count = 0;
    std::array<TAddressRange, MAX_ADDRESS_RANGES> address_ranges{};
};

TModuleLayout& module_layout();
void module_layout_reset();
