// The per-user key store over a file of any bytes: the values the programs read, then a value
// written, which must read back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_file.h"
#include "platform/key_store.h"

namespace {

constexpr const char* KEY = "Software\\Quorlan\\Parallel Port";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile scratch("registry.ini");
    const std::string name = scratch.write(data, size);
    ::setenv(KEY_STORE_ENV, name.c_str(), 1);
    for (const char* value : {"Port", "Mode", "", "port"}) {
        key_store_read_integer(KEY, value);
    }
    key_store_read_integer("", "Port");
    if (key_store_write_integer(KEY, "Fuzz", 0x1234ABCD) &&
        key_store_read_integer(KEY, "Fuzz") != 0x1234ABCDu) {
        __builtin_trap();
    }
    return 0;
}
