/*
 * Tests the S-record loaders, which fill a shared global image store read back through
 * image_rewind and image_next_record. The fixture clears the image, output and run state before
 * and after each test, and restores the read chunk setting to 0 afterwards. The cases cover record
 * parsing and run joining, failed loads emptying the image, truncation at every cut, random
 * garbage, quiet failure on missing or wildcard names, the byte cursor, very long lines, read
 * chunk sizes, Esc cancelling and scrambled files.
 */
#include "image/image_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/image_store.h"
#include "image/scramble.h"
#include "image/srecord_text_file.h"
#include "image_file_fixture.h"
#include "shell/output.h"

namespace {

struct TRun {
    int32_t address;
    std::vector<uint8_t> data;
    bool operator==(const TRun&) const = default;
};

// Rewinds the global cursor first, so the result does not depend on earlier reads.
std::vector<TRun> image_runs() {
    std::vector<TRun> runs;
    image_rewind();
    int32_t address = 0;
    uint16_t length = 0;
    std::span<const uint8_t> bytes;
    while (image_next_record(address, length, bytes)) {
        runs.push_back({address, {bytes.begin(), bytes.end()}});
    }
    return runs;
}

// An S1 record at `address` holding `n` bytes counting up from `first`.
std::string s1(uint16_t address, int n, uint8_t first = 0) {
    char head[16];
    // The count is n+3: two address bytes, n data bytes and the checksum. The checksum is always
    // written as 00, which the loader does not check. Example: s1(0x100, 2) gives
    // "S1050100000100\r\n".
    std::snprintf(head, sizeof head, "S1%02X%04X", n + 3, address);
    std::string line = head;
    for (int i = 0; i < n; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(first + i));
        line += pair;
    }
    return line + "00\r\n";
}

std::vector<uint8_t> counting(int n, uint8_t first = 0) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(static_cast<uint8_t>(first + i));
    }
    return v;
}

// The fake header is SCRAMBLE_HEADER_SIZE 'H' bytes, then every text byte is encoded in order by
// one TScrambler.
std::string scramble(const std::string& plain) {
    std::string out(SCRAMBLE_HEADER_SIZE, 'H');
    TScrambler s;
    for (char c : plain) {
        out.push_back(static_cast<char>(s.encode(static_cast<uint8_t>(c))));
    }
    return out;
}

class ImageLoader : public ::testing::Test {
protected:
    void SetUp() override {
        clear_image();
        output_reset();
        run_state_reset();
    }
    void TearDown() override {
        set_image_read_chunk(0);
        clear_image();
        output_reset();
        run_state_reset();
    }
    TTempFolder folder;
};

TEST_F(ImageLoader, Files) {
    struct TCase {
        const char* what;
        std::string content;
        std::vector<TRun> runs;
    };
    // In the 300-byte case, runs are capped at 256 bytes, so the store breaks at 0x2100. The
    // second run's values are first+i for first=200 and i=56 onward, which wraps from 256 to 0,
    // hence counting(44, 0). A count of 05 in an S3 record covers only address and checksum.
    const TCase cases[] = {
        {"S0, S5 and S9 around S1",
         "S00600004844521B\r\n" + s1(0x100, 2) + "S5030001FB\r\nS9030000FC\r\n",
         {{0x100, {0, 1}}}},
        {"consecutive records join", s1(0x0FF0, 16) + s1(0x1000, 4, 16), {{0x0FF0, counting(20)}}},
        {"300 contiguous bytes split at 256",
         s1(0x2000, 100) + s1(0x2064, 100, 100) + s1(0x20C8, 100, 200),
         {{0x2000, counting(256)}, {0x2100, counting(44, 0)}}},
        {"descending file iterates ascending",
         s1(0x300, 1, 3) + s1(0x200, 1, 2) + s1(0x100, 1, 1),
         {{0x100, {1}}, {0x200, {2}}, {0x300, {3}}}},
        {"a gap starts a new run", s1(0x100, 2) + s1(0x103, 2), {{0x100, {0, 1}}, {0x103, {0, 1}}}},
        {"same address twice", s1(0x100, 1, 7) + s1(0x100, 1, 9), {{0x100, {7}}, {0x100, {9}}}},
        {"S3 count 05 stores nothing", "S30500001000EA\n" + s1(0x10, 1), {{0x10, {0}}}},
        {"S2 and S3 addresses",
         "S2050123450000\nS30600ABCDEF0100\n",
         {{0x012345, {0}}, {0x00ABCDEF, {1}}}},
        {"wrong checksum ignored", "S1041000AA00\n", {{0x1000, {0xAA}}}},
        {"lower-case hex", "S1051000aabb00\n", {{0x1000, {0xAA, 0xBB}}}},
        {"LF line ends, no end at the last line",
         "S1041000AA00\nS1041001BB00",
         {{0x1000, {0xAA, 0xBB}}}},
        {"the text ends at Ctrl-Z", s1(0x100, 1) + "\x1A" + s1(0x200, 1), {{0x100, {0}}}},
        {"binary garbage without records", std::string("\x00\xFF\x1A\x80garbage\n\x00", 14), {}},
        {"empty file", "", {}},
    };
    // Each load replaces the previous image, so every case compares against exactly its own runs.
    for (const auto& c : cases) {
        const auto file = folder.write("a.s19", c.content);
        ASSERT_TRUE(load_image(file)) << c.what;
        EXPECT_EQ(image_runs(), c.runs) << c.what;
    }
}

