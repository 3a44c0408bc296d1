// What thermdiag's controller tells its window, and asks of it. The FLTK window (window.h)
// implements it; tests implement it with a recording view, so the controller runs without a
// display.
//
// Contract: every call comes from the controller on the window's thread. Dialog calls are modal
// and return what the user chose (an empty path when cancelled). process_events() lets the window
// repaint and take the user's close request during a long print run; it must not start another
// command (the controller ignores commands while one runs).
#pragma once

#include <string>

#include "thermdiag/controls.h"

class TDiagLog;

// The About box's texts, in the box's item order.
struct TAboutInfo {
    std::string title;             // "About " + the program's ProductName
    std::string company_name;      // 400
    std::string file_description;  // 401
    std::string product_version;   // 402
    std::string legal_copyright;   // 403
    std::string system;            // 404: the operating system line
    std::string legal_trademarks;  // 405
    std::string printer;           // 407: the printer's serial number and firmware version
    std::string library_name;      // 408: ProductName of thermlink
    std::string library_version;   // 409: ProductVersion of thermlink
};

class TDiagView {
public:
    virtual ~TDiagView() = default;

    // A field, display or label shows a new text.
    virtual void show_text(TControlId id, const std::string& text) = 0;
    // The THC box or one of the delay-mode radio buttons changed its mark.
    virtual void show_check(TControlId id, bool checked) = 0;
    // The log changed: repaint it now, in red while log.error_line_pending().
    virtual void show_log(const TDiagLog& log) = 0;
    // A box about a problem (alert icon), and one that only informs.
    virtual void message_box(const std::string& text, const std::string& caption) = 0;
    virtual void info_box(const std::string& text, const std::string& caption) = 0;
    // A command that keeps the printer busy for seconds runs: the window shows it (wait cursor,
    // the button's busy text) until called with false.
    virtual void show_busy(bool busy) = 0;
    virtual void beep() = 0;
    // The Save Log dialog; the path to write, or empty.
    virtual std::string choose_log_file() = 0;
    // The image dialog, starting at `current`; the chosen path, or empty.
    virtual std::string choose_image_file(const std::string& current) = 0;
    virtual void show_about(const TAboutInfo& about) = 0;
    virtual void process_events() = 0;
    // Closes the main window, which ends the program.
    virtual void close_window() = 0;
};
