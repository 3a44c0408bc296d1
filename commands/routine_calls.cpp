// Routine calls: see commands/routine_calls.h.
#include "commands/routine_calls.h"

#include <array>
#include <string>

#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "chip/target_init.h"
#include "commands/module_state.h"
#include "platform/clock.h"
#include "platform/state_reset.h"
#include "shell/abort.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

constexpr uint64_t PROMPT_POLL_US = 10'000;

struct TRoutineCallsState {
    // A voltage routine may have switched the programming voltage on and the off routine has not
    // run since.
    bool voltage_may_be_on = false;
};

TRoutineCallsState state;

uint32_t entry(int n) {
    return module_state().entry.at(static_cast<size_t>(n));
}

void set_stack() {
    if (entry(ENTRY_STACK) != 0) {
        bdm_write_gpr(1, entry(ENTRY_STACK));
    }
}

void start_at(uint32_t address) {
    target_set_pc(address);
    target_go();
}

// The core is left in background mode whatever ended the wait; a wait that ended with no halt and
// no abort asked for means the target stopped answering, which ends the script there.
bool wait_for_routine(TWaitKind wait) {
    bool halted = false;
    switch (wait) {
        case TWaitKind::UNTIL_HALT:
            target_wait_halt();
            break;
        case TWaitKind::TWO_SECONDS:
            halted = target_wait_halt_ms(ROUTINE_WAIT_MS);
            break;
        case TWaitKind::POLL_THEN_WAIT:
            if (!target_poll_halt()) {
                target_wait_halt();
            }
            break;
    }
    if (halted || target_is_halted()) {
        check_routine_ending();
        return true;
    }
    target_halt();
    end_if_target_lost();
    return false;
}

// A routine the user cancelled: the script ends.
void cancelled() {
    take_abort_key();
    spinner_stop();
    print_text(ROUTINE_CANCELLED_TEXT);
    halt_script(ERROR_CANCELLED);
}

void run_to_halt(uint32_t start, TWaitKind wait) {
    start_at(start);
    if (!wait_for_routine(wait)) {
        cancelled();
    }
}

// Ends the wait of a routine that may still run: checked when it halted by itself, halted
// otherwise. True when it halted by itself.
bool end_wait(bool halted) {
    if (halted && target_is_halted()) {
        check_routine_ending();
        return true;
    }
    target_halt();
    return false;
}

// The core runs the routine at `start` until it halts or the wait ends; a routine still running
// then is stopped, so the core is in background mode either way. True when it halted by itself.
bool run_and_wait(uint32_t start, bool bounded) {
    start_at(start);
    return end_wait(bounded ? target_wait_halt_ms(ROUTINE_WAIT_MS) : target_wait_halt());
}

// The text a call shows on a line of its own while its routine runs, the busy indicator after it.
void show_busy(const char* text) {
    print_line("");
    print_text(text);
    spinner_start();
}

void wait_for_key() {
    set_last_key(0);
    while (!poll_abort() && last_key() == 0) {
        if (!key_input_possible()) {
            set_status_bar(NO_KEY_INPUT_TEXT);
            return;
        }
        clock_sleep_us(PROMPT_POLL_US);
    }
    take_abort_key();
}

void switch_voltage(int entry_number, const char* prompt) {
    if (entry(entry_number) == 0) {
        print_line("");
        print_text(std::string(prompt) + "\a");
        wait_for_key();
        return;
    }
    // A cancel pending from the routine before must not cut the switch short.
    const bool pending = abort_requested();
    set_abort_requested(false);
    // The flag changes before the routine runs: an on routine that fails may have switched the
    // voltage on already, an off routine that fails is not run again.
    state.voltage_may_be_on = entry_number == ENTRY_VOLTAGE_ON;
    run_and_wait(select_routine_section(entry(entry_number), true), false);
    set_abort_requested(pending || abort_requested());
}

}  // namespace

bool run_routine(int entry_number, TWaitKind wait, bool announce) {
    set_stack();
    start_at(select_routine_section(entry(entry_number), announce));
    return wait_for_routine(wait);
}

void check_routine_ending() {
    if (target_halted_on_trap()) {
        return;
    }
    const uint32_t cause = target_context().ecr;
    const uint32_t stopped_at = bdm_read_spr(SPR_SRR0);
    spinner_stop();
    print_line("");
    print_text(std::string(ROUTINE_EXCEPTION_TEXT) + hex_long(cause) + " at $" +
               hex_long(stopped_at) + ".\a");
    voltage_off_after_failure();
    halt_script(ERROR_ROUTINE_EXCEPTION);
}

void voltage_on() {
    switch_voltage(ENTRY_VOLTAGE_ON, VOLTAGE_ON_PROMPT);
}

void voltage_off() {
    switch_voltage(ENTRY_VOLTAGE_OFF, VOLTAGE_OFF_PROMPT);
}

void voltage_off_after_failure() {
    if (state.voltage_may_be_on) {
        voltage_off();
    }
}

