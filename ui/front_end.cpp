// Choosing the front-end for a run.
#include "ui/front_end.h"

#include "ui/terminal_front_end.h"

// Only the terminal front-end is built in so far: VANTREL_UI and a present display have no other
// choice to make yet.
std::unique_ptr<TFrontEnd> make_front_end() {
    TTerminalOptions options;
    options.handle_interrupt = true;
    return std::make_unique<TTerminalFrontEnd>(options);
}
