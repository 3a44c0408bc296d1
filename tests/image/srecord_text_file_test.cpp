/*
 * Tests TSrecordTextFile, which reads a text file line by line and decodes data records from it.
 * read_all reads until eof. For each read it notes whether a record came back, the error flag, and
 * the address and data. It clears the flag after each read, so each entry shows only the error
 * from its own line.
 */
#include "image/srecord_text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

struct TRead {
    bool record;
    bool error;
    uint32_t address;
    std::vector<uint8_t> data;
    bool operator==(const TRead&) const = default;
};

std::vector<TRead> read_all(TSrecordTextFile& f, bool store_data) {
    std::vector<TRead> out;
    while (!f.eof()) {
        const bool record = f.read_record(store_data);
        out.push_back({record, f.error(), record ? f.address() : 0,
                       record ? std::vector<uint8_t>(f.data().begin(), f.data().end())
                              : std::vector<uint8_t>{}});
        f.set_error(false);
    }
    return out;
}

TEST(SrecordTextFile, ReadsRecordsInFileOrder) {
    TTempDir folder;
    // 255 characters before the CR: the longest line a record may have.
    const std::string record_255 = "S17D0000" + std::string(244, '1') + "FF0";
    const std::string content =
        "S0030000FC\r\n"
        "S1051000AABB00\r\n"
        "S1051000AAXB00\r\n"
        "free text\n"
        "S1FF0000" +
        std::string(600, '0') + "\r\n" + record_255 + "\r\n" +
        "S9030000FC\r\n\x1A"
        "S1041000AA00\r\n";  // after Ctrl-Z: not text
    TSrecordTextFile f;
    ASSERT_TRUE(f.open(folder.write("a.s19", content)));
    // Count 0x7D is 125 bytes: 2 address, 122 data of 0x11 and 1 checksum. The last character lies
    // past the count and does not affect the read.
    const std::vector<uint8_t> ones(122, 0x11);
    // The Ctrl-Z ends the text, so the record after it is never returned and the list ends with
    // the S9 line.
    const std::vector<TRead> want = {
        {false, false, 0, {}},    {true, false, 0x1000, {0xAA, 0xBB}},
        {true, true, 0x1000, {}}, {false, false, 0, {}},
        {true, true, 0, {}},  // longer than 255 characters
        {true, false, 0, ones},   {false, false, 0, {}},
    };
    EXPECT_EQ(read_all(f, true), want);
    EXPECT_FALSE(f.read_line());

    // Without data decoding only the count and address are looked at.
    ASSERT_TRUE(f.rewind());
    const auto headers = read_all(f, false);
    ASSERT_EQ(headers.size(), want.size());
    // Without data decoding, the bad data digit goes unseen, while the overlong line is an error
    // either way.
    EXPECT_FALSE(headers[2].error);
    EXPECT_TRUE(headers[4].error);
}

TEST(SrecordTextFile, LineLimit) {
    TTempDir folder;
    TSrecordTextFile f;
    ASSERT_TRUE(
        f.open(folder.write("a.txt", std::string(255, 'a') + "\r\n" + std::string(256, 'b') + "\n" +
                                         std::string(255, 'c'))));
    // line() keeps at most 255 characters, and line_overlong marks a line that had more. A last
    // line with no line end is still read, after which eof is true.
    ASSERT_TRUE(f.read_line());
    EXPECT_EQ(f.line(), std::string(255, 'a'));
    EXPECT_FALSE(f.line_overlong());
    ASSERT_TRUE(f.read_line());
    EXPECT_EQ(f.line(), std::string(255, 'b'));
    EXPECT_TRUE(f.line_overlong());
    ASSERT_TRUE(f.read_line());
    EXPECT_EQ(f.line(), std::string(255, 'c'));
    EXPECT_FALSE(f.line_overlong());
    EXPECT_TRUE(f.eof());
    EXPECT_FALSE(f.read_line());

    // After close, rewind and read_line both fail until a new open.
    f.close();
    EXPECT_FALSE(f.rewind());
    EXPECT_FALSE(f.read_line());
    EXPECT_FALSE(f.open(folder.file("missing.s19")));
}

}  // namespace