// A good file is loaded first, so an empty image afterwards shows a failed load also clears what
// was there.
TEST_F(ImageLoader, MalformedFilesLeaveTheImageEmpty) {
    const std::string good = s1(0x100, 4);
    struct TCase {
        const char* what;
        std::string bad_line;
    };
    const TCase cases[] = {
        {"G in an S1 address", "S1051G00AABB00\n"},
        {"S3 count 04", "S304000010\n"},
        {"data not hex", "S1051000AAXB00\n"},
        {"count not hex", "S1Q51000AABB00\n"},
        {"line shorter than its count", "S1091000AABB\n"},
        {"S2 address not hex", "S206012G450000\n"},
        {"binary bytes in a record", std::string("S1051000\xFF\x00\x01\x02\n", 13)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(load_image(folder.write("good.s19", good)));
        const auto file = folder.write("bad.s19", good + c.bad_line + good);
        EXPECT_FALSE(load_image(file)) << c.what;
        EXPECT_EQ(image_record_count(), 0u) << c.what;
        int32_t address = 0;
        uint8_t byte = 0;
        EXPECT_FALSE(image_next_byte(address, byte)) << c.what;
    }
}

// A file cut anywhere: a last line that breaks off before the end of its data fails the load and
// leaves the image empty; cut in the checksum or the line end it loads; "S" alone is no record.
TEST_F(ImageLoader, TruncatedFiles) {
    // Each line is 20 characters: 16 up to the end of the data, then 00 and CR LF. Cut 25 leaves
    // tail 5, which is broken, so the load fails and the image is empty. Cut 37 leaves tail 17,
    // giving two records and counting(8). Cut 21 leaves only "S", which loads one record.
    const std::string whole = s1(0x100, 4) + s1(0x104, 4, 4);  // two lines of 20 characters
    const size_t line_length = 20;
    const size_t data_end = 16;  // "S107" + address + four pairs
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        const size_t tail = cut % line_length;
        const bool broken = tail >= 2 && tail < data_end;
        const size_t records = cut / line_length + (tail >= data_end ? 1 : 0);
        const bool loaded = load_image(folder.write("cut.s19", whole.substr(0, cut)));
        EXPECT_EQ(loaded, !broken) << cut;
        const auto runs = image_runs();
        const std::vector<TRun> want = records == 0 || broken
                                           ? std::vector<TRun>{}
                                           : std::vector<TRun>{{0x100, counting(4 * int(records))}};
        EXPECT_EQ(runs, want) << cut;
    }
}

// Random bytes, with and without record starts sprinkled in, through both loaders and the streamed
// reader: whatever the
// outcome, a failed load leaves nothing behind (the sanitizer build watches every read).
TEST_F(ImageLoader, BinaryGarbage) {
    // 24 rounds of 1 to 20000 bytes, about one in 16 of them 'S'. Odd rounds also splice in "\nS1"
    // when round % 4 is 1 and "\nS3" when it is 3.
    std::mt19937 rng(5);
    for (int round = 0; round < 24; ++round) {
        std::string content(1 + rng() % 20000, '\0');
        for (auto& c : content) {
            c = static_cast<char>(rng() % 16 == 0 ? 'S' : rng() % 256);
        }
        for (size_t i = 0; round % 2 == 1 && i + 4 < content.size(); i += 1 + rng() % 64) {
            content.replace(i, 3, round % 4 == 1 ? "\nS1" : "\nS3");
        }
        const auto file = folder.write("garbage.bin", content);
        for (bool scrambled : {false, true}) {
            const bool loaded = scrambled ? load_scrambled_image(file) : load_image(file);
            if (!loaded) {
                EXPECT_EQ(image_record_count(), 0u) << round;
            }
        }
        // The streamed reader is checked only to stay within SRECORD_MAX_DATA per record.
        TSrecordTextFile streamed;
        ASSERT_TRUE(streamed.open(file));
        while (!streamed.eof()) {
            streamed.read_record(true);
            EXPECT_LE(streamed.data().size(), SRECORD_MAX_DATA) << round;
        }
    }
}

// Creating the status window means any message would appear in status_lines, and the test expects
// none.
TEST_F(ImageLoader, MissingFileAndWildcardAnswerFalseQuietly) {
    status_window_create();
    ASSERT_TRUE(load_image(folder.write("x.s19", s1(0, 1))));
    EXPECT_FALSE(load_image(folder.path("missing.s19")));
    EXPECT_EQ(image_record_count(), 0u);
    folder.write("y.s19", s1(0, 1));
    // y.s19 matches both patterns, yet each name is refused rather than expanded.
    EXPECT_FALSE(load_image(folder.path("?.s19")));
    EXPECT_FALSE(load_image(folder.path("*.s19")));
    EXPECT_TRUE(status_lines().empty());
}

