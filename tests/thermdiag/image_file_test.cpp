// Raw image files are outside input: every check before a print run, on any kind of file.
#include "thermdiag/image_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/temp_dir.h"
#include "thermlink/thermlink.h"

namespace {

namespace fs = std::filesystem;

// Every size refusal in the table below expects this same text.
constexpr const char* SIZE_MESSAGE = "Print Strip has incorrect size.";

class ImageFileTest : public ::testing::Test {
protected:
    // A file of `size` pseudo-random bytes; its path.
    std::string write_image(const std::string& name, size_t size) {
        // The generator is seeded with the size, so the contents repeat from run to run. contents_
        // keeps only the bytes of the latest file written.
        std::mt19937 random(static_cast<unsigned>(size));
        std::string bytes(size, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        contents_ = bytes;
        return folder_.write(name, bytes);
    }

    TTempDir folder_;
    std::string contents_;
};

// Every refused path must fail with its own message, the caption "Open Image File" and no bytes.
// The exact file matches only height 16, so heights 0, 15 and -16 are refused against it. "ab" is
// treated the same as an empty path.
TEST_F(ImageFileTest, RefusedFilesNameTheirMessage) {
    const std::string exact = write_image("exact.raw", 16 * THERMLINK_STRIP_WIDTH);
    const std::string longer = write_image("longer.raw", 16 * THERMLINK_STRIP_WIDTH + 1);
    const std::string shorter = write_image("shorter.raw", 16 * THERMLINK_STRIP_WIDTH - 1);
    const std::string empty = write_image("empty.raw", 0);
    const std::string pipe = folder_.file("pipe.raw");
    // A FIFO without a writer can block the reader when it is opened, so "Cannot open" here also
    // shows that the reader does not wait on it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct TCase {
        std::string path;
        int64_t height;
        const char* message;
        const char* caption;
    };
    for (const TCase& c : {
             TCase{"", 16, "Path to Image File is not specified", "Open Image File"},
             TCase{"ab", 16, "Path to Image File is not specified", "Open Image File"},
             TCase{folder_.file("none.raw"), 16, "Cannot open Image File", "Open Image File"},
             TCase{folder_.path(), 16, "Cannot open Image File", "Open Image File"},
             TCase{pipe, 16, "Cannot open Image File", "Open Image File"},
             TCase{"/dev/zero", 16, "Cannot open Image File", "Open Image File"},
             TCase{longer, 16, SIZE_MESSAGE, "Open Image File"},
             TCase{shorter, 16, SIZE_MESSAGE, "Open Image File"},
             TCase{exact, 0, SIZE_MESSAGE, "Open Image File"},
             TCase{exact, 15, SIZE_MESSAGE, "Open Image File"},
             TCase{exact, -16, SIZE_MESSAGE, "Open Image File"},
             TCase{empty, THERMLINK_MAX_STRIP_HEIGHT + 1, SIZE_MESSAGE, "Open Image File"},
         }) {
        SCOPED_TRACE(c.path + " height " + std::to_string(c.height));
        const TImageRead read = read_image_file(c.path, c.height);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.message, c.message);
        EXPECT_EQ(read.caption, c.caption);
        // A refused file yields no partial data, so the caller can never print part of a strip.
        EXPECT_TRUE(read.bytes.empty());
    }
}

TEST_F(ImageFileTest, ExactFileIsReadWholeAcrossPieces) {
    const int64_t height = 200;  // 89600 bytes: more than one piece
    // This guards the test's premise: if the file fit in one IMAGE_READ_PIECE, the loop over
    // pieces would not be exercised.
    ASSERT_GT(height * THERMLINK_STRIP_WIDTH, static_cast<int64_t>(IMAGE_READ_PIECE));
    const std::string path = write_image("strip.raw", height * THERMLINK_STRIP_WIDTH);
    const TImageRead read = read_image_file(path, height);
    ASSERT_TRUE(read.ok) << read.message;
    // Comparing with the bytes just written shows that the pieces are joined in order, with no
    // gaps or repeats.
    EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), contents_);
}

TEST_F(ImageFileTest, EmptyFileFitsHeightZero) {
    // Zero rows need zero bytes, so an empty file matches height 0, unlike the exact file against
    // height 0 above.
    const TImageRead read = read_image_file(write_image("empty.raw", 0), 0);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.bytes.empty());
}

}  // namespace
