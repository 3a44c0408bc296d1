/*
 * Verifies, blank-checks and erases the selected flash module. Verify compares the S-record file,
 * either as a loaded image when the module sorts records or line by line from the text file, with
 * module bytes. It reads those bytes through a small round-robin cache that holds blocks read over
 * the debug port. Blank check and erase put the target start and byte count in r4 and r5, run an
 * algorithm routine, and read its result from r0. Each range command reads a start and an end
 * address from the script line and checks both against the module before calling the worker.
 */
#include "commands/verify_erase.h"

#include <array>
#include <span>
#include <string>

#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "chip/target_init.h"
#include "commands/command_table.h"
#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/programming.h"
#include "commands/script.h"
#include "image/image_loader.h"
#include "image/image_store.h"
#include "image/range_check.h"
#include "image/srecord_text_file.h"
#include "interfaces/interface.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

constexpr uint16_t COMMAND_SS = 14;
// Each of the two halt waits in erase takes this many milliseconds, so a routine gets up to twice
// this long to finish.
constexpr uint32_t ROUTINE_WAIT_MS = 2000;
// Moves the cursor back over the eight-character address field that verify reserves and then
// rewrites in place.
const std::string BACKSPACES_8(8, '\b');

struct TCacheSlot {
    uint32_t base = 0;
    bool used = false;
    // Per-byte flags set by the block read, or all set when the whole read fails; a flagged byte
    // reads as READ_FAILED.
    std::array<uint8_t, CACHE_SLOT_SIZE> data{};
    std::array<uint8_t, CACHE_SLOT_SIZE> failed{};
};

struct TVerifyEraseState {
    bool cache_enabled = false;
    bool cache_valid = false;
    std::array<TCacheSlot, CACHE_SLOT_COUNT> slots{};
    // Starts one before slot 0, so after a reset the first miss fills slot 0 and later misses
    // replace slots in turn.
    uint32_t cache_next = CACHE_SLOT_COUNT - 1;
};

TVerifyEraseState state;

uint32_t entry(int n) {
    return module_state().entry.at(static_cast<size_t>(n));
}

uint32_t base() {
    return module_state().base_address;
}

void fail_line(const std::string& text, int32_t code) {
    print_line("");
    print_text(text + "\a");
    halt_script(code);
}

// A slot answers for the addresses it read. On a paged module the bytes read past the end of the
// base's page come from the window repeating (the same page again), not from the next page, so
// they are not taken: the address misses and is read through its own page.
bool slot_holds(const TCacheSlot& slot, uint32_t target) {
    // Unsigned subtraction makes a target below the slot's base wrap to a large value, so one
    // comparison rejects addresses on both sides.
    if (!slot.used || target - slot.base >= CACHE_SLOT_SIZE) {
        return false;
    }
    const TModuleDescription& d = module_description();
    // Only the bits outside paging_mask must match. A target whose page bits differ from the
    // base's misses even when its offset fits the slot.
    return !d.paging_set || ((target ^ slot.base) & ~d.paging_mask) == 0;
}

uint16_t slot_byte(const TCacheSlot& slot, uint32_t target) {
    const uint32_t at = target - slot.base;
    return slot.failed.at(at) != 0 ? READ_FAILED : slot.data.at(at);
}

void fill_slot(TCacheSlot& slot, uint32_t slot_base) {
    slot.base = slot_base;
    slot.used = true;
    // The page must be selected before the read, because paged_address gives only the address
    // within the window.
    select_page(slot_base);
    slot.failed.fill(0);
    if (!bdm_read_block(paged_address(slot_base), CACHE_SLOT_SIZE, 4, slot.data, slot.failed)) {
        slot.failed.fill(1);
    }
}

// The first and last file address typed on the script line, checked against the module.
uint32_t read_start_address() {
    const uint32_t start = read_hex_argument();
    const auto offset = static_cast<int32_t>(start - base());
    // Comparing in 64 bits keeps a module size of 0 from wrapping: size minus 1 becomes -1, so
    // every start fails. Example: with base 0x1000 and size 0x800, start 0x17FF gives offset 0x7FF
    // and passes, while 0xFFF gives -1 and fails.
    if (offset < 0 || static_cast<int64_t>(offset) > int64_t{entry(ENTRY_MODULE_SIZE)} - 1) {
        fail_line(START_NOT_IN_MODULE_TEXT, ERROR_START_NOT_IN_MODULE);
    }
    return start;
}

