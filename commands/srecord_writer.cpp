// S-record data records and the collecting writer: see commands/srecord_writer.h.
#include "commands/srecord_writer.h"

#include <array>
#include <utility>

#include "platform/state_reset.h"
#include "shell/text.h"

namespace {

// out_address is the address of out_buffer[0], and out_count is the number of waiting bytes,
// 0..16.
struct TSrecordWriterState {
    TRecordSink sink;
    uint8_t out_count = 0;
    std::array<uint8_t, SRECORD_OUT_MAX> out_buffer{};
    uint32_t out_address = 0;
};

TSrecordWriterState state;

// Address digits of the record type: 4 (S1), 6 (S2) or 8 (S3).
int address_bytes(uint32_t first, uint32_t last) {
    // x reaches 0x10000 exactly when either end does. For example, 16 bytes from 0xFFF8 end at
    // 0x10007, so x is 0x1FFFF and the record is S2.
    const uint32_t x = first | last;
    if (x < 0x10000) {
        return 2;
    }
    return x >= 0x1000000 ? 4 : 3;
}

}  // namespace

std::string srecord_data_record(uint32_t address, std::span<const uint8_t> data) {
    const auto n = static_cast<uint32_t>(data.size());
    const int width = address_bytes(address, address + n - 1);
    // The length counts the address bytes, the data and the checksum byte. For example, 16 bytes
    // at an S1 address give 16+2+1 = 19, written as 13.
    const auto length = static_cast<uint8_t>(n + static_cast<uint32_t>(width) + 1);
    std::string record = "S" + std::to_string(width - 1) + hex_byte(length);
    unsigned sum = length;
    // The address is written most significant byte first.
    for (int i = width - 1; i >= 0; --i) {
        const auto b = static_cast<uint8_t>(address >> (8 * i));
        record += hex_byte(b);
        sum += b;
    }
    for (const uint8_t b : data) {
        record += hex_byte(b);
        sum += b;
    }
    record += hex_byte(static_cast<uint8_t>(~sum));
    record += "\r\n";
    return record;
}

void srecord_writer_start(TRecordSink sink, uint32_t address) {
    state = TSrecordWriterState{};
    state.sink = std::move(sink);
    state.out_address = address;
}

bool srecord_out_byte(uint8_t b) {
    // Flushing at 16 keeps out_count below 16 before each append, so the write stays inside the
    // buffer.
    state.out_buffer[state.out_count++] = b;
    return state.out_count < SRECORD_OUT_MAX || srecord_out_flush();
}

bool srecord_out_flush() {
    if (state.out_count == 0) {
        return true;
    }
    const std::span<const uint8_t> data(state.out_buffer.data(), state.out_count);
    // Without a sink the result is false. Either way the bytes are dropped and the address moves
    // past them.
    const bool written = state.sink && state.sink(srecord_data_record(state.out_address, data));
    state.out_address += state.out_count;
    state.out_count = 0;
    return written;
}

bool srecord_out_skip_to(uint32_t address) {
    // The flush comes first so the waiting bytes keep their own address.
    const bool written = srecord_out_flush();
    state.out_address = address;
    return written;
}

void srecord_writer_reset() {
    state = TSrecordWriterState{};
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/srecord_writer",
                              srecord_writer_reset);
