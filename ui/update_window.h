// The pod's firmware-update window as a front-end shows it, apart from any toolkit: the window
// front-end supplies one (TFrontEnd::make_update_window()); the update run drives it through the
// view of app/firmware_update_view.h.
//
// Contract:
// - open() shows the modal window with its caption, heading, both version texts and a picture of
//   the interface, and returns once the window has been up for 100 ms (the delay before the update
//   starts); close() takes it down. Every other call changes what the open window shows and draws
//   it at once.
// - While the window is open the main window takes no clicks or keys, and the front-end's command
//   timer waits for it to close.
// - ask_yes_no() waits for the user's answer: Yes gives true; No, Esc or the close box false. It
//   is the only call that waits for the user.
// - Every call processes the front-end's pending events (the window is drawn, timers fire), so
//   events reach the front-end's sink inside it, and an exception a handler throws leaves it.
// - Main thread only; the front-end that made the window outlives it.
#pragma once

#include <string>

enum class TUpdateLook { RUNNING, SUCCEEDED, FAILED };

struct TUpdateWindowText {
    std::string caption;
    std::string heading;
    std::string current_version;
    std::string update_version;
};

class TUpdateWindow {
public:
    virtual ~TUpdateWindow() = default;
    virtual void open(const TUpdateWindowText& text) = 0;
    // The status line: the latest step message.
    virtual void set_status(const std::string& text) = 0;
    virtual void set_heading(const std::string& text) = 0;
    virtual void set_current_version(const std::string& text) = 0;
    // RUNNING: the normal window colour, Yes and No hidden; SUCCEEDED: green; FAILED: maroon with
    // Yes and No shown.
    virtual void set_look(TUpdateLook look) = 0;
    virtual bool ask_yes_no() = 0;
    virtual void close() = 0;
};
