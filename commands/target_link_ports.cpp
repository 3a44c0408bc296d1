// The port side of the target link: connection settings, the port registry and port selection.
// Until the interface layer is built in, no port exists and the program ends with error 32.
#include "commands/target_link.h"

TConnectionChoice load_connection_settings() {
    return TConnectionChoice{};
}

int lpt_port_for_address(uint32_t) {
    return 0;
}

void apply_link_settings(const TLinkSettings&) {}

bool select_port(uint16_t) {
    return false;
}

uint32_t data_port() {
    return 0;
}