uint32_t program_entry() {
    return entry(ENTRY_PROGRAM_WORDS) != 0 ? entry(ENTRY_PROGRAM_WORDS)
                                           : entry(ENTRY_PROGRAM_BYTES);
}

bool call_program_block(uint32_t target, uint32_t length) {
    voltage_on();
    const uint32_t start = select_routine_section(program_entry(), true);
    set_stack();
    bdm_write_gpr(4, target);
    bdm_write_gpr(5, length);
    bdm_write_gpr(6, entry(ENTRY_RAM_BUFFER));
    const bool programmed = run_and_wait(start, true) && bdm_read_gpr(0) == 0;
    voltage_off();
    return programmed;
}

uint32_t call_program_pages(uint32_t row_offset, uint32_t block_mask, uint32_t page_count) {
    voltage_on();
    const uint32_t start = select_routine_section(program_entry(), true);
    set_stack();
    bdm_write_gpr(5, row_offset);
    bdm_write_gpr(6, entry(ENTRY_RAM_BUFFER));
    bdm_write_gpr(7, block_mask);
    bdm_write_gpr(8, page_count);
    const bool halted = run_and_wait(start, true);
    const uint32_t result = halted ? bdm_read_gpr(0) : 0xFFFFFFFF;
    voltage_off();
    return result;
}

bool call_erase(int entry_number, uint32_t start, uint32_t length) {
    voltage_on();
    const uint32_t routine = select_routine_section(entry(entry_number), true);
    show_busy(ERASING_TEXT);
    set_stack();
    bdm_write_gpr(4, start);
    bdm_write_gpr(5, length);
    start_at(routine);
    const bool halted =
        target_wait_halt_ms(ROUTINE_WAIT_MS) || target_wait_halt_ms(ROUTINE_WAIT_MS);
    spinner_stop();
    end_wait(halted);
    const bool erased = halted && bdm_read_gpr(0) == 0;
    print_text(erased ? std::string(ERASED_TEXT) : std::string(NOT_ERASED_TEXT) + "\a");
    voltage_off();
    return erased;
}

bool call_blank_check(int entry_number, uint32_t start, uint32_t length, uint32_t& past_failing) {
    bdm_write_gpr(4, start);
    bdm_write_gpr(5, length);
    if (!run_routine(entry_number, TWaitKind::UNTIL_HALT, true)) {
        take_abort_key();
        print_text(ROUTINE_CANCELLED_TEXT);
        halt_script(ERROR_CANCELLED);
    }
    if (bdm_read_gpr(0) == 0) {
        return true;
    }
    past_failing = bdm_read_gpr(4);
    return false;
}

bool call_enable_module(uint32_t& result) {
    if (!run_routine(ENTRY_ENABLE_MODULE, TWaitKind::UNTIL_HALT, false)) {
        return false;
    }
    result = bdm_read_gpr(0);
    return true;
}

uint32_t call_user_command(int entry_number, uint32_t parameter) {
    // A section switch announces itself on lines of its own, before the busy indicator starts.
    const uint32_t start = select_routine_section(entry(entry_number), true);
    show_busy("Started.");
    set_stack();
    bdm_write_gpr(0, parameter);
    bdm_write_gpr(4, entry(ENTRY_MODULE_START));
    bdm_write_gpr(5, entry(ENTRY_MODULE_SIZE));
    bdm_write_gpr(6, entry(ENTRY_RAM_BUFFER));
    run_to_halt(start, TWaitKind::UNTIL_HALT);
    spinner_stop();
    return bdm_read_gpr(0);
}

void select_page(uint32_t target_address) {
    if (entry(ENTRY_SELECT_PAGE) == 0) {
        return;
    }
    bdm_write_gpr(4, target_address);
    set_stack();
    run_to_halt(entry(ENTRY_SELECT_PAGE), TWaitKind::POLL_THEN_WAIT);
}

uint32_t paged_address(uint32_t target_address) {
    const TModuleDescription& desc = module_description();
    if (!desc.paging_set) {
        return target_address;
    }
    return (target_address & desc.paging_mask) + desc.paging_value;
}

void after_read() {
    if (entry(ENTRY_AFTER_READ) == 0) {
        return;
    }
    run_to_halt(select_routine_section(entry(ENTRY_AFTER_READ), true), TWaitKind::POLL_THEN_WAIT);
}

bool call_crc(uint32_t routine, uint32_t window_address, uint32_t length, uint32_t& crc) {
    const std::array<uint32_t, 3> kept = {bdm_read_gpr(10), bdm_read_gpr(11), bdm_read_gpr(12)};
    bdm_write_gpr(4, window_address);
    bdm_write_gpr(5, length);
    bdm_write_gpr(0, 0);
    start_at(routine);
    const bool halted = target_wait_halt_ms(ROUTINE_WAIT_MS);
    if (halted) {
        crc = bdm_read_gpr(0);
    } else {
        target_halt();
    }
    for (unsigned i = 0; i < kept.size(); ++i) {
        bdm_write_gpr(10 + i, kept[i]);
    }
    return halted;
}

void routine_calls_reset() {
    state = TRoutineCallsState();
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/routine_calls", routine_calls_reset);
