// The serial-number record: reading strictly by position, writing back, counting up.
#include "commands/serial_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two hex digits of count, eight of address, then one six-digit group per position; the assertions
// below read the groups as wrap, current and restart bytes, so this record holds three positions
// at address 0x1000.
const std::string THREE_DIGITS = "0300001000393030393130393030";

TEST(SerialRecordTest, ReadsCountAddressAndPositions) {
    TSerialNumber serial;
    ASSERT_TRUE(parse_serial_record(THREE_DIGITS, serial));
    EXPECT_EQ(serial.count, 3);
    EXPECT_EQ(serial.address, 0x1000u);
    EXPECT_EQ(serial.wrap[0], 0x39);
    EXPECT_EQ(serial.current[1], 0x31);
    EXPECT_EQ(serial.restart[2], 0x30);
    // The display text comes from the current bytes only: 0x30, 0x31 and 0x30 give "010".
    EXPECT_EQ(serial_display_text(serial), "010");
    // Formatting the parsed record gives back the exact input text, so nothing is lost on the way
    // through.
    EXPECT_EQ(format_serial_record(serial), THREE_DIGITS);
}

TEST(SerialRecordTest, LowerCaseIsReadAndWrittenBackUpperCase) {
    TSerialNumber serial;
    // Count 01, address ABCDEF01, then one group written in lower-case digits.
    ASSERT_TRUE(parse_serial_record("01abcdef01ff07aa", serial));
    EXPECT_EQ(serial.address, 0xABCDEF01u);
    EXPECT_EQ(format_serial_record(serial), "01ABCDEF01FF07AA");
    // 0x07 is programmed as it stands and shown as the character with code 130.
    EXPECT_EQ(serial.current[0], 0x07);
    EXPECT_EQ(serial_display_text(serial), std::string(1, SERIAL_UNPRINTABLE));
}

TEST(SerialRecordTest, BytesAfterTheRecordAreNotLookedAt) {
    TSerialNumber serial;
    // Parsing stops once the groups the count calls for are read, so a trailing line end or junk
    // still passes, while anything cut short or bad inside that length fails below.
    EXPECT_TRUE(parse_serial_record(THREE_DIGITS + "\r\n", serial));
    EXPECT_TRUE(parse_serial_record(THREE_DIGITS + "garbage", serial));
}

TEST(SerialRecordTest, SixteenPositionsFit) {
    std::string text = "1000002000";
    for (int i = 0; i < 16; ++i) {
        text += "393030";
    }
    TSerialNumber serial;
    ASSERT_TRUE(parse_serial_record(text, serial));
    EXPECT_EQ(serial.count, 16);
    EXPECT_EQ(format_serial_record(serial), text);
    // The longest record is 10 digits of count and address plus 16 groups of 6, which is 106
    // characters.
    EXPECT_EQ(text.size(), SERIAL_RECORD_MAX);
}

class BadSerialRecordTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BadSerialRecordTest, IsRejected) {
    TSerialNumber serial;
    EXPECT_FALSE(parse_serial_record(GetParam(), serial));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSerialRecordTest,
    ::testing::Values("",                                        // empty file
                      "0",                                       // count cut short
                      "03000010",                                // address cut short
                      "030000100039303039313039303",             // last group cut short
                      "03000010003930303931\n3039303",           // digits split over two lines
                      "0300001000 393030393130393030",           // a blank between fields
                      "03G0001000393030393130393030",            // non-hex in the address
                      "0300001000393030393130393Z30",            // non-hex in a group
                      "-300001000393030393130393030",            // a sign is no digit
                      "0000001000",                              // count 0
                      "1100001000" + std::string(17 * 6, '3'),   // count 17
                      std::string("\x03\x00\x00\x10\x00", 5)));  // binary

struct TIncrementCase {
    std::vector<uint8_t> current;
    std::vector<uint8_t> next;
    bool carried_out;
};

class SerialIncrementTest : public ::testing::TestWithParam<TIncrementCase> {};

TEST_P(SerialIncrementTest, CountsLikeAnOdometer) {
    const TIncrementCase& c = GetParam();
    TSerialNumber serial;
    // Every position wraps at 0x39 back to 0x30; only the current bytes differ between cases.
    serial.count = static_cast<uint8_t>(c.current.size());
    for (size_t i = 0; i < c.current.size(); ++i) {
        serial.wrap[i] = 0x39;
        serial.restart[i] = 0x30;
        serial.current[i] = c.current[i];
    }
    // The increment returns true unless a carry runs out of the leftmost position: 0x39 0x39 0x39
    // rolls over to 0x30 0x30 0x30 and returns false.
    EXPECT_EQ(increment_serial_number(serial), !c.carried_out);
    EXPECT_EQ(std::vector<uint8_t>(serial.current.begin(), serial.current.begin() + serial.count),
              c.next);
}

// In 0x30 0x39 0x39 the last two positions sit at their wrap, so both restart and carry, and the
// first moves from 0x30 to 0x31.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SerialIncrementTest,
    ::testing::Values(TIncrementCase{{0x30, 0x31, 0x30}, {0x30, 0x31, 0x31}, false},
                      TIncrementCase{{0x30, 0x39, 0x39}, {0x31, 0x30, 0x30}, false},
                      TIncrementCase{{0x39, 0x39, 0x39}, {0x30, 0x30, 0x30}, true},
                      // A value past its wrap counts on through 0xFF to 0x00.
                      TIncrementCase{{0xFF}, {0x00}, false}, TIncrementCase{{0x39}, {0x30}, true}));

}  // namespace
