// The main window's behaviour: Abort/Quit button, close box, timers, key routing. See
// main_window.h for the contract.
#include "shell/main_window.h"

#include <sys/utsname.h>

#include <exception>

#include "platform/state_reset.h"
#include "shell/desktop.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/product.h"

namespace {

constexpr const char* HELP_ERROR_MESSAGE = "Error opening Help File";

struct TMainWindowState {
    bool close_in_progress = false;
    std::function<void()> command_loop;
    std::function<void()> idle_handler;
};

TMainWindowState state;

TFrontEnd* front_end() {
    return attached_front_end();
}

// The application-wide exception hook: "Exiting Application..." is silent, anything else is shown.
template <typename THandler>
void guarded(THandler handler) {
    // A CommandException carrying the exit message is how exit_application leaves, so it is
    // swallowed without a box. TProcessExit derives from neither caught type, so it passes through
    // to the entry point.
    try {
        handler();
    } catch (const CommandException& e) {
        if (std::string(e.what()) != EXITING_APPLICATION_MESSAGE) {
            message_box(APPLICATION_TITLE, e.what());
        }
    } catch (const std::exception& e) {
        message_box(APPLICATION_TITLE, e.what());
    }
}

class TMainWindowEvents : public TFrontEndEvents {
public:
    void on_key(int key) override {
        guarded([key] { route_key(key); });
    }
    void on_button() override { guarded(press_cancel_button); }
    void on_close() override { guarded(request_close); }
    // The command tick is not wrapped in guarded: command_timer_tick catches its own exceptions
    // and sends unexpected ones to report_unexpected_exception rather than a message box. Any
    // other timer id steps the busy indicator.
    void on_timer(TTimerId id) override {
        if (id == TTimerId::COMMAND) {
            command_timer_tick();
        } else {
            guarded(spinner_step);
        }
    }
    void on_activation() override {
        if (front_end() != nullptr) {
            front_end()->bring_to_front();
        }
    }
    void on_idle() override {
        if (state.idle_handler) {
            guarded(state.idle_handler);
        }
    }
    bool command_running() const override { return command_busy(); }
    void on_help() override {
        guarded([] { print_line(HELP_ERROR_MESSAGE); });
    }
};

TMainWindowEvents events;

// The system named on the start-up box.
std::string system_line() {
    utsname names{};
    // If uname fails, the fixed name "Linux" is shown instead.
    return std::string("For ") + (uname(&names) == 0 ? names.sysname : "Linux");
}

// A placement entry of the desktop file read over the window's current values, and applied.
void apply_placement(TFrontEnd& front_end, TWindowPart part, const char* name, bool at_origin) {
    // Starts from the window's current values, so any entry the desktop file lacks keeps them.
    // at_origin first moves the window to (0, 0): the main window passes true, the status window
    // false.
    const TPlacement current = front_end.placement(part);
    TWindowPlacement placement;
    placement.left = at_origin ? 0 : current.left;
    placement.top = at_origin ? 0 : current.top;
    placement.width = current.width;
    placement.height = current.height;
    placement.state = current.state;
    placement.visible = current.visible;
    ini_read_window(DESKTOP_FILE, name, placement, true);
    front_end.set_placement(part, {placement.left, placement.top, placement.width, placement.height,
                                   placement.state, placement.visible});
}

void end_with_exit_code() {
    // A non-zero code ends the process at once through end_process (TProcessExit). Zero goes
    // through exit_application, whose CommandException ends the event loop. Neither returns.
    if (exit_code() != 0) {
        end_process(exit_code());
    }
    exit_application();
}

}  // namespace

void press_cancel_button() {
    // Already "Quit": end_with_exit_code never returns, so the abort steps below run only for
    // "Abort".
    if (cancel_button_is_quit()) {
        end_with_exit_code();
    }
    set_abort_requested(true);
    // Esc is recorded as the last key, so the key polls of the running command see the same abort
    // as a typed Esc.
    set_last_key(KEY_ESCAPE);
    make_cancel_button_quit();
    // A later press of Quit then ends the process with 1 through end_process.
    set_exit_code(1);
}

void request_close() {
    // The flag is set before end_with_exit_code throws and only main_window_reset clears it. A
    // second close event during the unwinding therefore returns at once.
    if (state.close_in_progress) {
        return;
    }
    state.close_in_progress = true;
    end_with_exit_code();
}

void set_command_loop(std::function<void()> loop) {
    state.command_loop = std::move(loop);
}

void command_timer_tick() {
    if (front_end() != nullptr) {
        // The timer is stopped before the loop runs, so one start gives one tick and a long
        // command loop is not entered again by a later tick.
        front_end()->stop_timer(TTimerId::COMMAND);
    }
    if (exiting()) {
        return;
    }
    try {
        if (front_end() != nullptr) {
            front_end()->process_events();
        }
        // exiting() is checked again because processing events can run handlers such as Quit or
        // the close box.
        if (!exiting() && state.command_loop) {
            state.command_loop();
        }
    } catch (const CommandException&) {
        // The script ended and the windows stay: the program waits for the user.
    } catch (const std::exception& e) {
        // With "!" or "?" this returns and the program waits; otherwise it throws TProcessExit out
        // of the tick.
        report_unexpected_exception(e);
    }
}

void set_idle_handler(std::function<void()> handler) {
    state.idle_handler = std::move(handler);
}

void create_main_window(TFrontEnd& front_end, bool hidden) {
    apply_placement(front_end, TWindowPart::MAIN, "MAINWIN", true);
    front_end.show_main_window(!hidden);
    front_end.set_caption(MAIN_WINDOW_CAPTION);
    // A hidden window still gets its placement and caption; only showing it and the start-up box
    // are skipped.
    if (!hidden) {
        front_end.show_startup_box({APPLICATION_TITLE, PROGRAM_VERSION, system_line()});
    }
}

void place_status_window(TFrontEnd& front_end) {
    apply_placement(front_end, TWindowPart::STATUS, "STATUS", false);
}

TFrontEndEvents& main_window_events() {
    return events;
}

void main_window_reset() {
    // The whole state is replaced, which also drops the command loop and the idle handler.
    state = TMainWindowState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/main_window", main_window_reset);
