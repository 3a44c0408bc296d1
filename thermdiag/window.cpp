/*
 * Builds the main FLTK window and its dialogs. The constructor lays out the menu, labels, buttons
 * and fields from the constant tables below, moving each one down by the menu bar's height. Each
 * button, input and arrow gets a heap TBinding, held in bindings_, as its callback data; the free
 * trampoline functions cast it back and call on_command, on_arrow or on_edit, which pass the
 * action to the attached controller. widgets_ maps control ids to widgets so that show_text,
 * show_check and show_busy can update them. The file choosers and the About box run their own
 * Fl::wait loops and return only once they are closed.
 */
#include "thermdiag/window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_ask.H>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "thermdiag/diag_controller.h"
#include "ui/message_box.h"

namespace {

using enum TControlId;

constexpr int WINDOW_WIDTH = 900;
constexpr int WINDOW_HEIGHT = 600;
// build_controls and build_fields add MENU_HEIGHT to every y in LABELS, BUTTONS and FIELD_PLACES,
// so those tables count from below the menu bar: STATUS's y of 180 ends up at 205.
constexpr int MENU_HEIGHT = 25;
// Arrow buttons sit right after their field, so the LIGHTNESS field at x 655, width 45, gets its
// arrows at x 700, 16 px wide.
constexpr int ARROW_WIDTH = 16;
// show_log applies this colour to every line of the log while an error line is pending, not only
// to the error line.
constexpr Fl_Color ERROR_TEXT = FL_RED;
// The constructor passes this to xclass(), the window class the desktop sees.
constexpr const char* WINDOW_CLASS = "Halvern MX-7310";
constexpr const char* WINDOW_TITLE = "Halvern MX-7310: Communication Module Test";
// This is both the button's label in BUTTONS and the label show_busy(false) puts back.
constexpr const char* WRITE_NVRAM_TEXT = "WRITE NVRAM";
// What the WRITE NVRAM button reads while the printer writes its NVRAM (several seconds).
constexpr const char* WRITE_NVRAM_BUSY = "Writing...";

// Pixel rectangle with y measured from below the menu bar.
struct TPlace {
    int x, y, width, height;
};

// Static text drawn once by add_label; it has no control id, so nothing can change it later.
struct TLabel {
    const char* text;
    TPlace place;
};

// The right-hand panel: the settings on top, the command buttons down its left side and beside
// them the temperature, the print-run counters and the NVRAM values (what the printer holds and
// what WRITE NVRAM sends, side by side), every label on one line.
// clang-format off
constexpr std::array LABELS{
    TLabel{"Port", {460, 20, 35, 30}},
    TLabel{"Lightness", {570, 20, 80, 30}},
    TLabel{"Strip Height", {460, 60, 90, 30}},
    TLabel{" Delay :", {630, 60, 55, 25}},
    TLabel{"Image Path", {460, 100, 75, 30}},
    TLabel{"Head Temperature", {570, 140, 118, 30}},
    TLabel{"Images to Print", {570, 180, 96, 30}},
    TLabel{"Images Printed", {720, 180, 96, 30}},
    TLabel{"NVRAM", {692, 265, 70, 20}},
    TLabel{"Set", {772, 265, 60, 20}},
    TLabel{"Head Resistance", {570, 285, 118, 30}},
    TLabel{"Duty Cycle", {570, 320, 118, 30}},
    TLabel{"Total Media Cycle", {570, 355, 118, 30}},
    TLabel{"Strobe Time On", {570, 390, 118, 30}},
    TLabel{"Step Offset Value", {570, 425, 118, 30}},
    TLabel{"Grey Level", {570, 460, 118, 30}},
};

// Each entry becomes an Fl_Button whose click reaches on_command with `id`.
struct TButtonSpec {
    TControlId id;
    const char* text;
    TPlace place;
};
constexpr std::array BUTTONS{
    TButtonSpec{CLEAR_LOG, "Clear Log", {220, 430, 70, 30}},
    TButtonSpec{BROWSE, "...", {830, 100, 20, 30}},
    TButtonSpec{INITIALIZE, "INITIALIZE", {460, 140, 100, 30}},
    TButtonSpec{STATUS, "STATUS", {460, 180, 100, 30}},
    TButtonSpec{PRINT_STRIP, "PRINT STRIP", {460, 220, 100, 30}},
    TButtonSpec{PRINT_TEST, "PRINT TEST", {460, 260, 100, 30}},
    TButtonSpec{RESET, "RESET", {460, 300, 100, 30}},
    TButtonSpec{SHUTDOWN, "SHUTDOWN", {460, 340, 100, 30}},
    TButtonSpec{PRINT, "PRINT", {460, 380, 100, 30}},
    TButtonSpec{READ_TEMP, "READ TEMP", {745, 140, 100, 30}},
    TButtonSpec{READ_NVRAM, "READ NVRAM", {570, 500, 120, 30}},
    TButtonSpec{WRITE_NVRAM, WRITE_NVRAM_TEXT, {712, 500, 120, 30}},
};

// Holds only the place; the kind, initial text and arrows come from find_field(id) in
// build_fields, which uses the result without a null check, so every id listed must have a field
// spec.
struct TFieldPlace {
    TControlId id;
    TPlace place;
};
constexpr std::array FIELD_PLACES{
    TFieldPlace{PORT, {495, 20, 20, 30}},
    TFieldPlace{LIGHTNESS, {655, 20, 45, 30}},
    TFieldPlace{STRIP_HEIGHT, {555, 60, 40, 30}},
    TFieldPlace{IMAGE_PATH, {540, 100, 280, 30}},
    TFieldPlace{HEAD_TEMPERATURE, {692, 140, 40, 30}},
    TFieldPlace{IMAGES_TO_PRINT, {672, 180, 35, 30}},
    TFieldPlace{IMAGES_PRINTED, {816, 180, 35, 30}},
    TFieldPlace{DELAY_LABEL, {570, 220, 96, 30}},
    TFieldPlace{DELAY, {672, 220, 40, 30}},
    TFieldPlace{HEAD_RESISTANCE, {692, 285, 70, 30}},
    TFieldPlace{NVRAM_DUTY_CYCLE, {692, 320, 70, 30}},
    TFieldPlace{TOTAL_MEDIA_CYCLE, {692, 355, 70, 30}},
    TFieldPlace{STROBE_TIME_ON, {692, 390, 70, 30}},
    TFieldPlace{STEP_OFFSET, {692, 425, 70, 30}},
    TFieldPlace{GREY_LEVEL, {692, 460, 70, 30}},
    TFieldPlace{SET_HEAD_RESISTANCE, {772, 285, 45, 30}},
    TFieldPlace{SET_DUTY_CYCLE, {772, 320, 45, 30}},
    TFieldPlace{SET_STROBE_TIME_ON, {772, 390, 45, 30}},
    TFieldPlace{SET_STEP_OFFSET, {772, 425, 45, 30}},
    TFieldPlace{SET_GREY_LEVEL, {772, 460, 45, 30}},
};
// clang-format on

const char* const MENU_SAVE_LOG = "&File/&Save Log";
// on_menu compares these with the path item_pathname returns, so they must match the added item
// text exactly, '&' marks included.
const char* const MENU_EXIT = "&File/E&xit";
const char* const MENU_ABOUT = "&Help/&About MX7310 Program ...";

// The main window: a right click that no control takes opens the Help menu at the cursor.
class TMainFrame : public Fl_Double_Window {
public:
    TMainFrame(TDiagWindow& owner)
        : Fl_Double_Window(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_TITLE), owner_(owner) {}
    // Child widgets get the event first; only a right push that no child takes opens the Help
    // popup, and returning 1 marks the event as used.
    int handle(int event) override {
        if (Fl_Double_Window::handle(event) != 0) {
            return 1;
        }
        if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) {
            owner_.on_right_click();
            return 1;
        }
        return 0;
    }

private:
    TDiagWindow& owner_;
};

