// An S-record file read as program and verify stream it: TSrecordTextFile line by line, records
// with and without their data, and then the range check over the same file. A line is never
// longer than its limit, a record never holds more than a record can, and the range check ends
// only by answering or by halting the script.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_file.h"
#include "image/range_check.h"
#include "image/srecord_text_file.h"
#include "shell/halt.h"
#include "shell/output.h"

namespace {

void read_all(TSrecordTextFile& file, bool store_data) {
    while (!file.eof()) {
        if (file.read_record(store_data) && file.data_count() > SRECORD_MAX_DATA) {
            __builtin_trap();
        }
        if (file.line().size() > MAX_SRECORD_LINE) {
            __builtin_trap();
        }
    }
}

void check_range(int32_t low, int32_t high) {
    try {
        check_srecord_range(low, high);
    } catch (const CommandException&) {
    } catch (const TProcessExit&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile scratch("stream.s19");
    const std::string name = scratch.write(data, size);
    output_reset();
    run_state_reset();
    range_check_reset();
    TSrecordTextFile& file = srecord_text_file();
    if (!file.open(name)) {
        return 0;
    }
    read_all(file, true);
    file.rewind();
    read_all(file, false);
    file.rewind();
    check_range(0x1000, 0x7FFFF);
    file.close();
    return 0;
}