TEST_F(ImageLoader, ByteCursorStandsOnTheFirstByteAfterLoading) {
    // The 0x20 record comes first in the file, but the cursor starts at the lowest address, 0x10.
    ASSERT_TRUE(load_image(folder.write("a.s19", s1(0x20, 2, 0x20) + s1(0x10, 1, 0x10))));
    int32_t address = 0;
    uint8_t byte = 0;
    ASSERT_TRUE(image_next_byte(address, byte));
    EXPECT_EQ(address, 0x10);
    EXPECT_EQ(byte, 0x10);
    ASSERT_TRUE(image_next_byte(address, byte));
    EXPECT_EQ(address, 0x20);
}

// Lines of any length are read whole, across the reader's chunk boundaries, and a line far
// longer than any record (a megabyte of text) is skipped without harm.
TEST_F(ImageLoader, LongLines) {
    // A count of 0xFF gives 255 = 2 address bytes + 252 data bytes + checksum. Then 3 << 20 'x'
    // characters form one line, followed by 20000 contiguous two-byte records: 252 + 40000 bytes
    // in all.
    std::string longest = "S1FF0000";
    for (int i = 0; i < 252; ++i) {
        longest += "A5";
    }
    std::string content = longest + "00\n" + std::string(3 << 20, 'x') + "\n";
    for (int i = 0; i < 20000; ++i) {
        content += s1(static_cast<uint16_t>(0x1000 + 2 * i), 2);
    }
    ASSERT_TRUE(load_image(folder.write("long.s19", content)));
    const auto runs = image_runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0], (TRun{0, std::vector<uint8_t>(252, 0xA5)}));
    size_t bytes = 0;
    for (const auto& r : runs) {
        bytes += r.data.size();
    }
    EXPECT_EQ(bytes, 252u + 40000u);
}

// Every read chunk size gives the same image: lines, their CR LF ends and the Ctrl-Z that ends
// the text all fall across chunk boundaries somewhere among these sizes.
TEST_F(ImageLoader, SmallReadChunksGiveTheSameImage) {
    // The expected runs are 0x100 (40 + 3 contiguous bytes), 0x200, 0x300 and 0x1000. The
    // bad-checksum record still counts, while the junk line and the record after Ctrl-Z add
    // nothing, giving four runs.
    std::string content = "S00600004844521B\r\n" + s1(0x100, 40) + s1(0x128, 3, 40) + "junk\r\n";
    content += s1(0x300, 1, 7) + "S1041000AA00\n" + s1(0x200, 2) + "\x1A" + s1(0x400, 1);
    const auto file = folder.write("a.s19", content);
    const auto scrambled = folder.write("a.513", scramble(content));
    ASSERT_TRUE(load_image(file));
    const auto want = image_runs();
    ASSERT_EQ(want.size(), 4u);
    ASSERT_TRUE(load_scrambled_image(scrambled));
    const auto want_scrambled = image_runs();
    for (const size_t chunk : {1, 2, 3, 5, 7, 16, 81, 4096}) {
        set_image_read_chunk(chunk);
        ASSERT_TRUE(load_image(file)) << chunk;
        EXPECT_EQ(image_runs(), want) << chunk;
        ASSERT_TRUE(load_scrambled_image(scrambled)) << chunk;
        EXPECT_EQ(image_runs(), want_scrambled) << chunk;
    }
}

// With a command busy and Esc routed, the load fails, leaves the image empty and clears the abort
// request.
TEST_F(ImageLoader, EscCancelsTheLoad) {
    const auto file = folder.write("a.s19", s1(0x100, 4));
    status_window_create();
    set_command_busy(true);
    route_key(KEY_ESCAPE);
    EXPECT_FALSE(load_image(file));
    EXPECT_EQ(image_record_count(), 0u);
    EXPECT_FALSE(abort_requested());

    set_abort_requested(true);  // any key other than Esc does not cancel
    set_last_key('x');
    EXPECT_TRUE(load_image(file));
}

TEST_F(ImageLoader, ScrambledFileLoadsLikeItsPlainText) {
    const std::string plain =
        "S00600004844521B\r\n" + s1(0x8000, 16) + s1(0x8010, 16, 16) + "S9030000FC";
    ASSERT_TRUE(load_image(folder.write("plain.s19", plain)));
    const auto want = image_runs();
    ASSERT_EQ(want.size(), 1u);

    ASSERT_TRUE(load_scrambled_image(folder.write("update.513", scramble(plain))));
    EXPECT_EQ(image_runs(), want);

    // 49 bytes is too short for the header and fails, while 50 header bytes with no text load an
    // empty image.
    EXPECT_FALSE(load_scrambled_image(folder.write("short.513", std::string(49, 'H'))));
    EXPECT_TRUE(load_scrambled_image(folder.write("empty.513", std::string(50, 'H'))));
    EXPECT_EQ(image_record_count(), 0u);
}

}  // namespace
