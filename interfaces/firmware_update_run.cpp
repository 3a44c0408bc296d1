/*
 * Runs one pod firmware update as a fixed chain of steps, each reporting through a TStepLine that
 * rewrites the view's status line, and wraps that chain in a retry loop. The steps share two kinds
 * of state held elsewhere. The image store is filled by load_update and read again by
 * verify_block. The pod link's ok flag is checked after each exchange. The update block spans
 * target addresses 0x0F8000..0x0FBFFF and is read back through a window 0x0F4000 lower, at
 * 0x4000..0x7FFF. The file is loaded and range-checked before anything is erased, and the key and
 * checksum are written only after the programmed bytes verify.
 */
#include "interfaces/firmware_update_run.h"

#include <algorithm>
#include <array>
#include <vector>

#include "image/image_loader.h"
#include "image/image_store.h"
#include "interfaces/interface.h"
#include "interfaces/pod_link.h"
#include "shell/text.h"

namespace {

constexpr uint32_t BLOCK_START = 0x0F8000;
constexpr auto BLOCK_SIZE = static_cast<int64_t>(FIRMWARE_BLOCK_SIZE);
// Subtracted from a target address to get its read-window address: 0x0F8000 reads at 0x4000, and
// KEY_ADDRESS 0x0FBFFE reads at KEY_WINDOW 0x7FFE.
constexpr uint32_t WINDOW_OFFSET = 0x0F4000;  // target address - read-window address
// Pages 0x40..0x5F inclusive: the 32 pages erase_block erases in turn.
constexpr uint16_t FIRST_PAGE = 0x40;
constexpr uint16_t LAST_PAGE = 0x5F;
constexpr int ERASE_ATTEMPTS = 3;
constexpr uint32_t ERASE_TIMEOUT_MS = 2000;
// Bytes per program command and per read_window call in read_block; 0x4000 / 64 gives 256 pieces
// for the block.
constexpr std::size_t PROGRAM_BLOCK = 64;
// The block's second-to-last byte (0x0F8000 + 0x3FFE); a two-byte program here writes the key
// there and the checksum into the block's last byte.
constexpr uint32_t KEY_ADDRESS = 0x0FBFFE;
constexpr uint16_t KEY_WINDOW = 0x7FFE;

using TBlock = std::array<uint8_t, FIRMWARE_BLOCK_SIZE>;

// One attempt's running status line: each step's message, extended by its results.
class TStepLine {
public:
    explicit TStepLine(TFirmwareUpdateView& view) : view_(view) {}
    // step starts a fresh line for the next step, and add appends a result to it, so one line
    // reads as a message followed by its outcome.
    void step(const std::string& text) { view_.status(line_ = text); }
    void add(const std::string& text) { view_.status(line_ += text); }
    // Adds the failure text; answers false for the caller to return.
    bool fail(const std::string& text) {
        add(text);
        return false;
    }

private:
    TFirmwareUpdateView& view_;
    std::string line_;
};

void pod_command(uint8_t code) {
    usb_put(POD_GROUP_PORT);
    usb_send(code);
}

// The running firmware's version number (POD_PORT_VERSION).
int pod_version() {
    pod_command(POD_PORT_VERSION);
    const uint16_t w1 = usb_read_word();
    // Each reply word holds two ASCII digits, high byte first, and subtracting 0x3030 turns both
    // bytes of w2 into digit values. Example: a first word whose high byte is '5' and a second
    // word '1','2' (0x3132, which becomes 0x0102) give 5 * 100 + 1 * 10 + 2 = 512. Only w1's high
    // byte is used.
    const auto w2 = static_cast<uint16_t>(usb_read_word() - 0x3030);
    return ((w1 >> 8) - 0x30) * 100 + (w2 >> 8) * 10 + (w2 & 0x0F);
}

// Reads count bytes at a window address as count / 2 reply words, storing each word's high byte
// before its low byte.
std::vector<uint8_t> read_window(uint16_t address, uint8_t count) {
    usb_put(POD_GROUP_MEMORY);
    usb_put(static_cast<uint8_t>(address >> 8));
    usb_put(static_cast<uint8_t>(address));
    usb_send(count);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count / 2; ++i) {
        const uint16_t word = usb_read_word();
        bytes.push_back(static_cast<uint8_t>(word >> 8));
        bytes.push_back(static_cast<uint8_t>(word));
    }
    return bytes;
}

