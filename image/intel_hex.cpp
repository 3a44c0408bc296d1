// Intel HEX line reader: see image/intel_hex.h.
#include "image/intel_hex.h"

#include <cstddef>

#include "image/srecord.h"

namespace {

// Hex digits of `line` from index `at`; false when they run past the line or are not hex.
bool hex_field(std::string_view line, size_t at, size_t digits, uint32_t& value) {
    value = 0;
    // Compares the digits with the room left after `at`, not `at + digits` with the size, so a
    // huge `at` or `digits` cannot wrap past the check.
    if (at > line.size() || digits > line.size() - at) {
        return false;
    }
    for (size_t i = at; i < at + digits; ++i) {
        // The char is taken as unsigned, so bytes above 0x7F index the upper half of the table and
        // read as not hex.
        const uint16_t digit = hex_digit_value.at(static_cast<uint8_t>(line[i]));
        if (digit == HEX_NOT_DIGIT) {
            return false;
        }
        value = value * 16 + digit;
    }
    return true;
}

}  // namespace

bool read_intel_hex_line(std::string_view line, uint32_t& extension,
                         const std::function<void(uint32_t)>& on_address,
                         const std::function<bool(uint8_t)>& on_byte) {
    uint32_t count = 0;
    uint32_t address = 0;
    uint32_t type = 0;
    if (!hex_field(line, 1, 2, count) || !hex_field(line, 3, 4, address) ||
        !hex_field(line, 7, 2, type)) {
        return false;
    }
    uint32_t value = 0;
    if (type == 0) {
        // The address is announced before any data pair is checked, so a line that fails later has
        // still called on_address.
        on_address(address + extension);
        for (uint32_t i = 0; i < count; ++i) {
            if (!hex_field(line, 9 + 2 * i, 2, value)) {
                return false;
            }
            if (!on_byte(static_cast<uint8_t>(value))) {
                return true;
            }
        }
    } else if ((type == 2 || type == 4) && count == 2 && address == 0) {
        if (!hex_field(line, 9, 4, value)) {
            return false;
        }
        // Type 02 with value 1200 gives 0x12000; type 04 with value 0008 gives 0x80000. Four hex
        // digits cannot overflow either product.
        extension = type == 2 ? value * 16 : value * 65536;
    }
    return true;
}
