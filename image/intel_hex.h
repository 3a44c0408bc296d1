// Intel HEX lines as the programming engine streams them: data records and the two address
// extensions, read field by field so that bytes reach the caller in line order.
//
// Contract:
// - read_intel_hex_line(line, extension, on_address, on_byte) reads one line that starts with
//   ':' (the colon is not checked). Fields are hexadecimal digits of either case; the record's
//   checksum is not checked.
// - A data record (type 00) calls on_address(address + extension) once, then on_byte for each of
//   its bytes in order, as long as on_byte returns true (false stops the line early, a success).
// - An extended segment address record (type 02: the value times 16) or an extended linear
//   address record (type 04: the value times 65536) with a count of 2 and an address of 0 sets
//   `extension` for the lines that follow. Every other record is ignored.
// - Returns false at the first field that runs past the line or is not hexadecimal; bytes before
//   it were already delivered. Safe on any bytes and any length.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

bool read_intel_hex_line(std::string_view line, uint32_t& extension,
                         const std::function<void(uint32_t)>& on_address,
                         const std::function<bool(uint8_t)>& on_byte);
