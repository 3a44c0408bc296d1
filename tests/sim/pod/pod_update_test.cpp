// The simulated pod's firmware-update commands: version, page erase, erase check, block program,
// the update faults and the state file that keeps the update block across runs.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "sim/pod/pod.h"
#include "tests/sim/pod/pod_packet.h"
#include "tests/support/temp_dir.h"

namespace {

// The program commands' address for the update block's first byte. program_all sends TARGET_BLOCK
// + offset while copying image bytes from POD_UPDATE_BLOCK + offset, and the refusal cases bound
// the accepted range to 0x0F8000 through 0x0FBFFF.
constexpr uint32_t TARGET_BLOCK = 0x0F8000;

// Frames the payload with packet() and returns everything queued by the time write returned. A
// VANISH fault shows up here as an empty reply.
std::vector<uint8_t> talk(TSimPod& pod, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> bytes = packet(payload);
    pod.write(bytes.data(), bytes.size());
    std::vector<uint8_t> out(pod.available());
    pod.read(out.data(), out.size());
    return out;
}

// The acknowledged two-byte zero answer of a served erase, erase check or program. The tests also
// expect 00 01 for failed work and 00 FF for an out-of-range request.
const std::vector<uint8_t> WORD_OK = {POD_ACKNOWLEDGE, 0x00, 0x00};

// The page number travels in the low byte; PageHighByte shows that a nonzero high byte is refused.
std::vector<uint8_t> erase(uint8_t page) {
    return {0x07, 0x8B, 0x00, page};
}

std::vector<uint8_t> program(uint32_t address, const std::vector<uint8_t>& data) {
    // Layout after 0x07 0x8A: two zero bytes, a one-byte count, the three-byte address high byte
    // first, then the data. The count is cast to eight bits, so a 256-byte vector would be sent
    // with count 0. ProgramCountTooLarge's 65 still fits in the byte and is refused by the pod
    // itself.
    std::vector<uint8_t> payload = {0x07,
                                    0x8A,
                                    0x00,
                                    0x00,
                                    static_cast<uint8_t>(data.size()),
                                    static_cast<uint8_t>(address >> 16),
                                    static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address)};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

// New firmware "5.14": the update block's image with its identification, key and checksum.
std::array<uint8_t, 0x10000> new_firmware() {
    // Starts from all 0xFF, so bytes outside the written ranges read as erased.
    std::array<uint8_t, 0x10000> memory{};
    memory.fill(0xFF);
    for (uint16_t i = 0; i < 0x100; ++i) {
        // Writes i ^ 0x3C over the block's first 0x100 bytes so the image differs from erased
        // flash. The identification copied at +0x58 then overwrites four of those bytes.
        memory[POD_UPDATE_BLOCK + i] = static_cast<uint8_t>(i ^ 0x3C);
    }
    const uint8_t id[] = {'5', '.', '1', '4'};
    std::copy(std::begin(id), std::end(id), memory.begin() + POD_UPDATE_BLOCK + 0x58);
    // The key byte goes in before the checksum is taken because the checksum covers 0x7FFE but not
    // 0x7FFF. Swapping these two lines would store a sum that no longer matches the image.
    memory[0x7FFE] = POD_KEY_BYTE;
    memory[0x7FFF] = pod_block_checksum(memory);
    return memory;
}

class SimPodUpdate : public ::testing::Test {
protected:
    // make_unique builds the new pod before the assignment destroys the old one. A second make_pod
    // with the same state file therefore reads that file while the first pod still exists.
    void make_pod(const TPodConfig& config) { pod_ = std::make_unique<TSimPod>(config, nullptr); }

    std::vector<uint8_t> erase_all() {
        // Erases pages 0x40 through 0x5F, 32 commands in all. Page 0x45 clears 0x4000 + 5 * 0x200,
        // so the pages cover 32 * 0x200 = 0x4000 bytes. The first reply other than WORD_OK is
        // returned at once, and the remaining pages and the check are never sent.
        for (uint8_t page = 0x40; page <= 0x5F; ++page) {
            const std::vector<uint8_t> reply = talk(*pod_, erase(page));
            if (reply != WORD_OK) {
                return reply;
            }
        }
        // The erase check accepts only this exact payload; EraseCheckOtherRange shows that 0x41 in
        // place of 0x40 is NAKed.
        return talk(*pod_, {0x07, 0x8C, 0x00, 0x40, 0x00, 0x0F, 0x80, 0x00});
    }

    std::vector<uint8_t> program_all(const std::array<uint8_t, 0x10000>& image) {
        // Sends the image in 64-byte chunks, POD_AREA_SIZE / 64 program commands in all. It stops
        // at the first reply that is not WORD_OK and returns that reply.
        for (uint32_t offset = 0; offset < POD_AREA_SIZE; offset += 64) {
            const auto first = image.begin() + POD_UPDATE_BLOCK + offset;
            const std::vector<uint8_t> reply =
                talk(*pod_, program(TARGET_BLOCK + offset, {first, first + 64}));
            if (reply != WORD_OK) {
                return reply;
            }
        }
        return WORD_OK;
    }

