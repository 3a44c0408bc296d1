// A script file of any bytes: the pre-processing check, then every line read and taken apart by
// the word reader and the hexadecimal argument reader, as the command loop does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/script.h"
#include "fuzz/fuzz_file.h"
#include "shell/desktop.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

void reset_all() {
    output_reset();
    run_state_reset();
    text_reset();
    desktop_reset();
    script_reset();
}

// Reads each line's words; a hexadecimal argument is tried on lines whose first word is "H".
void read_lines() {
    while (!script_at_end()) {
        script_read_line();
        if (script_line().size() > MAX_TEXT) {
            __builtin_trap();
        }
        if (read_next_word() == "H") {
            read_hex_argument();
        }
        while (!read_next_word().empty()) {
        }
    }
}

// A halted script leaves by an exception: the end the fuzzer wants to reach, not a fault.
template <typename F>
void until_halted(F&& body) {
    try {
        body();
    } catch (const TProcessExit&) {
    } catch (const CommandException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile file("script.cfg");
    const std::string name = file.write(data, size);
    reset_all();
    status_window_create();
    until_halted([&] { preprocess_script(name); });
    reset_all();
    status_window_create();
    until_halted([&] {
        script_open(name);
        read_lines();
    });
    reset_all();
    return 0;
}
