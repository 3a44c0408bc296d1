// Reading the version information a program or library carries (see version_note.h), the
// stand-in for a file's version-information block.
//
// Contract: read_version_info() opens the file, finds the note section of a 64-bit little-endian
// ELF file and returns its "Key=Value" pairs. The file is outside input: every offset and size is
// checked against the file, sections are read only up to a bound, and a truncated, oversized or
// foreign file gives an error number, never a crash. Error numbers are errno values: the one of
// a failed open or read, ENOEXEC for a file that is not such an ELF file, ENODATA when it carries
// no version information, ENOENT from version_value() for a key that is missing or empty.
#pragma once

#include <map>
#include <string>

struct TVersionInfo {
    int error = 0;  // 0 when the values were read
    std::map<std::string, std::string> values;
};

TVersionInfo read_version_info(const std::string& path);

// The value of `key`, or an empty text with *error set (the read's error, or ENOENT).
std::string version_value(const TVersionInfo& info, const std::string& key, int* error);

// The file a function of a loaded library (or of the program) comes from; empty when unknown.
std::string file_of_function(const void* function);
