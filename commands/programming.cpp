/*
 * Turns the bytes of the chosen S-record or Intel HEX file, or the values of a PB/PW line, into
 * calls of the target's programming routine. feed_byte stages contiguous in-window bytes on the
 * host, and flush_block copies them to the routine's RAM buffer, pads them from the flash to
 * blocking boundaries and programs them. With the page driver, cmf_feed_byte instead fills a
 * block-by-page table that cmf_program_pages sends in gathered rows. One TProgrammingState serves
 * both engines; engine_start must come before feeding, and a flush or page run must follow the
 * last byte.
 */
#include "commands/programming.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "chip/target_init.h"
#include "commands/command_table.h"
#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/read_cache.h"
#include "commands/routine_calls.h"
#include "commands/script.h"
#include "image/image_loader.h"
#include "image/image_store.h"
#include "image/intel_hex.h"
#include "image/range_check.h"
#include "image/srecord.h"
#include "image/srecord_text_file.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

// Row made current when PM finds no S-record file chosen.
constexpr uint16_t COMMAND_SS = 14;
// Step back over the address field that program_module opens with 8 spaces, or 44 with the page
// driver.
const std::string BACKSPACES_8(8, '\b');
const std::string BACKSPACES_44(44, '\b');

// host_count counts bytes staged on the host and ram_count bytes in the target's RAM buffer;
// next_address is the address that continues the open block, NO_BLOCK_OPEN when none is open.
struct TProgrammingState {
    std::array<uint8_t, HOST_BUFFER_SIZE> host_buffer{};
    uint32_t host_count = 0;
    uint32_t block_start = 0;
    uint32_t next_address = NO_BLOCK_OPEN;
    uint32_t ram_count = 0;
    uint32_t current_address = 0;
    // The start window 0..-1 admits no address until engine_start sets one.
    int32_t program_low = 0;
    int32_t program_high = -1;
    bool error_flag = false;
    // CMF page table: cell block * CMF_MAX_PAGES + page; an empty vector is an empty cell.
    std::vector<std::vector<uint8_t>> pages =
        std::vector<std::vector<uint8_t>>(CMF_MAX_BLOCKS * CMF_MAX_PAGES);
};

TProgrammingState state;

uint32_t entry(int n) {
    return module_state().entry.at(static_cast<size_t>(n));
}

TModuleDescription& desc() {
    return module_description();
}

uint32_t base() {
    return module_state().base_address;
}

// The open block's file address moved to the module's start: base $0, entry 4 $40000 and
// block_start $120 give $40120.
uint32_t block_target() {
    return state.block_start - base() + entry(ENTRY_MODULE_START);
}

// Padding in front of (and behind) a block keeps it on blocking boundaries. A word routine needs
// whole words even without a BLOCKING_MASK directive (the mask then defaults to 1).
bool pads_blocks() {
    return desc().blocking_mask_set || entry(ENTRY_PROGRAM_WORDS) != 0;
}

// Turns output back on first, so a PB/PW failure still shows its message.
void leave_with(const std::string& text, int32_t code) {
    set_output_suppressed(false);
    print_text(text);
    halt_script(code);
}

uint8_t read_flash_byte(uint32_t target) {
    select_page(target);
    const uint8_t value = bdm_read_byte(paged_address(target));
    after_read();
    return value;
}

// Calls the routine only when the RAM buffer holds bytes; the cache is emptied before the call so
// later reads see the new contents.
void program_block() {
    state.ram_count = state.host_count;
    if (state.ram_count == 0) {
        return;
    }
    print_text(BACKSPACES_8 + hex_long(state.block_start));
    invalidate_module_cache();
    if (!call_program_block(block_target(), state.ram_count)) {
        state.error_flag = true;
        leave_with(PROGRAMMING_ERROR_TEXT, ERROR_PROGRAMMING);
    }
    state.ram_count = 0;
}

