// A whole file through both image loaders: plain S-records and the scrambled form. The scrambled
// reader gets the input twice: as it is, and scrambled behind a header, so its records are parsed
// as well.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "image/image_loader.h"
#include "image/image_store.h"
#include "image/scramble.h"
#include "shell/output.h"

namespace {

// Walks the loaded image so every stored record is read back.
void read_back() {
    if (!image_first_record()) {
        return;
    }
    int32_t address = 0;
    uint16_t length = 0;
    std::span<const uint8_t> bytes;
    while (image_next_record(address, length, bytes)) {
        if (bytes.size() != length) {
            __builtin_trap();
        }
    }
}

std::vector<uint8_t> scrambled(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(SCRAMBLE_HEADER_SIZE, 0);
    TScrambler scrambler;
    for (size_t i = 0; i < size; ++i) {
        file.push_back(scrambler.encode(data[i]));
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile file("image.s19");
    static const TFuzzFile scrambled_file("image.scr");
    const std::string name = file.write(data, size);
    const std::vector<uint8_t> encoded = scrambled(data, size);
    const std::string scrambled_name = scrambled_file.write(encoded.data(), encoded.size());
    output_reset();
    abort_reset();
    if (load_image(name)) {
        read_back();
    }
    if (load_scrambled_image(name)) {
        read_back();
    }
    if (load_scrambled_image(scrambled_name)) {
        read_back();
    }
    clear_image();
    return 0;
}
