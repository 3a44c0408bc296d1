// thermdiag's strip image files: any bytes read for several line counts around the file's own.
// A read succeeds only with exactly the expected size, and then holds the whole file; a refusal
// holds no bytes and says why.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_file.h"
#include "thermdiag/image_file.h"
#include "thermlink/thermlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile scratch("strip.raw");
    const std::string name = scratch.write(data, size);
    const auto lines = static_cast<int64_t>(size / THERMLINK_STRIP_WIDTH);
    for (const int64_t height : {lines, lines + 1, lines - 1, int64_t{0}, int64_t{-1}}) {
        const TImageRead read = read_image_file(name, height);
        const bool whole = read.bytes.size() == size && read.message.empty();
        const bool refused = read.bytes.empty() && !read.message.empty();
        if (read.ok ? !whole : !refused) {
            __builtin_trap();
        }
    }
    return 0;
}
