/*
 * Tests scramble_srecord_text on texts it must refuse, and the srec_scramble program end to end.
 * The program scrambles a plain S-record file. Loading the scrambled file must then fill the
 * shared image store with the same bytes, at the same addresses, as loading the plain file.
 */
#include "tools/srec_scramble/srec_scramble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/image_loader.h"
#include "image/image_store.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// Lists every byte in the image store with its address, in store order, from a rewound cursor.
std::vector<std::pair<int32_t, uint8_t>> image_bytes() {
    std::vector<std::pair<int32_t, uint8_t>> out;
    image_rewind();
    int32_t address = 0;
    uint8_t byte = 0;
    while (image_next_byte(address, byte)) {
        out.emplace_back(address, byte);
    }
    return out;
}

TEST(SrecScramble, RefusesTextsThePodCouldNotUse) {
    struct TCase {
        std::string text;
        std::string error;
    };
    // An empty text and a text with only header and termination records both lack data. A bad
    // record is reported by its line number, counted from 1.
    const TCase cases[] = {
        {"", "the text holds no S1, S2 or S3 record"},
        {"S00600004844521B\r\nS9030000FC\r\n", "the text holds no S1, S2 or S3 record"},
        {"S1040000AA00\r\nS1040001XX00\r\n", "line 2 is not a valid S-record"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(scramble_srecord_text(bytes_of(c.text), out, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// The program as a user runs it: plain file in, scrambled file out, which the programmer then
// loads into the same image as the plain file.
TEST(SrecScramble, RoundTripThroughTheProgram) {
    TTempDir folder;
    std::string plain = "S00F000055504441544520544553540D\r\n";
    for (int i = 0; i < 64; ++i) {
        char line[64];
        // Each line is an S2 record with count 07: 3 address bytes, 3 data bytes and a checksum
        // byte. It sits at 0x0F8000 + 3 * i, so the 64 records lie end to end over 192 bytes.
        std::snprintf(line, sizeof line, "S2070F8%03X%02X%02X%02X00\r\n", i * 3, i, i + 1, 0x0D);
        plain += line;
    }
    plain += "S804000000FB\r\n";
    const auto plain_file = folder.write("update.s19", plain);
    const auto scrambled_file = folder.file("USBSVPPCBDM_ENS.514");
    const std::string command =
        std::string(VANTREL_SIM_BIN_DIR) + "/srec_scramble " + plain_file + " " + scrambled_file;
    ASSERT_EQ(std::system(command.c_str()), 0);

    ASSERT_TRUE(load_image(plain_file));
    const auto want = image_bytes();
    // 64 records of 3 bytes each.
    ASSERT_EQ(want.size(), 64u * 3u);
    ASSERT_TRUE(load_scrambled_image(scrambled_file));
    EXPECT_EQ(image_bytes(), want);
    // The store is global, so it is cleared to leave other tests an empty image.
    clear_image();

    const std::string bad = std::string(VANTREL_SIM_BIN_DIR) + "/srec_scramble " +
                            folder.file("missing.s19") + " " + scrambled_file + " 2>/dev/null";
    // A missing input file must give a nonzero exit status.
    EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
