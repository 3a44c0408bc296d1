// The polls of running commands. See abort.h for the contract.
#include "shell/abort.h"

namespace {

// Without an attached front-end there are no events to process, so both polls then only read the
// run state.
void process_pending_events() {
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->process_events();
    }
}

}  // namespace

bool poll_abort() {
    process_pending_events();
    if (application_terminating()) {
        exit_application();
    }
    return abort_requested();
}

int take_abort_key() {
    process_pending_events();
    // The 256 offset keeps an aborting key apart from the plain 32, so Esc (last_key 27) gives
    // 283, ABORT_KEY_ESCAPE; the flag is cleared whichever value is returned.
    const int key = abort_requested() ? 256 + last_key() : 32;
    set_abort_requested(false);
    return key;
}

bool key_input_possible() {
    const TFrontEnd* front_end = attached_front_end();
    return front_end != nullptr && front_end->key_input_possible();
}
