// One Intel HEX line of any bytes: the reader must stay inside the line and give no more bytes
// than the record's count.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    uint32_t extension = 0;
    size_t bytes = 0;
    read_intel_hex_line(
        line, extension, [](uint32_t) {},
        [&bytes](uint8_t) {
            ++bytes;
            return true;
        });
    if (bytes > 255) {
        __builtin_trap();
    }
    return 0;
}
