// VC: see commands/checksum_verify.h.
#include "commands/checksum_verify.h"

#include <array>
#include <string>

#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "chip/target_init.h"
#include "commands/checksum_runs.h"
#include "commands/command_table.h"
#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/routine_calls.h"
#include "image/image_loader.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

constexpr uint16_t COMMAND_SS = 14;
// 28 backspaces, matching the 28 spaces printed after the heading in verify_checksum, so each
// block line and the final result overwrite the same field in place.
const std::string FIELD_BACK(28, '\b');

// The target RAM that the CRC routine covers when it is placed over the algorithm routine. saved
// is true only between save_ram and restore_ram, so a second restore writes nothing.
struct TSavedRam {
    bool saved = false;
    uint32_t address = 0;
    std::array<uint32_t, CRC_ROUTINE_WORDS> words{};
};

struct TChecksumState {
    TSavedRam saved_ram;
};

TChecksumState state;

// Reads all 142 words at address through the development port and marks them saved; a later call
// replaces the earlier copy.
void save_ram(uint32_t address) {
    TSavedRam& ram = state.saved_ram;
    ram.address = address;
    for (size_t i = 0; i < CRC_ROUTINE_WORDS; ++i) {
        ram.words[i] = bdm_read_long(address + static_cast<uint32_t>(4 * i));
    }
    ram.saved = true;
}

// With nothing saved, as when the routine went to the RAM buffer, this returns at once, so every
// way out may call it.
void restore_ram() {
    TSavedRam& ram = state.saved_ram;
    if (!ram.saved) {
        return;
    }
    for (size_t i = 0; i < CRC_ROUTINE_WORDS; ++i) {
        bdm_write_long(ram.address + static_cast<uint32_t>(4 * i), ram.words[i]);
    }
    ram.saved = false;
}

// RAM is restored before the script halts, so the algorithm routine is back in place on every
// error ending.
[[noreturn]] void fail(const std::string& message, int32_t code) {
    print_text(message);
    restore_ram();
    halt_script(code);
}

void write_routine(uint32_t routine) {
    for (size_t i = 0; i < CRC_ROUTINE_WORDS; ++i) {
        bdm_write_long(routine + static_cast<uint32_t>(4 * i), crc_routine_image()[i]);
    }
}

// Places the routine: the RAM buffer when it is large enough, else over the algorithm routine.
uint32_t place_routine() {
    const TModuleState& module = module_state();
    uint32_t routine = module.entry[ENTRY_RAM_BUFFER];
    // Both sides are compared as signed numbers: a buffer size of 512 is below 568 and selects
    // routine_base, and a size with its top bit set counts as negative and does the same.
    if (static_cast<int32_t>(module.entry[ENTRY_RAM_BUFFER_SIZE]) <
        static_cast<int32_t>(CRC_ROUTINE_BYTES)) {
        routine = module_description().routine_base;
        save_ram(routine);
    }
    finish_line();
    write_routine(routine);
    return routine;
}

bool paged() {
    return module_description().paging_set;
}

// The pages of a paged module in file addresses, for cutting the runs.
TCrcPages module_pages() {
    // An unpaged module gets offset 0 and mask 0, so all of its runs fall on one page.
    if (!paged()) {
        return {};
    }
    const TModuleState& module = module_state();
    // The offset is the module start entry minus base_address; run cutting adds it to each file
    // address before masking with paging_inverse_mask.
    return {module.entry[ENTRY_MODULE_START] - module.base_address,
            module_description().paging_inverse_mask};
}

// Opens the page of the run starting at file address `first` with the algorithm's own routine,
// which must be in RAM for that.
void select_run_page(uint32_t routine, uint32_t first) {
    // When the CRC routine lies over the algorithm routine, the saved words go back first so
    // select_page finds that routine. The area is then saved again and the CRC routine rewritten
    // for the run.
    const bool swapped = state.saved_ram.saved;
    if (swapped) {
        restore_ram();
    }
    select_page(target_address(first));
    if (swapped) {
        save_ram(routine);
        write_routine(routine);
    }
}

void check_runs(uint32_t routine) {
    TCrcRun run;
    while (crc_run_next(run)) {
        // A run cut by an abort is still answered, so it is dropped here; verify_checksum reports
        // the cancel after restoring RAM.
        if (abort_requested()) {
            return;
        }
        print_text(FIELD_BACK + "block " + hex_long(static_cast<uint32_t>(run.first)) + "-" +
                   hex_long(static_cast<uint32_t>(run.last)) + " ... ");
        if (paged()) {
            select_run_page(routine, static_cast<uint32_t>(run.first));
        }
        const uint32_t r = run_crc_routine(routine, static_cast<uint32_t>(run.first),
                                           static_cast<uint32_t>(run.last));
        // A routine that did not stop answers CRC_ROUTINE_NO_RESULT (0xFFFFFFFF), which no 16-bit
        // CRC equals, so it also ends with 51.
        if (r != run.crc) {
            fail("Error in block.", ERROR_CHECKSUM_51);
        }
    }
}

}  // namespace

uint32_t run_crc_routine(uint32_t routine, uint32_t first, uint32_t last) {
    uint32_t crc = 0;
    // The count covers both ends: first 0x1000 and last 0x10FF give 256 bytes. The start is
    // first's target address in its paged form.
    if (!call_crc(routine, paged_address(target_address(first)), last - first + 1, crc)) {
        return CRC_ROUTINE_NO_RESULT;
    }
    return crc;
}

void verify_checksum() {
    finish_line();
    const TModuleState& module = module_state();
    if (!module.srecord_selected) {
        print_text("Error - S record file is not selected.\a");
        set_current_command(COMMAND_SS);
        halt_script(ERROR_NO_SRECORD_FILE);
    }
    if (!module_description().sort_enabled) {
        print_text("Sorting must be enabled to verify checksum.");
        halt_script(ERROR_CHECKSUM_52);
    }
    // The section holding the program entry is loaded before place_routine saves anything, so the
    // saved words are the ones that section leaves at routine_base.
    select_routine_section(program_entry(), true);
    const uint32_t routine = place_routine();
    print_text("Verifying CRC-16 Checksum of device " + std::string(28, ' '));
    if (!load_image(module.srecord_file_name)) {
        fail(FIELD_BACK + "... Error while loading S-record file.", ERROR_NO_SRECORD_FILE);
    }
    if (!crc_runs_start(module_pages())) {
        fail(FIELD_BACK + "... Error - no valid data in range of module.", ERROR_CHECKSUM_50);
    }
    check_runs(routine);
    // The algorithm routine goes back before after_read and before the cancel check, so both
    // endings leave it in RAM.
    restore_ram();
    if (paged()) {
        after_read();
    }
    if (abort_requested()) {
        print_text("Canceled by user.");
        halt_script(ERROR_CHECKSUM_51);
    }
    print_text(FIELD_BACK + "(vs S-record) ... Success.");
}

void checksum_verify_reset() {
    state = TChecksumState{};
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/checksum_verify",
                              checksum_verify_reset);

void operation_verify_checksum() {
    verify_checksum();
}
