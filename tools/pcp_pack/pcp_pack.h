// Packs an algorithm file (.PCP): the header text (directive lines, USER= lines, description
// lines) followed by the data S-records of the assembled routine, every line ended by CR LF, then
// the integrity trailer (Ctrl-Z and the CRC-16 of everything before it, low byte first).
//
// Contract:
// - pack_algorithm checks everything it copies and never produces a file the programmer would
//   misread: header lines of at most 255 characters with no control characters, no S-record
//   lines among them, USER= lines with their separators in columns 39, 48 and 57 and at most six
//   of them; directive lines that the programmer's own directive pass accepts
//   (first_invalid_directive_line of chip/algorithm_file.h: values that convert, at most 16
//   ranges, a version requirement this programmer meets); S-records that are well formed (hex
//   digits, byte count, checksum) and at least one S1/S2/S3 data record. S0 and end records are
//   dropped; nothing else is changed.
// - On failure it returns false with a message naming the input and line; the output is empty.
// - Safe on any input: truncated, oversized or binary text gives an error, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t PCP_MAX_LINE = 255;
constexpr size_t PCP_MAX_USER_COMMANDS = 6;

struct TPackResult {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> file;
};

TPackResult pack_algorithm(const std::string& header_text, const std::string& srecord_text);

// Command-line entry: pcp_pack HEADER.txt ROUTINE.srec OUTPUT.PCP. Returns the exit code and
// writes messages to stderr. The output is replaced only when packing succeeded.
int pcp_pack_main(int argc, char** argv);
