// The firmware-update window on FLTK. See window_update.h.
#include "ui/window_update.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

namespace {

// Pixel positions inside the 540 x 236 window: labels at x 160 are 140 wide and end at 300, just
// left of the version fields at 305.
constexpr int WINDOW_WIDTH = 540;
constexpr int WINDOW_HEIGHT = 236;
constexpr int MARGIN = 10;
constexpr int LINE_HEIGHT = 24;
constexpr int HEADING_Y = 10;
constexpr int PICTURE_X = 20;
constexpr int PICTURE_Y = 46;
constexpr int PICTURE_WIDTH = 120;
constexpr int PICTURE_HEIGHT = 90;
constexpr int LABEL_X = 160;
constexpr int LABEL_WIDTH = 140;
constexpr int VERSION_X = 305;
constexpr int VERSION_WIDTH = 60;
constexpr int CURRENT_Y = 58;
constexpr int UPDATE_Y = 94;
constexpr int STATUS_Y = 150;
constexpr int BUTTON_Y = 192;
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 28;
constexpr int YES_X = 150;
constexpr int NO_X = 250;
// Used both as the start timer's delay and as the slice open() waits for events in.
constexpr double START_DELAY_S = 0.1;
constexpr double ANSWER_WAIT_S = 0.2;
constexpr const char* INITIAL_VERSION = "0.00";
// Backgrounds set_look() gives the failed look (MAROON) and the other non-running looks (GREEN).
const Fl_Color GREEN = fl_rgb_color(0x00, 0x80, 0x00);
const Fl_Color MAROON = fl_rgb_color(0x80, 0x00, 0x00);

// The USB pod: a grey case with its label and status lamp, the cable to the host and the
// connector to the target's development port.
class TPodPicture : public Fl_Widget {
public:
    TPodPicture(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

    // The 120 x 90 picture at (20, 46) gives a case at (30, 66) of 80 x 50, the cable at y 91 from
    // x 20 to the case and from x 110 to 128, the 12 x 16 connector at (128, 83) and the lamp at
    // (94, 72).
    void draw() override {
        const int case_x = x() + 10;
        const int case_y = y() + 20;
        const int case_w = w() - 40;
        const int case_h = h() - 40;
        fl_color(FL_DARK1);
        fl_line(x(), case_y + case_h / 2, case_x, case_y + case_h / 2);
        fl_line(case_x + case_w, case_y + case_h / 2, x() + w() - 12, case_y + case_h / 2);
        fl_draw_box(FL_UP_BOX, case_x, case_y, case_w, case_h, FL_LIGHT2);
        fl_draw_box(FL_FLAT_BOX, x() + w() - 12, case_y + case_h / 2 - 8, 12, 16, FL_DARK3);
        fl_color(FL_DARK_GREEN);
        fl_pie(case_x + case_w - 16, case_y + 6, 8, 8, 0, 360);
        fl_color(FL_BLACK);
        fl_font(FL_HELVETICA_BOLD, 12);
        fl_draw("USB BDM", case_x, case_y, case_w, case_h, FL_ALIGN_CENTER);
    }
};

}  // namespace

// The button and window callbacks receive a pointer to this struct, so answer and asking are the
// state they share with ask_yes_no(). window is declared first, so it is destroyed after the
// widgets it holds.
struct TWindowUpdate::TWidgets {
    explicit TWidgets(const TUpdateWindowText& text);

    std::unique_ptr<Fl_Double_Window> window;
    std::unique_ptr<Fl_Box> heading;
    std::unique_ptr<TPodPicture> picture;
    std::unique_ptr<Fl_Box> current_label;
    std::unique_ptr<Fl_Box> current;
    std::unique_ptr<Fl_Box> update_label;
    std::unique_ptr<Fl_Box> update;
    std::unique_ptr<Fl_Box> status;
    std::unique_ptr<Fl_Button> yes;
    std::unique_ptr<Fl_Button> no;
    TAnswer answer = TAnswer::NONE;
    bool asking = false;
};

namespace {

// copy_label() gives the box its own copy, so the caller's text need not outlive it.
std::unique_ptr<Fl_Box> text_box(int x, int y, int w, const char* text) {
    auto box = std::make_unique<Fl_Box>(x, y, w, LINE_HEIGHT);
    box->copy_label(text);
    box->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);
    return box;
}

// A sunken white field holding a text.
std::unique_ptr<Fl_Box> field(int x, int y, int w, const std::string& text) {
    auto box = text_box(x, y, w, text.c_str());
    box->box(FL_DOWN_BOX);
    box->color(FL_WHITE);
    return box;
}

// Hidden until set_look() shows the look FAILED; the callback data is the shared widgets struct.
std::unique_ptr<Fl_Button> answer_button(int x, const char* label, TWindowUpdate::TWidgets& w,
                                         Fl_Callback* callback) {
    auto button = std::make_unique<Fl_Button>(x, BUTTON_Y, BUTTON_WIDTH, BUTTON_HEIGHT);
    button->copy_label(label);
    button->callback(callback, &w);
    button->hide();
    return button;
}

// Runs on the FLTK timeout and sets the flag open() waits on.
void mark_due(void* flag) {
    *static_cast<bool*>(flag) = true;
}

// A click arriving outside ask_yes_no() is dropped, so it cannot answer a question not yet asked.
void give_answer(void* data, TWindowUpdate::TAnswer given) {
    auto& widgets = *static_cast<TWindowUpdate::TWidgets*>(data);
    if (widgets.asking) {
        widgets.answer = given;
    }
}

}  // namespace

