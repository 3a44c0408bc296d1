// thermdiag's version-note reader over a file of any bytes, as if it were a program or library.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_file.h"
#include "thermdiag/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile scratch("library.so");
    const TVersionInfo info = read_version_info(scratch.write(data, size));
    int error = 0;
    version_value(info, "FileVersion", &error);
    if (info.error != 0 && !info.values.empty()) {
        __builtin_trap();
    }
    return 0;
}
