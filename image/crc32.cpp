/*
 * Computes the reflected CRC-32 through one compile-time table; file_crc32 folds a file chunk by
 * chunk, carrying the register across chunks and XORing once at the end, so it matches crc32_of on
 * the same bytes.
 */
#include "image/crc32.h"

#include <array>
#include <fstream>
#include <vector>

namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320;
constexpr size_t CHUNK = 64 * 1024;

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) {
            // Reflected form: the low bit is shifted out, and the polynomial is XORed in when it
            // was 1.
            r = (r & 1) ? ((r >> 1) ^ POLYNOMIAL) : (r >> 1);
        }
        t[i] = r;
    }
    return t;
}

constexpr auto TABLE = make_table();

// The running register (before the final xor) after `bytes`.
uint32_t fold(uint32_t reg, std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes) {
        reg = TABLE[(reg ^ b) & 0xFF] ^ (reg >> 8);
    }
    return reg;
}

}  // namespace

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    return fold(0xFFFFFFFF, bytes) ^ 0xFFFFFFFF;
}

bool file_crc32(const std::string& path, uint32_t& crc) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<uint8_t> chunk(CHUNK);
    uint32_t reg = 0xFFFFFFFF;
    while (in) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        // gcount covers the short last read, whose bytes are still folded before the loop ends.
        const auto got = static_cast<size_t>(in.gcount());
        reg = fold(reg, std::span<const uint8_t>(chunk.data(), got));
    }
    if (in.bad()) {
        return false;
    }
    crc = reg ^ 0xFFFFFFFF;
    return true;
}
