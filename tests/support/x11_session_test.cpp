// The virtual-display support the window tests stand on: the screenshot decoder on good and bad
// files, and one real display.
#include "x11_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Appends the 32-bit word most significant byte first, the order the header words are read in
// here: 100 becomes 00 00 00 64.
void put_word(std::string& data, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        data.push_back(static_cast<char>(value >> shift));
    }
}

// An xwd file of `pixels` (0xRRGGBB) in one row, 32 bits a pixel, in the given byte order.
std::string xwd_row(const std::vector<uint32_t>& pixels, uint32_t byte_order) {
    const uint32_t width = static_cast<uint32_t>(pixels.size());
    // Twenty-five header words, so the leading 100 equals the header's own length in bytes (25 ×
    // 4); width * 4 is the bytes in one row of 32-bit pixels, and the three masks pick red, green
    // and blue out of 0xRRGGBB.
    const uint32_t header[25] = {
        100, 7,        2,      24,   width, 1,   0, byte_order, 32, byte_order, 32, 32, width * 4,
        4,   0xFF0000, 0xFF00, 0xFF, 8,     256, 0, width,      1,  0,          0,  0};
    std::string data;
    for (const uint32_t word : header) {
        put_word(data, word);
    }
    for (const uint32_t pixel : pixels) {
        for (int i = 0; i < 4; ++i) {
            // Order 0 writes the low byte first, so 0x123456 becomes 56 34 12 00; order 1 gives 00
            // 12 34 56.
            const int shift = byte_order == 0 ? 8 * i : 24 - 8 * i;
            data.push_back(static_cast<char>(pixel >> shift));
        }
    }
    return data;
}

TEST(Xwd, DecodesEitherByteOrder) {
    for (const uint32_t order : {0u, 1u}) {
        TScreenshot shot;
        std::string error;
        ASSERT_TRUE(decode_xwd(xwd_row({0x123456, 0x800000}, order), shot, error)) << error;
        EXPECT_EQ(shot.width, 2);
        EXPECT_EQ(shot.height, 1);
        EXPECT_EQ(shot.at(0, 0), 0x123456u) << "byte order " << order;
        EXPECT_EQ(shot.at(1, 0), 0x800000u);
        // The 5x5 rectangle is clipped to the 2x1 picture, so only the one 0x800000 pixel counts.
        EXPECT_EQ(shot.count(0x800000, 0, 0, 5, 5), 1);
        EXPECT_EQ(shot.at(2, 0), 0u);
    }
}

TEST(Xwd, RefusesCutOrInconsistentFiles) {
    const std::string good = xwd_row({1, 2, 3}, 0);
    // Every proper prefix, the empty string included, must be refused.
    for (size_t length = 0; length < good.size(); ++length) {
        TScreenshot shot;
        std::string error;
        EXPECT_FALSE(decode_xwd(good.substr(0, length), shot, error)) << length;
    }
    std::string huge = good;
    // Byte 16 is the top byte of the fifth header word, the width, which becomes 0x7F000003.
    huge[4 * 4] = '\x7F';  // width far beyond the data
    TScreenshot shot;
    std::string error;
    EXPECT_FALSE(decode_xwd(huge, shot, error));
}

TEST(X11Session, StartsADisplayAndTakesItsPicture) {
    if (!x11_tools_installed()) {
        GTEST_SKIP() << "Xvfb, xdotool or xwd not installed (scripts/bootstrap installs them)";
    }
    TX11Session session(320, 200);
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_EQ(session.display().front(), ':');
    const TScreenshot shot = session.screenshot();
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 200);
    // The root is black, so all 64000 pixels read 0.
    EXPECT_EQ(shot.count(0x000000, 0, 0, 320, 200), 320 * 200);
    EXPECT_EQ(session.wait_for_window("^no such window$", 200), 0u);
}

}  // namespace
