// The desktop file's values: a file of any bytes read through the INI access routines as the
// program reads it (texts, numbers, a window's placement), then a value written and flushed,
// which must read back as written.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_file.h"
#include "platform/state_reset.h"
#include "shell/desktop.h"
#include "shell/output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile scratch("vantrel.dsk");
    const std::string name = scratch.write(data, size);
    reset_all_state();
    if (ini_read_string(name, "Options", "Path", "", true).size() > 255) {
        __builtin_trap();
    }
    ini_read_integer(name, "Options", "Port", 7, false);
    TWindowPlacement placement;
    ini_read_window(name, "0", placement, false);
    ini_read_window(name, "1", placement, false);
    ini_write_integer(name, "Fuzz", "Value", -12345, true);
    if (ini_read_integer(name, "Fuzz", "Value", 0, true) != -12345) {
        __builtin_trap();
    }
    desktop_reset();
    return 0;
}
