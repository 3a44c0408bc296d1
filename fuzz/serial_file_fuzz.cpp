// A serial-number file's record: parsed strictly by position as CS and PS read it (the first bytes
// of the file, up to the longest record). An accepted record writes back to the same text in
// upper case, counts up without leaving its positions' count, and shows one character a position.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/serial_file.h"

namespace {

bool same_record(const TSerialNumber& a, const TSerialNumber& b) {
    return a.count == b.count && a.address == b.address && a.wrap == b.wrap &&
           a.current == b.current && a.restart == b.restart;
}

void check_accepted(std::string_view text, TSerialNumber number) {
    const std::string written = format_serial_record(number);
    std::string upper(text.substr(0, written.size()));
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    TSerialNumber again;
    if (number.count < 1 || number.count > SERIAL_MAX_POSITIONS || written != upper ||
        !parse_serial_record(written, again) || !same_record(again, number) ||
        serial_display_text(number).size() != number.count) {
        __builtin_trap();
    }
    for (int step = 0; step < 3; ++step) {
        increment_serial_number(number);
        if (number.count != again.count || format_serial_record(number).size() != written.size()) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data),
                                std::min(size, SERIAL_RECORD_MAX));
    TSerialNumber number;
    if (parse_serial_record(text, number)) {
        check_accepted(text, number);
    }
    return 0;
}
