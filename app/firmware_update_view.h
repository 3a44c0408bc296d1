// The firmware-update window on the terminal front-end: the caption and heading, both versions,
// each step's message rewritten in place on one status line, and the Retry question read as a
// key (Y for Yes; N or Esc for No). When no key can ever arrive (standard input is a pipe, a
// file or /dev/null, or no front-end is attached) the answer is No at once.
//
// The firmware-update window of the window front-end (ui/update_window.h) as a view: the heading
// and both versions, the status line, green on success with the current version become the update
// version, maroon with "&Yes" and "&No" on failure. The Retry question waits for a click; when no
// click can ever arrive the answer is No at once.
//
// install_firmware_update_window() makes every offered update run in one of these views (called
// once at start-up): the window when the attached front-end supplies one, else the terminal view.
// Contract: main thread only; the terminal view prints through shell/output.h. The program's top
// (app/) is the one place where the device layers (interfaces/) meet a front-end (ui/).
#pragma once

#include "interfaces/firmware_update_run.h"
#include "ui/update_window.h"

class TTerminalUpdateView : public TFirmwareUpdateView {
public:
    void open(const std::string& current_text, const std::string& update_text) override;
    void status(const std::string& text) override;
    void state(TFirmwareUpdateState state) override;
    bool ask_retry() override;
    void close() override;

private:
    void end_status_line();

    std::string shown_;  // the status line as printed so far
    bool line_open_ = false;
};

class TWindowUpdateView : public TFirmwareUpdateView {
public:
    // The window is not owned and must outlive the view.
    explicit TWindowUpdateView(TUpdateWindow& window) : window_(window) {}
    void open(const std::string& current_text, const std::string& update_text) override;
    void status(const std::string& text) override;
    void state(TFirmwareUpdateState state) override;
    bool ask_retry() override;
    void close() override;

private:
    TUpdateWindow& window_;
    std::string update_text_;
};

void install_firmware_update_window();
