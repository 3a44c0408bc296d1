// The target side of the target link: connection, RE and GO. Until the target layer is built in,
// nothing reaches these calls (no port can be opened before them).
#include <stdexcept>

#include "commands/target_link.h"

void connect_target() {}

void reinitialise_target() {
    throw std::logic_error("No target interface is built into this program.");
}

void resume_target() {
    throw std::logic_error("No target interface is built into this program.");
}
