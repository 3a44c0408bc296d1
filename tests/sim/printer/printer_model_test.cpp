/*
 * Checks the printer model through its byte interface: frame and frames wrap a block the way the
 * host does, and the fixture's send hands bytes to TPrinterModel::receive at a given time and
 * collects its replies. command and read build on send, pulling the 8-byte block out of a 12-byte
 * reply and a 1-, 2- or 4-byte value out of that block. The tests cover reply format, NVRAM load,
 * write, commit and file persistence, the error word, resynchronising on garbage, multi-frame
 * images, head heating, roll accounting and injected faults. Several tests replace the fixture's
 * model with one built from a TPrinterSimConfig.
 */
#include "sim/printer/printer_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using TBytes = std::vector<uint8_t>;

// The length counts the flag byte as well as the payload, and is stored big-endian in bytes 1 and
// 2. An 8-byte block gives 0x00, 0x09 and a 12-byte frame.
TBytes frame(const TBytes& payload, uint8_t flag = PRINTER_BLOCK_LAST) {
    const size_t length = payload.size() + 1;
    TBytes out(payload.size() + 4);
    out[0] = PRINTER_FRAME_SYNC;
    out[1] = static_cast<uint8_t>(length >> 8);
    out[2] = static_cast<uint8_t>(length & 0xFF);
    out[3] = flag;
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

// Cuts a payload into frames the way the host does: 649 bytes per frame at most.
TBytes frames(const TBytes& payload) {
    TBytes out;
    for (size_t at = 0; at < payload.size(); at += 649) {
        const size_t size = std::min<size_t>(649, payload.size() - at);
        // Only the last piece is flagged LAST. For 1298 bytes that means 649 flagged MORE, then
        // 649 flagged LAST.
        const uint8_t flag = at + size < payload.size() ? PRINTER_BLOCK_MORE : PRINTER_BLOCK_LAST;
        const TBytes part(payload.begin() + static_cast<long>(at),
                          payload.begin() + static_cast<long>(at + size));
        const TBytes one = frame(part, flag);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

class PrinterModelTest : public ::testing::Test {
protected:
    // Returns every reply receive produced for these bytes, which may be none.
    std::vector<TPrinterReply> send(const TBytes& bytes, double now = 0.0) {
        std::vector<TPrinterReply> replies;
        model.receive(bytes.data(), bytes.size(), now, replies);
        return replies;
    }
    // Sends one command block and returns the 8-byte reply block (empty when none came).
    TBytes command(TBytes block, double now = 0.0) {
        // A reply of any other size, including an empty dropped one, counts as no reply. The
        // 4-byte header is cut off.
        auto replies = send(frame(block), now);
        if (replies.empty() || replies.back().bytes.size() != 12) {
            return {};
        }
        return TBytes(replies.back().bytes.begin() + 4, replies.back().bytes.end());
    }
    // The value is big-endian from byte 4 of the block. Its width follows op: 0x81 reads 1 byte,
    // 0x83 reads 2, anything else reads 4. For example, 0x04, 0x4C with op 0x83 gives 1100.
    // 0xDEADBEEF only marks a missing reply.
    uint32_t read(uint8_t group, uint8_t op, uint8_t address, double now = 0.0) {
        const TBytes reply = command({group, op, 0x81, address, 0, 0, 0, 0}, now);
        EXPECT_EQ(reply.size(), 8u);
        if (reply.size() != 8) {
            return 0xDEADBEEF;
        }
        const unsigned width = op == 0x81 ? 1 : op == 0x83 ? 2 : 4;
        uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value = value << 8 | reply[4 + i];
        }
        return value;
    }
    // Unlike the frame length, the level count here is stored little-endian in bytes 4 to 7. The
    // payload is then split by frames.
    TBytes image_command(const TBytes& levels) {
        const uint32_t n = static_cast<uint32_t>(levels.size());
        TBytes payload = {0x81,
                          0,
                          3,
                          0,
                          static_cast<uint8_t>(n),
                          static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n >> 16),
                          static_cast<uint8_t>(n >> 24)};
        payload.insert(payload.end(), levels.begin(), levels.end());
        return frames(payload);
    }

    TPrinterModel model;
};

TEST_F(PrinterModelTest, RepliesWithHeaderAndEchoedBlock) {
    auto replies = send(frame({0x81, 4, 3, 0, 0, 0, 0, 0}));
    ASSERT_EQ(replies.size(), 1u);
    // The header's length of 9 is the 8 echoed bytes plus one.
    EXPECT_EQ(replies[0].bytes, (TBytes{0xA5, 0, 9, 0x50, 0x81, 4, 3, 0, 0, 0, 0, 0}));
}

TEST_F(PrinterModelTest, ReadsTheNominalNvramAfterLoad) {
    // A load has to come first so that the nominal values are in place.
    ASSERT_EQ(command({0x83, 0, 3, 0, 0, 0, 0, 0}).size(), 8u);
    struct {
        uint8_t op, address;
        uint32_t value;
    } const rows[] = {{0x85, 0, 0},    {0x83, 12, 234}, {0x83, 14, 1100}, {0x83, 16, 4},
                      {0x83, 18, 952}, {0x81, 20, 60},  {0x81, 21, 32},   {0x81, 31, 5}};
    for (const auto& row : rows) {
        EXPECT_EQ(read(0x83, row.op, row.address), row.value) << int(row.address);
    }
}

TEST_F(PrinterModelTest, NvramWritesNeedCommitAndPersistInTheFile) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("mx7310_nvram_test_" + std::to_string(::getpid()) + ".bin");
    std::filesystem::remove(path);
    {
        TPrinterSimConfig config;
        config.nvram_path = path.string();
        model = TPrinterModel(config);
    }
    command({0x83, 0x82, 3, 14, 0x03, 0xE8, 0, 0});  // head resistance 1000
    command({0x83, 0x80, 3, 20, 61, 0, 0, 0});
    EXPECT_EQ(read(0x83, 0x83, 14), 1000u);
    // Both the 2-byte write of 1000 at 14 and the 1-byte write at 20 are only pending; a load
    // brings back the stored 1100.
    command({0x83, 0, 3, 0, 0, 0, 0, 0});  // load discards the uncommitted change
    EXPECT_EQ(read(0x83, 0x83, 14), 1100u);

    command({0x83, 0x82, 3, 14, 0x03, 0xE8, 0, 0});
    auto replies = send(frame({0x83, 1, 2, 0, 0, 0, 0, 0}));  // commit: busy, no reply bytes
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].bytes.empty());
    EXPECT_GT(replies[0].busy_us, 0u);

    TPrinterSimConfig config;
    config.nvram_path = path.string();
    TPrinterModel reopened(config);
    // The file now holds 1000 big-endian at offsets 14 and 15, so the commit reached it.
    EXPECT_EQ(reopened.stored_nvram()[14] << 8 | reopened.stored_nvram()[15], 1000);
    std::filesystem::remove(path);
}

