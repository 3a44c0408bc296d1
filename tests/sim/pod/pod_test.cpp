// The simulated pod's packet protocol: framing, refusals, its memory and checksum, and frames
// reaching the chip.
#include "sim/pod/pod.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/mpc5xx/target.h"
#include "tests/sim/pod/pod_packet.h"

namespace {

// Each test gets its own fixture object, so every test starts from a freshly built target and pod.
class SimPod : public ::testing::Test {
protected:
    // Writes the whole stream in one call, then drains exactly available() bytes. The result is
    // everything the pod has queued by the time write returns, and an empty vector means nothing
    // was queued.
    std::vector<uint8_t> exchange(TSimPod& pod, const std::vector<uint8_t>& bytes) {
        pod.write(bytes.data(), bytes.size());
        std::vector<uint8_t> out(pod.available());
        pod.read(out.data(), out.size());
        return out;
    }

    TSimTarget target_;
    // Declared after target_ because members are built in declaration order, so the chip pointer
    // handed to the pod comes from a target that already exists.
    TSimPod pod_{TPodConfig{}, &target_.chip()};
};

TEST_F(SimPod, IdentificationAndChecksum) {
    // After 0x04 come an address high byte, an address low byte and a length, so this reads four
    // bytes at 0x4058, where the identification text sits. The second read, with 0xC0 in place of
    // 0x40, must return the same bytes.
    EXPECT_EQ(exchange(pod_, packet({0x04, 0x40, 0x58, 0x04})),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, '5', '.', '1', '2'}));
    EXPECT_EQ(exchange(pod_, packet({0x04, 0xC0, 0x58, 0x04})),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, '5', '.', '1', '2'}));
    // Reads the two bytes at 0x7FFE and 0x7FFF. key[1] must be the key byte, and key[2], the
    // stored byte at 0x7FFF, must equal what the 0x95 command answers.
    const std::vector<uint8_t> key = exchange(pod_, packet({0x04, 0x7F, 0xFE, 0x02}));
    const std::vector<uint8_t> sum = exchange(pod_, packet({0x07, 0x95}));
    ASSERT_EQ(key.size(), 3u);
    EXPECT_EQ(key[1], POD_KEY_BYTE);
    EXPECT_EQ(sum, (std::vector<uint8_t>{POD_ACKNOWLEDGE, key[2]}));
}

// The checksum covers the key byte and never the checksum byte itself.
TEST_F(SimPod, ChecksumCoversTheKeyByteButNotItself) {
    std::array<uint8_t, 0x10000> memory{};
    memory.fill(0xFF);
    // With every byte 0xFF, changing 0x7FFF leaves the sum alone and changing 0x7FFE moves it.
    // Changing 0x3FFF or 0x8000 leaves it alone, so both of those addresses lie outside the summed
    // range.
    const uint8_t erased = pod_block_checksum(memory);
    memory[0x7FFF] = 0x12;
    EXPECT_EQ(pod_block_checksum(memory), erased);
    memory[0x7FFE] = 0x12;
    EXPECT_NE(pod_block_checksum(memory), erased);
    // 0x7FFE is restored first, so the last check sees only the two bytes outside the block
    // changed.
    memory[0x7FFE] = 0xFF;
    memory[0x3FFF] = 0x00;
    memory[0x8000] = 0x00;
    EXPECT_EQ(pod_block_checksum(memory), erased) << "only the block counts";
}

TEST_F(SimPod, ErasedPodReadsFFEverywhere) {
    TPodConfig config;
    config.erased = true;
    // No chip is attached, and none of these packets is a frame, so the pod is exercised without
    // one.
    TSimPod pod(config, nullptr);
    EXPECT_EQ(exchange(pod, packet({0x04, 0x7F, 0xFE, 0x02})),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, 0xFF, 0xFF}));
    EXPECT_EQ(exchange(pod, packet({0x04, 0xFF, 0xFE, 0x02})),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, 0xFF, 0xFF}));
    exchange(pod, packet({0x07, 0x90}));
    EXPECT_FALSE(pod.application_running());
}

TEST_F(SimPod, BytesBeforeAPacketAreSkipped) {
    // Noise before the start: a lone 0xAA followed by 0x13, a 0x55 with no 0xAA before it, and an
    // 0xAA directly before the packet's own AA 55. The parser must therefore restart on the second
    // of two 0xAA bytes instead of dropping both.
    std::vector<uint8_t> bytes = {0x00, 0xAA, 0x13, 0x55, 0xAA};
    const std::vector<uint8_t> status = packet({0x07, 0x0A, 0x09});
    bytes.insert(bytes.end(), status.begin(), status.end());
    EXPECT_EQ(exchange(pod_, bytes), std::vector<uint8_t>{POD_ACKNOWLEDGE});
    // The byte after 0x0A becomes send_delay(), which shows the packet was parsed past the noise
    // and not merely acknowledged.
    EXPECT_EQ(pod_.send_delay(), 0x09);
}

