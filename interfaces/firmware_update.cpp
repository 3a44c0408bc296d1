#include "interfaces/firmware_update.h"

namespace {

struct TFirmwareUpdateState {
    TFirmwareUpdateCheck check;
};

TFirmwareUpdateState state;

}  // namespace

void set_firmware_update_check(TFirmwareUpdateCheck check) {
    state.check = std::move(check);
}

void check_for_firmware_update(const std::string& pattern, int current_version,
                               const std::string& current_text) {
    if (state.check) {
        state.check(pattern, current_version, current_text);
    }
}
