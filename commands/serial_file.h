// The serial-number record: parsing the ".SER" line, writing it back, counting up, and the text
// shown for the number. Pure functions; the file handling and PS are in commands/serial_numbers.h.
//
// Contract:
// - The record is read strictly by position from the first bytes of the file: 2 hex digits of
//   count N (1..16), 8 of address, then N groups of 6 (wrap, current, restart, 2 each). Nothing
//   is skipped, so a blank or a line end inside the record fails it; bytes after the record are
//   not looked at. parse_serial_record answers false for a missing or non-hex field and for a
//   count of 0 or above 16; `out` is then unspecified.
// - format_serial_record writes the same layout with upper-case digits and no line end.
// - increment_serial_number counts up like an odometer, the last position fastest: a position at
//   its wrap value takes its restart value and carries into the one before. False when every
//   position wrapped (the number is then all restart values).
// - serial_display_text: one character per position; values below 32 or above 126 show as the
//   character with code 130.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint8_t SERIAL_MAX_POSITIONS = 16;
// The longest record: count, address and 16 positions.
constexpr size_t SERIAL_RECORD_MAX = 2 + 8 + 6 * SERIAL_MAX_POSITIONS;
constexpr char SERIAL_UNPRINTABLE = static_cast<char>(130);

struct TSerialNumber {
    uint8_t count = 0;
    uint32_t address = 0;
    std::array<uint8_t, SERIAL_MAX_POSITIONS> wrap{};
    std::array<uint8_t, SERIAL_MAX_POSITIONS> current{};
    std::array<uint8_t, SERIAL_MAX_POSITIONS> restart{};
};

bool parse_serial_record(std::string_view text, TSerialNumber& out);
std::string format_serial_record(const TSerialNumber& serial);
bool increment_serial_number(TSerialNumber& serial);
std::string serial_display_text(const TSerialNumber& serial);
