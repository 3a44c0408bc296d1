// The command engine's way down to the connection settings, the port registry, the interface and
// the target: the few calls the command line and the RE and GO commands make.
//
// Contract:
// - load_connection_settings() reads the stored connection settings and answers the port and
//   interface selection they hold (the command line starts from them).
// - lpt_port_for_address() takes a parallel-port address given on the command line, files it
//   among LPT1..LPT5 with a fresh port scan, and answers the last of LPT1..LPT3 holding that
//   address, or 0 when none does.
// - apply_link_settings() hands the values the command line chose to their owners.
// - select_port() makes a port current; data_port() is its base address afterwards, 0 when no port
//   could be opened. connect_target() brings the target under control on the current port.
// - reinitialise_target() forgets the S-record stream position and runs the target initialisation
//   (RE); resume_target() lets the target run from its program counter (GO).
// - Every call may end the script through halt_script.
//
// commands/target_link_ports.cpp answers the port calls, commands/target_link_target.cpp the
// target calls. Until the interface layer is built in, no port can be selected, data_port() stays 0,
// and the program ends with error 32 as on a machine without an interface. Calls that need a connected
// target raise std::logic_error (nothing reaches them before a port is open).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

TConnectionChoice load_connection_settings();
int lpt_port_for_address(uint32_t address);
void apply_link_settings(const TLinkSettings& settings);
bool select_port(uint16_t port);
void connect_target();
uint32_t data_port();
void reinitialise_target();
void resume_target();