using TBinding = TDiagWindow::TBinding;

// `data` is the TBinding registered with the widget; bindings_ keeps it alive as long as the
// window, so the pointer stays valid.
void command_callback(Fl_Widget*, void* data) {
    const auto* binding = static_cast<TBinding*>(data);
    binding->window->on_command(binding->id);
}

// Passes on the binding's arrows id with its direction, +1 for up or -1 for down.
void arrow_callback(Fl_Widget*, void* data) {
    const auto* binding = static_cast<TBinding*>(data);
    binding->window->on_arrow(binding->id, binding->direction);
}

// Passes the widget as well, so on_edit can read the typed text and write it back.
void edit_callback(Fl_Widget* widget, void* data) {
    const auto* binding = static_cast<TBinding*>(data);
    binding->window->on_edit(binding->id, widget);
}

// item_pathname writes the chosen item's full path, such as "&File/E&xit", and returns 0 on
// success; if no item is found or the path does not fit in 256 bytes, nothing happens.
void menu_callback(Fl_Widget* widget, void* data) {
    auto* menu = static_cast<Fl_Menu_Bar*>(widget);
    char path[256];
    if (menu->item_pathname(path, sizeof path) == 0) {
        static_cast<TDiagWindow*>(data)->on_menu(path);
    }
}

