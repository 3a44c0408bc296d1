// An algorithm file of any bytes: the directive pass, the user-command pass and the routine
// records read one by one, as the module choice and the routine load read them. Waits of DELAY=
// lines run on a virtual clock, so they cost nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/algorithm_file.h"
#include "fuzz/fuzz_file.h"
#include "platform/clock.h"
#include "shell/halt.h"
#include "shell/output.h"

namespace {

void reset_all() {
    output_reset();
    run_state_reset();
    algorithm_file_reset();
}

void directive_pass(const std::string& name) {
    TSilentDirectiveTarget target(true);
    module_description().algorithm_file = name;
    try {
        parse_algorithm_directives(target);
    } catch (const TProcessExit&) {
    } catch (const CommandException&) {
    }
    if (module_description().address_range_count > MAX_ADDRESS_RANGES) {
        __builtin_trap();
    }
}

void user_command_pass(const std::string& name) {
    std::vector<std::string> description;
    read_user_commands(name, description);
    if (user_command_table().count > MAX_USER_COMMANDS ||
        description.size() > DESCRIPTION_LINE_COUNT) {
        __builtin_trap();
    }
}

void routine_records(const std::string& name) {
    TSrecordTextFile& file = algorithm_text_file();
    if (!file.open(name)) {
        return;
    }
    while (!file.eof()) {
        read_algorithm_srecord_line(true);
        if (file.line().size() > MAX_SRECORD_LINE || file.data().size() > SRECORD_MAX_DATA) {
            __builtin_trap();
        }
    }
    file.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFile file("algorithm.pcp");
    static TVirtualClock clock;
    static const TScopedClock installed(clock);
    const std::string name = file.write(data, size);
    reset_all();
    status_window_create();
    directive_pass(name);
    user_command_pass(name);
    routine_records(name);
    reset_all();
    return 0;
}
