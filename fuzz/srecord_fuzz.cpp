// One S-record line of any bytes: the decoder must stay inside the line and inside its record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/srecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> line(data, size);
    TSrecord record;
    if (decode_srecord(line, record) == TSrecordKind::DATA &&
        record.data_count > SRECORD_MAX_DATA) {
        __builtin_trap();
    }
    TSrecordHeader header;
    if (decode_srecord_header(line, header) == TSrecordKind::DATA) {
        if (header.data_count > SRECORD_MAX_DATA) {
            __builtin_trap();
        }
        decode_srecord_data(line, header, record.data.data());
    }
    return 0;
}
