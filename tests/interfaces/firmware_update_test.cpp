// The firmware-update check (file pattern, largest extension, version comparison) and the update
// block's CRC-8.
#include "interfaces/firmware_update.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/pod/pod.h"
#include "tests/support/temp_dir.h"

namespace {

// Matches the update files the tests write into the scratch folder, with the extension as a
// three-character wildcard.
constexpr const char* PATTERN = "USBSVPPCBDM_ENS.???";

class FirmwareUpdateCheck : public ::testing::Test {
protected:
    // Installs a window that only records offers; TearDown resets again so that neither this
    // window nor an installed check carries over into other tests.
    void SetUp() override {
        reset_firmware_update();
        set_firmware_update_window(
            [this](const TFirmwareUpdateOffer& offer) { offers_.push_back(offer); });
    }
    void TearDown() override { reset_firmware_update(); }

    // Every candidate holds the same one-line S0 record, so the files differ only by name.
    void add(const std::string& name) { dir_.write(name, "S0030000FC\n"); }
    std::string pattern() const { return dir_.file(PATTERN); }

    TTempDir dir_;
    std::vector<TFirmwareUpdateOffer> offers_;
};

// Files are added out of order, so the offer of 514 comes from the largest extension and not from
// the order they were written.
TEST_F(FirmwareUpdateCheck, OffersTheLargestExtensionWhenNewer) {
    add("USBSVPPCBDM_ENS.512");
    add("USBSVPPCBDM_ENS.514");
    add("USBSVPPCBDM_ENS.513");
    check_for_firmware_update(pattern(), 512, "5.12");
    ASSERT_EQ(offers_.size(), 1u);
    EXPECT_EQ(offers_[0].path, dir_.file("USBSVPPCBDM_ENS.514"));
    EXPECT_EQ(offers_[0].version, 514);
    EXPECT_EQ(offers_[0].version_text, "5.14");
    EXPECT_EQ(offers_[0].current_version, 512);
    EXPECT_EQ(offers_[0].current_text, "5.12");
}

TEST_F(FirmwareUpdateCheck, NoOfferWhenThePodIsAsNewOrNewer) {
    add("USBSVPPCBDM_ENS.512");
    add("USBSVPPCBDM_ENS.514");
    // 514 equals the largest candidate and 515 and 600 exceed it, so none of the three checks may
    // offer anything.
    for (const int current : {514, 515, 600}) {
        check_for_firmware_update(pattern(), current, firmware_version_text(current));
    }
    EXPECT_TRUE(offers_.empty());
}

// Names whose last three characters are not three digits are no candidates, even when larger.
TEST_F(FirmwareUpdateCheck, IgnoresExtensionsThatAreNotThreeDigits) {
    // Each name fails the three-digit rule: letters, an inner space, a sign, a single digit, or a
    // name the pattern does not fit.
    for (const char* name : {"USBSVPPCBDM_ENS.ABC", "USBSVPPCBDM_ENS.9 9", "USBSVPPCBDM_ENS.$FF",
                             "USBSVPPCBDM_ENS.-99", "USBSVPPCBDM_ENS.5", "OTHERFILE_ENS.999"}) {
        add(name);
    }
    check_for_firmware_update(pattern(), 100, "1.00");
    EXPECT_TRUE(offers_.empty());
    // Adding a valid 101 above the pod's 100 gives one offer, which shows the earlier check found
    // nothing because of the names alone.
    add("USBSVPPCBDM_ENS.101");
    check_for_firmware_update(pattern(), 100, "1.00");
    ASSERT_EQ(offers_.size(), 1u);
    EXPECT_EQ(offers_[0].version, 101);
}

TEST_F(FirmwareUpdateCheck, BlankPatternOrMissingFolderFindsNothing) {
    add("USBSVPPCBDM_ENS.999");
    // Passes a whitespace-only pattern, then a folder that does not exist; neither may reach the
    // 999 file.
    check_for_firmware_update("   ", 100, "1.00");
    check_for_firmware_update(dir_.file("missing/") + PATTERN, 100, "1.00");
    EXPECT_TRUE(offers_.empty());
}

TEST_F(FirmwareUpdateCheck, InstalledCheckReplacesTheSearch) {
    add("USBSVPPCBDM_ENS.999");
    int calls = 0;
    // The installed check gets the call in place of the search, so the window is never shown.
    set_firmware_update_check([&](const std::string&, int, const std::string&) { ++calls; });
    check_for_firmware_update(pattern(), 100, "1.00");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(offers_.empty());
}

TEST(FirmwareChecksum, IsTheNonReflectedCrc8WithPolynomial07) {
    uint8_t crc = 0;
    for (const char c : std::string("123456789")) {
        crc = crc8_step(crc, static_cast<uint8_t>(c));
    }
    EXPECT_EQ(crc, 0xF4) << "the standard check value of CRC-8 (0x07, init 0)";
}

// The block is read from the key byte down; the checksum byte is never covered, so programming
// it leaves the checksum as it was, while the key byte counts.
TEST(FirmwareChecksum, CoversTheKeyByteButNeverTheChecksumByte) {
    // Byte FIRMWARE_BLOCK_SIZE - 1 holds the checksum and FIRMWARE_BLOCK_SIZE - 2 the key.
    std::array<uint8_t, FIRMWARE_BLOCK_SIZE> block{};
    block.fill(0xFF);
    block[0] = 0x12;
    block[1] = 0x34;
    const uint8_t before = firmware_block_checksum(block);
    block[FIRMWARE_BLOCK_SIZE - 1] = before;
    EXPECT_EQ(firmware_block_checksum(block), before);
    block[FIRMWARE_BLOCK_SIZE - 2] = 0x5A;
    EXPECT_NE(firmware_block_checksum(block), before);
    uint8_t downward = 0;
    // at-- > 0 tests the value before decrementing, so with at starting at FIRMWARE_BLOCK_SIZE - 1
    // the first byte read is FIRMWARE_BLOCK_SIZE - 2, the last is 0, and the checksum byte is
    // skipped.
    for (std::size_t at = FIRMWARE_BLOCK_SIZE - 1; at-- > 0;) {
        downward = crc8_step(downward, block[at]);
    }
    EXPECT_EQ(firmware_block_checksum(block), downward);
}

// The host and the simulated pod agree on the checksum of the same block.
TEST(FirmwareChecksum, AgreesWithTheSimulatedPod) {
    // A 64 KiB memory image of erased bytes, with the block copied in at POD_UPDATE_BLOCK; i * 13
    // + 7 wraps in the byte cast so every byte takes a varied value.
    std::array<uint8_t, 0x10000> memory{};
    memory.fill(0xFF);
    std::array<uint8_t, FIRMWARE_BLOCK_SIZE> block{};
    for (std::size_t i = 0; i < FIRMWARE_BLOCK_SIZE; ++i) {
        block[i] = static_cast<uint8_t>(i * 13 + 7);
        memory[POD_UPDATE_BLOCK + i] = block[i];
    }
    EXPECT_EQ(firmware_block_checksum(block), pod_block_checksum(memory));
}

}  // namespace
