/*
 * Checks crc32_of against standard check values. It then checks that file_crc32 over a 200000-byte
 * file matches the in-memory CRC, that an empty file gives 0, and that a missing file returns
 * false without touching the output.
 */
#include "image/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

std::span<const uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Crc32Test, MatchesTheStandardCheckValues) {
    EXPECT_EQ(crc32_of(text_bytes("")), 0x00000000U);
    EXPECT_EQ(crc32_of(text_bytes("123456789")), 0xCBF43926U);
    EXPECT_EQ(crc32_of(text_bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339U);
}

TEST(Crc32Test, FileCrcSpansChunkBoundariesAndReportsAMissingFile) {
    TTempDir folder;
    std::string content;
    for (int i = 0; i < 200000; ++i) {
        content.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    }
    // Preset to 1 so the test sees file_crc32 overwrite it.
    uint32_t crc = 1;
    ASSERT_TRUE(file_crc32(folder.write("big.bin", content), crc));
    EXPECT_EQ(crc, crc32_of(text_bytes(content)));
    ASSERT_TRUE(file_crc32(folder.write("empty.bin", ""), crc));
    EXPECT_EQ(crc, 0U);
    // Preset to 7 to show a failed call leaves the value alone.
    crc = 7;
    EXPECT_FALSE(file_crc32(folder.file("missing.bin"), crc));
    EXPECT_EQ(crc, 7U);
}

}  // namespace