// FLTK calls the window callback for the close box and also for Escape.
void close_callback(Fl_Widget*, void* data) {
    // Escape closes FLTK windows by default; this window closes only from its close box or Exit.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        return;
    }
    static_cast<TDiagWindow*>(data)->on_close();
}

// copy_label gives the box its own copy of the text; the box is returned so build_fields can
// register it in widgets_.
Fl_Box* add_label(const char* text, const TPlace& place, int y_offset) {
    auto* box = new Fl_Box(place.x, place.y + y_offset, place.width, place.height);
    box->copy_label(text);
    box->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    box->labelsize(12);
    return box;
}

// Any successful stat counts, so a directory with this name also reports true.
bool file_exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

bool folder_exists(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct stat status {};
    // A bare name such as "run.log" has an empty parent and counts as existing (the current
    // folder); otherwise the parent must stat as a directory.
    return folder.empty() || (stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
}

// Runs FLTK's own file dialog (the same on every desktop) and returns the chosen path. The
// dialog shows no preview: its preview would show an image file's bytes as text.
std::string run_file_chooser(const std::string& start, const char* filter, int type,
                             const char* title) {
    Fl_File_Chooser chooser(start.c_str(), filter, type, title);
    // Both the preview and its button are turned off.
    chooser.preview(0);
    chooser.previewButton->hide();
    chooser.show();
    // Blocks here until the chooser is hidden, while Fl::wait keeps serving events for the other
    // windows.
    while (chooser.shown()) {
        Fl::wait();
    }
    // value() is null when the dialog is cancelled, and that becomes an empty path.
    return chooser.value() != nullptr ? chooser.value() : "";
}

// The default extension when the name has none.
std::string with_extension(std::string path, const char* extension) {
    // "run" becomes "run.log" while "run.txt" stays as it is; an empty path stays empty, so a
    // cancelled dialog still gives "".
    if (!path.empty() && std::filesystem::path(path).extension().empty()) {
        path += extension;
    }
    return path;
}

// A question answered Yes (the default) or No (also when the box is closed).
bool ask(Fl_Window* owner, const std::string& question, const char* caption) {
    // Only button index 0, "Yes", counts as agreement.
    return run_message_box(owner, {caption, question, TMessageIcon::QUESTION, {"Yes", "No"}, 1}) ==
           0;
}

// The dialog's checks: the folder must exist; replacing or creating a file is confirmed.
std::string confirmed_path(Fl_Window* owner, const std::string& path, const char* caption,
                           bool ask_replace) {
    // An empty path, meaning the dialog was cancelled, passes through without any question.
    if (path.empty()) {
        return path;
    }
    if (!folder_exists(path)) {
        run_message_box(owner,
                        {caption, path + "\nThe folder does not exist.", TMessageIcon::ALERT});
        return {};
    }
    // An existing file is accepted without a question when ask_replace is false (the image dialog)
    // and otherwise needs a Yes to replace it; a missing file always needs a Yes to create it, in
    // both dialogs.
    const bool confirmed =
        file_exists(path)
            ? !ask_replace ||
                  ask(owner, path + " already exists.\nDo you want to replace it?", caption)
            : ask(owner, path + "\nThis file does not exist.\nCreate the file?", caption);
    return confirmed ? path : "";
}

// The About box: the program's version values, the system, the printer, the library.
class TAboutBox {
public:
    // Constructing box_ makes it the current group, so every widget created by text(), separator()
    // and the OK button becomes its child until end(); y_ stacks the rows from top to bottom.
    explicit TAboutBox(const TAboutInfo& about) : box_(ABOUT_WIDTH, ABOUT_HEIGHT) {
        box_.copy_label(about.title.c_str());
        box_.set_modal();
        text(about.company_name, BIG_FONT);
        text(about.file_description, BIG_FONT);
        text(about.product_version, BIG_FONT, FL_ALIGN_RIGHT);
        text(about.legal_copyright, BIG_FONT);
        separator();
        text("Running on:", BIG_FONT);
        text(about.system, BIG_FONT);
        text("Firmware and S/N", BIG_FONT);
        text(about.printer, BIG_FONT);
        separator();
        text(about.library_name, BIG_FONT);
        text(about.library_version, BIG_FONT, FL_ALIGN_RIGHT);
        text(about.legal_trademarks, SMALL_FONT, FL_ALIGN_LEFT, 2);
        auto* ok = new Fl_Return_Button(ABOUT_WIDTH / 2 - 40, y_ + MARGIN, 80, 28, "OK");
        ok->callback([](Fl_Widget* button, void*) { button->window()->hide(); });
        // The final height is the y below the last row, plus a margin above and below the 28 px
        // button.
        box_.size(ABOUT_WIDTH, y_ + 2 * MARGIN + 28);
        box_.end();
    }
    // Shows the box centred over `owner`, inside the screen's work area, until OK or close.
    void run_over(const Fl_Window& owner) {
        int area_x = 0, area_y = 0, area_width = 0, area_height = 0;
        Fl::screen_work_area(area_x, area_y, area_width, area_height, owner.x(), owner.y());
        // Centres the box over the owner: an owner at x 0 that is 900 wide with a 380-wide box
        // gives x = 260.
        const int x = owner.x() + (owner.w() - box_.w()) / 2;
        const int y = owner.y() + (owner.h() - box_.h()) / 2;
        // The clamp keeps the box inside the work area; std::max keeps the upper bound from
        // falling below area_x when the box is wider or taller than the area, so such a box is
        // pinned to the area's left or top edge.
        box_.position(std::clamp(x, area_x, std::max(area_x, area_x + area_width - box_.w())),
                      std::clamp(y, area_y, std::max(area_y, area_y + area_height - box_.h())));
        box_.show();
        // The box is modal, so this loop blocks the caller until OK or the close box hides it.
        while (box_.shown()) {
            Fl::wait();
        }
    }

private:
    static constexpr int ABOUT_WIDTH = 380;
    static constexpr int ABOUT_HEIGHT = 400;  // until the items are placed
    static constexpr int BIG_FONT = 14;
    static constexpr int SMALL_FONT = 11;
    static constexpr int MARGIN = 14;

    void text(const std::string& value, int size, Fl_Align align = FL_ALIGN_LEFT, int lines = 1) {
        const int height = (size + 6) * lines;
        auto* item = new Fl_Box(MARGIN, y_, ABOUT_WIDTH - 2 * MARGIN, height);
        item->copy_label(value.c_str());
        item->labelfont(FL_HELVETICA);
        item->labelsize(size);
        item->align(FL_ALIGN_INSIDE | FL_ALIGN_CLIP | align);
        y_ += height + 2;
    }
    void separator() {
        new Fl_Box(FL_THIN_DOWN_BOX, MARGIN, y_ + 4, ABOUT_WIDTH - 2 * MARGIN, 2, nullptr);
        y_ += 12;
    }

    // Owns every widget in the box; they are destroyed with TAboutBox when show_about returns.
    Fl_Window box_;
    int y_ = MARGIN;
};

}  // namespace

