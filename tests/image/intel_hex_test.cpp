// The Intel HEX line reader: data records with the extensions applied, the extension records,
// ignored records and every way a line can be cut or hold a non-hex field.
#include "image/intel_hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line, the extension value passed in, and the expected return, extension value afterwards,
// and addresses and bytes the reader reports through its two callbacks.
struct TLine {
    const char* what;
    std::string line;
    uint32_t extension_before;
    bool read;
    uint32_t extension_after;
    std::vector<uint32_t> addresses;  // what on_address was given
    std::vector<uint8_t> bytes;       // what on_byte was given
};

TEST(IntelHex, ReadsEachKindOfLine) {
    const std::vector<TLine> lines = {
        {"data record", ":0300300002337A1E", 0, true, 0, {0x30}, {0x02, 0x33, 0x7A}},
        {"data record past a linear extension",
         ":02000000ABCD84",
         0x10000,
         true,
         0x10000,
         {0x10000},
         {0xAB, 0xCD}},
        {"lower-case digits", ":01000800ab4c", 0, true, 0, {0x8}, {0xAB}},
        {"segment extension", ":020000021200EA", 0, true, 0x12000, {}, {}},
        {"linear extension", ":020000040800F2", 0, true, 0x08000000, {}, {}},
        {"extension with a count other than 2 is ignored", ":0300000412000000", 5, true, 5, {}, {}},
        {"extension at a nonzero address is ignored", ":020010041200DA", 5, true, 5, {}, {}},
        {"end of file record is ignored", ":00000001FF", 7, true, 7, {}, {}},
        {"empty data record", ":00001000F0", 0, true, 0, {0x10}, {}},
        {"cut in the header", ":0300", 0, false, 0, {}, {}},
        {"non-hex type", ":030030XX11", 0, false, 0, {}, {}},
        {"cut in the data: the bytes before go out", ":0300300002", 0, false, 0, {0x30}, {0x02}},
        {"non-hex data byte", ":020030000G", 0, false, 0, {0x30}, {}},
        {"cut extension value", ":0200000412", 3, false, 3, {}, {}},
    };
    for (const TLine& c : lines) {
        SCOPED_TRACE(c.what);
        // The extension is passed by reference and updated in place. Example: the segment value
        // 0x1200 becomes 0x12000 and the linear value 0x0800 becomes 0x08000000. The data record
        // at 0 read after a linear extension of 0x10000 reports address 0x10000.
        uint32_t extension = c.extension_before;
        std::vector<uint32_t> addresses;
        std::vector<uint8_t> bytes;
        const bool read = read_intel_hex_line(
            c.line, extension, [&](uint32_t address) { addresses.push_back(address); },
            [&](uint8_t byte) {
                bytes.push_back(byte);
                return true;
            });
        // A failed line leaves the extension unchanged, but anything already reported stays
        // reported: the cut data line reports its address and the one byte before the cut.
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(extension, c.extension_after);
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(IntelHex, ACallerThatStopsGetsNoMoreBytes) {
    uint32_t extension = 0;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(read_intel_hex_line(
        ":0300300002337A1E", extension, [](uint32_t) {},
        [&](uint8_t byte) {
            bytes.push_back(byte);
            // Returns true after the first byte (size 1) and false after the second (size 2), so
            // 0x7A is never delivered; the line still counts as read.
            return bytes.size() < 2;
        }));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02, 0x33}));
}

}  // namespace
