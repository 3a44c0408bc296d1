// A whole file through both image loaders: plain S-records and the scrambled form.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_file.h"
#include "image/image_loader.h"
#include "image/image_store.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile file("image.s19");
    const std::string name = file.write(data, size);
    output_reset();
    if (load_image(name)) {
        read_back();
    }
    if (load_scrambled_image(name)) {
        read_back();
    }
    clear_image();
    return 0;
}