uint32_t read_end_address(uint32_t start) {
    const uint32_t end = read_hex_argument();
    const auto offset = static_cast<int32_t>(end - base());
    // The end must also lie in the module and must not come before the start.
    if (offset < 0 || static_cast<int64_t>(offset) > int64_t{entry(ENTRY_MODULE_SIZE)} - 1 ||
        static_cast<int32_t>(end - start) < 0) {
        fail_line(END_NOT_IN_MODULE_TEXT, ERROR_END_NOT_IN_MODULE);
    }
    return end;
}

// Runs the routine of `entry_number`; a wait the user cancelled ends the script.
void run_checked(int entry_number) {
    if (!run_routine(entry_number, TWaitKind::UNTIL_HALT, true)) {
        // Consumes the key that cancelled the wait, so it is not seen again as script input.
        take_abort_key();
        print_text(ROUTINE_CANCELLED_TEXT);
        halt_script(ERROR_CANCELLED);
    }
}

}  // namespace

uint16_t read_module_byte_cached(uint32_t target) {
    // An invalidation only clears this flag; the slots are emptied lazily on the next read.
    if (!state.cache_valid) {
        for (TCacheSlot& slot : state.slots) {
            slot.used = false;
        }
        state.cache_next = CACHE_SLOT_COUNT - 1;
        state.cache_valid = true;
    }
    for (const TCacheSlot& slot : state.slots) {
        if (slot_holds(slot, target)) {
            return slot_byte(slot, target);
        }
    }
    state.cache_next = (state.cache_next + 1) % CACHE_SLOT_COUNT;
    TCacheSlot& slot = state.slots.at(state.cache_next);
    // The slot begins at the target with its low four bits cleared. For example, 0x2345 fills from
    // 0x2340.
    fill_slot(slot, target & 0xFFFFFFF0);
    return slot_byte(slot, target);
}

void invalidate_module_cache() {
    state.cache_valid = false;
}

bool cache_enabled() {
    return state.cache_enabled;
}

void set_cache_enabled(bool enabled) {
    state.cache_enabled = enabled;
}

namespace {

struct TVerifyRun {
    uint32_t low;
    uint32_t high;
    bool sorted;
    // Counts records seen, including those whose bytes all fall outside the range; progress
    // display and the final address both depend on it.
    uint32_t records = 0;
    uint32_t last_end = 0;
};

void close_file() {
    srecord_text_file().close();
}

bool show_progress(const TVerifyRun& run) {
    if (port_kind() == TPortKind::PCI_CARD) {
        // On this port the address is shown only for records 1, 101, 201 and so on. Otherwise it
        // is shown for every record when the image is sorted, or for records 1, 6, 11 and so on
        // when it is not.
        return run.records % 100 == 1;
    }
    return run.sorted || run.records % 5 == 1;
}

void verify_record(TVerifyRun& run, uint32_t address, std::span<const uint8_t> bytes) {
    ++run.records;
    if (show_progress(run)) {
        print_text(BACKSPACES_8 + hex_long(address));
    }
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        const uint32_t a = address + i;
        // Bytes outside low..high, or outside the module, are skipped, so a record that straddles
        // the range is still checked where it overlaps.
        if (static_cast<int32_t>(a) < static_cast<int32_t>(run.low) ||
            static_cast<int32_t>(a) > static_cast<int32_t>(run.high) || !address_in_module(a)) {
            continue;
        }
        const uint16_t value = read_module_byte_cached(target_address(a));
        // READ_FAILED lies outside the byte range, so an unreadable byte is reported as a
        // difference; the message prints only its low byte.
        if (value == READ_FAILED || value != bytes[i]) {
            print_text(BACKSPACES_8 + hex_long(a) + ". ");
            print_line("Verify error at address $" + hex_long(a) + ".");
            print_text("Byte in module is $" + hex_byte(static_cast<uint8_t>(value)) +
                       " and should be $" + hex_byte(bytes[i]) + ".\a");
            close_file();
            halt_script(ERROR_VERIFY_DIFFERENCE);
        }
    }
    // An empty record leaves last_end one below its address.
    run.last_end = address + static_cast<uint32_t>(bytes.size()) - 1;
    // Only Escape cancels; any other pending key is consumed and the verify goes on.
    if (poll_abort() && take_abort_key() == ABORT_KEY_ESCAPE) {
        spinner_stop();
        print_text(" Verify canceled by user.");
        close_file();
        halt_script(ERROR_VERIFY_CANCELLED);
    }
}