// window_ must exist first because it becomes the current group, and every widget built before
// end() becomes its child.
TDiagWindow::TDiagWindow() {
    window_ = std::make_unique<TMainFrame>(*this);
    window_->xclass(WINDOW_CLASS);
    window_->callback(close_callback, this);
    build_menu();
    build_controls();
    build_fields();
    window_->end();
}

TDiagWindow::~TDiagWindow() = default;

// Under File only Save Log and Exit are active; every Edit item is inactive, and About under Help
// is active. All items report through menu_callback with this window.
void TDiagWindow::build_menu() {
    menu_ = new Fl_Menu_Bar(0, 0, WINDOW_WIDTH, MENU_HEIGHT);
    const int off = FL_MENU_INACTIVE;
    for (const char* item : {"&File/&New", "&File/&Open...", "&File/&Save Log", "&File/&Print...",
                             "&File/P&rint Setup...", "&File/E&xit"}) {
        // The item text is compared as std::string because the literals in the list are different
        // pointers from MENU_SAVE_LOG and MENU_EXIT.
        const bool enabled = std::string(item) == MENU_SAVE_LOG || std::string(item) == MENU_EXIT;
        menu_->add(item, 0, menu_callback, this, enabled ? 0 : off);
    }
    menu_->add("&Edit/&Undo", FL_CTRL + 'z', menu_callback, this, off);
    menu_->add("&Edit/Cu&t", FL_CTRL + 'x', menu_callback, this, off);
    menu_->add("&Edit/&Copy", FL_CTRL + 'c', menu_callback, this, off);
    menu_->add("&Edit/&Paste", FL_CTRL + 'v', menu_callback, this, off);
    menu_->add("&Edit/Paste &Link", 0, menu_callback, this, off);
    menu_->add("&Edit/Lin&ks...", 0, menu_callback, this, off);
    menu_->add(MENU_ABOUT, 0, menu_callback, this, 0);
}

