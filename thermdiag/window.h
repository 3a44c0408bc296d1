// thermdiag's main window (FLTK): the controls, the menu, the log list and the dialogs. It only
// draws and reports: every action goes to the TDiagController it is attached to.
//
// Lifecycle: construct (needs an open display), attach() the controller, show(); Fl::run() then
// returns after close_window(). The window is 900 x 600 at the screen's origin, menu bar on top,
// the controls at their fixed places below it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "thermdiag/diag_view.h"

class Fl_Widget;
class Fl_Double_Window;
class Fl_Browser;
class Fl_Menu_Bar;
class TDiagController;

class TDiagWindow : public TDiagView {
public:
    TDiagWindow();
    ~TDiagWindow() override;
    TDiagWindow(const TDiagWindow&) = delete;
    TDiagWindow& operator=(const TDiagWindow&) = delete;

    void attach(TDiagController& controller) { controller_ = &controller; }
    void show();
    // Another copy was started: show the window on top, restored when it was minimised.
    void bring_forward();

    void show_text(TControlId id, const std::string& text) override;
    void show_check(TControlId id, bool checked) override;
    void show_log(const TDiagLog& log) override;
    void message_box(const std::string& text, const std::string& caption) override;
    void info_box(const std::string& text, const std::string& caption) override;
    void show_busy(bool busy) override;
    void beep() override;
    std::string choose_log_file() override;
    std::string choose_image_file(const std::string& current) override;
    void show_about(const TAboutInfo& about) override;
    void process_events() override;
    void close_window() override;

    // What a widget's callback carries: the window, its control and an arrow's direction.
    struct TBinding {
        TDiagWindow* window;
        TControlId id;
        int direction = 0;
    };
    // Widget callbacks (static trampolines in window.cpp reach these).
    void on_command(TControlId id);
    void on_arrow(TControlId arrows, int direction);
    void on_edit(TControlId id, Fl_Widget* input);
    void on_close();
    void on_menu(const std::string& item);
    void on_right_click();

private:
    void build_menu();
    void build_controls();
    void build_fields();
    void add_arrows(const TFieldSpec& field, int x, int y, int height);

    std::unique_ptr<Fl_Double_Window> window_;
    Fl_Menu_Bar* menu_ = nullptr;  // owned by the window, like every widget below
    Fl_Browser* log_ = nullptr;
    std::map<TControlId, Fl_Widget*> widgets_;
    std::vector<std::unique_ptr<TBinding>> bindings_;
    TDiagController* controller_ = nullptr;
};