void verify_records(TVerifyRun& run) {
    if (run.sorted) {
        int32_t address = 0;
        uint16_t length = 0;
        std::span<const uint8_t> bytes;
        while (image_next_record(address, length, bytes)) {
            verify_record(run, static_cast<uint32_t>(address), bytes.first(length));
        }
        return;
    }
    TSrecordTextFile& file = srecord_text_file();
    while (!file.eof()) {
        // A record that fails to parse is skipped rather than ending the verify, and the error
        // flag is cleared so the next record is read fresh.
        if (file.read_record(true) && !file.error()) {
            verify_record(run, file.address(), file.data());
        }
        file.set_error(false);
    }
}

class TCacheUse {
public:
    // Turns the cache on and empties it for the scope, then puts back the caller's enabled setting
    // when the scope ends.
    TCacheUse() : saved_(cache_enabled()) {
        set_cache_enabled(true);
        invalidate_module_cache();
    }
    ~TCacheUse() { set_cache_enabled(saved_); }
    TCacheUse(const TCacheUse&) = delete;
    TCacheUse& operator=(const TCacheUse&) = delete;

private:
    bool saved_;
};

}  // namespace

void verify_module(uint32_t low, uint32_t high) {
    const TCacheUse cache;
    if (!module_state().srecord_selected) {
        print_line("");
        print_text(std::string(NO_SRECORD_TEXT) + "\a");
        // Makes SS the current command, so the missing file can be selected next.
        set_current_command(COMMAND_SS);
        halt_script(ERROR_NO_SRECORD_FILE);
    }
    TSrecordTextFile& file = srecord_text_file();
    if (!file.open(module_state().srecord_file_name)) {
        fail_line("Error while loading S-record file.", ERROR_NO_SRECORD_FILE);
    }
    check_srecord_range(static_cast<int32_t>(low), static_cast<int32_t>(high));
    print_line("");
    print_text("Verifying.");
    // The eight spaces reserve the address field that each progress update overwrites.
    print_text("\b Address $" + std::string(8, ' '));
    TVerifyRun run{low, high, module_description().sort_enabled};
    if (run.sorted) {
        if (!load_image(module_state().srecord_file_name)) {
            print_line("");
            print_text("Error while loading S-record file.");
            close_file();
            // This failure prints and returns instead of halting, so the script goes on.
            return;
        }
        image_rewind();
    }
    // The text file is rewound even on the sorted path, where records come from the image instead.
    file.rewind();
    file.set_error(false);
    verify_records(run);
    close_file();
    // With no records seen, the range start is shown in place of the last record's end.
    print_text(BACKSPACES_8 + hex_long(run.records == 0 ? low : run.last_end) + ". ");
    print_text("Verified.");
    after_read();
}

void verify_range() {
    if (!module_state().srecord_selected) {
        fail_line("Error - S record file not selected.", ERROR_NO_SRECORD_FILE);
    }
    const uint32_t start = read_start_address();
    const uint32_t end = read_end_address(start);
    verify_module(start, end);
}

namespace {

void report_not_erased(bool words) {
    // The blank-check routine leaves r4 just past the first unit that is not erased, so one unit
    // back, 2 for words or 1 for bytes, is the failing address.
    const uint32_t failing = bdm_read_gpr(4) - (words ? 2 : 1);
    select_page(failing);
    const uint32_t value =
        words ? bdm_read_word(paged_address(failing)) : bdm_read_byte(paged_address(failing));
    const std::string where = hex_long(file_address(failing));
    print_line("");
    if (words) {
        print_text("Module word not erased at address $" + where + " word is $" +
                   hex_word(static_cast<uint16_t>(value)) + ".");
    } else {
        print_text("Module byte not erased at address $" + where + " byte is $" +
                   hex_byte(static_cast<uint8_t>(value)) + ".");
    }
    after_read();
    halt_script(words ? ERROR_WORD_NOT_ERASED : ERROR_BYTE_NOT_ERASED);
}

}  // namespace