    std::vector<uint8_t> version() { return talk(*pod_, {0x07, 0x8E}); }

    std::unique_ptr<TSimPod> pod_;
};

TEST_F(SimPodUpdate, FullUpdateStartsTheNewApplication) {
    make_pod(TPodConfig{});
    talk(*pod_, {0x07, 0x90});
    // Read after 0x07 0x90, the version is the boot's 5.12. After the update and another 0x07 0x90
    // it must read 5.14, and the byte at 0x7FFF must match the image's checksum.
    EXPECT_EQ(version(), (std::vector<uint8_t>{POD_ACKNOWLEDGE, '5', '.', '1', '2'}));
    talk(*pod_, {0x07, 0x8F});
    ASSERT_EQ(erase_all(), WORD_OK);
    const auto image = new_firmware();
    ASSERT_EQ(program_all(image), WORD_OK);
    talk(*pod_, {0x07, 0x90});
    EXPECT_TRUE(pod_->application_running());
    EXPECT_EQ(version(), (std::vector<uint8_t>{POD_ACKNOWLEDGE, '5', '.', '1', '4'}));
    EXPECT_EQ(pod_->memory(0x7FFF), image[0x7FFF]);
}

TEST_F(SimPodUpdate, ErasedPagesLeaveThePodInItsBootFirmware) {
    make_pod(TPodConfig{});
    talk(*pod_, {0x07, 0x8F});
    ASSERT_EQ(talk(*pod_, erase(0x45)), WORD_OK);
    // Page 0x45 is the sixth page of the block, so 0x4A00 reads 0xFF. 0x4C00, the start of the
    // next page, keeps content that is not 0xFF.
    EXPECT_EQ(pod_->memory(0x4000 + 5 * 0x200), 0xFF);
    EXPECT_NE(pod_->memory(0x4000 + 6 * 0x200), 0xFF) << "only that page";
    // The erase check answers 00 01 because the other pages still hold data.
    EXPECT_EQ(talk(*pod_, {0x07, 0x8C, 0x00, 0x40, 0x00, 0x0F, 0x80, 0x00}),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, 0x00, 0x01}));
    talk(*pod_, {0x07, 0x90});
    EXPECT_FALSE(pod_->application_running());
    EXPECT_EQ(version(), (std::vector<uint8_t>{POD_ACKNOWLEDGE, '5', '.', '1', '2'}))
        << "boot's own";
}

// Flash bits only go from 1 to 0: programming over unerased bytes reads back wrong.
TEST_F(SimPodUpdate, ProgrammingUnerasedFlashIsAnsweredNonZero) {
    make_pod(TPodConfig{});
    talk(*pod_, {0x07, 0x8F});
    EXPECT_EQ(talk(*pod_, program(TARGET_BLOCK, std::vector<uint8_t>(64, 0xFF))),
              (std::vector<uint8_t>{POD_ACKNOWLEDGE, 0x00, 0x01}));
}

struct TUpdateRefusal {
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> reply;
};

class SimPodUpdateRefusal : public SimPodUpdate,
                            public ::testing::WithParamInterface<TUpdateRefusal> {};

TEST_P(SimPodUpdateRefusal, LeavesTheBlockAsItWas) {
    make_pod(TPodConfig{});
    talk(*pod_, {0x07, 0x8F});
    // Samples the byte at 0x4000, the first byte a program at TARGET_BLOCK would write.
    const uint8_t before = pod_->memory(0x4000);
    EXPECT_EQ(talk(*pod_, GetParam().payload), GetParam().reply);
    EXPECT_EQ(pod_->memory(0x4000), before);
}

// NAK is the bare refusal of a packet whose shape is wrong. REFUSED is an acknowledged answer
// whose word 00 FF rejects a well-formed request outside the block.
const std::vector<uint8_t> NAK = {POD_REFUSED};
const std::vector<uint8_t> REFUSED = {POD_ACKNOWLEDGE, 0x00, 0xFF};