void TDiagWindow::build_controls() {
    log_ = new Fl_Browser(10, 10 + MENU_HEIGHT, 440, 400);
    log_->color(FL_WHITE);
    // With format_char 0, FLTK does not read a leading '@' as a formatting code, so log lines
    // appear exactly as written.
    log_->format_char(0);
    log_->has_scrollbar(Fl_Browser_::VERTICAL);
    log_->textsize(12);
    for (const TLabel& label : LABELS) {
        add_label(label.text, label.place, MENU_HEIGHT);
    }
    for (const TButtonSpec& entry : BUTTONS) {
        const TPlace& p = entry.place;
        auto* button = new Fl_Button(p.x, p.y + MENU_HEIGHT, p.width, p.height);
        button->copy_label(entry.text);
        button->labelsize(12);
        // The binding lives in a unique_ptr, so its address stays fixed when bindings_ grows and
        // the callback pointer remains valid.
        bindings_.push_back(std::make_unique<TBinding>(TBinding{this, entry.id}));
        button->callback(command_callback, bindings_.back().get());
        widgets_[entry.id] = button;
    }
    auto* thc = new Fl_Check_Button(730, 20 + MENU_HEIGHT, 100, 30, "THC On/Off");
    auto* time = new Fl_Round_Button(705, 60 + MENU_HEIGHT, 55, 25, "Time");
    auto* temperature = new Fl_Round_Button(770, 60 + MENU_HEIGHT, 105, 25, "Temperature");
    // The three toggle buttons are also registered in widgets_ so show_check can set their state.
    for (const auto& [id, widget] : {std::pair<TControlId, Fl_Button*>{THC, thc},
                                     {TIME_MODE, time},
                                     {TEMPERATURE_MODE, temperature}}) {
        bindings_.push_back(std::make_unique<TBinding>(TBinding{this, id}));
        widget->callback(command_callback, bindings_.back().get());
        widget->labelsize(12);
        widgets_[id] = widget;
    }
}

