// S-record text for tests that write their own files (firmware updates, images, algorithm files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Two upper-case hex digits.
inline std::string test_hex2(unsigned value) {
    const char* digits = "0123456789ABCDEF";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// A data record of `type` '1', '2' or '3' (16-, 24- or 32-bit address) holding `data` at
// `address`, with its checksum and no line end.
inline std::string srecord_line(char type, uint32_t address, const std::vector<uint8_t>& data) {
    const unsigned address_bytes = static_cast<unsigned>(type - '0') + 1;
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size() + address_bytes + 1)};
    for (unsigned i = address_bytes; i-- > 0;) {
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = std::string("S") + type;
    for (const uint8_t b : bytes) {
        text += test_hex2(b);
        sum += b;
    }
    return text + test_hex2(~sum & 0xFF);
}

// An S2 record (24-bit address) of `data` with its checksum and a line end.
inline std::string s2_record(uint32_t address, const std::vector<uint8_t>& data) {
    return srecord_line('2', address, data) + "\n";
}

// An S3 record (32-bit address) of `data` with its checksum and a line end.
inline std::string s3_record(uint32_t address, const std::vector<uint8_t>& data) {
    return srecord_line('3', address, data) + "\n";
}
