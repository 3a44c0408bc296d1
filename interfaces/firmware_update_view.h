// The firmware-update window on the terminal front-end: the caption and heading, both versions,
// each step's message rewritten in place on one status line, and the Retry question read as a
// key (Y for Yes; N or Esc for No). When no key can ever arrive (standard input is a pipe, a
// file or /dev/null, or no front-end is attached) the answer is No at once.
//
// install_firmware_update_window() makes every offered update run in this view (called once at
// start-up). Contract: main thread only; prints through shell/output.h.
#pragma once

#include "interfaces/firmware_update_run.h"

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

void install_firmware_update_window();