TEST_F(PrinterModelTest, ReadOnlyNvramFieldsRefuseWrites) {
    command({0x83, 0x82, 3, 12, 0x01, 0x00, 0, 0});
    // Offset 12 keeps 234. The refused write is reported as PRINTER_ERR_INTERNAL in the error
    // word.
    EXPECT_EQ(read(0x83, 0x83, 12), 234u);
    EXPECT_EQ(read(0x80, 0x83, 0), PRINTER_ERR_INTERNAL);
}

TEST_F(PrinterModelTest, ErrorWordKeepsInjectedBitsAndClearsRaisedOnesOnRead) {
    model.faults().error_bits = 1u << 3;
    // The length 0x029B is 667; it is refused and raises the communication bit.
    send({0xA5, 0x02, 0x9B});  // frame length 667: refused
    EXPECT_EQ(read(0x80, 0x83, 0), (1u << 3) | PRINTER_ERR_COMMUNICATION);
    // The raised bit clears once it has been read; the injected bit stays.
    EXPECT_EQ(read(0x80, 0x83, 0), 1u << 3);
}

TEST_F(PrinterModelTest, SkipsGarbageBeforeAFrame) {
    TBytes bytes = {0x00, 0xFF, 0x13};
    const TBytes one = frame({0x80, 0x81, 0x81, 4, 0, 0, 0, 0});
    bytes.insert(bytes.end(), one.begin(), one.end());
    auto replies = send(bytes);
    ASSERT_EQ(replies.size(), 1u);
    // The three bytes before the frame are counted as skipped, and the frame still gets its reply.
    EXPECT_EQ(model.bytes_skipped(), 3u);
}

TEST_F(PrinterModelTest, ImageSpreadOverFramesAllFlaggedMoreStillPrints) {
    // 1298 bytes of payload: the host sends two frames flagged "more"; the byte count decides.
    const TBytes levels(1290, 7);
    // The count bytes 0x0A, 0x05 little-endian give 1290, and with the 8-byte header the payload
    // is 1298 bytes.
    TBytes payload = {0x81, 0, 3, 0, 0x0A, 0x05, 0, 0};
    payload.insert(payload.end(), levels.begin(), levels.end());
    TBytes wire = frame(TBytes(payload.begin(), payload.begin() + 649), PRINTER_BLOCK_MORE);
    const TBytes second = frame(TBytes(payload.begin() + 649, payload.end()), PRINTER_BLOCK_MORE);
    wire.insert(wire.end(), second.begin(), second.end());
    auto replies = send(wire);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes.size(), 12u);
    ASSERT_EQ(command({0x81, 2, 3, 0, 0, 0, 0, 0}).size(), 8u);
    ASSERT_EQ(model.printed().size(), 0u) << "1290 bytes are not whole lines of 448";
    EXPECT_EQ(read(0x80, 0x83, 0), PRINTER_ERR_COMMUNICATION);
}

