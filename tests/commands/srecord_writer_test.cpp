// The upload's S-record writer: record type by address, 16 bytes a record, gaps, checksums, and a
// round trip through the image loader.
#include "commands/srecord_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image/image_loader.h"
#include "image/image_store.h"
#include "shell/output.h"

namespace {

struct TRecordCase {
    uint32_t address;
    std::vector<uint8_t> data;
    std::string record;
};

class SrecordRecordTest : public ::testing::TestWithParam<TRecordCase> {};

TEST_P(SrecordRecordTest, FormatsTypeAddressDataAndChecksum) {
    const TRecordCase& c = GetParam();
    EXPECT_EQ(srecord_data_record(c.address, c.data), c.record);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SrecordRecordTest,
    ::testing::Values(
        // S1: 3 bytes at 0x1000; length 06, sum 06+10+00+01+02+03 = 0x1C, checksum 0xE3.
        TRecordCase{0x1000, {0x01, 0x02, 0x03}, "S1061000010203E3\r\n"},
        // Last byte at 0xFFFF still fits S1.
        TRecordCase{0xFFFF, {0xAB}, "S104FFFFAB52\r\n"},
        // First address below 0x10000, last above 0xFFFF: S2 with 6 address digits.
        TRecordCase{0xFFFF, {0x00, 0x00}, "S20600FFFF0000FB\r\n"},
        // Last byte at 0xFFFFFF is S2; one further is S3.
        TRecordCase{0xFFFFFF, {0x5A}, "S205FFFFFF5AA3\r\n"},
        TRecordCase{0xFFFFFF, {0x5A, 0xA5}, "S30700FFFFFF5AA5FC\r\n"},
        TRecordCase{0x12345678, {0xFF}, "S30612345678FFE6\r\n"}));

std::string records;
bool collect(const std::string& record) {
    records += record;
    return true;
}

class SrecordWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        records.clear();
        srecord_writer_reset();
    }
    void TearDown() override { srecord_writer_reset(); }
};

TEST_F(SrecordWriterTest, SixteenBytesARecordAndTheRestOnFlush) {
    srecord_writer_start(collect, 0x1000);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(srecord_out_byte(static_cast<uint8_t>(i)));
    }
    EXPECT_EQ(records,
              srecord_data_record(0x1000, std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                               12, 13, 14, 15}));
    ASSERT_TRUE(srecord_out_flush());
    EXPECT_NE(records.find("S10710101011121392\r\n"), std::string::npos) << records;
    const std::string before = records;
    EXPECT_TRUE(srecord_out_flush());  // nothing waits: nothing written
    EXPECT_EQ(records, before);
}

TEST_F(SrecordWriterTest, AGapEndsTheRecordAndTheNextStartsBehindIt) {
    srecord_writer_start(collect, 0x0);
    ASSERT_TRUE(srecord_out_byte(0x11));
    ASSERT_TRUE(srecord_out_byte(0x22));
    ASSERT_TRUE(srecord_out_skip_to(0x10));
    ASSERT_TRUE(srecord_out_byte(0x33));
    ASSERT_TRUE(srecord_out_flush());
    EXPECT_EQ(records, srecord_data_record(0x0, std::vector<uint8_t>{0x11, 0x22}) +
                           srecord_data_record(0x10, std::vector<uint8_t>{0x33}));
}

TEST_F(SrecordWriterTest, ARefusedRecordIsReported) {
    srecord_writer_start([](const std::string&) { return false; }, 0);
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(srecord_out_byte(0));
    }
    EXPECT_FALSE(srecord_out_byte(0));
    EXPECT_TRUE(srecord_out_flush());
    ASSERT_TRUE(srecord_out_byte(0));
    EXPECT_FALSE(srecord_out_flush());
}

// Bytes at addresses around the S1/S2 and S2/S3 boundaries, with gaps, written through the writer
// and read back by the image loader.
TEST_F(SrecordWriterTest, RoundTripThroughTheImageLoader) {
    std::map<uint32_t, uint8_t> bytes;
    for (uint32_t a = 0xFFF0; a < 0x10030; ++a) {
        bytes[a] = static_cast<uint8_t>(a * 7);
    }
    for (uint32_t a = 0xFFFFF8; a < 0x1000009; ++a) {
        bytes[a] = static_cast<uint8_t>(a ^ 0x5A);
    }
    bytes.erase(0x10005);
    srecord_writer_start(collect, bytes.begin()->first);
    uint32_t expected = bytes.begin()->first;
    for (const auto& [address, value] : bytes) {
        if (address != expected) {
            ASSERT_TRUE(srecord_out_skip_to(address));
        }
        ASSERT_TRUE(srecord_out_byte(value));
        expected = address + 1;
    }
    ASSERT_TRUE(srecord_out_flush());

    const auto file = std::filesystem::temp_directory_path() /
                      ("vantrel_srecord_round_trip_" + std::to_string(getpid()) + ".s19");
    std::ofstream(file, std::ios::binary) << records;
    output_reset();
    ASSERT_TRUE(load_image(file.string()));
    std::filesystem::remove(file);
    std::map<uint32_t, uint8_t> loaded;
    image_rewind();
    int32_t address = 0;
    uint8_t value = 0;
    while (image_next_byte(address, value)) {
        loaded[static_cast<uint32_t>(address)] = value;
    }
    clear_image();
    EXPECT_EQ(loaded, bytes);
}

}  // namespace
