// The module state every operation reads: the chosen algorithm file, the routine's entry table,
// and the files named by SS and CS.
//
// Contract:
// - One instance for the whole run; module_state() gives it.
// - clear_module_selection() is what resetting the command tables does to it: the module is no
//   longer enabled and the enable routine's entry is cleared. The chosen files stay.
// - module_state_reset() restores the start values (tests): no S-record file, srecord_file_name
//   "none", empty names, all entries 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int ENTRY_COUNT = 24;

// Entry table roles (1-based entry numbers); 19..24 are the user commands' routines.
constexpr int ENTRY_STACK = 1;
constexpr int ENTRY_RAM_BUFFER = 2;
constexpr int ENTRY_RAM_BUFFER_SIZE = 3;
constexpr int ENTRY_MODULE_START = 4;
constexpr int ENTRY_MODULE_SIZE = 5;
constexpr int ENTRY_BLANK_BYTES = 6;
constexpr int ENTRY_BLANK_WORDS = 7;
constexpr int ENTRY_ERASE_BYTES = 8;
constexpr int ENTRY_ERASE_WORDS = 9;
constexpr int ENTRY_ERASE_MODULE = 10;
constexpr int ENTRY_PROGRAM_BYTES = 11;
constexpr int ENTRY_PROGRAM_WORDS = 12;
constexpr int ENTRY_VOLTAGE_ON = 13;
constexpr int ENTRY_VOLTAGE_OFF = 14;
constexpr int ENTRY_ENABLE_MODULE = 15;
constexpr int ENTRY_SELECT_PAGE = 17;
constexpr int ENTRY_AFTER_READ = 18;

struct TModuleState {
    std::string algorithm_file;
    bool module_enabled = false;
    // Entries 1..24 of the programming routine (index 0 unused).
    std::array<uint32_t, ENTRY_COUNT + 1> entry{};
    uint32_t base_address = 0;
    std::string srecord_file_name = "none";
    bool srecord_selected = false;
    std::string serial_file_name;
    bool serial_selected = false;
};

TModuleState& module_state();
void clear_module_selection();
void module_state_reset();
