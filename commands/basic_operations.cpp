// The operations of the command engine itself: HE, QU, DE, RE, GO and the rows with nothing to do.
#include <cstdint>

#include "commands/command_table.h"
#include "commands/operations.h"
#include "commands/script.h"
#include "commands/target_link.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

// The delay argument in milliseconds; a word that is not a number counts as 0.
int32_t read_delay_argument() {
    int32_t value = 0;
    if (!parse_long(trim(read_next_word()), value)) {
        value = 0;
    }
    return value;
}

}  // namespace

void operation_help() {
    print_line("");
    print_text("Look at file vantrel.doc for program information.");
}

void operation_quit() {
    set_quit_requested(true);
    halt_script(ERROR_NONE);
}

void operation_delay() {
    print_line("");
    const int32_t value = read_delay_argument();
    if (value == 0) {
        print_text("Error specifying decimal delay in milliseconds.");
        halt_script(ERROR_DELAY_VALUE);
    }
    print_text("Delaying.");
    spinner_start();
    // A negative value counts down through the whole 32-bit range.
    for (auto count = static_cast<uint32_t>(value); count != 0; --count) {
        delay_ms(1);
        if (poll_abort() && take_abort_key() == ABORT_KEY_ESCAPE) {
            spinner_stop();
            print_text("Canceled by user.");
            halt_script(ERROR_CANCELLED);
        }
    }
    spinner_stop();
    print_text("Done.");
}

void operation_reset_chip() {
    reset_command_tables();
    reinitialise_target();
}

void operation_go() {
    resume_target();
}

void operation_none() {}