std::string word_chars(uint16_t address) {
    const std::vector<uint8_t> bytes = read_window(address, 4);
    return std::string(bytes.begin(), bytes.end());
}

// Shows the four-character strings at 0x4058 and 0xC058, the identification addresses
// interface.cpp reads for the update and boot firmware.
std::string rom_versions() {
    return "Serravo Cable Rom Versions - " + word_chars(0x4058) + "(Updated)/" +
           word_chars(0xC058) + "(Original)";
}

// Reads the whole update block through the read window in 64-byte pieces: 256 reads, from window
// 0x4000 up to 0x7FC0.
TBlock read_block() {
    TBlock block{};
    for (std::size_t at = 0; at < FIRMWARE_BLOCK_SIZE; at += PROGRAM_BLOCK) {
        const auto window = static_cast<uint16_t>(BLOCK_START - WINDOW_OFFSET + at);
        const std::vector<uint8_t> bytes = read_window(window, PROGRAM_BLOCK);
        std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return block;
}

// Programs bytes at a target address; true when the pod answered 0 and the link held.
bool program(uint32_t address, std::span<const uint8_t> bytes) {
    usb_put(POD_GROUP_PORT);
    usb_put(POD_PORT_PROGRAM);
    usb_put(0x00);
    usb_put(0x00);
    // Frame: group, command, two zero bytes, the byte count in one byte, then the 24-bit target
    // address high byte first, then the data. The callers pass 64 or 2 bytes, so bytes.back()
    // always has a byte.
    usb_put(static_cast<uint8_t>(bytes.size()));
    usb_put(static_cast<uint8_t>(address >> 16));
    usb_put(static_cast<uint8_t>(address >> 8));
    usb_put(static_cast<uint8_t>(address));
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        usb_put(bytes[i]);
    }
    usb_send(bytes.back());
    const uint16_t reply = usb_read_word();
    return link_ok() && reply == 0;
}

bool reset_to_boot(TStepLine& line) {
    line.step("Resetting Serravo to original firmware ... ");
    // The link flag is set ok before reopening, so a failure left by an earlier attempt does not
    // fail this one. open_interface resets and identifies the pod before the boot command goes
    // out.
    set_link_ok(true);
    open_interface();
    pod_command(POD_PORT_START_BOOT);
    if (!link_ok()) {
        return line.fail("Error. Check Port, Power, and Connections.");
    }
    // The version here is only shown; the step succeeds on the link alone.
    line.add("Success. Version is " + std::to_string(pod_version()) + ".");
    line.step(rom_versions());
    return true;
}

// Loads the update file and lays its records into a block image filled with 0xFF.
bool load_update(const std::string& update_file, TBlock& block, TStepLine& line) {
    line.step("Loading new Firmware data ...");
    if (!load_scrambled_image(update_file)) {
        return line.fail("Cant find Update file.");
    }
    // Gaps between records stay 0xFF, and program_block writes the whole block, gaps included.
    block.fill(0xFF);
    int32_t address = 0;
    uint16_t length = 0;
    std::span<const uint8_t> bytes;
    // Rewound here because verify_block walks the same records again later.
    image_rewind();
    while (image_next_record(address, length, bytes)) {
        const int64_t start = address;
        const auto size = static_cast<int64_t>(bytes.size());
        // Empty records are skipped before the range check, so an empty record at any address is
        // accepted.
        if (size == 0) {
            continue;
        }
        // A record must lie wholly inside 0x0F8000..0x0FBFFF. For example, 16 bytes at 0x0FBFF0
        // end exactly at the limit 0x0FC000 and pass, while 17 bytes fail. This runs before
        // erase_block, so a bad file leaves the flash as it was.
        if (start < BLOCK_START || start + size > BLOCK_START + BLOCK_SIZE) {
            return line.fail("The Update File contains invalid data.");
        }
        std::copy(bytes.begin(), bytes.end(), block.begin() + (start - BLOCK_START));
    }
    if (image_record_count() == 0) {  // nothing to install: keep the firmware the pod has
        return line.fail("The Update File contains invalid data.");
    }
    line.add("Success.");
    return true;
}