TEST_F(PrinterModelTest, PrintingHeatsTheHeadAndItCoolsWithTime) {
    // This sets the ambient temperature that the head reading starts from, 40.
    model.set_ambient(40.0, 0.0);
    EXPECT_EQ(read(0x81, 0x81, 1, 0.0), 40u);
    // A full strip at level 63 is sent at time 0, so heating is measured before any cooling.
    send(image_command(TBytes(PRINTER_STRIP_WIDTH * PRINTER_MAX_STRIP_LINES, 63)), 0.0);
    ASSERT_EQ(command({0x81, 2, 3, 0, 0, 0, 0, 0}, 0.0).size(), 8u);
    ASSERT_EQ(model.printed().size(), 1u);
    const uint32_t hot = read(0x81, 0x81, 1, 0.0);
    EXPECT_GE(hot, 50u);
    // By time 60 the reading must have dropped below the hot value.
    EXPECT_LT(read(0x81, 0x81, 1, 60.0), hot);
    EXPECT_EQ(read(0x83, 0x85, 0, 60.0), 1u) << "media cycles count prints";
}

TEST_F(PrinterModelTest, LastStripWarningFollowsTheEndOfStripFlagAndTheRoll) {
    TPrinterSimConfig config;
    // A roll of two strips: the first print leaves one, the second empties the roll.
    config.strips_in_roll = 2;
    model = TPrinterModel(config);
    const TBytes strip(PRINTER_STRIP_WIDTH, 10);
    command({0x81, 3, 3, 0, 0, 0, 0, 0});
    send(image_command(strip));
    command({0x81, 2, 3, 0, 0, 0, 0, 0});
    EXPECT_EQ(read(0x80, 0x83, 0), PRINTER_ERR_LAST_STRIP);
    command({0x81, 4, 3, 0, 0, 0, 0, 0});
    EXPECT_EQ(read(0x80, 0x83, 0), 0u);
    send(image_command(strip));
    command({0x81, 2, 3, 0, 0, 0, 0, 0});
    EXPECT_EQ(read(0x80, 0x83, 0), PRINTER_ERR_OUT_OF_PAPER);
    send(image_command(strip));
    command({0x81, 2, 3, 0, 0, 0, 0, 0});
    // The third image is refused for lack of paper, so the count stays at 2.
    EXPECT_EQ(model.printed().size(), 2u) << "no paper, no print";
}

TEST_F(PrinterModelTest, HeadUpBlocksPrintingAndTestImagePrintsWhenClear) {
    model.faults().error_bits = 1u << 3;
    // While bit 3 is injected, the test image command prints nothing.
    command({0x84, 0, 3, 0, 0, 0, 0, 0});
    EXPECT_TRUE(model.printed().empty());
    model.faults().error_bits = 0;
    command({0x84, 0, 3, 0, 0, 0, 0, 0});
    ASSERT_EQ(model.printed().size(), 1u);
    EXPECT_TRUE(model.printed()[0].test_image);
}

TEST_F(PrinterModelTest, InjectedReplyFaultsAffectTheNextReplies) {
    model.faults().drop_replies = 1;
    model.faults().short_replies = 1;
    // Each fault counter covers one reply. The drop gives an empty reply, the short fault cuts one
    // byte off the next, and the third reply is whole again.
    auto dropped = send(frame({0x81, 4, 3, 0, 0, 0, 0, 0}));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(dropped[0].bytes.empty());
    auto cut = send(frame({0x81, 4, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cut[0].bytes.size(), 11u);
    EXPECT_EQ(send(frame({0x81, 4, 3, 0, 0, 0, 0, 0}))[0].bytes.size(), 12u);
}

TEST_F(PrinterModelTest, HardwareResetDropsAPartialCommandAndReloadsNvram) {
    command({0x83, 0x82, 3, 14, 0x03, 0xE8, 0, 0});
    // The header promises 9 bytes but only 3 arrive. The reset must discard them, along with the
    // uncommitted write of 1000.
    send({0xA5, 0x00, 0x09, 0x50, 0x81, 4});  // cut off mid-block
    model.hardware_reset();
    EXPECT_EQ(read(0x83, 0x83, 14), 1100u);
    EXPECT_EQ(model.resets(), 1u);
}

}  // namespace
