// A simulator configuration file of any bytes; a file the reader accepts must build a target.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_file.h"
#include "platform/clock.h"
#include "sim/config/sim_config.h"
#include "sim/mpc5xx/target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile file("sim.ini");
    TSimConfig config;
    std::string error;
    if (!sim_config_read_file(file.write(data, size), config, error)) {
        return 0;
    }
    TVirtualClock clock;
    TScopedClock scoped(clock);
    const TSimTarget target(config);
    return 0;
}
