// The pod's firmware-update check: open_interface() calls check_for_firmware_update() once per
// run, at the first successful contact, with the update-file pattern (a full path whose name part
// holds wildcards, "<program folder>/USBSVPPCBDM_ENS.???"), the pod's version number (type code x
// 100 + firmware version) and its text ("5.12").
//
// The check: an empty (blank) pattern does nothing. Every file matching the pattern whose last
// three name characters, trimmed, are three decimal digits is a candidate (any other extension is
// ignored); the candidate with the largest number is offered when its number is larger than the
// pod's. An offer goes to the installed update window (set_firmware_update_window); with none
// installed nothing happens.
//
// The update block's checksum: CRC-8, polynomial 0x07, initial value 0, no reflection, no final
// XOR, table-driven, over the block's bytes in descending address order from the key byte (the
// second-to-last byte) down to the first; the checksum byte itself is never covered.
//
// Contract: state lives in this module (reset_firmware_update() for tests). A check installed with
// set_firmware_update_check() replaces the whole check (tests use it to observe the call). Both
// hooks run on the main thread and may talk to the pod through interfaces/pod_link.h and call
// open_interface() again (which does not start another check). Nothing here fails: an unreadable
// folder finds no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

constexpr std::size_t FIRMWARE_BLOCK_SIZE = 0x4000;

struct TFirmwareUpdateOffer {
    std::string path;          // the update file
    int version = 0;           // its extension as a number (513)
    std::string version_text;  // "5.13"
    int current_version = 0;   // the pod's version number
    std::string current_text;  // the pod's version text
};

using TFirmwareUpdateCheck = std::function<void(const std::string& pattern, int current_version,
                                                const std::string& current_text)>;
using TFirmwareUpdateWindow = std::function<void(const TFirmwareUpdateOffer& offer)>;

void set_firmware_update_check(TFirmwareUpdateCheck check);
void set_firmware_update_window(TFirmwareUpdateWindow window);
void reset_firmware_update();

void check_for_firmware_update(const std::string& pattern, int current_version,
                               const std::string& current_text);

// The newest update file matching the pattern when it is newer than current_version.
std::optional<TFirmwareUpdateOffer> find_firmware_update(const std::string& pattern,
                                                         int current_version,
                                                         const std::string& current_text);

// "5.13" for 513 (three digits, first digit the type code).
std::string firmware_version_text(int version);

uint8_t crc8_step(uint8_t crc, uint8_t byte);
// The checksum of an update block image (bytes 0 .. 0x3FFE, read from the top down).
uint8_t firmware_block_checksum(std::span<const uint8_t, FIRMWARE_BLOCK_SIZE> block);
