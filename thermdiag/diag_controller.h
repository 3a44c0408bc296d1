// thermdiag's logic: the printer commands behind the window's buttons and menu, the print runs,
// the fields' texts and arrows, and the log. It calls thermlink's exports (thermlink/thermlink.h)
// and tells a TDiagView what to show; it knows no window system.
//
// Lifecycle: construct with a view (which must outlive the controller) and the image path
// preset; no printer call happens until a command. The printer is opened by INITIALIZE, PRINT or
// the first command after a change of Port, Lightness, Strip Height or THC, and closed by
// SHUTDOWN, exit() and the end of PRINT. Every library call is logged as "Calling ..." followed by
// its status text.
//
// Commands run to their end inside the call. A print run paces itself on platform/clock (a
// virtual clock in tests) and calls view.process_events() while it waits; commands that arrive
// meanwhile are ignored, and a close request ends the run at the next wait or strip, after which
// the program exits as through the Exit menu item.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "thermdiag/controls.h"
#include "thermdiag/diag_log.h"
#include "thermdiag/diag_view.h"

// Pause between temperature checks in Temperature mode.
constexpr uint32_t TEMPERATURE_CHECK_MS = 10'000;
// Delay field units in Time mode.
constexpr uint32_t DELAY_UNIT_MS = 500;
constexpr int TEMPERATURE_MODE_DELAY = 28;
constexpr int TIME_MODE_DELAY = 240;

struct TDiagState {
    bool settings_changed = false;
    int32_t current_height = 0;
    bool delay_mode_time = true;
    bool thc_checked = true;
    std::map<TControlId, std::string> texts;
    bool busy = false;
    bool close_requested = false;
};

class TDiagController {
public:
    TDiagController(TDiagView& view, const std::string& image_path);
    TDiagController(const TDiagController&) = delete;
    TDiagController& operator=(const TDiagController&) = delete;

    // Tells the view every initial text and mark (call once the window exists).
    void show_all();

    // A button, check box or radio button was pressed.
    void command(TControlId id);
    // An arrow of a pair: +1 up, -1 down.
    void arrow(TControlId arrows, int direction);
    // The user edited a field; numeric fields keep only their digits. Returns the field's text
    // as it now stands (the view shows it when it differs from what the user typed).
    std::string edit(TControlId id, const std::string& text);

    // Menu items.
    void save_log();
    void about();
    // Exit (menu, or the window's close box): shuts the printer down and closes the window.
    void exit();
    // The display's settings changed; `depth` is the new colour depth (0 when unknown).
    void display_changed(int depth);

    const std::string& text(TControlId id) const;
    const TDiagState& state() const { return state_; }
    TDiagLog& log() { return log_; }

private:
    template <typename F>
    void exclusive(F&& body);
    void run_command(TControlId id);
    void save_log_file();
    void show_about_box();
    void set_text(TControlId id, const std::string& text);
    void set_delay_mode(bool time_mode);
    std::optional<uint32_t> number(TControlId id) const;
    int8_t port() const;
    double lightness() const;
    int32_t strip_height() const;
    void lightness_arrow(int direction);

    uint16_t call_initialize();
    void reinitialize();
    void initialize();
    void shutdown();
    void printer_status();
    void reset();
    void print_test();
    void read_temp();
    void read_nvram();
    void write_nvram();
    void choose_image();

    struct TPrintRun {
        std::vector<uint8_t> image;
        uint32_t count = 0;
        uint64_t delay_ms = 0;
        bool full = false;  // PRINT (with initialisation and shutdown), not PRINT STRIP
    };
    void print(bool full);
    bool start_print_run(TPrintRun& run, int32_t height);
    void print_loop(const TPrintRun& run);
    bool print_one(const TPrintRun& run, uint32_t index);
    bool wait_for_cool_head();
    bool wait_ms(uint64_t ms);
    void show_temperature(bool known, uint8_t temperature);

    TDiagView& view_;
    TDiagLog log_;
    TDiagState state_;
};
