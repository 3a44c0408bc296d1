// The pod's firmware update as the firmware-update window runs it, talking to a display-free view.
//
// run_firmware_update_window() shows the offer (heading, both versions), runs the update at once
// and, on failure, asks "Firmware update failed. Retry?" until the update succeeds or the answer
// is No. One attempt (run_firmware_update): back to the boot firmware, load the update file
// (the scrambled S-record form, image/image_loader.h), check that every record lies in the update
// block, erase its 32 pages (three attempts each, reopening the interface in between), program
// its 256 blocks of 64 bytes, verify them, program the key byte and the CRC-8 checksum, verify
// the checksum and start the updated firmware. Each step shows its message in the view's status
// line; the first failure ends the attempt.
//
// The update file is checked before anything is erased: a file that cannot be read or holds
// records outside the update block leaves the pod as it was.
//
// Contract: main thread only; uses the pod link (interfaces/pod_link.h) and open_interface(),
// replaces the image store's content, never ends the script. The view is not owned.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/firmware_update.h"

constexpr uint8_t FIRMWARE_KEY_BYTE = 0x5A;
constexpr const char* FIRMWARE_UPDATE_CAPTION = "Updating firmware of Quorlan Interface...";
constexpr const char* FIRMWARE_UPDATE_HEADING =
    "Interface hardware detected with old firmware. Updating...      (Please Wait)";
constexpr const char* FIRMWARE_UPDATE_SUCCEEDED = "Firmware update successful.";
constexpr const char* FIRMWARE_UPDATE_FAILED = "Firmware update failed. Retry?";

enum class TFirmwareUpdateState { RUNNING, SUCCEEDED, FAILED };
enum class TFirmwareUpdateResult { OK, NO };

class TFirmwareUpdateView {
public:
    virtual ~TFirmwareUpdateView() = default;
    // The window appears with its caption, the heading and both version texts.
    virtual void open(const std::string& current_text, const std::string& update_text) = 0;
    // The status line's new text (the latest step message).
    virtual void status(const std::string& text) = 0;
    // RUNNING: normal colour, no buttons; SUCCEEDED: green, the current version becomes the
    // update version, heading FIRMWARE_UPDATE_SUCCEEDED; FAILED: maroon, heading
    // FIRMWARE_UPDATE_FAILED with Yes and No shown.
    virtual void state(TFirmwareUpdateState state) = 0;
    // In the FAILED state: true for Yes (run again), false for No.
    virtual bool ask_retry() = 0;
    virtual void close() = 0;
};

TFirmwareUpdateResult run_firmware_update_window(const TFirmwareUpdateOffer& offer,
                                                 TFirmwareUpdateView& view);
// One attempt; true when every step succeeded.
bool run_firmware_update(const std::string& update_file, TFirmwareUpdateView& view);
