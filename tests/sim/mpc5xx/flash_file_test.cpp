// The flash contents kept in a file from one simulated target to the next, as one run programs
// and a later one verifies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "sim/mpc5xx/target.h"

namespace {

namespace fs = std::filesystem;
using namespace mpc5xx_map;

class FlashFileTest : public testing::Test {
protected:
    // Each test gets its own folder, named by process id and test name, so parallel runs and
    // separate tests never share a flash file.
    void SetUp() override {
        folder_ = fs::path(testing::TempDir()) /
                  ("flash_file_test_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        config_.flash_file = (folder_ / "flash.bin").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The file holds the main flash followed by every paged flash page, so its expected size
    // changes with paged_pages.
    static uint64_t file_size(TSimConfig& config) {
        return FLASH_SIZE + uint64_t{config.paged_pages} * PAGED_FLASH_PAGE_SIZE;
    }
    // A target counts as erased when every byte of both flash arrays is 0xFF.
    static bool erased(TSimTarget& target) {
        const auto all_ff = [](TFlashCells& cells) {
            const uint8_t* data = cells.data();
            return std::all_of(data, data + cells.size(), [](uint8_t b) { return b == 0xFF; });
        };
        return all_ff(target.flash().cells()) && all_ff(target.paged_flash().cells());
    }
    // What a new target says on stderr while it loads.
    std::string construction_note(std::unique_ptr<TSimTarget>& target) {
        // Stderr is captured only around the constructor, so the returned text is what loading the
        // file printed.
        testing::internal::CaptureStderr();
        target = std::make_unique<TSimTarget>(config_);
        return testing::internal::GetCapturedStderr();
    }

    fs::path folder_;
    TSimConfig config_;
};

const uint8_t PROGRAMMED[] = {0x12, 0x34, 0x56, 0x78};

// The first target finds no file and starts erased. Destroying it writes a file of exactly the
// full size and leaves no ".new" file behind.
TEST_F(FlashFileTest, ContentsSurviveFromOneTargetToTheNext) {
    std::unique_ptr<TSimTarget> first;
    EXPECT_NE(construction_note(first).find("no flash file"), std::string::npos);
    EXPECT_TRUE(erased(*first));
    first->flash().cells().program(0x100, PROGRAMMED);
    // The four bytes end on the last byte of page 2, so 0x78 lands at 3 * PAGED_FLASH_PAGE_SIZE -
    // 1.
    first->paged_flash().cells().program(3 * PAGED_FLASH_PAGE_SIZE - 4, PROGRAMMED);
    first.reset();
    EXPECT_EQ(fs::file_size(config_.flash_file), file_size(config_));
    EXPECT_FALSE(fs::exists(config_.flash_file + ".new"));

    std::unique_ptr<TSimTarget> second;
    EXPECT_EQ(construction_note(second), "");
    uint32_t value = 0;
    // peek reads the bytes big-endian: 0x12, 0x34, 0x56, 0x78 give 0x1234'5678. Byte 0x104, just
    // past them, must still be erased.
    ASSERT_TRUE(second->chip().peek(0x100, 4, value));
    EXPECT_EQ(value, 0x1234'5678u) << "the chip reads what the first target held";
    EXPECT_EQ(second->paged_flash().cells().data()[3 * PAGED_FLASH_PAGE_SIZE - 1], 0x78);
    EXPECT_EQ(second->flash().cells().data()[0x104], 0xFF);
}

TEST_F(FlashFileTest, StuckBitsApplyOverTheLoadedContents) {
    { TSimTarget(config_).flash().cells().program(0x10, PROGRAMMED); }
    // The upper nibble of byte 0x10 is held at 1 on top of the loaded contents, so 0x12 becomes
    // 0xF2 while byte 0x11 keeps 0x34.
    config_.flash.stuck_bits = {{0x10, 0xF0, true}};
    TSimTarget target(config_);
    EXPECT_EQ(target.flash().cells().data()[0x10], 0xF2);
    EXPECT_EQ(target.flash().cells().data()[0x11], 0x34);
}

TEST_F(FlashFileTest, AFileOfAnotherSizeStartsErasedAndIsReplaced) {
    const struct {
        const char* what;
        uint64_t size;
    } cases[] = {
        {"empty", 0},
        {"one byte short", file_size(config_) - 1},
        {"one byte more", file_size(config_) + 1},
        {"written with 8 pages", FLASH_SIZE + 8ull * PAGED_FLASH_PAGE_SIZE},
    };
    for (const auto& c : cases) {
        // Each case writes a file of zero bytes in the wrong size.
        std::ofstream(config_.flash_file, std::ios::binary) << std::string(c.size, '\0');
        std::unique_ptr<TSimTarget> target;
        // The note names the expected size. The target ignores the file, starts erased, and on
        // destruction rewrites the file at the right size.
        EXPECT_NE(construction_note(target).find("is not " + std::to_string(file_size(config_))),
                  std::string::npos)
            << c.what;
        EXPECT_TRUE(erased(*target)) << c.what;
        target.reset();
        EXPECT_EQ(fs::file_size(config_.flash_file), file_size(config_)) << c.what;
    }
}

TEST_F(FlashFileTest, WithoutTheKeyNothingIsReadOrWritten) {
    { TSimTarget(config_).flash().cells().program(0, PROGRAMMED); }
    // With the path cleared, the file saved just before is not loaded and nothing is printed.
    // save_flash then has nothing to do and reports success.
    config_.flash_file.clear();
    std::unique_ptr<TSimTarget> target;
    EXPECT_EQ(construction_note(target), "");
    EXPECT_TRUE(erased(*target));
    EXPECT_TRUE(target->save_flash());
}

// The final state file tells how the host left the target: frozen or running, and whether either
// flash controller still has its programming voltage on.
TEST_F(FlashFileTest, TheFinalStateIsWrittenWhenTheTargetGoes) {
    const struct {
        bool frozen;
        bool internal_vpp;
        bool paged_vpp;
        const char* expected;
    } cases[] = {
        {true, false, false, "background_mode = 1\nprogramming_voltage = 0\nport_frames = 0\n"},
        {false, true, false, "background_mode = 0\nprogramming_voltage = 1\nport_frames = 0\n"},
        {true, false, true, "background_mode = 1\nprogramming_voltage = 1\nport_frames = 0\n"},
    };
    // No flash file is set, so only the state file is written.
    config_.flash_file.clear();
    config_.final_state_file = (folder_ / "end.txt").string();
    for (const auto& c : cases) {
        // Removing the state file first makes each case check a fresh write, not the previous
        // case's file.
        fs::remove(config_.final_state_file);
        {
            TSimTarget target(config_);
            // An HRESET pulse with DSCK high leaves the core frozen, and with DSCK low leaves it
            // running.
            target.chip().set_hreset(true, c.frozen);
            target.chip().set_hreset(false, c.frozen);
            // programming_voltage is 1 when either controller has VPP set. No port frames are
            // sent, so port_frames stays 0.
            target.flash().write_register(FLC_CTL, 4, c.internal_vpp ? FLC_CTL_VPP : 0);
            target.paged_flash().write_register(PFL_CTL, 4, c.paged_vpp ? FLC_CTL_VPP : 0);
            // The state file appears only once the target is destroyed.
            EXPECT_FALSE(fs::exists(config_.final_state_file));
        }
        std::ifstream in(config_.final_state_file);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(text, c.expected);
    }
    {
        TSimTarget target(config_);
        // A value noted by the caller is written as its own line after the standard ones.
        target.note_final_state("pod_packets", 42);
    }
    std::ifstream in(config_.final_state_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\npod_packets = 42\n"), std::string::npos) << text;
}

TEST_F(FlashFileTest, AFailedSaveLeavesNoFileBehind) {
    // The folder "missing" does not exist, so the save cannot create its file.
    config_.flash_file = (folder_ / "missing" / "flash.bin").string();
    std::unique_ptr<TSimTarget> target;
    construction_note(target);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(target->save_flash());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write"), std::string::npos);
    // The failed save creates neither the folder nor a file inside it.
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
    // Whatever the target prints while being destroyed is captured and dropped.
    testing::internal::CaptureStderr();
    target.reset();
    testing::internal::GetCapturedStderr();
}

}  // namespace
