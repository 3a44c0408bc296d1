/*
 * Generates the benchmark S-record file as text: one S3 record per 32-byte block with data
 * computed from the address, in ascending or fixed-seed shuffled order, closed by an S7 end
 * record.
 */
#include "bench/image/srec_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

namespace {

// The data bytes depend only on the address, so both orders hold the same image.
uint8_t data_byte(uint32_t address) {
    return static_cast<uint8_t>((address * 2654435761u) >> 24);
}

std::string s3_line(uint32_t address) {
    // The count covers the 4 address bytes, the data and the checksum byte: 32 + 5 = 37 (0x25);
    // the checksum is the ones' complement of the low byte of the sum of count, address and data
    // bytes.
    const unsigned count = BENCH_RECORD_BYTES + 5;
    unsigned sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) +
                   (address & 0xFF);
    // A line is 79 characters: S3, 2 for the count, 8 address, 64 data, 2 checksum and the
    // newline; 80 bytes leave room for the terminating NUL.
    char text[16 + 2 * BENCH_RECORD_BYTES];
    int n = std::snprintf(text, sizeof text, "S3%02X%08X", count, address);
    for (unsigned i = 0; i < BENCH_RECORD_BYTES; ++i) {
        const unsigned b = data_byte(address + i);
        sum += b;
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", b);
    }
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X\n", ~sum & 0xFF);
    return text;
}

}  // namespace

std::string make_bench_srec_text(bool shuffled, uint32_t bytes) {
    const uint32_t records = bytes / BENCH_RECORD_BYTES;
    std::vector<uint32_t> order(records);
    std::iota(order.begin(), order.end(), 0u);
    // Fixed seed: every run shuffles into the same order.
    std::mt19937 rng(2026);
    if (shuffled) {
        std::shuffle(order.begin(), order.end(), rng);
    }
    std::string text;
    text.reserve(size_t{records} * (15 + 2 * BENCH_RECORD_BYTES) + 64);
    for (uint32_t i : order) {
        text += s3_line(i * BENCH_RECORD_BYTES);
    }
    text += "S70500000000FA\n";
    return text;
}
