/*
 * Checks the CRC-16 routines. It tests the lookup table and fixed check values, and compares the
 * bulk crc16_of and crc16_extend against a byte-wise fold of crc16_update from a zero register,
 * over every alignment, length and split. It also covers the trailer check. As the cases show, a
 * trailer is Ctrl-Z followed by the CRC of the text before it, low byte first, and anything after
 * those bytes is ignored. Finally it makes a trailer, checks it in memory and through a file, and
 * checks a missing file.
 */
#include "image/crc16.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The reference starts the register at 0 and folds one byte per crc16_update, so empty input gives
// 0.
uint16_t reference_crc(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc = crc16_update(crc, b);
    }
    return crc;
}

TEST(Crc16, TableEntries) {
    EXPECT_EQ(CRC16_TABLE[0], 0x0000);
    EXPECT_EQ(CRC16_TABLE[1], 0x1021);
    EXPECT_EQ(CRC16_TABLE[2], 0x2042);
    EXPECT_EQ(CRC16_TABLE[128], 0x9188);
    EXPECT_EQ(CRC16_TABLE[255], 0x1EF0);
}

TEST(Crc16, CheckValues) {
    struct TCase {
        std::string text;
        uint16_t crc;
    };
    // The expected values show a single byte folding to itself from a zero register, e.g. 0x5A to
    // 0x005A.
    const TCase cases[] = {
        {"", 0x0000}, {"abc", 0x1EE4}, {"123456789", 0xBEEF}, {"\x5A", 0x005A}, {"\xFF", 0x00FF}};
    for (const auto& c : cases) {
        EXPECT_EQ(crc16_of(c.text), c.crc) << '"' << c.text << '"';
        EXPECT_EQ(reference_crc(bytes_of(c.text)), c.crc) << '"' << c.text << '"';
    }
}

// The bulk path folds eight bytes at a time; every length and alignment must agree with the
// byte-wise definition.
TEST(Crc16, FastPathMatchesByteWiseUpdate) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(300);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    // Starts 0 to 8 cover every offset modulo 8. For each start, lengths run from 0 to the end of
    // the 300 bytes.
    for (size_t start = 0; start < 9; ++start) {
        for (size_t len = 0; start + len <= data.size(); ++len) {
            const auto part = std::span(data).subspan(start, len);
            ASSERT_EQ(crc16_of(part), reference_crc(part)) << start << "+" << len;
        }
    }
}

// Going on from any register over any split of the input equals the byte-wise fold of the whole.
TEST(Crc16, ExtendGoesOnFromAnyRegister) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data(100);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    // Splits run from 0 to 100, so both the empty-first and empty-rest cases are included.
    for (size_t split = 0; split <= data.size(); ++split) {
        const auto whole = std::span(data);
        const uint16_t first = crc16_of(whole.first(split));
        ASSERT_EQ(crc16_extend(first, whole.subspan(split)), reference_crc(whole)) << split;
    }
}

TEST(Crc16Trailer, Cases) {
    const std::string abc = "ABC\r\n";
    // The CRC covers the text including its CR LF.
    const uint16_t crc = crc16_of(abc);
    const std::string lo(1, static_cast<char>(crc & 0xFF));
    const std::string hi(1, static_cast<char>(crc >> 8));
    const std::string wrong(1, static_cast<char>((crc & 0xFF) ^ 1));
    struct TCase {
        const char* what;
        std::string file;
        bool matches;
        uint16_t computed;
    };
    // Without a Ctrl-Z, computed is the CRC of the whole file. With fewer than two bytes after
    // Ctrl-Z there is no match. Empty text with a zero CRC does match.
    const TCase cases[] = {
        {"valid trailer", abc + "\x1A" + lo + hi, true, crc},
        {"extra bytes after the trailer", abc + "\x1A" + lo + hi + "junk\x1A", true, crc},
        {"no Ctrl-Z", abc, false, crc},
        {"no Ctrl-Z, CRC of the whole file", abc + lo + hi, false, crc16_of(abc + lo + hi)},
        {"one byte after Ctrl-Z", abc + "\x1A" + lo, false, crc},
        {"wrong stored value", abc + "\x1A" + wrong + hi, false, crc},
        {"empty text", std::string("\x1A\0\0", 3), true, 0},
        {"empty file", "", false, 0},
    };
    for (const auto& c : cases) {
        const auto r = check_crc_trailer(bytes_of(c.file));
        EXPECT_EQ(r.matches, c.matches) << c.what;
        EXPECT_EQ(r.computed, c.computed) << c.what;
    }
}

TEST(Crc16Trailer, MadeTrailerPassesAndFileCheckReadsIt) {
    const auto text = bytes_of("S00600004844521B\r\nS9030000FC\r\n");
    auto file = text;
    const auto trailer = make_crc_trailer(text);
    file.insert(file.end(), trailer.begin(), trailer.end());
    EXPECT_TRUE(check_crc_trailer(file).matches);

    // The process id in the name keeps concurrent test processes from sharing the file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("crc16_trailer_test_" + std::to_string(getpid()) + ".pcp");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    TCrcTrailerCheck r;
    ASSERT_TRUE(check_crc_trailer_file(path.string(), r));
    EXPECT_TRUE(r.matches);
    EXPECT_EQ(r.computed, crc16_of(text));
    std::filesystem::remove(path);
    // Once the file is removed, the file check reports failure.
    EXPECT_FALSE(check_crc_trailer_file(path.string(), r));
}

}  // namespace
