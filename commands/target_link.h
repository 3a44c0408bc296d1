// The command engine's way down to the connection settings, the port registry, the interface and
// the target: the few calls the command line and the RE and GO commands make.
//
// Contract:
// - load_connection_choice() reads the stored connection settings (interfaces/
//   connection_settings.h) and answers the port and interface selection they hold (the command
//   line starts from them).
// - lpt_port_for_address() takes a parallel-port address given on the command line, files it
//   among LPT1..LPT5 with a fresh port scan, and answers the last of LPT1..LPT3 holding that
//   address, or 0 when none does.
// - apply_link_settings() hands the values the command line chose to their owners, so that they
//   are also what the connection settings save at the end.
// - select_port() and port_selected() are those of interfaces/interface.h. connect_target() brings
//   the target under control on the current port.
// - reinitialise_target() sets the reset-only marker and runs the target initialisation (RE);
//   resume_target() lets the target run from its program counter (GO).
// - command_marks() is what the target initialisation (chip/target_init.h) marks in the command
//   engine when it fails: RE as the current command, the module no longer selected. The
//   choose-module operation hands it to initialize_target as well.
// - Every call may end the script through halt_script.
//
// commands/target_link_ports.cpp answers the port calls, commands/target_link_target.cpp the
// target calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chip/target_init.h"
#include "interfaces/interface.h"

struct TConnectionChoice {
    uint16_t current_port = 1;
    int interface_selection = 1;
};

// What the command line sets for the layers below it; unset values keep their stored settings.
struct TLinkSettings {
    uint16_t current_port = 1;
    int interface_selection = 1;
    std::string network_address;  // set with interface selection 3
    bool skip_range_check = false;
    bool sort_enabled = true;
    std::optional<int32_t> bus_frequency_hz;
    std::optional<int32_t> pci_clock_divider;
    std::optional<uint16_t> io_delay_count;
    std::optional<uint16_t> reset_delay_ms;
};

TConnectionChoice load_connection_choice();
int lpt_port_for_address(uint32_t address);
void apply_link_settings(const TLinkSettings& settings);
void connect_target();
void reinitialise_target();
void resume_target();
TCommandMarks& command_marks();
