// CS's read of the serial file and PS: see commands/serial_numbers.h.
#include "commands/serial_numbers.h"

#include <fstream>
#include <string>

#include "chip/bdm.h"
#include "chip/target_init.h"
#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/programming.h"
#include "commands/routine_calls.h"
#include "commands/safe_file.h"
#include "commands/serial_lock.h"
#include "image/range_check.h"
#include "platform/state_reset.h"
#include "shell/abort.h"
#include "shell/output.h"
#include "shell/run_log.h"
#include "shell/text.h"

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
bool read_record_text(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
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
    select_routine_section(program_entry(), true);
    finish_line();
    print_text(("Programming serial number " + serial_display_text(number))
                   .substr(0, PROGRAMMING_TEXT_MAX) +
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

void read_serial_record(const std::string& path) {
    std::string text;
    if (!read_record_text(path, text) || !parse_serial_record(text, state.number)) {
        read_error();
    }
    state.serial_text = serial_display_text(state.number);
}

void write_serial_file(const std::string& path) {
    TSafeFile file(path);
    if (!file.open() || !file.write(format_serial_record(state.number)) || !file.commit()) {
        serial_file_error("Error writing Serial File ", ERROR_SERIAL_WRITE);
    }
}

void lock_serial_file(TSerialLock& lock, const std::string& target) {
    const std::string& name = module_state().serial_file_name;
    const auto announce = [&name] {
        finish_line();
        print_line("Waiting for Serial File " + name + ", in use by another station.");
    };
    switch (lock.acquire(target, SERIAL_LOCK_WAIT_US, announce)) {
        case TSerialLockResult::LOCKED:
            return;
        case TSerialLockResult::CANCELLED:
            take_abort_key();
            print_line("Serial File wait canceled by user.");
            halt_script(ERROR_CANCELLED);
        case TSerialLockResult::TIMED_OUT:
            print_line("Error - Serial File " + name + " is locked by another station.");
            halt_script(ERROR_SERIAL_LOCK);
        case TSerialLockResult::UNUSABLE:
            break;
    }
    serial_file_error("Error writing Serial File ", ERROR_SERIAL_WRITE);
}

// Takes the file's number for this board: under the file's lock, reads it, counts up and writes
// the next number back (flushed to disk) before anything is programmed, so no other station and
// no later run after a crash is ever offered it again. Returns the number taken.
TSerialNumber reserve_number() {
    const std::string target = serial_file_target(native_path(module_state().serial_file_name));
    TSerialLock lock;
    lock_serial_file(lock, target);
    read_serial_record(target);
    if (!number_in_module(state.number)) {
        read_error();
    }
    const TSerialNumber taken = state.number;
    increment_serial();
    write_serial_file(target);
    return taken;
}

}  // namespace

const TSerialState& serial_state() {
    return state;
}

void read_serial_file() {
    read_serial_record(native_path(module_state().serial_file_name));
}

void increment_serial() {
    const bool counted = increment_serial_number(state.number);
    state.serial_text = serial_display_text(state.number);
    if (!counted) {
        finish_line();
        print_line("Error - Can NOT update Serial Number.");
        halt_script(ERROR_SERIAL_INCREMENT);
    }
}

void program_serial_number() {
    if (!module_state().serial_selected) {
        return;
    }
    const TSerialNumber number = reserve_number();
    // Logged before the board is touched: a failure below keeps the number consumed, and the
    // run's line shows which number it was with the failure's code.
    run_log_set_serial(serial_display_text(number));
    program_number(number);
    if (!read_back_matches(number)) {
        print_line(" Failed.");
        halt_script(ERROR_SERIAL_PROGRAMMING);
    }
    print_line(" Success.");
}

void serial_numbers_reset() {
    state = TSerialState{};
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/serial_numbers",
                              serial_numbers_reset);

void operation_choose_serial_file() {
    if (choose_serial_file_name()) {
        read_serial_file();
    }
}

void operation_program_serial_number() {
    program_serial_number();
}
