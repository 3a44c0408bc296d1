// The port side of the target link: connection settings, the port registry and port selection.
#include "chip/bdm.h"
#include "chip/target_init.h"
#include "commands/target_link.h"
#include "interfaces/connection_settings.h"
#include "interfaces/port_registry.h"
#include "transports/parallel_port.h"

TConnectionChoice load_connection_choice() {
    load_connection_settings();
    return TConnectionChoice{current_port(), interface_selection()};
}

int lpt_port_for_address(uint32_t address) {
    set_command_line_lpt_address(address);
    invalidate_port_scan();
    scan_ports();
    int port = 0;
    for (int n = 1; n <= BIOS_LPT_COUNT; ++n) {
        if (port_presence(n) == address) {
            port = n;
        }
    }
    return port;
}

void apply_link_settings(const TLinkSettings& settings) {
    set_interface_selection(settings.interface_selection);
    set_current_port(settings.current_port);
    TConnectionSettings& stored = connection_settings();
    stored.port = settings.current_port;
    if (!settings.network_address.empty()) {
        stored.network_address = settings.network_address;
    }
    stored.io_delay_count = settings.io_delay_count.value_or(stored.io_delay_count);
    stored.pci_delay = settings.pci_clock_divider.value_or(stored.pci_delay);
    stored.reset_delay_ms = settings.reset_delay_ms.value_or(stored.reset_delay_ms);
    // The engine clocks the card with the command line's divider until a module is chosen.
    if (settings.pci_clock_divider) {
        bdm_set_pci_clock_divider(*settings.pci_clock_divider);
    }
    if (settings.bus_frequency_hz) {
        set_bus_frequency_hz(*settings.bus_frequency_hz);
    }
}
