// The main window's behaviour: Abort/Quit button, close box, timers, key routing. See
// main_window.h for the contract.
#include "shell/main_window.h"

#include <exception>

#include "shell/halt.h"
#include "shell/output.h"
#include "shell/startup.h"

namespace {

struct TMainWindowState {
    bool button_is_quit = false;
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
};

TMainWindowEvents events;

void end_with_exit_code() {
    if (exit_code() != 0) {
        end_process(exit_code());
    }
    exit_application();
}

}  // namespace

void press_cancel_button() {
    if (state.button_is_quit) {
        end_with_exit_code();
    }
    set_abort_requested(true);
    set_last_key(KEY_ESCAPE);
    make_cancel_button_quit();
    set_exit_code(1);
}

void make_cancel_button_quit() {
    state.button_is_quit = true;
    if (front_end() != nullptr) {
        front_end()->set_button(TButtonKind::OK, QUIT_CAPTION);
    }
    focus_cancel_button();
}

void focus_cancel_button() {
    if (front_end() != nullptr) {
        front_end()->focus_button();
    }
}

bool cancel_button_is_quit() {
    return state.button_is_quit;
}

void request_close() {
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
        front_end()->stop_timer(TTimerId::COMMAND);
    }
    if (exiting()) {
        return;
    }
    try {
        if (front_end() != nullptr) {
            front_end()->process_events();
        }
        if (!exiting() && state.command_loop) {
            state.command_loop();
        }
    } catch (const CommandException&) {
        // The script ended and the windows stay: the program waits for the user.
    } catch (const std::exception& e) {
        report_unexpected_exception(e);
    }
}

void set_idle_handler(std::function<void()> handler) {
    state.idle_handler = std::move(handler);
}

TFrontEndEvents& main_window_events() {
    return events;
}

void main_window_reset() {
    state = TMainWindowState{};
}
