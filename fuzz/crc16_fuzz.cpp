// The trailer check of an algorithm file, in memory and on disk: both must agree.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_file.h"
#include "image/crc16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile file("algorithm.alg");
    const TCrcTrailerCheck in_memory = check_crc_trailer(std::span<const uint8_t>(data, size));
    TCrcTrailerCheck on_disk;
    if (!check_crc_trailer_file(file.write(data, size), on_disk) ||
        on_disk.computed != in_memory.computed || on_disk.matches != in_memory.matches) {
        __builtin_trap();
    }
    return 0;
}