// Erases one page, reopening the interface between attempts; the last reply word on failure.
bool erase_page(uint16_t page, uint16_t& reply) {
    // The first attempt uses the link as it stands. Each retry sets the link ok and reopens the
    // interface, which resets the pod, before resending. reply keeps the last attempt's word,
    // which erase_block shows in hex.
    for (int attempt = 0; attempt < ERASE_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            set_link_ok(true);
            open_interface();
        }
        usb_put(POD_GROUP_PORT);
        usb_put(POD_PORT_ERASE_PAGE);
        usb_put(static_cast<uint8_t>(page >> 8));
        usb_send(static_cast<uint8_t>(page), ERASE_TIMEOUT_MS);
        reply = usb_read_word();
        if (link_ok() && reply == 0) {
            return true;
        }
    }
    return false;
}

bool erase_block(TStepLine& line) {
    line.step("Erasing MCU Firmware \"update\" block ... ");
    // Pages are erased in ascending order. The first page that still fails after three attempts
    // ends the step, and later pages are not erased.
    for (uint16_t page = FIRST_PAGE; page <= LAST_PAGE; ++page) {
        uint16_t reply = 0;
        if (!erase_page(page, reply)) {
            return line.fail("Flash Erase Failed. Result = $" + hex_word(reply));
        }
    }
    line.add("Success.");
    // Once every page is erased, one erase-check command over POD_ERASE_CHECK_RANGE must answer 0
    // with the link intact.
    usb_put(POD_GROUP_PORT);
    usb_put(POD_PORT_ERASE_CHECK);
    for (const uint8_t byte : POD_ERASE_CHECK_RANGE) {
        usb_put(byte);
    }
    usb_send(0x00);
    const uint16_t reply = usb_read_word();
    if (!link_ok() || reply != 0) {
        return line.fail("Flash Erase Failed.");
    }
    line.step("Flash Erase Success.");
    return true;
}

bool program_block(const TBlock& block, TStepLine& line) {
    // Programs the 256 pieces in address order with one status line each; the first failing piece
    // ends the step.
    for (std::size_t at = 0; at < FIRMWARE_BLOCK_SIZE; at += PROGRAM_BLOCK) {
        const auto address = static_cast<uint32_t>(BLOCK_START + at);
        line.step("Programming MCU flash bytes at Address $" + hex_long(address));
        // The subspan stays inside the block because at steps by 64 up to 0x3FC0.
        if (!program(address, std::span(block).subspan(at, PROGRAM_BLOCK))) {
            return line.fail(" : ERROR!!!");
        }
        line.add(" : Success.");
    }
    line.step("Programming MCU Flash ... Success.");
    return true;
}