void TDiagWindow::build_fields() {
    for (const TFieldPlace& field_place : FIELD_PLACES) {
        const TFieldSpec* field = find_field(field_place.id);
        const TPlace& p = field_place.place;
        const int y = p.y + MENU_HEIGHT;
        Fl_Widget* widget = nullptr;
        if (field->kind == TFieldKind::LABEL) {
            // add_label adds MENU_HEIGHT itself, so it gets the unshifted place; the other
            // branches use the precomputed y.
            widget = add_label(field->initial, p, MENU_HEIGHT);
        } else if (field->kind == TFieldKind::DISPLAY) {
            widget = new Fl_Output(p.x, y, p.width, p.height);
        } else {
            auto* input = new Fl_Input(p.x, y, p.width, p.height);
            // The callback fires on every keystroke, so the controller sees each change as it is
            // typed.
            input->when(FL_WHEN_CHANGED);
            bindings_.push_back(std::make_unique<TBinding>(TBinding{this, field->id}));
            input->callback(edit_callback, bindings_.back().get());
            widget = input;
        }
        widget->labelsize(12);
        // Fl_Output derives from Fl_Input_, so both displays and inputs get the 12 px text size;
        // label boxes do not.
        if (auto* input = dynamic_cast<Fl_Input_*>(widget)) {
            input->textsize(12);
        }
        widgets_[field->id] = widget;
        if (field->has_arrows) {
            add_arrows(*field, p.x + p.width, y, p.height);
        }
    }
}

// The arrow pair beside a field: up above, down below.
void TDiagWindow::add_arrows(const TFieldSpec& field, int x, int y, int height) {
    // A 30 px field gives two 15 px arrows; an odd height of 31 gives 15 for up and 16 for down.
    const int half = height / 2;
    for (const int direction : {1, -1}) {
        auto* button =
            new Fl_Button(x, direction > 0 ? y : y + half, ARROW_WIDTH,
                          direction > 0 ? half : height - half, direction > 0 ? "@-18>" : "@-12>");
        // The binding carries field.arrows, not field.id, together with the direction.
        bindings_.push_back(std::make_unique<TBinding>(TBinding{this, field.arrows, direction}));
        button->callback(arrow_callback, bindings_.back().get());
    }
}

void TDiagWindow::show() {
    window_->show();
}

void TDiagWindow::bring_forward() {
    window_->show();
}

// Ids with no widget are ignored; input-type widgets get their value set, and any other widget
// gets its label replaced and is redrawn.
void TDiagWindow::show_text(TControlId id, const std::string& text) {
    const auto found = widgets_.find(id);
    if (found == widgets_.end()) {
        return;
    }
    if (auto* input = dynamic_cast<Fl_Input_*>(found->second)) {
        input->value(text.c_str());
    } else {
        found->second->copy_label(text.c_str());
        found->second->redraw();
    }
}

void TDiagWindow::show_check(TControlId id, bool checked) {
    const auto found = widgets_.find(id);
    if (found != widgets_.end()) {
        // Assumes the widget under `id` is a button, as every widget registered in build_controls
        // is.
        static_cast<Fl_Button*>(found->second)->value(checked ? 1 : 0);
    }
}

void TDiagWindow::show_log(const TDiagLog& log) {
    // The list is rebuilt from every line each time; saving and restoring the position keeps the
    // scroll place, and the flush draws the log while the controller is still busy.
    const int position = log_->position();
    log_->clear();
    for (const std::string& line : log.lines()) {
        log_->add(line.c_str());
    }
    log_->position(position);
    log_->textcolor(log.error_line_pending() ? ERROR_TEXT : FL_BLACK);
    log_->redraw();
    Fl::flush();
}

