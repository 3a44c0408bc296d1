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

void operation_blank_check_module() {
    not_built("BM");
}
void operation_blank_check_range() {
    not_built("BR");
}
void operation_erase_byte_range() {
    not_built("EB");
}
void operation_erase_word_range() {
    not_built("EW");
}
void operation_erase_module() {
    not_built("EM");
}
void operation_program_bytes() {
    not_built("PB");
}
void operation_program_words() {
    not_built("PW");
}
void operation_program_module() {
    not_built("PM");
}
void operation_choose_module() {
    not_built("CM");
}
void operation_verify_module() {
    not_built("VM");
}
void operation_verify_range() {
    not_built("VR");
}
void operation_upload_module() {
    not_built("UM");
}
void operation_upload_range() {
    not_built("UR");
}
void operation_specify_srecord() {
    not_built("SS");
}
void operation_show_module() {
    not_built("SM");
}
void operation_user_command() {
    not_built("user command");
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
