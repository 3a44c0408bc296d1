// Serial-number record parsing, formatting and counting: see commands/serial_file.h.
#include "commands/serial_file.h"

#include "shell/text.h"

namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Takes `digits` hex digits from the front of `text`; false when they are missing or not hex.
bool take_hex(std::string_view& text, size_t digits, uint32_t& value) {
    // A record shorter than the digits asked for fails here instead of reading past its end.
    if (text.size() < digits) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int v = hex_value(text[i]);
        if (v < 0) {
            return false;
        }
        // Digits accumulate most significant first: "1F" gives 1, then 0x1F = 31.
        value = value << 4 | static_cast<uint32_t>(v);
    }
    text.remove_prefix(digits);
    return true;
}

bool take_byte(std::string_view& text, uint8_t& value) {
    uint32_t v = 0;
    const bool ok = take_hex(text, 2, v);
    value = static_cast<uint8_t>(v);
    return ok;
}

char display_char(uint8_t value) {
    // Bytes outside printable ASCII 32..126 show as SERIAL_UNPRINTABLE.
    return value < 32 || value > 126 ? SERIAL_UNPRINTABLE : static_cast<char>(value);
}

}  // namespace

bool parse_serial_record(std::string_view text, TSerialNumber& out) {
    uint32_t count = 0;
    // The record is a two-digit count from 1 to SERIAL_MAX_POSITIONS, an eight-digit address, then
    // for each position three bytes: wrap, current and restart; text after the last triple is not
    // examined.
    if (!take_hex(text, 2, count) || count == 0 || count > SERIAL_MAX_POSITIONS ||
        !take_hex(text, 8, out.address)) {
        return false;
    }
    out.count = static_cast<uint8_t>(count);
    for (size_t i = 0; i < out.count; ++i) {
        if (!take_byte(text, out.wrap[i]) || !take_byte(text, out.current[i]) ||
            !take_byte(text, out.restart[i])) {
            return false;
        }
    }
    return true;
}

std::string format_serial_record(const TSerialNumber& serial) {
    std::string text = hex_byte(serial.count) + hex_long(serial.address);
    for (size_t i = 0; i < serial.count; ++i) {
        text +=
            hex_byte(serial.wrap[i]) + hex_byte(serial.current[i]) + hex_byte(serial.restart[i]);
    }
    return text;
}

bool increment_serial_number(TSerialNumber& serial) {
    // Counts from the last position like an odometer: a position at its wrap value returns to
    // restart and carries left. Example: wrap '9', restart '0', current "19" becomes "20"; false
    // when every position wrapped.
    for (size_t i = serial.count; i-- > 0;) {
        if (serial.current[i] != serial.wrap[i]) {
            ++serial.current[i];
            return true;
        }
        serial.current[i] = serial.restart[i];
    }
    return false;
}

std::string serial_display_text(const TSerialNumber& serial) {
    std::string text;
    for (size_t i = 0; i < serial.count; ++i) {
        text += display_char(serial.current[i]);
    }
    return text;
}