struct TRefusedCase {
    const char* name;
    std::vector<uint8_t> payload;
};

class SimPodRefusal : public SimPod, public ::testing::WithParamInterface<TRefusedCase> {};

// A packet the pod cannot serve is refused whole: no reply, and no frame reaches the chip.
TEST_P(SimPodRefusal, AnswersNotAcknowledged) {
    // The refusal is checked after the same 0x07 0x90 packet that precedes the
    // application_running() checks elsewhere. The third exchange shows the parser is back in step
    // once the refused packet is dropped.
    exchange(pod_, packet({0x07, 0x90}));
    EXPECT_EQ(exchange(pod_, packet(GetParam().payload)), std::vector<uint8_t>{POD_REFUSED});
    EXPECT_EQ(exchange(pod_, packet({0x07, 0x0A, 0x01})), std::vector<uint8_t>{POD_ACKNOWLEDGE})
        << "the next packet is served";
}

// The lambda turns each case's name into the generated test name, so names must stay unique and
// usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Packets, SimPodRefusal,
    ::testing::Values(
        TRefusedCase{"Empty", {}}, TRefusedCase{"UnknownCommand", {0x07, 0x42}},
        TRefusedCase{"UnknownGroup", {0x01, 0x00}},
        TRefusedCase{"ShortFrame", {0x07, 0x03, 0x04, 0x00, 0x00, 0x00}},
        TRefusedCase{"FrameWithoutDataFlag", {0x07, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}},
        TRefusedCase{"CommandFrameWithoutMarker", {0x07, 0x04, 0x02, 0x80}},
        TRefusedCase{"BatchCountTooLarge", {0x07, 0x05, 0x00, 0x10, 0x03, 0x80, 0x00}},
        TRefusedCase{"BatchCountCoversTheLastByte", {0x07, 0x05, 0x00, 0x03, 0x03, 0x80, 0x00}},
        TRefusedCase{"BatchEntryCut", {0x07, 0x05, 0x00, 0x04, 0x03, 0x80, 0x85, 0x01, 0x00}},
        TRefusedCase{"BatchUnknownEntry", {0x07, 0x05, 0x00, 0x02, 0x01, 0x80, 0x00}},
        TRefusedCase{"BatchNotClosedByZero", {0x07, 0x05, 0x00, 0x02, 0x03, 0x80, 0x01}},
        TRefusedCase{"OddReadLength", {0x04, 0x40, 0x00, 0x03}},
        TRefusedCase{"ZeroReadLength", {0x04, 0x40, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimPod, FramesReachTheChipUnderTheApplication) {
    // Sent before 0x07 0x90, so the frame query answers 0x03 0xFF from the boot firmware.
    exchange(pod_, packet({0x07, 0x01, 0x0E}));
    EXPECT_EQ(exchange(pod_, packet({0x07, 0x04, 0x03, 0x80})),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, 0x03, 0xFF}))
        << "boot firmware: not ready, all ones";
    exchange(pod_, packet({0x07, 0x90}));
    ASSERT_TRUE(pod_.application_running());
    exchange(pod_, packet({0x07, 0x01, 0x06}));  // HRESET asserted
    exchange(pod_, packet({0x07, 0x01, 0x0E}));  // released with DSCK high: background mode
    EXPECT_EQ(exchange(pod_, packet({0x07, 0x04, 0x03, 0x80})),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, 0x01, 0xC0}))
        << "null status, frozen";
    // mfspr r31, DPDR then the value as data, mtspr DPDR, r31, and a harmless instruction.
    exchange(pod_, packet({0x07, 0x03, 0x04, 0x7F, 0xF6, 0x9A, 0xA6}));
    // The byte after 0x03 selects the frame kind: 0x04 with an instruction and 0x05 with data. A
    // bare 0x01 is refused in FrameWithoutDataFlag.
    exchange(pod_, packet({0x07, 0x03, 0x05, 0x12, 0x34, 0x56, 0x78}));
    exchange(pod_, packet({0x07, 0x03, 0x04, 0x7F, 0xF6, 0x9B, 0xA6}));
    // The value moved into DPDR by the previous frame comes back in this frame's reply: a zero
    // status byte, 12 34 56 78, then a zero byte. So a value written and then read back through
    // r31 round-trips.
    EXPECT_EQ(exchange(pod_, packet({0x07, 0x03, 0x04, 0x7C, 0x00, 0x00, 0x38})),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00}));
    // 0x07 0x00 answers with three bytes, and bit 0x80 of the last byte is the ready flag named in
    // the message.
    const std::vector<uint8_t> status = exchange(pod_, packet({0x07, 0x00}));
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[2] & 0x80, 0x80) << "raw status: ready";
}

}  // namespace
