// The seam of the pod's firmware-update check: open_interface() calls it once per run, at the
// first successful contact, with the update-file pattern, the pod's version number (type code x
// 100 + firmware version) and its text ("5.12").
//
// Contract: with no check installed nothing happens (no update is found). A check installed with
// set_firmware_update_check() runs on the main thread and may talk to the pod through
// interfaces/pod_link.h and call open_interface() again (which does not start another check).
#pragma once

#include <functional>
#include <string>

using TFirmwareUpdateCheck = std::function<void(const std::string& pattern, int current_version,
                                                const std::string& current_text)>;

void set_firmware_update_check(TFirmwareUpdateCheck check);
void check_for_firmware_update(const std::string& pattern, int current_version,
                               const std::string& current_text);
