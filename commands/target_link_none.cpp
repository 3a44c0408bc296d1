// The target link of a build without an interface layer: no port exists.
#include <stdexcept>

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

void connect_target() {}

uint32_t data_port() {
    return 0;
}

void reinitialise_target() {
    throw std::logic_error("No target interface is built into this program.");
}

void resume_target() {
    throw std::logic_error("No target interface is built into this program.");
}
