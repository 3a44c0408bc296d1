// Start-up order, single running copy and shutdown sequence. See startup.h for the contract.
#include "shell/startup.h"

#include <array>
#include <exception>
#include <memory>

#include "platform/instance_guard.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"
#include "shell/color_classes.h"
#include "shell/desktop.h"
#include "shell/halt.h"
#include "shell/main_window.h"
#include "shell/output.h"
#include "shell/run_log.h"
#include "shell/text.h"
#include "ui/front_end_choice.h"

namespace {

constexpr size_t SHUTDOWN_SLOT_COUNT = 4;

struct TStartupState {
    std::vector<std::string> parameters;
    bool hidden_mode = false;
    std::array<std::function<void()>, SHUTDOWN_SLOT_COUNT> shutdown_steps;
    TInstanceGuard* guard = nullptr;
};

TStartupState state;

void scan_hidden_mode() {
    state.hidden_mode = false;
    for (const auto& p : state.parameters) {
        if (upper_case(p) == "HIDEAPP") {
            state.hidden_mode = true;
        }
    }
    for (const auto& p : state.parameters) {
        if (p == "?") {
            state.hidden_mode = false;
        }
    }
}

// A shutdown step that fails must not keep the others from running.
void run_step(const std::function<void()>& step) {
    if (!step) {
        return;
    }
    try {
        step();
    } catch (const std::exception&) {
    } catch (const TProcessExit&) {
    }
}

// The status window's creation: colour defaults, default source path, colour classes, status bar.
void create_status_window() {
    status_window_create();
    set_default_source_path(
        ini_read_string(DESKTOP_FILE, "SETTINGS", "DEFAULT_SOURCE_PATH", program_dir(), true));
    load_color_classes();
    set_status_bar_colored("Running programming script ...", COLOR_NAVY);
}

// Command-line processing in a protected block: any exception ends start-up, the windows stay.
void process_command_line_protected(const TStartupHooks& hooks) {
    try {
        if (!exiting() && hooks.process_command_line) {
            hooks.process_command_line();
        }
    } catch (const CommandException&) {
        set_exiting(true);
    } catch (const std::exception& e) {
        // Not silent: the command-line processing reports its own errors, so an exception that
        // is no halt would otherwise leave the user without a word of what went wrong.
        set_exiting(true);
        report_unexpected_exception(e);
    }
}

// Start-up from the windows on: desktop check, status window, command line, timers, event loop.
// Returns the exit code when the event loop ends.
int run_windows(const TStartupHooks& hooks, TFrontEnd& front_end) {
    show_abort_button();
    front_end.set_hidden_mode(state.hidden_mode);
    const TScreenSize screen = front_end.screen();
    set_desktop_screen({screen.width, screen.pixels_per_inch});
    int desktop_result = ensure_desktop_file(DESKTOP_FILE);
    if (desktop_result != 0) {
        return desktop_result;
    }
    create_main_window(front_end, state.hidden_mode);
    create_status_window();
    place_status_window(front_end);
    front_end.hide_startup_box();
    set_command_loop(hooks.run_command_loop);
    process_command_line_protected(hooks);
    front_end.start_timer(TTimerId::SPINNER, SPINNER_TIMER_MS, true);
    if (!exiting()) {
        front_end.start_timer(TTimerId::COMMAND, COMMAND_TIMER_MS, false);
    }
    front_end.run_event_loop();
    return 0;
}

int run_with_front_end(const TStartupHooks& hooks, TFrontEnd& front_end) {
    attach_front_end(&front_end);
    front_end.set_events(&main_window_events());
    int code = 0;
    try {
        code = run_windows(hooks, front_end);
    } catch (const TProcessExit& e) {
        code = e.code;
    }
    if (status_window_exists()) {
        run_shutdown();
    }
    front_end.set_events(nullptr);
    attach_front_end(nullptr);
    return code;
}

}  // namespace

void register_shutdown_step(TShutdownSlot slot, std::function<void()> step) {
    state.shutdown_steps.at(static_cast<size_t>(slot)) = std::move(step);
}

std::string instance_guard_name(const std::string& program_file) {
    std::string name = force_extension(cut_text(program_file), "RUN");
    for (char& c : name) {
        if (c == '\\' || c == '/') {
            c = 'K';
        }
    }
    // The readable part alone would let folders such as "/aK/b" and "/a/Kb" share a guard.
    return name + "-" + guard_name_hash(program_file);
}

int run_vantrel(int argc, char** argv, const TStartupHooks& hooks, TFrontEnd* front_end) {
    state.parameters.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    text_init();
    TInstanceGuard guard;
    if (guard.acquire(instance_guard_name(program_path())) == TGuardResult::OTHER_RUNNING) {
        return 0;
    }
    run_log_begin();
    guard.set_activation_handler([] { main_window_events().on_activation(); });
    state.guard = &guard;
    set_idle_handler([&guard] { guard.poll(); });
    scan_hidden_mode();

    std::unique_ptr<TFrontEnd> own_front_end;
    if (front_end == nullptr) {
        own_front_end = make_front_end();
        front_end = own_front_end.get();
    }
    int code = run_with_front_end(hooks, *front_end);
    run_log_finish(code);
    set_idle_handler(nullptr);
    state.guard = nullptr;
    guard.release();
    return code;
}

const std::vector<std::string>& command_line_parameters() {
    return state.parameters;
}
bool hidden_mode() {
    return state.hidden_mode;
}

void run_shutdown() {
    set_output_suppressed(true);
    ini_write_string(DESKTOP_FILE, "SETTINGS", "DEFAULT_SOURCE_PATH", default_source_path(), true);
    for (const auto& step : state.shutdown_steps) {
        run_step(step);
    }
    // A step may write its keys without a flush of its own: nothing written is left behind.
    ini_flush_all();
    status_window_destroy();
    if (state.guard != nullptr) {
        state.guard->release();
    }
}

void startup_reset() {
    state = TStartupState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/startup", startup_reset);