TWindowUpdate::TWidgets::TWidgets(const TUpdateWindowText& text) {
    // Widgets made after the window is constructed become its children until end() below.
    window = std::make_unique<Fl_Double_Window>(WINDOW_WIDTH, WINDOW_HEIGHT);
    window->copy_label(text.caption.c_str());
    heading = text_box(MARGIN, HEADING_Y, WINDOW_WIDTH - 2 * MARGIN, text.heading.c_str());
    heading->labelfont(FL_HELVETICA_BOLD);
    picture = std::make_unique<TPodPicture>(PICTURE_X, PICTURE_Y, PICTURE_WIDTH, PICTURE_HEIGHT);
    current_label = text_box(LABEL_X, CURRENT_Y, LABEL_WIDTH, "Current Firmware:");
    current = field(VERSION_X, CURRENT_Y, VERSION_WIDTH, INITIAL_VERSION);
    update_label = text_box(LABEL_X, UPDATE_Y, LABEL_WIDTH, "Update Firmware:");
    update = field(VERSION_X, UPDATE_Y, VERSION_WIDTH, INITIAL_VERSION);
    status = field(MARGIN, STATUS_Y, WINDOW_WIDTH - 2 * MARGIN, "");
    yes = answer_button(YES_X, "&Yes", *this,
                        [](Fl_Widget*, void* data) { give_answer(data, TAnswer::YES); });
    no = answer_button(NO_X, "&No", *this,
                       [](Fl_Widget*, void* data) { give_answer(data, TAnswer::NO); });
    window->end();
    // The close box and Esc answer No while the question is asked, and do nothing before.
    window->callback([](Fl_Widget*, void* data) { give_answer(data, TAnswer::NO); }, this);
    window->set_modal();
    // The given versions replace INITIAL_VERSION.
    current->copy_label(text.current_version.c_str());
    update->copy_label(text.update_version.c_str());
}

TWindowUpdate::TWindowUpdate(TModalHost& owner) : owner_(owner) {}

TWindowUpdate::~TWindowUpdate() {
    close();
}

// Calling close() first discards any window still open. The modal scope is taken before the window
// appears and released only in close(), so every wait below runs inside it.
void TWindowUpdate::open(const TUpdateWindowText& text) {
    close();
    modal_ = std::make_unique<TModalScope>(owner_);
    widgets_ = std::make_unique<TWidgets>(text);
    widgets_->window->show();
    // The update starts on a one-shot timer, once the window has had time to appear.
    bool due = false;
    // The flag lives on this stack frame, so when a wait throws the timeout is removed before the
    // frame goes; otherwise it would later write to freed stack.
    Fl::add_timeout(START_DELAY_S, mark_due, &due);
    try {
        while (!due) {
            owner_.wait_for_events(START_DELAY_S);
        }
    } catch (...) {
        Fl::remove_timeout(mark_due, &due);
        throw;
    }
}

// Redraws and handles pending events at once, so each change shows while the caller keeps working
// without polling. Like the setters, it needs open() to have made the widgets.
void TWindowUpdate::show_changes() {
    widgets_->window->redraw();
    owner_.process_events();
}

void TWindowUpdate::set_status(const std::string& text) {
    widgets_->status->copy_label(text.c_str());
    show_changes();
}

void TWindowUpdate::set_heading(const std::string& text) {
    widgets_->heading->copy_label(text.c_str());
    show_changes();
}

void TWindowUpdate::set_current_version(const std::string& text) {
    widgets_->current->copy_label(text.c_str());
    show_changes();
}

// RUNNING keeps the default colours with the buttons hidden; FAILED is maroon with white labels
// and shows Yes and No; any other look is green with white labels.
void TWindowUpdate::set_look(TUpdateLook look) {
    const bool failed = look == TUpdateLook::FAILED;
    const Fl_Color background = look == TUpdateLook::RUNNING ? FL_BACKGROUND_COLOR
                                : failed                     ? MAROON
                                                             : GREEN;
    const Fl_Color text = look == TUpdateLook::RUNNING ? FL_FOREGROUND_COLOR : FL_WHITE;
    widgets_->window->color(background);
    for (Fl_Box* label :
         {widgets_->heading.get(), widgets_->current_label.get(), widgets_->update_label.get()}) {
        label->labelcolor(text);
    }
    failed ? widgets_->yes->show() : widgets_->yes->hide();
    failed ? widgets_->no->show() : widgets_->no->hide();
    show_changes();
}

// Loops until a callback sets the answer; the close box and Esc give No, so only the Yes button
// returns true.
bool TWindowUpdate::ask_yes_no() {
    widgets_->answer = TAnswer::NONE;
    widgets_->asking = true;
    while (widgets_->answer == TAnswer::NONE) {
        owner_.wait_for_events(ANSWER_WAIT_S);
    }
    widgets_->asking = false;
    return widgets_->answer == TAnswer::YES;
}

// Hides and destroys the widgets, then flushes so the window leaves the screen before the modal
// scope ends. A second call, as from the destructor after close(), only resets an empty modal_.
void TWindowUpdate::close() {
    if (widgets_) {
        widgets_->window->hide();
        widgets_.reset();
        Fl::flush();
    }
    modal_.reset();
}
