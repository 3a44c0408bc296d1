// Handlers of the module operations whose modules are not built yet. Each raises std::logic_error
// naming its command; the command timer reports it as a warning. A module that implements its
// operation replaces the handler here with the real one.
#include <stdexcept>
#include <string>

#include "commands/operations.h"

namespace {

[[noreturn]] void not_built(const char* mnemonic) {
    throw std::logic_error(std::string("The ") + mnemonic +
                           " operation is not built into this program.");
}

}  // namespace

void operation_upload_module() {
    not_built("UM");
}
void operation_upload_range() {
    not_built("UR");
}
void operation_verify_checksum() {
    not_built("VC");
}
void operation_choose_serial_file() {
    not_built("CS");
}
void operation_program_serial_number() {
    not_built("PS");
}
