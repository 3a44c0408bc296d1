// libthermlink.so exports exactly its eleven functions, under their plain C names.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names of the defined dynamic symbols of a shared library, as nm lists them.
std::set<std::string> defined_dynamic_symbols(const std::string& library) {
    const std::string command = "nm -D --defined-only '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> names;
    if (!pipe) {
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) {
            names.insert(name);
        }
    }
    return names;
}

TEST(ThermlinkSymbols, ExactlyTheElevenExports) {
    const std::set<std::string> expected = {
        "InitializePrinter", "ShutdownPrinter", "THCOnOff",     "LastStripWarning",
        "PrintStrip",        "ReadTemp",        "Reset",        "PrintTestImage",
        "ReadNVRAM",         "WriteNVRAM",      "PrinterStatus"};
    EXPECT_EQ(defined_dynamic_symbols(VANTREL_STAGE_DIR "/libthermlink.so"), expected);
}

}  // namespace
