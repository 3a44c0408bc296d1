// An INI file of any bytes: load, read every section and key, change one value and print it back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_file.h"
#include "platform/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile file("settings.ini");
    TIniFile ini(file.write(data, size));
    if (!ini.load()) {
        return 0;
    }
    for (const std::string& section : ini.sections()) {
        for (const std::string& key : ini.keys(section)) {
            if (!ini.read(section, key)) {
                __builtin_trap();
            }
        }
    }
    const std::string value(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
    ini.write("Fuzz", value, value);
    ini.text();
    return 0;
}
