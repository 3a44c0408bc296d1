/*
 * Tests the S-record decoder. It checks the 256-entry hex digit table, decode_srecord on whole
 * lines and on every prefix of the longest line, and decode_srecord_header, which stops before the
 * data. Lines are passed as byte spans of exact length, so the decoder has to stop at the span's
 * end rather than at a terminator.
 */
#include "image/srecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Views the string's own bytes without copying, so the string must outlive the span.
std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(HexDigitValue, Table) {
    // Covers all 256 byte values, so every non-digit must map to HEX_NOT_DIGIT.
    for (unsigned c = 0; c < 256; ++c) {
        uint16_t want = HEX_NOT_DIGIT;
        if (c >= '0' && c <= '9') {
            want = static_cast<uint16_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            want = static_cast<uint16_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            want = static_cast<uint16_t>(c - 'a' + 10);
        }
        EXPECT_EQ(hex_digit_value[c], want) << c;
    }
}

struct TDecodeCase {
    const char* what;
    std::string line;
    TSrecordKind kind;
    uint32_t address;
    std::vector<uint8_t> data;
};

TEST(DecodeSrecord, Cases) {
    using K = TSrecordKind;
    // The count covers address, data and checksum bytes, with 2, 3 or 4 address bytes for S1, S2
    // or S3. S1 count 05 gives 2 + 2 + 1. S3 count 05 leaves no data, and count 04 is malformed. A
    // record whose data would run past 0xFFFFFFFF is malformed. The checksum is not compared and
    // may be absent.
    const TDecodeCase cases[] = {
        {"S1 with data", "S1051000AABBFF", K::DATA, 0x1000, {0xAA, 0xBB}},
        {"S2", "S2060123450102FF", K::DATA, 0x012345, {0x01, 0x02}},
        {"S3", "S30780000000C0DEFF", K::DATA, 0x80000000, {0xC0, 0xDE}},
        {"lower-case s starts no record", "s1051000aabbff", K::OTHER, 0, {}},
        {"lower-case digits", "S105a0f0aabbff", K::DATA, 0xA0F0, {0xAA, 0xBB}},
        {"checksum ignored", "S1051000AABB00", K::DATA, 0x1000, {0xAA, 0xBB}},
        {"checksum missing", "S1051000AABB", K::DATA, 0x1000, {0xAA, 0xBB}},
        {"checksum not hex", "S1051000AABBZZ", K::DATA, 0x1000, {0xAA, 0xBB}},
        {"S3 count 05: no data", "S30500001000EA", K::DATA, 0x1000, {}},
        {"S3 count 04", "S304000010", K::MALFORMED, 0, {}},
        {"S3 ending at the top address", "S307FFFFFFFEAABBFF", K::DATA, 0xFFFFFFFE, {0xAA, 0xBB}},
        {"S3 running past the top address", "S307FFFFFFFFAABBFF", K::MALFORMED, 0, {}},
        {"S1 count 02", "S1021000", K::MALFORMED, 0, {}},
        {"G in S1 address", "S1051G00AABBFF", K::MALFORMED, 0, {}},
        {"G in S3 address", "S3070000G000AABBFF", K::MALFORMED, 0, {}},
        {"count not hex", "S1X51000AABBFF", K::MALFORMED, 0, {}},
        {"data not hex", "S1051000AAXBFF", K::MALFORMED, 0, {}},
        {"line shorter than count", "S1091000AABB", K::MALFORMED, 0, {}},
        {"truncated address", "S10510", K::MALFORMED, 0, {}},
        {"only type", "S1", K::MALFORMED, 0, {}},
        {"S0 header", "S00600004844521B", K::OTHER, 0, {}},
        {"S5", "S5030001FB", K::OTHER, 0, {}},
        {"S9", "S9030000FC", K::OTHER, 0, {}},
        {"one character", "S", K::OTHER, 0, {}},
        {"empty", "", K::OTHER, 0, {}},
        {"text", "hello", K::OTHER, 0, {}},
        {"leading blank", " S1051000AABBFF", K::OTHER, 0, {}},
    };
    for (const auto& c : cases) {
        TSrecord rec;
        const auto kind = decode_srecord(bytes(c.line), rec);
        EXPECT_EQ(kind, c.kind) << c.what;
        // Address and data are compared only when both sides say DATA; for other kinds, nothing
        // about them is expected.
        if (kind == TSrecordKind::DATA && c.kind == TSrecordKind::DATA) {
            EXPECT_EQ(rec.address, c.address) << c.what;
            EXPECT_EQ(std::vector<uint8_t>(rec.data.begin(), rec.data.begin() + rec.data_count),
                      c.data)
                << c.what;
        }
    }
}

// The longest record a count can announce, and every prefix of it: no prefix may be decoded
// as a full record, and none may read past its end (the sanitizer build catches that).
TEST(DecodeSrecord, LongestRecordAndAllItsPrefixes) {
    // Count FF is 255 bytes: 2 address, 252 data and 1 checksum.
    std::string line = "S1FF0000";
    for (int i = 0; i < 252; ++i) {
        line += "5A";
    }
    line += "00";
    TSrecord rec;
    ASSERT_EQ(decode_srecord(bytes(line), rec), TSrecordKind::DATA);
    EXPECT_EQ(rec.data_count, 252);
    EXPECT_EQ(rec.data[251], 0x5A);
    // Data ends at 512 characters: 8 for the header plus 504 data digits. Prefixes of 2 to 511
    // characters are cut in the header or the data. The 512-character prefix lacks only the
    // checksum, and it decodes as DATA.
    const size_t data_end = line.size() - 2;
    for (size_t n = 2; n < data_end; ++n) {
        // A copy of exactly n bytes, so any read past the prefix leaves its allocation.
        const std::vector<uint8_t> prefix(line.begin(), line.begin() + static_cast<long>(n));
        EXPECT_EQ(decode_srecord(prefix, rec), TSrecordKind::MALFORMED) << n;
    }
}

TEST(DecodeSrecord, HeaderAloneLeavesDataUnread) {
    TSrecordHeader header;
    // The XXXX data is not hex, yet the header alone decodes as DATA because the data is never
    // read.
    ASSERT_EQ(decode_srecord_header(bytes("S1071000XXXX"), header), TSrecordKind::DATA);
    EXPECT_EQ(header.address, 0x1000u);
    EXPECT_EQ(header.data_count, 4);
    // Offset 8 counts "S1", the two count digits and the four address digits; count 07 minus 2
    // address bytes and 1 checksum leaves 4 data bytes.
    EXPECT_EQ(header.data_offset, 8u);
}

}  // namespace
