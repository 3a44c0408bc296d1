#include "commands/verify_erase.h"

#include <span>
#include <string>

#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "commands/command_table.h"
#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/read_cache.h"
#include "commands/routine_calls.h"
#include "commands/script.h"
#include "image/image_loader.h"
#include "image/image_store.h"
#include "image/range_check.h"
#include "image/srecord_text_file.h"
#include "interfaces/interface.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

constexpr uint16_t COMMAND_SS = 14;
const std::string BACKSPACES_8(8, '\b');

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

// The first and last file address typed on the script line, checked against the module.
uint32_t read_start_address() {
    const uint32_t start = read_hex_argument();
    const auto offset = static_cast<int32_t>(start - base());
    if (offset < 0 || static_cast<int64_t>(offset) > int64_t{entry(ENTRY_MODULE_SIZE)} - 1) {
        fail_line(START_NOT_IN_MODULE_TEXT, ERROR_START_NOT_IN_MODULE);
    }
    return start;
}

uint32_t read_end_address(uint32_t start) {
    const uint32_t end = read_hex_argument();
    const auto offset = static_cast<int32_t>(end - base());
    if (offset < 0 || static_cast<int64_t>(offset) > int64_t{entry(ENTRY_MODULE_SIZE)} - 1 ||
        static_cast<int32_t>(end - start) < 0) {
        fail_line(END_NOT_IN_MODULE_TEXT, ERROR_END_NOT_IN_MODULE);
    }
    return end;
}

}  // namespace

namespace {

struct TVerifyRun {
    uint32_t low;
    uint32_t high;
    bool sorted;
    uint32_t records = 0;
    uint32_t last_end = 0;
};

void close_file() {
    srecord_text_file().close();
}

bool show_progress(const TVerifyRun& run) {
    if (port_kind() == TPortKind::PCI_CARD) {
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
        if (static_cast<int32_t>(a) < static_cast<int32_t>(run.low) ||
            static_cast<int32_t>(a) > static_cast<int32_t>(run.high) || !address_in_module(a)) {
            continue;
        }
        const uint16_t value = read_module_byte_cached(target_address(a));
        if (value == READ_FAILED || value != bytes[i]) {
            print_text(BACKSPACES_8 + hex_long(a) + ". ");
            print_line("Verify error at address $" + hex_long(a) + ".");
            print_text("Byte in module is $" + hex_byte(static_cast<uint8_t>(value)) +
                       " and should be $" + hex_byte(bytes[i]) + ".\a");
            close_file();
            halt_script(ERROR_VERIFY_DIFFERENCE);
        }
    }
    run.last_end = address + static_cast<uint32_t>(bytes.size()) - 1;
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
        if (file.read_record(true) && !file.error()) {
            verify_record(run, file.address(), file.data());
        }
        file.set_error(false);
    }
}

}  // namespace

void verify_module(uint32_t low, uint32_t high) {
    invalidate_module_cache();
    if (!module_state().srecord_selected) {
        print_line("");
        print_text(std::string(NO_SRECORD_TEXT) + "\a");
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
    print_text("\b Address $" + std::string(8, ' '));
    TVerifyRun run{low, high, module_description().sort_enabled};
    if (run.sorted) {
        if (!load_image(module_state().srecord_file_name)) {
            print_line("");
            print_text("Error while loading S-record file.");
            close_file();
            return;
        }
        image_rewind();
    }
    file.rewind();
    file.set_error(false);
    verify_records(run);
    close_file();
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

void report_not_erased(bool words, uint32_t past_failing) {
    const uint32_t failing = past_failing - (words ? 2 : 1);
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
    const bool words =
        entry(ENTRY_BLANK_WORDS) != 0 && target_start % 2 == 0 && byte_count % 2 == 0;
    if (!words && entry(ENTRY_BLANK_BYTES) == 0) {
        print_line("");
        print_line("Selected .PCP file does not implement byte checking.");
        halt_script(ERROR_NO_BYTE_CHECK);
    }
    uint32_t past_failing = 0;
    if (!call_blank_check(words ? ENTRY_BLANK_WORDS : ENTRY_BLANK_BYTES, target_start, byte_count,
                          past_failing)) {
        report_not_erased(words, past_failing);
    }
    print_line("");
    print_text("Erased.");
}

void blank_check_range() {
    const uint32_t start = read_start_address();
    const uint32_t end = read_end_address(start);
    blank_check(target_address(start), end - start + 1);
}

void erase(int routine_entry, uint32_t target_start, uint32_t byte_count) {
    invalidate_module_cache();
    if (!call_erase(routine_entry, target_start, byte_count)) {
        halt_script(ERROR_ERASE_MODULE);
    }
}

void erase_byte_range() {
    const uint32_t start = read_start_address();
    const uint32_t end = read_end_address(start);
    erase(ENTRY_ERASE_BYTES, target_address(start), end - start + 1);
}

void erase_word_range() {
    const uint32_t start = read_start_address();
    if ((start - base()) % 2 != 0) {
        fail_line("Word erase starting address must be even.", ERROR_ERASE_WORD_START_ODD);
    }
    const uint32_t end = read_end_address(start);
    if ((end - base()) % 2 != 0) {
        fail_line("Word erase ending address must be even.", ERROR_ERASE_WORD_END_ODD);
    }
    erase(ENTRY_ERASE_WORDS, target_address(start), end - start + 2);
}

void operation_verify_module() {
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
