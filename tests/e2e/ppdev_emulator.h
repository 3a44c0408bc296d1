// The environment that runs a program under the ppdev emulator (VANTREL_SIM_BIN_DIR/
// libvantrel_ppdev_emu.so): the preload, no port-access plugin (which would take the port before
// ppdev), and AddressSanitizer told that its runtime need not come first (a sanitizer build's
// program then starts with the emulator ahead of it).
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

inline const std::string PPDEV_EMULATOR =
    std::string(VANTREL_SIM_BIN_DIR) + "/libvantrel_ppdev_emu.so";

inline std::vector<std::pair<std::string, std::string>> ppdev_emulator_env() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    return {{"LD_PRELOAD", PPDEV_EMULATOR},
            {"VANTREL_HW_PLUGIN", ""},
            {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
}