// Front padding: with mask 7 and target $1003 it copies flash $1000..$1002 into the host buffer,
// so the fed byte lands at index 3, and block_start moves back to the boundary.
void pad_front(uint32_t address) {
    const uint32_t target = address - base() + entry(ENTRY_MODULE_START);
    const uint32_t mask = desc().blocking_mask;
    if ((target & mask) == 0) {
        return;
    }
    for (uint32_t q = target & ~mask; q != target; ++q) {
        state.host_buffer.at(state.host_count++) = read_flash_byte(q);
        ++state.ram_count;
    }
    state.block_start = address & ~mask;
}

// Writes flash bytes straight to the RAM buffer until the block ends on a boundary or reaches
// entry 3's size: target $1000 holding 5 bytes with mask 7 reads $1005..$1007, giving 8.
void pad_back() {
    const uint32_t mask = desc().blocking_mask;
    while (((block_target() + state.ram_count) & mask) != 0 &&
           state.ram_count < entry(ENTRY_RAM_BUFFER_SIZE)) {
        const uint32_t q = block_target() + state.ram_count;
        bdm_write_byte(entry(ENTRY_RAM_BUFFER) + state.ram_count, read_flash_byte(q));
        ++state.ram_count;
    }
    state.host_count = state.ram_count;
}

bool in_window(uint32_t address) {
    // Signed compare: an address at or above $80000000 counts as negative.
    const auto signed_address = static_cast<int32_t>(address);
    return signed_address >= state.program_low && signed_address <= state.program_high &&
           address_in_module(address);
}

bool block_empty() {
    return state.host_count == 0 && state.ram_count == 0;
}

// Whether the byte at `address` must start a new block.
bool closes_block(uint32_t address) {
    // A new block starts when the RAM buffer is full or the byte does not follow the last one,
    // which is always the case after NO_BLOCK_OPEN.
    if (state.host_count >= entry(ENTRY_RAM_BUFFER_SIZE) || address != state.next_address) {
        return true;
    }
    const uint32_t mask = desc().boundary_mask;
    // Mask $FFFFFF00 with block start $10F0 and address $1100 compares $1000 with $1100, so the
    // block closes.
    return desc().boundary_mask_set && !block_empty() &&
           (address & mask) != (state.block_start & mask);
}

}  // namespace

// Discards staged bytes without programming them; current_address and the page table are left
// alone.
void engine_start(int32_t low, int32_t high) {
    state.error_flag = false;
    state.host_count = 0;
    state.ram_count = 0;
    state.next_address = NO_BLOCK_OPEN;
    state.program_low = low;
    state.program_high = high;
}

void set_current_address(uint32_t address) {
    state.current_address = address;
}

uint32_t current_address() {
    return state.current_address;
}

bool programming_error() {
    return state.error_flag;
}

void feed_byte(uint8_t byte) {
    const uint32_t address = state.current_address;
    // A skipped byte closes the open block, so a gap never joins two runs.
    if (!in_window(address)) {
        flush_block();
        ++state.current_address;
        return;
    }
    if (closes_block(address)) {
        flush_block();
        if (state.error_flag) {
            return;
        }
    }
    if (block_empty() && pads_blocks()) {
        pad_front(address);
    }
    // closes_block does not test HOST_BUFFER_SIZE, and front padding may have filled the block.
    if (state.host_count >= std::min<size_t>(HOST_BUFFER_SIZE, entry(ENTRY_RAM_BUFFER_SIZE))) {
        flush_block();
        if (state.error_flag) {
            return;
        }
    }
    state.host_buffer.at(state.host_count++) = byte;
    ++state.current_address;
    state.next_address = state.current_address;
}

// Leaves no block open, so the next fed byte starts a new one at current_address.
void flush_block() {
    if (state.host_count > 0) {
        bdm_write_block(entry(ENTRY_RAM_BUFFER),
                        std::span<const uint8_t>(state.host_buffer.data(), state.host_count));
    }
    state.ram_count = state.host_count;
    if (pads_blocks() && state.ram_count != 0) {
        pad_back();
    }
    program_block();
    state.host_count = 0;
    state.next_address = NO_BLOCK_OPEN;
    state.block_start = state.current_address;
}