void blank_check(uint32_t target_start, uint32_t byte_count) {
    // Word checking is used only when the algorithm has the routine and both the start and the
    // count are even; otherwise the byte routine must exist.
    const bool words =
        entry(ENTRY_BLANK_WORDS) != 0 && target_start % 2 == 0 && byte_count % 2 == 0;
    if (!words && entry(ENTRY_BLANK_BYTES) == 0) {
        print_line("");
        print_line("Selected .PCP file does not implement byte checking.");
        halt_script(ERROR_NO_BYTE_CHECK);
    }
    bdm_write_gpr(4, target_start);
    bdm_write_gpr(5, byte_count);
    run_checked(words ? ENTRY_BLANK_WORDS : ENTRY_BLANK_BYTES);
    if (bdm_read_gpr(0) != 0) {
        report_not_erased(words);
    }
    print_line("");
    print_text("Erased.");
}

void blank_check_range() {
    const uint32_t start = read_start_address();
    const uint32_t end = read_end_address(start);
    // The count includes both ends: for example, 0x1000 to 0x100F gives 16 bytes.
    blank_check(target_address(start), end - start + 1);
}

void erase(int routine_entry, uint32_t target_start, uint32_t byte_count) {
    // Emptied before anything runs, so no later read returns bytes cached from before the erase.
    invalidate_module_cache();
    voltage_on();
    const uint32_t start = select_routine_section(entry(routine_entry), true);
    print_line("");
    print_text("Erasing.");
    spinner_start();
    if (entry(ENTRY_STACK) != 0) {
        // The stack entry sets r1 only when it is nonzero.
        bdm_write_gpr(1, entry(ENTRY_STACK));
    }
    bdm_write_gpr(4, target_start);
    bdm_write_gpr(5, byte_count);
    target_set_pc(start);
    target_go();
    const bool halted =
        target_wait_halt_ms(ROUTINE_WAIT_MS) || target_wait_halt_ms(ROUTINE_WAIT_MS);
    spinner_stop();
    // A routine that did not halt in time is stopped here; only a routine that halted has its
    // ending checked.
    if (!(halted && target_is_halted())) {
        target_halt();
    } else {
        check_routine_ending();
    }
    // The voltage is switched off on both the failure and success paths.
    if (!halted || bdm_read_gpr(0) != 0) {
        print_text("Module could not be erased.\a");
        voltage_off();
        halt_script(ERROR_ERASE_MODULE);
    }
    print_text("Module has been erased.");
    voltage_off();
}

void erase_byte_range() {
    const uint32_t start = read_start_address();
    const uint32_t end = read_end_address(start);
    erase(ENTRY_ERASE_BYTES, target_address(start), end - start + 1);
}

void erase_word_range() {
    const uint32_t start = read_start_address();
    // Parity is taken from the offset to the module base, not from the raw file address.
    if ((start - base()) % 2 != 0) {
        fail_line("Word erase starting address must be even.", ERROR_ERASE_WORD_START_ODD);
    }
    const uint32_t end = read_end_address(start);
    if ((end - base()) % 2 != 0) {
        fail_line("Word erase ending address must be even.", ERROR_ERASE_WORD_END_ODD);
    }
    // The end address is the first byte of the last word, so adding 2 takes in its second byte.
    // For example, 0x1000 to 0x1002 gives 4 bytes, two words.
    erase(ENTRY_ERASE_WORDS, target_address(start), end - start + 2);
}

void verify_erase_reset() {
    // Puts back the default state: cache off and not valid, all slots empty, replacement starting
    // at slot 0.
    state = TVerifyEraseState();
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/verify_erase", verify_erase_reset);

void operation_verify_module() {
    // Verify takes file addresses, the whole module from the base; the module-wide blank check and
    // erase below pass target addresses from the ENTRY_MODULE_START entry instead.
    verify_module(base(), base() + entry(ENTRY_MODULE_SIZE) - 1);
}
void operation_verify_range() {
    verify_range();
}
void operation_blank_check_module() {
    blank_check(entry(ENTRY_MODULE_START), entry(ENTRY_MODULE_SIZE));
}
void operation_blank_check_range() {
    blank_check_range();
}
void operation_erase_module() {
    erase(ENTRY_ERASE_MODULE, entry(ENTRY_MODULE_START), entry(ENTRY_MODULE_SIZE));
}
void operation_erase_byte_range() {
    erase_byte_range();
}
void operation_erase_word_range() {
    erase_word_range();
}
