// Decoding of one Motorola S-record line, shared by the image loader, the record-by-record
// readers of program and verify, the range check and the algorithm-file reader.
//
// Contract:
// - A line is the text without its line end. Only "S1", "S2" and "S3" lines are data records;
//   every other line (other types, shorter than two characters, not starting with "S") is
//   TSrecordKind::OTHER and is not looked at further.
// - Columns: 3-4 the byte count N (address bytes + data bytes + checksum byte), then the address
//   in 4, 6 or 8 hex digits, then N-3, N-4 or N-5 data pairs. The checksum pair is never read
//   nor checked. Hex digits may be upper or lower case.
// - A count, address digit or data pair that is not hex, a count too small for the address, or
//   a line that ends before the pairs it announces makes the record MALFORMED. So does a record
//   whose data runs past address FFFFFFFF: it would wrap round to address 0. Nothing is read
//   past the end of the line, whatever its length or content.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// "0".."9" -> 0..9, "A".."F" and "a".."f" -> 10..15, every other character -> HEX_NOT_DIGIT.
constexpr uint16_t HEX_NOT_DIGIT = 0xFFFF;
extern const std::array<uint16_t, 256> hex_digit_value;

// 16 * first + second; 256 or more when either character is not a hex digit.
inline uint32_t hex_pair_value(const uint8_t* pair) {
    return hex_digit_value[pair[0]] * 16u + hex_digit_value[pair[1]];
}

// The largest number of data bytes a record can announce (count 0xFF on an S1 record).
constexpr size_t SRECORD_MAX_DATA = 252;

enum class TSrecordKind { OTHER, DATA, MALFORMED };

// What the count and address columns of a data record say.
struct TSrecordHeader {
    uint32_t address = 0;
    uint16_t data_count = 0;  // number of data bytes announced
    size_t data_offset = 0;   // index of the first data pair in the line
};

struct TSrecord {
    uint32_t address = 0;
    uint16_t data_count = 0;
    std::array<uint8_t, SRECORD_MAX_DATA> data{};
};

// Reads the type, count and address columns. DATA means the header is valid; the data pairs
// are not looked at.
TSrecordKind decode_srecord_header(std::span<const uint8_t> line, TSrecordHeader& header);

// Decodes the data pairs the header announces into `out` (room for header.data_count bytes).
// False when the line ends early or a pair is not hex.
bool decode_srecord_data(std::span<const uint8_t> line, const TSrecordHeader& header, uint8_t* out);

// The whole record: header and data.
TSrecordKind decode_srecord(std::span<const uint8_t> line, TSrecord& record);