// ProgramPastTheBlock writes two bytes from 0x0FBFFF, so its second byte lands at 0x0FC000, one
// past the 0x4000 bytes that start at 0x0F8000. ProgramBelowTheBlock starts one byte early.
// ProgramCountMismatch declares 4 bytes but carries 1, and ProgramHeaderOnly declares 0.
INSTANTIATE_TEST_SUITE_P(
    Commands, SimPodUpdateRefusal,
    ::testing::Values(
        TUpdateRefusal{"PageBelowTheBlock", erase(0x3F), REFUSED},
        TUpdateRefusal{"PageAboveTheBlock", erase(0x60), REFUSED},
        TUpdateRefusal{"PageHighByte", {0x07, 0x8B, 0x01, 0x40}, REFUSED},
        TUpdateRefusal{"ProgramBelowTheBlock", program(0x0F7FFF, {0x00, 0x00}), REFUSED},
        TUpdateRefusal{"ProgramPastTheBlock", program(0x0FBFFF, {0x00, 0x00}), REFUSED},
        TUpdateRefusal{"ProgramCountTooLarge", program(TARGET_BLOCK, std::vector<uint8_t>(65)),
                       NAK},
        TUpdateRefusal{
            "ProgramCountMismatch", {0x07, 0x8A, 0x00, 0x00, 0x04, 0x0F, 0x80, 0x00, 0x00}, NAK},
        TUpdateRefusal{"ProgramHeaderOnly", {0x07, 0x8A, 0x00, 0x00, 0x00, 0x0F, 0x80, 0x00}, NAK},
        TUpdateRefusal{
            "EraseCheckOtherRange", {0x07, 0x8C, 0x00, 0x41, 0x00, 0x0F, 0x80, 0x00}, NAK}),
    [](const auto& info) { return std::string(info.param.name); });

struct TFaultCase {
    const char* name;
    TPodUpdateFault fault;
    uint32_t at;
};

class SimPodUpdateFault : public SimPodUpdate, public ::testing::WithParamInterface<TFaultCase> {};

// The fault strikes at the configured erase or program command; what came before was served, and
// the pod stays in its boot firmware.
TEST_P(SimPodUpdateFault, StopsTheUpdateAtTheConfiguredCommand) {
    TPodConfig config;
    // update_fault_at counts erase and program commands from zero and leaves out the erase check,
    // as the expected packet count below shows.
    config.update_fault = GetParam().fault;
    config.update_fault_at = GetParam().at;
    make_pod(config);
    talk(*pod_, {0x07, 0x8F});
    std::vector<uint8_t> reply = erase_all();
    if (reply == WORD_OK) {
        reply = program_all(new_firmware());
    }
    // VANISH at 100 strikes during programming and leaves no reply at all; unplugged() then
    // reports the loss.
    if (GetParam().fault == TPodUpdateFault::VANISH) {
        EXPECT_TRUE(reply.empty());
        EXPECT_TRUE(pod_->unplugged());
    } else {
        EXPECT_EQ(reply, (std::vector<uint8_t>{POD_ACKNOWLEDGE, 0x00, 0x01}));
        // Commands 0 to 31 are the erases, so an index of 32 or more means the erase check was
        // also sent. For EraseFails at 3: 1 + 3 + 0 + 1 = 5 packets (the 0x8F, erases 0x40 to
        // 0x42, the failing 0x43). For BlockRejected at 40: 1 + 40 + 1 + 1 = 43 (the 0x8F, 32
        // erases, the check, 8 programs, the failing ninth).
        const uint32_t erase_check = GetParam().at >= 32 ? 1 : 0;
        EXPECT_EQ(pod_->packets(), 1u + GetParam().at + erase_check + 1u)
            << "boot, the served commands, then the failing one";
    }
    // In every fault case, the 0x07 0x90 that follows leaves application_running() false.
    talk(*pod_, {0x07, 0x90});
    EXPECT_FALSE(pod_->application_running());
}

INSTANTIATE_TEST_SUITE_P(Faults, SimPodUpdateFault,
                         ::testing::Values(TFaultCase{"EraseFails", TPodUpdateFault::ERASE, 3},
                                           TFaultCase{"BlockRejected", TPodUpdateFault::BLOCK, 40},
                                           TFaultCase{"VanishesMidProgram", TPodUpdateFault::VANISH,
                                                      100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimPodUpdate, StateFileKeepsTheUpdateBlockAcrossRuns) {
    TTempDir dir;
    TPodConfig config;
    config.state_file = dir.file("pod.state");
    make_pod(config);
    talk(*pod_, {0x07, 0x8F});
    ASSERT_EQ(erase_all(), WORD_OK);
    ASSERT_EQ(program_all(new_firmware()), WORD_OK);
    // The second pod never saw the update, so the 5.14 version it reports can only come from the
    // state file.
    make_pod(config);
    talk(*pod_, {0x07, 0x90});
    EXPECT_TRUE(pod_->application_running());
    EXPECT_EQ(version(), (std::vector<uint8_t>{POD_ACKNOWLEDGE, '5', '.', '1', '4'}));
    // No file with the .tmp suffix may remain once the state has been written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("pod.state.tmp")));
}

TEST_F(SimPodUpdate, StateFileOfAnotherSizeIsIgnored) {
    TTempDir dir;
    TPodConfig config;
    // A 100-byte file of zeros is ignored, so 0x4058 still holds '5', the first character of the
    // 5.12 identification.
    config.state_file = dir.write("pod.state", std::string(100, '\0'));
    make_pod(config);
    EXPECT_EQ(pod_->memory(0x4058), '5');
}

}  // namespace
