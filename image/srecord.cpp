/*
 * Decodes one S-record line through a 256-entry table that maps each character to its hex value or
 * to a marker of at least 256. The header step checks the type, count and address and yields where
 * the data pairs start. The data step decodes those pairs. decode_srecord runs both steps and sets
 * the record's address and count only when both succeed.
 */
#include "image/srecord.h"

namespace {

constexpr std::array<uint16_t, 256> make_hex_digit_value() {
    std::array<uint16_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9') {
            t[c] = static_cast<uint16_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            t[c] = static_cast<uint16_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            t[c] = static_cast<uint16_t>(c - 'a' + 10);
        } else {
            t[c] = HEX_NOT_DIGIT;
        }
    }
    return t;
}

constexpr size_t COUNT_OFFSET = 2;
constexpr size_t ADDRESS_OFFSET = 4;

}  // namespace

const std::array<uint16_t, 256> hex_digit_value = make_hex_digit_value();

TSrecordKind decode_srecord_header(std::span<const uint8_t> line, TSrecordHeader& header) {
    if (line.size() < 2 || line[0] != 'S' || line[1] < '1' || line[1] > '3') {
        return TSrecordKind::OTHER;
    }
    // S1 gives 2 address bytes, S2 gives 3 and S3 gives 4.
    const size_t address_bytes = static_cast<size_t>(line[1] - '0') + 1;
    // For S1 the data starts at index 4 + 4 = 8; the size check below ensures every header pair
    // lies inside the line.
    const size_t data_offset = ADDRESS_OFFSET + 2 * address_bytes;
    if (line.size() < data_offset) {
        return TSrecordKind::MALFORMED;
    }
    const uint32_t count = hex_pair_value(&line[COUNT_OFFSET]);
    // S3 addresses are checked like the shorter ones: a non-hex digit would otherwise place the
    // data at an address the file never named.
    uint32_t address = 0;
    uint32_t bad = count;
    for (size_t i = 0; i < address_bytes; ++i) {
        const uint32_t pair = hex_pair_value(&line[ADDRESS_OFFSET + 2 * i]);
        bad |= pair;
        address = (address << 8) | (pair & 0xFF);
    }
    // A non-hex pair ORs a bit at or above 256 into bad. The count must also cover the address and
    // the checksum byte: an S1 count of 0x13 leaves 19 - 2 - 1 = 16 data bytes.
    if (bad > 0xFF || count < address_bytes + 1) {
        return TSrecordKind::MALFORMED;
    }
    const uint32_t data_count = static_cast<uint32_t>(count - address_bytes - 1);
    // Address FFFFFFF0 with 16 bytes ends exactly at FFFFFFFF and passes; 17 bytes would wrap, so
    // they fail.
    if (data_count > 0 && data_count - 1 > UINT32_MAX - address) {
        return TSrecordKind::MALFORMED;
    }
    header.address = address;
    header.data_count = static_cast<uint16_t>(data_count);
    header.data_offset = data_offset;
    return TSrecordKind::DATA;
}

bool decode_srecord_data(std::span<const uint8_t> line, const TSrecordHeader& header,
                         uint8_t* out) {
    const size_t pairs_end = header.data_offset + 2 * size_t{header.data_count};
    if (line.size() < pairs_end) {
        return false;
    }
    const uint8_t* p = line.data() + header.data_offset;
    uint32_t bad = 0;
    for (size_t i = 0; i < header.data_count; ++i, p += 2) {
        const uint32_t value = hex_pair_value(p);
        bad |= value;
        out[i] = static_cast<uint8_t>(value);
    }
    return bad <= 0xFF;
}

TSrecordKind decode_srecord(std::span<const uint8_t> line, TSrecord& record) {
    TSrecordHeader header;
    const TSrecordKind kind = decode_srecord_header(line, header);
    if (kind != TSrecordKind::DATA) {
        return kind;
    }
    // On failure the record keeps its old address and count, though its data bytes may already be
    // overwritten.
    if (!decode_srecord_data(line, header, record.data.data())) {
        return TSrecordKind::MALFORMED;
    }
    record.address = header.address;
    record.data_count = header.data_count;
    return TSrecordKind::DATA;
}
