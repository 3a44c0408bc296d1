// CS's read of the serial file and PS: see commands/serial_numbers.h.
#include "commands/serial_numbers.h"

#include <fstream>
#include <string>

#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/programming.h"
#include "commands/safe_file.h"
#include "image/range_check.h"
#include "shell/output.h"
#include "shell/run_log.h"
#include "shell/text.h"
#include "target/bdm.h"
#include "target/target_init.h"

namespace {

// "Programming serial number " and at most 16 characters of the number.
constexpr size_t PROGRAMMING_TEXT_MAX = 42;

TSerialState state;

[[noreturn]] void serial_file_error(const std::string& message, int32_t code) {
    state.serial_text.clear();
    module_state().serial_selected = false;
    print_line(message + module_state().serial_file_name);
    halt_script(code);
}

[[noreturn]] void read_error() {
    serial_file_error("Error reading Serial File ", ERROR_SERIAL_FILE);
}

// The first bytes of the file, enough for the longest record; false when it cannot be read.
bool read_record_text(const std::string& name, std::string& text) {
    std::ifstream file(native_path(name), std::ios::binary);
    if (!file) {
        return false;
    }
    text.assign(SERIAL_RECORD_MAX, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    return !file.bad();
}

bool number_in_module(const TSerialNumber& number) {
    for (uint32_t i = 0; i < number.count; ++i) {
        if (!address_in_module(number.address + i)) {
            return false;
        }
    }
    return true;
}

void program_number(const TSerialNumber& number) {
    engine_start(static_cast<int32_t>(number.address & ~3U),
                 static_cast<int32_t>((number.address + 18) & ~3U));
    set_current_address(number.address);
    const TModuleState& module = module_state();
    const uint32_t entry = module.entry[ENTRY_PROGRAM_WORDS] != 0
                               ? module.entry[ENTRY_PROGRAM_WORDS]
                               : module.entry[ENTRY_PROGRAM_BYTES];
    select_routine_section(entry, true);
    finish_line();
    print_text(("Programming serial number " + state.serial_text).substr(0, PROGRAMMING_TEXT_MAX) +
               " at address $" + hex_long(number.address));
    for (uint32_t i = 0; i < number.count; ++i) {
        feed_byte(number.current[i]);
    }
    flush_block();
}

bool read_back_matches(const TSerialNumber& number) {
    bool matches = true;
    for (uint32_t i = 0; i < number.count; ++i) {
        const uint32_t t = target_address(number.address + i);
        select_page(t);
        const uint8_t b = bdm_read_byte(paged_address(t));
        after_read();
        matches = matches && b == number.current[i];
    }
    return matches;
}

void write_serial_file() {
    TSafeFile file(native_path(module_state().serial_file_name));
    if (!file.open() || !file.write(format_serial_record(state.number)) || !file.commit()) {
        serial_file_error("Error writing Serial File ", ERROR_SERIAL_WRITE);
    }
}

}  // namespace

const TSerialState& serial_state() {
    return state;
}

void read_serial_file() {
    std::string text;
    if (!read_record_text(module_state().serial_file_name, text) ||
        !parse_serial_record(text, state.number)) {
        read_error();
    }
    state.serial_text = serial_display_text(state.number);
}

void increment_serial() {
    const bool counted = increment_serial_number(state.number);
    state.serial_text = serial_display_text(state.number);
    if (!counted) {
        print_line("Error - Can NOT update Serial Number.");
        halt_script(ERROR_SERIAL_INCREMENT);
    }
}

void program_serial_number() {
    if (!module_state().serial_selected) {
        return;
    }
    read_serial_file();
    if (!number_in_module(state.number)) {
        read_error();
    }
    program_number(state.number);
    if (!read_back_matches(state.number)) {
        print_line(" Failed.");
        halt_script(ERROR_SERIAL_PROGRAMMING);
    }
    print_line(" Success.");
    run_log_set_serial(state.serial_text);
    increment_serial();
    write_serial_file();
}

void serial_numbers_reset() {
    state = TSerialState{};
}

void operation_choose_serial_file() {
    if (choose_serial_file_name()) {
        read_serial_file();
    }
}

void operation_program_serial_number() {
    program_serial_number();
}
