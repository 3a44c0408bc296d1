// CRC-32 of a file's bytes, the common one of zip, zlib and Ethernet (reflected polynomial
// 0xEDB88320, initial value and final xor 0xFFFFFFFF), so a logged value can be checked with any
// standard tool.
//
// Contract: pure functions; file_crc32 reads the file in chunks of 64 KiB and returns false when
// it cannot be opened or read, leaving `crc` unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>

uint32_t crc32_of(std::span<const uint8_t> bytes);
bool file_crc32(const std::string& path, uint32_t& crc);