void TDiagWindow::message_box(const std::string& text, const std::string& caption) {
    run_message_box(window_.get(), {caption, text, TMessageIcon::ALERT});
}

void TDiagWindow::info_box(const std::string& text, const std::string& caption) {
    run_message_box(window_.get(), {caption, text, TMessageIcon::INFO});
}

void TDiagWindow::show_busy(bool busy) {
    window_->cursor(busy ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
    const auto found = widgets_.find(WRITE_NVRAM);
    if (found != widgets_.end()) {
        found->second->copy_label(busy ? WRITE_NVRAM_BUSY : WRITE_NVRAM_TEXT);
        found->second->redraw();
    }
    // Flushing draws the wait cursor and the "Writing..." label before the long write holds up the
    // event loop.
    Fl::flush();
}

void TDiagWindow::beep() {
    fl_beep();
}

std::string TDiagWindow::choose_log_file() {
    constexpr const char* TITLE = "Save Log File";
    const std::string path = with_extension(
        run_file_chooser(".", "LOG FILE (*.log)", Fl_File_Chooser::CREATE, TITLE), ".log");
    return confirmed_path(window_.get(), path, TITLE, true);
}

std::string TDiagWindow::choose_image_file(const std::string& current) {
    constexpr const char* TITLE = "Open Image File";
    const std::string path = with_extension(
        run_file_chooser(current, "IMAGE FILE (*.raw)", Fl_File_Chooser::SINGLE, TITLE), ".raw");
    return confirmed_path(window_.get(), path, TITLE, false);
}

void TDiagWindow::show_about(const TAboutInfo& about) {
    TAboutBox box(about);
    box.run_over(*window_);
}

void TDiagWindow::process_events() {
    // Handles pending events without waiting, so the controller can keep the window responsive
    // during long work.
    Fl::check();
}

void TDiagWindow::close_window() {
    window_->hide();
}

void TDiagWindow::on_command(TControlId id) {
    if (controller_ != nullptr) {
        controller_->command(id);
    }
}

void TDiagWindow::on_arrow(TControlId arrows, int direction) {
    if (controller_ != nullptr) {
        controller_->arrow(arrows, direction);
    }
}

void TDiagWindow::on_edit(TControlId id, Fl_Widget* widget) {
    auto* input = static_cast<Fl_Input*>(widget);
    if (controller_ == nullptr) {
        return;
    }
    // If the controller returns text other than what was typed, the field is set to the
    // controller's text; accepted typing is left untouched.
    const std::string typed = input->value();
    const std::string kept = controller_->edit(id, typed);
    if (kept != typed) {
        input->value(kept.c_str());
    }
}

void TDiagWindow::on_close() {
    // With a controller, exit() decides what happens; without one, the close box just hides the
    // window.
    if (controller_ != nullptr) {
        controller_->exit();
    } else {
        close_window();
    }
}

void TDiagWindow::on_menu(const std::string& item) {
    if (controller_ == nullptr) {
        return;
    }
    // Paths that match none of these are ignored; inactive menu items cannot be chosen.
    if (item == MENU_SAVE_LOG) {
        controller_->save_log();
    } else if (item == MENU_EXIT) {
        controller_->exit();
    } else if (item == MENU_ABOUT) {
        controller_->about();
    }
}

void TDiagWindow::on_right_click() {
    // popup() blocks until the user chooses or dismisses, so the menu can live on the stack; it
    // returns null when dismissed.
    const Fl_Menu_Item help[] = {
        {"&About MX7310 Program ...", 0, nullptr, nullptr, 0, FL_NORMAL_LABEL, FL_HELVETICA, 14, 0},
        {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0}};
    const Fl_Menu_Item* chosen = help->popup(Fl::event_x(), Fl::event_y(), "Help");
    if (chosen != nullptr && controller_ != nullptr) {
        controller_->about();
    }
}