bool verify_block(TStepLine& line) {
    line.step("Verifying MCU Flash ... ");
    // Reads the flash once, then compares only bytes covered by image records; the 0xFF gap bytes
    // are not checked.
    const TBlock flash = read_block();
    int32_t address = 0;
    uint16_t length = 0;
    std::span<const uint8_t> bytes;
    // Relies on load_update having filled the image store with records already checked to lie in
    // the block, which keeps address - BLOCK_START inside the array.
    image_rewind();
    while (image_next_record(address, length, bytes)) {
        line.step("Verifying " + std::to_string(bytes.size()) + " MCU flash bytes at address $" +
                  hex_long(static_cast<uint32_t>(address)) + " ... ");
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (flash[static_cast<std::size_t>(address) - BLOCK_START + i] != bytes[i]) {
                return line.fail("ERROR! at " + hex_long(static_cast<uint32_t>(address + i)));
            }
        }
    }
    line.add("Success.");
    // Success also needs the link to have held through the read-back, since read_block reports no
    // error of its own.
    return link_ok();
}

bool program_key_and_checksum(TStepLine& line) {
    line.step("Programming MCU key in flash ... ");
    // The key is written first with 0xFF in the checksum byte, so the block read back for the
    // checksum already holds the key. The checksum covers the key byte but not its own byte.
    const std::array<uint8_t, 2> key = {FIRMWARE_KEY_BYTE, 0xFF};
    if (!program(KEY_ADDRESS, key)) {
        return line.fail("Failure.");
    }
    line.add("Success.");
    line.step("Calculating MCU checksum ...");
    const uint8_t checksum = firmware_block_checksum(read_block());
    line.add(" ($" + hex_byte(checksum) + ") ... Success. ");
    line.step("Programming MCU checksum to flash ... ");
    // The same key is written again, now with the computed checksum in the block's last byte.
    const std::array<uint8_t, 2> sum = {FIRMWARE_KEY_BYTE, checksum};
    if (!program(KEY_ADDRESS, sum)) {
        return line.fail("Failure.");
    }
    line.add("Success.");
    line.step("Verifying MCU checksum in flash ... ");
    // Two bytes at the key's window address, key first; stored[1] is the checksum byte, compared
    // with the value just computed.
    const std::vector<uint8_t> stored = read_window(KEY_WINDOW, 2);
    if (!link_ok() || stored[1] != checksum) {
        return line.fail("Failure.");
    }
    line.add("Success.");
    return true;
}

bool start_updated(TStepLine& line) {
    line.step("Resetting Serravo to updated firmware ... ");
    set_link_ok(true);
    open_interface();
    // The version read only tests whether the pod still answers after this command; its value is
    // discarded.
    pod_command(0x90);
    pod_version();
    if (!link_ok()) {
        return line.fail("Error. Check LPT/USB port, POWER, Connections.");
    }
    line.add("Success.");
    line.step(rom_versions());
    line.step("All steps completed successfully.");
    return link_ok();
}

}  // namespace

// Each step runs only if the previous one succeeded, so the first failure ends the attempt. block
// starts zeroed and is overwritten by load_update before any later step reads it.
bool run_firmware_update(const std::string& update_file, TFirmwareUpdateView& view) {
    TStepLine line(view);
    view.status("");
    view.state(TFirmwareUpdateState::RUNNING);
    TBlock block{};
    return reset_to_boot(line) && load_update(update_file, block, line) && erase_block(line) &&
           program_block(block, line) && verify_block(line) && program_key_and_checksum(line) &&
           start_updated(line);
}

// Shows the offer, then repeats attempts until one succeeds (OK) or ask_retry answers No (NO).
// After each attempt open_interface reconnects and prints the detection line. It does not start
// another update check, since that runs once per run.
TFirmwareUpdateResult run_firmware_update_window(const TFirmwareUpdateOffer& offer,
                                                 TFirmwareUpdateView& view) {
    view.open(offer.current_text, offer.version_text);
    for (;;) {
        if (run_firmware_update(offer.path, view)) {
            view.state(TFirmwareUpdateState::SUCCEEDED);
            open_interface();
            view.close();
            return TFirmwareUpdateResult::OK;
        }
        view.state(TFirmwareUpdateState::FAILED);
        open_interface();
        if (!view.ask_retry()) {
            view.close();
            return TFirmwareUpdateResult::NO;
        }
    }
}
