// Puts every shell module back in its start state, so each test runs the shell afresh.
#pragma once

#include "shell/color_classes.h"
#include "shell/halt.h"
#include "shell/main_window.h"
#include "shell/output.h"
#include "shell/startup.h"
#include "shell/text.h"

inline void reset_shell() {
    output_reset();
    color_classes_reset();
    run_state_reset();
    main_window_reset();
    startup_reset();
    text_reset();
}