namespace {

// Four bytes per word: a words-minus-1 value of 63 gives 256.
size_t cmf_row_bytes() {
    return (static_cast<size_t>(desc().cmf_words_per_page_minus_1) + 1) * 4;
}

// A cell is at least one row long, so the copy in cmf_append_row stays inside it.
size_t cmf_page_size() {
    return std::max<size_t>(static_cast<size_t>(desc().cmf_page_mask) + 1, cmf_row_bytes());
}

uint32_t cmf_last_page() {
    return std::min<uint32_t>(desc().cmf_pages_per_block_minus_1, CMF_MAX_PAGES - 1);
}

uint32_t cmf_last_block() {
    return std::min<uint32_t>(desc().cmf_block_count_minus_1, CMF_MAX_BLOCKS - 1);
}

std::vector<uint8_t>& cmf_cell(uint32_t block, uint32_t page) {
    return state.pages.at(block * CMF_MAX_PAGES + page);
}

// Bit 31 - k for every block k holding page p.
uint32_t cmf_row_mask(uint32_t page) {
    // Blocks 0 and 2 holding the page give $A0000000.
    uint32_t mask = 0;
    for (uint32_t k = 0; k <= cmf_last_block(); ++k) {
        if (!cmf_cell(k, page).empty()) {
            mask |= 0x8000'0000u >> k;
        }
    }
    return mask;
}

void cmf_append_row(uint32_t page, uint32_t mask, std::vector<uint8_t>& buffer) {
    for (uint32_t k = 0; k <= cmf_last_block(); ++k) {
        if ((mask & (0x8000'0000u >> k)) != 0) {
            const std::vector<uint8_t>& cell = cmf_cell(k, page);
            buffer.insert(buffer.end(), cell.begin(),
                          cell.begin() + static_cast<std::ptrdiff_t>(cmf_row_bytes()));
        }
    }
}

// Sends only the rows appended since `offset`, at that offset in the RAM buffer.
void cmf_write_tail(const std::vector<uint8_t>& buffer, size_t offset) {
    if (buffer.size() > offset) {
        bdm_write_block(entry(ENTRY_RAM_BUFFER) + static_cast<uint32_t>(offset),
                        std::span<const uint8_t>(buffer).subspan(offset));
    }
}

void cmf_run_call(uint32_t first_page, uint32_t mask, uint32_t count) {
    // Page 3 with a page mask of $FF gives row offset $300.
    const uint32_t row_offset = first_page * (static_cast<uint32_t>(desc().cmf_page_mask) + 1);
    state.block_start = base() + row_offset;
    print_text(BACKSPACES_44 + hex_long(state.block_start));
    print_text(" BlockMask=$" + hex_long(mask) + " Pages=$" + hex_long(count));
    invalidate_module_cache();
    const uint32_t result = call_program_pages(row_offset, mask, count);
    // call_program_pages answers $FFFFFFFF when the routine did not halt.
    if (result != 0) {
        state.error_flag = true;
        leave_with(std::string(PROGRAMMING_ERROR_TEXT) + "($" + hex_long(result) + ")",
                   ERROR_PROGRAMMING);
    }
}

// Appends rows to the call starting at `page` while they hold the same blocks and fit the RAM
// buffer; answers the number of rows.
uint32_t cmf_gather_rows(uint32_t page, uint32_t mask, std::vector<uint8_t>& buffer) {
    // Two 256-byte blocks per page and a 2048-byte RAM buffer gather pages 0..3 (count 4), unless
    // the per-call limit, another mask or the last page stops it sooner. A mask of 0 gathers
    // nothing, so empty pages advance one at a time.
    uint32_t count = 1;
    const size_t rows_bytes = cmf_row_bytes() * static_cast<size_t>(std::popcount(mask));
    for (uint32_t p = page + 1; mask != 0 && p <= cmf_last_page(); ++p) {
        if (buffer.size() >= entry(ENTRY_RAM_BUFFER_SIZE) ||
            count >= desc().cmf_max_pages_per_call || cmf_row_mask(p) != mask ||
            rows_bytes + buffer.size() > entry(ENTRY_RAM_BUFFER_SIZE)) {
            break;
        }
        const size_t offset = buffer.size();
        cmf_append_row(p, mask, buffer);
        cmf_write_tail(buffer, offset);
        ++count;
    }
    return count;
}

}  // namespace

void cmf_feed_byte(uint8_t byte) {
    // The address is used up even when the byte is skipped.
    const uint32_t address = state.current_address++;
    if (!in_window(address)) {
        return;
    }
    const uint32_t target = address - base() + entry(ENTRY_MODULE_START);
    const uint32_t block = target >> desc().cmf_array_bits;
    const uint32_t page = (target >> desc().cmf_page_bits) & cmf_last_page();
    if (block > cmf_last_block()) {
        state.error_flag = true;
        finish_line();
        leave_with(PROGRAMMING_ERROR_TEXT, ERROR_PROGRAMMING);
    }
    std::vector<uint8_t>& cell = cmf_cell(block, page);
    // A new cell is filled with $FF, so bytes the file does not set are sent as $FF.
    if (cell.empty()) {
        try {
            cell.assign(cmf_page_size(), 0xFF);
        } catch (const std::bad_alloc&) {
            print_line("ERROR - Insufficient memory for programmer.");
            halt_script(ERROR_PROGRAMMING);
        }
    }
    cell.at(target & desc().cmf_page_mask) = byte;
}

void cmf_free_pages() {
    for (std::vector<uint8_t>& cell : state.pages) {
        // Swapping frees the memory; an empty cell marks the page absent for cmf_row_mask.
        std::vector<uint8_t>().swap(cell);
    }
}

// Each call programs one page row in every block holding it, plus the pages cmf_gather_rows adds.
void cmf_program_pages() {
    std::vector<uint8_t> buffer;
    uint32_t page = 0;
    while (page <= cmf_last_page()) {
        // Every call rebuilds the buffer and writes it to the RAM buffer from offset 0.
        buffer.clear();
        const uint32_t mask = cmf_row_mask(page);
        cmf_append_row(page, mask, buffer);
        cmf_write_tail(buffer, 0);
        const uint32_t count = cmf_gather_rows(page, mask, buffer);
        if (mask != 0) {
            cmf_run_call(page, mask, count);
        }
        page += count;
        if (poll_abort()) {
            take_abort_key();
            halt_script(ERROR_CANCELLED);
        }
    }
    state.ram_count = 0;
}

namespace {

TSrecordTextFile& text_file() {
    return srecord_text_file();
}

void feed_any(uint8_t byte) {
    if (desc().cmf_driver) {
        cmf_feed_byte(byte);
    } else {
        feed_byte(byte);
    }
}

// The text file is closed while the image loader reads the file by name, and reopened afterwards;
// after an abort or an error the open block is not programmed.
void run_sorted() {
    text_file().close();
    if (!load_image(module_state().srecord_file_name)) {
        state.error_flag = true;
    } else {
        image_rewind();
        int32_t address = 0;
        uint8_t byte = 0;
        while (!state.error_flag && !abort_requested() && image_next_byte(address, byte)) {
            state.current_address = static_cast<uint32_t>(address);
            feed_byte(byte);
        }
        state.error_flag = state.error_flag || abort_requested();
        if (!state.error_flag) {
            flush_block();
        }
    }
    text_file().open(module_state().srecord_file_name);
}

// Records decoding as OTHER are ignored; a malformed one sets error_flag.
void feed_srecord(const std::string& line) {
    TSrecord record;
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    switch (decode_srecord(bytes, record)) {
        case TSrecordKind::OTHER:
            return;
        case TSrecordKind::MALFORMED:
            state.error_flag = true;
            return;
        case TSrecordKind::DATA:
            break;
    }
    state.current_address = record.address;
    for (uint16_t i = 0; i < record.data_count && !state.error_flag; ++i) {
        feed_any(record.data.at(i));
    }
}

void feed_intel_hex(const std::string& line, uint32_t& extension) {
    // `extension` carries the upper address across lines; the byte callback stops the line once a
    // program call has failed.
    const bool read = read_intel_hex_line(
        line, extension, [](uint32_t address) { state.current_address = address; },
        [](uint8_t byte) {
            feed_any(byte);
            return !state.error_flag;
        });
    state.error_flag = state.error_flag || !read;
}

void run_streamed() {
    uint32_t extension = 0;
    while (text_file().read_line()) {
        const std::string& line = text_file().line();
        if (!line.empty() && line[0] == 'S') {
            state.error_flag = state.error_flag || text_file().line_overlong();
            feed_srecord(line);
        } else if (line.size() >= 11 && line[0] == ':') {
            feed_intel_hex(line, extension);
        }
        // On an error neither the open block nor the page table is programmed.
        if (state.error_flag) {
            return;
        }
        // A key other than escape does not cancel.
        if (poll_abort() && take_abort_key() == ABORT_KEY_ESCAPE) {
            halt_script(ERROR_CANCELLED);
        }
    }
    if (desc().cmf_driver) {
        cmf_program_pages();
    }
    flush_block();
    // flush_block set block_start to current_address, so this shows the last address fed.
    print_text(BACKSPACES_8 + hex_long(state.block_start - 1));
}

void run_engine(int32_t low, int32_t high) {
    cmf_free_pages();
    engine_start(low, high);
    if (desc().sort_enabled && !desc().cmf_driver) {
        run_sorted();
    } else {
        run_streamed();
    }
}

void require_srecord_file(const char* text) {
    if (!module_state().srecord_selected) {
        state.error_flag = true;
        print_line("");
        print_text(std::string(text) + "\a");
        set_current_command(COMMAND_SS);
        halt_script(ERROR_NO_SRECORD_FILE);
    }
}

void fail_line(const std::string& text, int32_t code) {
    print_line("");
    print_text(text + "\a");
    halt_script(code);
}

enum class TValueWidth { BYTE, WORD };

// program_values stops once offset, relative to base_address, leaves 0..entry 5.
struct TValueRun {
    TValueWidth width;
    int64_t offset;  // from base_address
    bool failed = false;
    bool cancelled = false;
};

// Programs one value at the run's offset and reads it back.
void program_value(TValueRun& run, uint16_t value) {
    select_routine_section(program_entry(), true);
    const uint32_t address = base() + static_cast<uint32_t>(run.offset);
    // The window admits both bytes of a word, fed high byte first; output is suppressed so the
    // engine shows no addresses.
    engine_start(static_cast<int32_t>(address), static_cast<int32_t>(address + 3));
    state.current_address = address;
    set_output_suppressed(true);
    const bool word = run.width == TValueWidth::WORD;
    if (desc().cmf_driver) {
        cmf_free_pages();
        if (word) {
            cmf_feed_byte(static_cast<uint8_t>(value >> 8));
        }
        cmf_feed_byte(static_cast<uint8_t>(value));
        cmf_program_pages();
    } else {
        if (word) {
            feed_byte(static_cast<uint8_t>(value >> 8));
        }
        feed_byte(static_cast<uint8_t>(value));
        flush_block();
    }
    set_output_suppressed(false);
    const uint32_t target = entry(ENTRY_MODULE_START) + static_cast<uint32_t>(run.offset);
    select_page(target);
    const uint16_t read_back =
        word ? bdm_read_word(paged_address(target)) : bdm_read_byte(paged_address(target));
    after_read();
    // A cancel is taken only after a value that read back correctly; otherwise the offset moves by
    // 1 or 2.
    if (read_back != value) {
        run.failed = true;
    } else if (poll_abort()) {
        take_abort_key();
        run.cancelled = true;
    } else {
        run.offset += word ? 2 : 1;
    }
}

void program_values(TValueRun& run) {
    const size_t digits = run.width == TValueWidth::WORD ? 5 : 3;
    const int64_t size = entry(ENTRY_MODULE_SIZE);
    while (!run.failed && !run.cancelled && run.offset >= 0 && run.offset < size) {
        uint16_t value = 0;
        // Each word is cut to 3 (bytes) or 5 (words) characters and parsed with a '$' in front; a
        // failed parse ends the values.
        if (!parse_word("$" + read_next_word().substr(0, digits), value)) {
            break;
        }
        program_value(run, value);
    }
    const bool word = run.width == TValueWidth::WORD;
    if (run.failed) {
        finish_line();
        print_text(word ? "Error during last word programming."
                        : "Error during last byte programming.");
        halt_script(word ? ERROR_PROGRAM_LAST_WORD : ERROR_PROGRAM_LAST_BYTE);
    }
    // Leaving the module is reported but does not end the script.
    if (!run.cancelled && (run.offset < 0 || run.offset >= size)) {
        finish_line();
        print_text(word ? "Warning - Programming address no longer in module."
                        : "Programming address no longer in module.");
    }
}

}  // namespace

// Checks the SS choice, opens the file and checks the range before the address field is printed;
// an error left by the run ends the script.
void program_module(uint32_t low, uint32_t high) {
    select_routine_section(program_entry(), true);
    require_srecord_file(NO_SRECORD_TEXT);
    state.error_flag = false;
    const std::string& name = module_state().srecord_file_name;
    if (!text_file().open(name)) {
        fail_line(PROGRAMMING_ERROR_TEXT, ERROR_PROGRAMMING);
    }
    check_srecord_range(static_cast<int32_t>(low), static_cast<int32_t>(high));
    print_line("");
    print_text(desc().programming_also_verifies ? "Programming and Verifying." : "Programming.");
    print_text("\b Address $" + std::string(desc().cmf_driver ? 44 : 8, ' '));
    text_file().rewind();
    run_engine(static_cast<int32_t>(low), static_cast<int32_t>(high));
    text_file().close();
    print_text(". ");
    if (state.error_flag) {
        print_text(PROGRAMMING_ERROR_TEXT);
        halt_script(ERROR_PROGRAMMING);
    }
    print_text("Programmed.");
}

void program_bytes() {
    const uint32_t start = read_hex_argument();
    if (!address_in_module(start)) {
        fail_line("Start address does not point into module.", ERROR_PROGRAM_START_NOT_IN_MODULE);
    }
    TValueRun run{TValueWidth::BYTE, static_cast<int32_t>(start - base())};
    program_values(run);
}

void program_words() {
    const uint32_t start = read_hex_argument();
    // The cast makes a start below base_address negative: base $1000 and start $0FFE give -2,
    // which is rejected.
    const int64_t offset = static_cast<int32_t>(start - base());
    if (offset < 0 || offset >= static_cast<int64_t>(entry(ENTRY_MODULE_SIZE))) {
        fail_line("Start address does not point into module.", ERROR_PROGRAM_START_NOT_IN_MODULE);
    }
    // $1003 with base $1000 is at odd offset 3 and fails.
    if (offset % 2 != 0) {
        fail_line("Start address is not on an aligned word boundary.", ERROR_PROGRAM_WORD_BOUNDARY);
    }
    TValueRun run{TValueWidth::WORD, offset};
    program_values(run);
}

void operation_program_module() {
    program_module(base(), base() + entry(ENTRY_MODULE_SIZE) - 1);
}

void operation_program_bytes() {
    program_bytes();
}

void operation_program_words() {
    program_words();
}

void programming_reset() {
    state = TProgrammingState();
    set_output_suppressed(false);
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/programming", programming_reset);
