// UM and UR: see commands/upload.h.
#include "commands/upload.h"

#include <string>

#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/operations.h"
#include "commands/read_cache.h"
#include "commands/routine_calls.h"
#include "commands/safe_file.h"
#include "commands/script.h"
#include "commands/srecord_writer.h"
#include "image/range_check.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

const std::string BACKSPACES(8, '\b');
// Esc is looked for once every 64 addresses: each look processes the front-end's events, which
// would cost more than the read itself if done for every byte.
constexpr uint32_t ABORT_POLL_MASK = 0x3F;

// Drops the record writer's sink (it refers to the file) and its waiting bytes on every way out
// of the upload.
class TWriterEnd {
public:
    TWriterEnd() = default;
    ~TWriterEnd() { srecord_writer_reset(); }
    TWriterEnd(const TWriterEnd&) = delete;
    TWriterEnd& operator=(const TWriterEnd&) = delete;
};

[[noreturn]] void stop_upload(uint32_t address, const char* message, int32_t code) {
    print_text(BACKSPACES + hex_long(address) + " - ");
    print_text(message);
    halt_script(code);
}

uint32_t module_last_address() {
    const TModuleState& module = module_state();
    return module.base_address + module.entry[ENTRY_MODULE_SIZE] - 1;
}

// base_address <= address <= base_address + entry 5 - 1, compared through signed differences.
bool in_module(uint32_t address) {
    const auto above_base = static_cast<int32_t>(address - module_state().base_address);
    const auto below_end = static_cast<int32_t>(module_last_address() - address);
    return above_base >= 0 && below_end >= 0;
}

[[noreturn]] void range_error(const char* message, int32_t code) {
    print_line("");
    print_text(std::string(message) + "\a");
    halt_script(code);
}

// One file address: progress at each 256-byte boundary, the byte (or the end of a record at a gap
// in the module), and the look for Esc.
void upload_address(uint32_t address) {
    if ((address & 0xFF) == 0) {
        print_text(BACKSPACES + hex_long(address));
    }
    bool written = false;
    if (address_in_module(address)) {
        const uint16_t value = read_module_byte_cached(target_address(address));
        if (value == READ_FAILED) {
            stop_upload(address, UPLOAD_READ_ERROR_TEXT, ERROR_UPLOAD_WRITE);
        }
        written = srecord_out_byte(static_cast<uint8_t>(value));
    } else {
        written = srecord_out_skip_to(address + 1);
    }
    if (!written) {
        stop_upload(address, UPLOAD_WRITE_ERROR_TEXT, ERROR_UPLOAD_WRITE);
    }
    if ((address & ABORT_POLL_MASK) == ABORT_POLL_MASK && poll_abort() &&
        take_abort_key() == ABORT_KEY_ESCAPE) {
        stop_upload(address, UPLOAD_CANCELLED_TEXT, ERROR_UPLOAD_CANCELLED);
    }
}

}  // namespace

void upload(int32_t low, int32_t high) {
    const std::string name = read_next_word();
    TSafeFile file(native_path(name));
    const bool created = file.open();
    print_line("");
    if (!created) {
        print_line("");
        print_text("Unable to open file " + name + " for uploading.");
        halt_script(ERROR_UPLOAD_FILE_OPEN);
    }
    print_text("Uploading to " + name + " .");
    print_text(" Address $" + std::string(8, ' '));
    const TWriterEnd writer_end;
    srecord_writer_start([&file](const std::string& record) { return file.write(record); },
                         static_cast<uint32_t>(low));
    for (int64_t a = low; a <= high; ++a) {
        upload_address(static_cast<uint32_t>(a));
    }
    if (!srecord_out_flush() || !file.commit()) {
        stop_upload(static_cast<uint32_t>(high), UPLOAD_WRITE_ERROR_TEXT, ERROR_UPLOAD_WRITE);
    }
    after_read();
    print_text(BACKSPACES + hex_long(static_cast<uint32_t>(high)) + ". ");
    print_text("Uploaded.");
}

void upload_module() {
    upload(static_cast<int32_t>(module_state().base_address),
           static_cast<int32_t>(module_last_address()));
}

void upload_range() {
    const uint32_t start = read_hex_argument();
    if (!in_module(start)) {
        range_error(START_NOT_IN_MODULE_TEXT, ERROR_START_NOT_IN_MODULE);
    }
    const uint32_t end = read_hex_argument();
    if (!in_module(end) || static_cast<int32_t>(end) < static_cast<int32_t>(start)) {
        range_error(END_NOT_IN_MODULE_TEXT, ERROR_END_NOT_IN_MODULE);
    }
    upload(static_cast<int32_t>(start), static_cast<int32_t>(end));
}

void operation_upload_module() {
    upload_module();
}

void operation_upload_range() {
    upload_range();
}
