// S-record text for tests that write their own files (firmware updates, images).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Two upper-case hex digits.
inline std::string test_hex2(unsigned value) {
    const char* digits = "0123456789ABCDEF";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// An S2 record (24-bit address) of `data` with its checksum and a line end.
inline std::string s2_record(uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {
        static_cast<uint8_t>(data.size() + 4), static_cast<uint8_t>(address >> 16),
        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = "S2";
    for (const uint8_t b : bytes) {
        text += test_hex2(b);
        sum += b;
    }
    return text + test_hex2(~sum & 0xFF) + "\n";
}
