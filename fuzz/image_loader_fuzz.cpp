// A whole file through both image loaders: plain S-records and the scrambled form. The plain file
// is loaded twice, with the full read chunk and with a chunk of a few bytes (chosen by the input's
// length), and both loads must give the same image, so lines across chunk boundaries are tried
// with small inputs. The scrambled reader gets the input twice: as it is, and scrambled behind a
// header, so its records are parsed as well.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "image/image_loader.h"
#include "image/image_store.h"
#include "image/scramble.h"
#include "shell/output.h"

namespace {

using TImageCopy = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;

// Walks the loaded image so every stored record is read back, and answers a copy of it.
TImageCopy read_back() {
    TImageCopy copy;
    if (!image_first_record()) {
        return copy;
    }
    int32_t address = 0;
    uint16_t length = 0;
    std::span<const uint8_t> bytes;
    while (image_next_record(address, length, bytes)) {
        if (bytes.size() != length) {
            __builtin_trap();
        }
        copy.emplace_back(address, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    return copy;
}

// Loads the plain file with the given read chunk; the image, or nothing when the load failed.
std::optional<TImageCopy> load_plain(const std::string& name, size_t chunk) {
    set_image_read_chunk(chunk);
    const bool loaded = load_image(name);
    set_image_read_chunk(0);
    return loaded ? std::optional(read_back()) : std::nullopt;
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
    run_state_reset();
    if (load_plain(name, 0) != load_plain(name, 1 + size % 13)) {
        __builtin_trap();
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
