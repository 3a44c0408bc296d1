// thermdiag: the MX-7310 printer's test and diagnostic program.
//
// One copy runs per program folder: a second start brings the running copy's window forward and
// exits with 0. Without a display the program says so and exits with 1.
#include <FL/Fl.H>
#include <FL/x.H>

#include <cstdlib>
#include <iostream>

#include "platform/instance_guard.h"
#include "platform/program_path.h"
#include "thermdiag/diag_controller.h"
#include "thermdiag/window.h"

namespace {

constexpr double GUARD_POLL_SECONDS = 0.2;
constexpr const char* IMAGE_FILE_NAME = "/test.raw";

struct TProgram {
    TDiagWindow window;
    TDiagController controller{window, program_dir() + IMAGE_FILE_NAME};
};

TProgram* running_program = nullptr;

void poll_guard(void* data) {
    static_cast<TInstanceGuard*>(data)->poll();
    Fl::repeat_timeout(GUARD_POLL_SECONDS, poll_guard, data);
}

// Screen changes reach every window as an event of their own; the colour depth is the screen's.
int on_event(int event) {
    if (event != FL_SCREEN_CONFIGURATION_CHANGED || running_program == nullptr) {
        return 0;
    }
    fl_open_display();
    running_program->controller.display_changed(DefaultDepth(fl_display, fl_screen));
    return 1;
}

std::string guard_name() {
    const std::string path = program_path();
    return (path.empty() ? std::string("thermdiag") : path) + ".RUN";
}

}  // namespace

int main() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::cerr << "thermdiag: no display to show the window on (DISPLAY is not set)\n";
        return 1;
    }
    TInstanceGuard guard;
    if (guard.acquire(guard_name()) == TGuardResult::OTHER_RUNNING) {
        return 0;
    }
    TProgram program;
    running_program = &program;
    program.window.attach(program.controller);
    program.controller.show_all();
    guard.set_activation_handler([&program] { program.window.bring_forward(); });
    Fl::add_timeout(GUARD_POLL_SECONDS, poll_guard, &guard);
    Fl::add_handler(on_event);
    program.window.show();
    const int code = Fl::run();
    running_program = nullptr;
    return code;
}
