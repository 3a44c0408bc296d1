// CRC-16 shared by the host and the target routine: polynomial 0x1021, most significant bit
// first, initial value 0, no reflection, no final XOR, each byte folded in at the low end after
// the table step (crc = T[crc >> 8] ^ (crc << 8) ^ byte).
//
// Contract:
// - crc16_update and crc16_of give bit-identical results to the target routine, which carries
//   the same table in big-endian form. Check values: "abc" -> 0x1EE4, "123456789" -> 0xBEEF,
//   a single byte b -> b, no bytes -> 0.
// - The algorithm-file trailer is one Ctrl-Z byte (0x1A) after the text, then the CRC of every
//   byte before that Ctrl-Z, low byte first. Bytes after the trailer are not looked at.
// - Depends on nothing but the standard library; safe on any input, of any length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// T[i]: remainder of i * x^16 divided by x^16 + x^12 + x^5 + 1.
extern const std::array<uint16_t, 256> CRC16_TABLE;

constexpr uint8_t CRC_TRAILER_MARK = 0x1A;

inline uint16_t crc16_update(uint16_t crc, uint8_t b) {
    return static_cast<uint16_t>(CRC16_TABLE[crc >> 8] ^ static_cast<uint16_t>(crc << 8) ^ b);
}

// 0 folded through crc16_update with each byte in order.
uint16_t crc16_of(std::span<const uint8_t> bytes);
// `crc` folded on through crc16_update with each byte in order, eight bytes at a step:
// crc16_extend(crc16_of(a), b) == crc16_of(a followed by b).
uint16_t crc16_extend(uint16_t crc, std::span<const uint8_t> bytes);
uint16_t crc16_of(const std::string& text);

struct TCrcTrailerCheck {
    uint16_t computed = 0;  // CRC of the text up to the first Ctrl-Z (or of everything)
    bool matches = false;   // a trailer is present and holds the computed value
};

// Checks the trailer of an algorithm file held in memory.
TCrcTrailerCheck check_crc_trailer(std::span<const uint8_t> file_bytes);

// The same for a file on disk, named as the system opens it (a script's name goes through
// native_path of shell/text.h first); false when the file cannot be read (result untouched).
bool check_crc_trailer_file(const std::string& file_name, TCrcTrailerCheck& result);

// The three bytes that make `text` a file passing check_crc_trailer: Ctrl-Z, CRC low, CRC high.
// `text` must not itself hold a Ctrl-Z.
std::array<uint8_t, 3> make_crc_trailer(std::span<const uint8_t> text);
