// A host packet to the simulated pod: the AA 55 start, the payload's length (high byte first)
// and the payload.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> packet(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes = {0xAA, 0x55, static_cast<uint8_t>(payload.size() >> 8),
                                  static_cast<uint8_t>(payload.size())};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}
