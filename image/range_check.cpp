/*
 * Checks S-record addresses against module_layout(). With no address ranges, a record is held to
 * the caller's low..high and a single address to the module's base and size. With ranges, either
 * must fit one range shifted by the base address. The scan reads records without decoding their
 * data and halts the script on a cancel, a read error or an address outside. The skip flag, set
 * from outside and cleared on reset, is its only state.
 */
#include "image/range_check.h"

#include <string>

#include "image/module_layout.h"
#include "image/srecord_text_file.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

// Shares its number with the unreadable serial-number file.
constexpr int32_t ERROR_INVALID_SRECORD_ADDRESS = ERROR_SERIAL_FILE;

struct TRangeCheck {
    bool skip_range_check = false;
};

TRangeCheck state;

int32_t as_signed(uint32_t value) {
    return static_cast<int32_t>(value);
}

// Range i moved by the module's base address, as signed bounds.
bool within_range(const TAddressRange& range, uint32_t base, int32_t first, int32_t last) {
    // The bounds are shifted as unsigned numbers and then read as signed. Base 0x100000 with range
    // 0..0xFFFF accepts a record at 0x100010..0x10001F.
    return as_signed(range.start + base) <= first && last <= as_signed(range.end + base);
}

// Whether the record first..last (file addresses) lies wholly in one address range.
bool record_in_one_range(int32_t first, int32_t last) {
    const TModuleLayout& m = module_layout();
    // The second bound keeps a count above 16 from reading past the array.
    for (uint16_t i = 0; i < m.address_range_count && i < MAX_ADDRESS_RANGES; ++i) {
        if (within_range(m.address_ranges[i], m.base_address, first, last)) {
            return true;
        }
    }
    return false;
}

bool record_valid(int32_t low, int32_t high, uint32_t address, uint16_t count) {
    const uint32_t last = address + count - 1;
    if (module_layout().address_range_count == 0) {
        // Both tests use signed differences: with low 0x1000, address 0x0FFF gives -1 and fails.
        return as_signed(address - static_cast<uint32_t>(low)) >= 0 &&
               as_signed(last - static_cast<uint32_t>(high)) <= 0;
    }
    return record_in_one_range(as_signed(address), as_signed(last));
}

[[noreturn]] void stop_check(const std::string& message, int32_t code) {
    spinner_stop();
    print_text(message);
    halt_script(code);
}

[[noreturn]] void report_invalid(uint32_t address, uint16_t count) {
    spinner_stop();
    print_line(" Invalid address detected.");
    print_text("Invalid addresses in srecord block from $" + hex_long(address) + " to $" +
               hex_long(address + count - 1) + ".");
    halt_script(ERROR_INVALID_SRECORD_ADDRESS);
}

}  // namespace

bool address_in_module(uint32_t address) {
    const TModuleLayout& m = module_layout();
    if (m.address_range_count == 0) {
        // Comparing address - base with size - 1 avoids overflowing base + size. Base 0x800000
        // with size 0x40000 accepts 0x83FFFF and rejects 0x840000.
        return m.module_size != 0 && address >= m.base_address &&
               address - m.base_address <= m.module_size - 1;
    }
    const int32_t a = as_signed(address);
    return record_in_one_range(a, a);
}

bool check_srecord_range(int32_t low, int32_t high) {
    TSrecordTextFile& file = srecord_text_file();
    // The flag is cleared first, so only errors met during this scan halt it.
    file.set_error(false);
    if (state.skip_range_check) {
        return true;
    }
    print_line("");
    print_text("Checking range of S records.");
    spinner_start();
    while (!file.eof()) {
        // Lines that are not S1/S2/S3 records are skipped; the loop ends through eof().
        if (!file.read_record(false)) {
            continue;
        }
        if (poll_abort() && take_abort_key() == ABORT_KEY_ESCAPE) {
            stop_check("Canceled by user.", ERROR_CANCELLED);
        }
        if (file.error()) {
            stop_check("Error reading S record file.\a", ERROR_SRECORD_RANGE_READ);
        }
        if (!record_valid(low, high, file.address(), file.data_count())) {
            report_invalid(file.address(), file.data_count());
        }
    }
    spinner_stop();
    print_text("Checked.");
    return true;
}

bool skip_range_check() {
    return state.skip_range_check;
}

void set_skip_range_check(bool skip) {
    state.skip_range_check = skip;
}

void range_check_reset() {
    state = TRangeCheck{};
}

const TStateReset STATE_RESET(TResetLayer::IMAGE, "image/range_check", range_check_reset);
