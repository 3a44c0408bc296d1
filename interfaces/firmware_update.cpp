/*
 * Finds the newest firmware update file matching a path pattern, offers it through a window hook,
 * and computes the CRC-8 of a firmware block. A version comes from the last three characters of a
 * file name and is shown as d.dd. The check and the window are both replaceable callbacks held in
 * one module-level state. An installed check takes over the whole search, and
 * reset_firmware_update clears both callbacks.
 */
#include "interfaces/firmware_update.h"

#include <array>
#include <cctype>
#include <filesystem>

#include "platform/file_search.h"
#include "platform/state_reset.h"
#include "shell/text.h"

namespace {

constexpr uint8_t CRC8_POLYNOMIAL = 0x07;
constexpr std::size_t VERSION_DIGITS = 3;

struct TFirmwareUpdateState {
    TFirmwareUpdateCheck check;
    TFirmwareUpdateWindow window;
};

TFirmwareUpdateState state;

constexpr std::array<uint8_t, 256> make_crc8_table() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            // Works MSB first: each entry is the CRC of byte i alone, starting from zero.
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ CRC8_POLYNOMIAL : crc << 1);
        }
        table[static_cast<std::size_t>(i)] = crc;
    }
    return table;
}

constexpr std::array<uint8_t, 256> CRC8_TABLE = make_crc8_table();

// The version a file name carries in its last three characters, when they are three digits.
std::optional<int> name_version(const std::string& name) {
    if (name.size() < VERSION_DIGITS) {
        return std::nullopt;
    }
    // Trimming comes first, so a space among the last three characters shortens them and rejects
    // the name: "FW 12" gives no version, while "FW123" gives 123.
    const std::string digits = trim(name.substr(name.size() - VERSION_DIGITS));
    if (digits.size() != VERSION_DIGITS) {
        return std::nullopt;
    }
    int version = 0;
    for (const char c : digits) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
        version = version * 10 + (c - '0');
    }
    return version;
}

}  // namespace

void set_firmware_update_check(TFirmwareUpdateCheck check) {
    state.check = std::move(check);
}

void set_firmware_update_window(TFirmwareUpdateWindow window) {
    state.window = std::move(window);
}

void reset_firmware_update() {
    state = {};
}

const TStateReset STATE_RESET(TResetLayer::INTERFACES, "interfaces/firmware_update",
                              reset_firmware_update);

std::string firmware_version_text(int version) {
    // 5 becomes "005" and then "0.05"; 123 becomes "1.23"; 1234 keeps four digits and shows as
    // "1.234".
    const std::string digits = pad_left(std::to_string(version), 3, '0');
    return digits.substr(0, 1) + "." + digits.substr(1);
}

std::optional<TFirmwareUpdateOffer> find_firmware_update(const std::string& pattern,
                                                         int current_version,
                                                         const std::string& current_text) {
    const std::filesystem::path where(trim(pattern));
    std::optional<TFirmwareUpdateOffer> best;
    for (const TFoundFile& file :
         find_files(where.parent_path().string(), where.filename().string())) {
        const std::optional<int> version = name_version(file.name);
        // The test is strictly greater, so among files with the same version the first one found
        // stays.
        if (version && (!best || *version > best->version)) {
            best = TFirmwareUpdateOffer{file.path, *version, firmware_version_text(*version),
                                        current_version, current_text};
        }
    }
    // When the best file is no newer than current_version, there is no offer.
    if (best && best->version > current_version) {
        return best;
    }
    return std::nullopt;
}

void check_for_firmware_update(const std::string& pattern, int current_version,
                               const std::string& current_text) {
    if (state.check) {
        state.check(pattern, current_version, current_text);
        return;
    }
    if (trim(pattern).empty()) {
        return;
    }
    const std::optional<TFirmwareUpdateOffer> offer =
        find_firmware_update(pattern, current_version, current_text);
    // Without a window hook, a found offer is dropped silently.
    if (offer && state.window) {
        state.window(*offer);
    }
}

uint8_t crc8_step(uint8_t crc, uint8_t byte) {
    return CRC8_TABLE[static_cast<uint8_t>(crc ^ byte)];
}

uint8_t firmware_block_checksum(std::span<const uint8_t, FIRMWARE_BLOCK_SIZE> block) {
    uint8_t crc = 0;
    // The post-decrement makes the first index SIZE - 2, so the bytes run from there down to index
    // 0 and the last byte is left out.
    for (std::size_t at = FIRMWARE_BLOCK_SIZE - 1; at-- > 0;) {
        crc = crc8_step(crc, block[at]);
    }
    return crc;
}
