// The firmware-update window on FLTK (see ui/update_window.h for the contract): a modal window
// holding the heading, a picture of the USB pod, "Current Firmware:" and "Update Firmware:" with
// their version texts, the status line and the "&Yes" and "&No" buttons of the Retry question.
//
// Made by TWindowFrontEnd::make_update_window() over the front-end's modal side (ui/modal_host.h);
// the front-end must outlive it. The destructor closes the window when close() was not called (an
// exception left the update).
#pragma once

#include <memory>

#include "ui/modal_host.h"
#include "ui/update_window.h"

class TWindowUpdate : public TUpdateWindow {
public:
    explicit TWindowUpdate(TModalHost& owner);
    ~TWindowUpdate() override;
    TWindowUpdate(const TWindowUpdate&) = delete;
    TWindowUpdate& operator=(const TWindowUpdate&) = delete;

    void open(const TUpdateWindowText& text) override;
    void set_status(const std::string& text) override;
    void set_heading(const std::string& text) override;
    void set_current_version(const std::string& text) override;
    void set_look(TUpdateLook look) override;
    bool ask_yes_no() override;
    void close() override;

    enum class TAnswer { NONE, YES, NO };
    struct TWidgets;

private:
    void show_changes();

    TModalHost& owner_;
    std::unique_ptr<TWidgets> widgets_;
    std::unique_ptr<TModalScope> modal_;
};
