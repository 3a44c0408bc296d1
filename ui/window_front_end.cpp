// The window front-end on FLTK. See window_front_end.h for the contract.
#include "ui/window_front_end.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/clock.h"
#include "ui/message_box.h"
#include "ui/window_model.h"
#include "ui/window_update.h"

namespace {

// Layout sizes are in pixels; the status list rows use STATUS_ROW_HEIGHT, which these constants
// are combined with in layout().
constexpr int PANEL_HEIGHT = 34;
constexpr int BUTTON_X = 4;
constexpr int BUTTON_Y = 2;
constexpr int BUTTON_WIDTH = 89;
constexpr int BUTTON_HEIGHT = 29;
constexpr int DEFAULT_WIDTH = 640;
constexpr int DEFAULT_HEIGHT = 480;
constexpr int SCROLLBAR_WIDTH = 16;
constexpr int STATUS_BAR_HEIGHT = 20;
constexpr int STATUS_BAR_LEFT = 2;
constexpr int STATUS_BAR_RIGHT_GAP = 3;
constexpr Fl_Font LIST_FONT = FL_COURIER_BOLD;
constexpr Fl_Fontsize LIST_FONT_SIZE = 13;
constexpr Fl_Font STARTUP_FONT = FL_HELVETICA_BOLD;
constexpr Fl_Fontsize STARTUP_FONT_SIZE = 19;
constexpr Fl_Fontsize STARTUP_TEXT_SIZE = 14;
constexpr int STARTUP_NAME_X = 89;
constexpr int STARTUP_NAME_Y = 17;
constexpr int STARTUP_VERSION_Y = 58;
constexpr int STARTUP_SYSTEM_Y = 80;
constexpr int STARTUP_NAME_GAP = 42;
constexpr int STARTUP_MIN_WIDTH = 300;
constexpr int STARTUP_HEIGHT = 110;
constexpr int STARTUP_MARGIN = 6;
constexpr int STARTUP_LINE_HEIGHT = 24;
constexpr int WHEEL_ROWS = 3;
constexpr uint64_t FLUSH_INTERVAL_US = 20'000;
constexpr uint64_t STARTUP_DRAW_WAIT_US = 2'000'000;
constexpr double STARTUP_DRAW_POLL_S = 0.05;
constexpr double IDLE_WAIT_S = 0.2;
constexpr int KEY_ESC = 27;
constexpr int KEY_ENTER = 13;

// Splits the value rgb() returns into three bytes: bits 16 to 23 are red, 8 to 15 green and 0 to 7
// blue.
Fl_Color fl_color_of(uint32_t color) {
    const uint32_t value = rgb(color);
    return fl_rgb_color(static_cast<uchar>(value >> 16), static_cast<uchar>(value >> 8),
                        static_cast<uchar>(value));
}

// The key code a key press reports, 0 for keys without one (shift, cursor keys).
int key_code() {
    const int key = Fl::event_key();
    if (key == FL_Escape) {
        return KEY_ESC;
    }
    if (key == FL_Enter || key == FL_KP_Enter) {
        return KEY_ENTER;
    }
    // The byte is read as unsigned, so a text byte above 127 gives a positive code rather than a
    // negative one.
    return Fl::event_length() > 0 ? static_cast<unsigned char>(Fl::event_text()[0]) : 0;
}

}  // namespace

// The owner-drawn status list.
class TStatusList : public Fl_Widget {
public:
    // The list keeps no scroll range of its own: scroll_to() writes top_ into the scrollbar, and
    // the scrollbar's callback calls scroll_to() back.
    TStatusList(int x, int y, int w, int h, TWindowFrontEnd& owner, Fl_Scrollbar& scrollbar)
        : Fl_Widget(x, y, w, h), owner_(owner), scrollbar_(scrollbar) {}

    void draw() override;
    int handle(int event) override;

    void scroll_to(size_t top);
    void scroll_to_end() { scroll_to(rows.bottom_top_row(visible_rows())); }
    // At least 1 even when the widget is shorter than one row, so scrolling and the scrollbar's
    // window size never see zero.
    size_t visible_rows() const {
        return static_cast<size_t>(std::max(1, h() / STATUS_ROW_HEIGHT));
    }

    TStatusRows rows;
    TStatusColors colors;

private:
    void draw_row(size_t n, int row_top, int char_width, int width_in_chars);
    void popup_menu();

    TWindowFrontEnd& owner_;
    Fl_Scrollbar& scrollbar_;
    // Index of the row drawn at the widget's top edge; scroll_to() caps it at
    // rows.bottom_top_row().
    size_t top_ = 0;
};

void TStatusList::scroll_to(size_t top) {
    // Clamps any request, including a wheel scroll past the end, so the view never starts below
    // the row that bottom_top_row() allows for the current height.
    top_ = std::min(top, rows.bottom_top_row(visible_rows()));
    // Fl_Scrollbar::value(position, window size, first, total) sets the thumb to cover the visible
    // rows among all stored rows.
    scrollbar_.value(static_cast<int>(top_), static_cast<int>(visible_rows()), 0,
                     static_cast<int>(rows.count()));
    redraw();
}

void TStatusList::draw_row(size_t n, int row_top, int char_width, int width_in_chars) {
    // The selected row gets its background filled before the text, so the text is drawn over it.
    const bool selected = rows.selected() == n;
    if (selected) {
        fl_color(fl_color_of(colors.selected_background));
        fl_rectf(x(), row_top, w(), STATUS_ROW_HEIGHT);
    }
    // The baseline is where the text's top lands inside the row, plus the font height, minus the
    // descent.
    const int baseline =
        text_top(row_top, STATUS_ROW_HEIGHT, fl_height()) + fl_height() - fl_descent();
    // Each segment carries its own colour and a starting character cell; with the fixed-width
    // font, cell times char_width gives its pixel x.
    for (const TRowSegment& segment : row_segments(rows.row(n), width_in_chars, selected, colors)) {
        fl_color(fl_color_of(segment.color));
        fl_draw(segment.text.data(), static_cast<int>(segment.text.size()),
                x() + segment.cell * char_width, baseline);
    }
}

void TStatusList::draw() {
    // The clip keeps a partly visible last row, and text wider than the list, from painting
    // outside the widget.
    fl_push_clip(x(), y(), w(), h());
    fl_color(fl_color_of(colors.background));
    fl_rectf(x(), y(), w(), h());
    fl_font(LIST_FONT, LIST_FONT_SIZE);
    // The width of "1" in the fixed-width bold Courier font serves as every character's width,
    // rounded to whole pixels.
    const int char_width = static_cast<int>(std::lround(fl_width("1")));
    const int width_in_chars = visible_width(w(), char_width);
    // Rows are drawn while a row's top still lies inside the height, so a last row cut off by the
    // bottom edge is drawn too and clipped.
    for (size_t i = 0; static_cast<int>(i) * STATUS_ROW_HEIGHT < h(); ++i) {
        draw_row(top_ + i, y() + static_cast<int>(i) * STATUS_ROW_HEIGHT, char_width,
                 width_in_chars);
    }
    fl_pop_clip();
}

void TStatusList::popup_menu() {
    // A one-item menu; the second entry, all null and zero, ends the item list as the toolkit
    // expects.
    const Fl_Menu_Item items[] = {{"&Help...", 0, nullptr, nullptr, 0, 0, 0, 0, 0},
                                  {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0}};
    const Fl_Menu_Item* chosen = nullptr;
    {
        // The popup runs inside a TModalScope; the help event is reported only after the scope has
        // ended.
        TModalScope modal(owner_);
        chosen = items->popup(Fl::event_x(), Fl::event_y());
    }
    if (chosen != nullptr) {
        owner_.report([](TFrontEndEvents& events, int) { events.on_help(); });
    }
}

int TStatusList::handle(int event) {
    // Right button is tested first, because the plain FL_PUSH branch below would otherwise also
    // select a row on a right click.
    if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) {
        popup_menu();
        return 1;
    }
    if (event == FL_PUSH) {
        // The row under the pointer is top_ plus the whole rows from the widget's top; e.g. top_
        // 10 and a click 2.5 rows down selects row 12.
        rows.select(top_ + static_cast<size_t>((Fl::event_y() - y()) / STATUS_ROW_HEIGHT));
        redraw();
        return 1;
    }
    if (event == FL_MOUSEWHEEL) {
        // Computed in signed long so upward scrolling below zero is caught: top_ 1 with dy -1
        // gives 1 - 3 = -2, clamped to row 0.
        const long moved = static_cast<long>(top_) + static_cast<long>(Fl::event_dy()) * WHEEL_ROWS;
        scroll_to(static_cast<size_t>(std::max(0L, moved)));
        return 1;
    }
    return Fl_Widget::handle(event);
}

// The main window: every key press is the front-end's before any control sees it.
class TMainWin : public Fl_Double_Window {
public:
    TMainWin(TWindowFrontEnd& owner, std::function<void()> layout)
        : Fl_Double_Window(DEFAULT_WIDTH, DEFAULT_HEIGHT),
          owner_(owner),
          layout_(std::move(layout)) {}

    // A key nobody in the focus chain took comes back as a shortcut (so does every key while no
    // widget has the focus); it is routed the same way, so that Esc never reaches the toolkit's
    // default of closing the window.
    int handle(int event) override {
        // Every key event is consumed (return 1), even ones with no code, so none goes on to
        // another widget or the toolkit's own shortcut handling.
        if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
            const int key = key_code();
            if (key != 0) {
                owner_.report([](TFrontEndEvents& events, int k) { events.on_key(k); }, key);
            }
            return 1;
        }
        return Fl_Double_Window::handle(event);
    }
    // Any size change, by the user, by maximising or by place(), lays the widgets out again
    // through the function given at construction.
    void resize(int x, int y, int w, int h) override {
        Fl_Double_Window::resize(x, y, w, h);
        if (layout_) {
            layout_();
        }
    }

    // Moves and sizes the window exactly where asked, also to where it already is.
    void place(int x, int y, int w, int h) {
        resize(x, y, w, h);
        // force_position(1) makes the toolkit apply x and y as given, rather than leaving the
        // position to the window manager.
        force_position(1);
    }

    // Both flags are set only by TWindowFrontEnd::set_placement(); placement() reports maximised
    // from this flag, and show_main_window() reads minimised.
    bool maximised = false;
    bool minimised = false;

private:
    TWindowFrontEnd& owner_;
    std::function<void()> layout_;
};

// A window that remembers whether it has been drawn: the toolkit draws a new window only once the
// display has exposed it.
class TDrawnWindow : public Fl_Window {
public:
    using Fl_Window::Fl_Window;
    void draw() override {
        Fl_Window::draw();
        // Set after the base class has drawn, so drawn means the window's contents have been
        // painted at least once.
        drawn = true;
    }
    bool drawn = false;
};

// The start-up box: the product name twice (a grey one over a black shadow), the version and the
// system the program runs on, right-aligned with the product name.
struct TStartupBox {
    explicit TStartupBox(const TStartupBoxText& text, int x, int y);

    std::unique_ptr<TDrawnWindow> window;
    std::unique_ptr<Fl_Box> panel;
    std::unique_ptr<Fl_Box> shadow;
    std::unique_ptr<Fl_Box> name;
    std::unique_ptr<Fl_Box> version;
    std::unique_ptr<Fl_Box> system;
};

TStartupBox::TStartupBox(const TStartupBoxText& text, int x, int y) {
    fl_font(STARTUP_FONT, STARTUP_FONT_SIZE);
    const int name_width = static_cast<int>(std::lround(fl_width(text.product.c_str())));
    // Width fits the name after its left offset plus a gap, but is never under 300; e.g. a
    // 200-pixel name gives 89 + 200 + 42 = 331.
    const int width = std::max(STARTUP_MIN_WIDTH, STARTUP_NAME_X + name_width + STARTUP_NAME_GAP);
    // The boxes created after this line become children of the new window, because constructing a
    // window makes it the current group until end().
    window = std::make_unique<TDrawnWindow>(x, y, width, STARTUP_HEIGHT);
    window->copy_label(text.product.c_str());
    panel = std::make_unique<Fl_Box>(FL_ENGRAVED_BOX, STARTUP_MARGIN, STARTUP_MARGIN,
                                     width - 2 * STARTUP_MARGIN,
                                     STARTUP_HEIGHT - 2 * STARTUP_MARGIN, nullptr);
    // Each label box is as wide as the product name, so left-aligned texts start with the name and
    // the right-aligned system text ends with it.
    auto label = [](std::unique_ptr<Fl_Box>& box, int bx, int by, int bw, const std::string& what,
                    Fl_Color color, Fl_Font font, Fl_Fontsize size, Fl_Align align) {
        box = std::make_unique<Fl_Box>(bx, by, bw, STARTUP_LINE_HEIGHT);
        box->copy_label(what.c_str());
        box->labelcolor(color);
        box->labelfont(font);
        box->labelsize(size);
        box->align(FL_ALIGN_INSIDE | align);
    };
    // The black name lies one pixel right of and below the grey one, as its shadow.
    label(shadow, STARTUP_NAME_X + 1, STARTUP_NAME_Y + 1, name_width, text.product, FL_BLACK,
          STARTUP_FONT, STARTUP_FONT_SIZE, FL_ALIGN_LEFT);
    label(name, STARTUP_NAME_X, STARTUP_NAME_Y, name_width, text.product, FL_DARK3, STARTUP_FONT,
          STARTUP_FONT_SIZE, FL_ALIGN_LEFT);
    label(version, STARTUP_NAME_X + 1, STARTUP_VERSION_Y, name_width, text.version, FL_BLACK,
          FL_HELVETICA, STARTUP_TEXT_SIZE, FL_ALIGN_LEFT);
    label(system, STARTUP_NAME_X, STARTUP_SYSTEM_Y, name_width, text.system, FL_BLACK, FL_HELVETICA,
          STARTUP_TEXT_SIZE, FL_ALIGN_RIGHT);
    window->end();
    // set_non_modal() keeps the box above the program's other windows without blocking input to
    // them.
    window->set_non_modal();
    window->show();
}

// Members are destroyed in reverse order of declaration, so each child widget is destroyed before
// the group or window holding it, and main last.
struct TWindowFrontEnd::TWidgets {
    explicit TWidgets(TWindowFrontEnd& owner);
    void layout();

    std::unique_ptr<TMainWin> main;
    std::unique_ptr<Fl_Group> panel;
    std::unique_ptr<Fl_Button> button;
    std::unique_ptr<Fl_Group> client;
    std::unique_ptr<Fl_Group> status;
    std::unique_ptr<Fl_Scrollbar> scrollbar;
    std::unique_ptr<TStatusList> list;
    std::unique_ptr<Fl_Box> status_bar;
    std::unique_ptr<TStartupBox> startup_box;
    TPlacement status_placement;
};

TWindowFrontEnd::TWidgets::TWidgets(TWindowFrontEnd& owner) {
    // Constructing the window may call resize(), and so layout(), before the other widgets exist;
    // layout() guards against that.
    main = std::make_unique<TMainWin>(owner, [this] { layout(); });
    main->callback(
        [](Fl_Widget*, void* data) {
            // Only the close box closes the window; no key does.
            if (Fl::event() == FL_SHORTCUT || Fl::event() == FL_KEYBOARD) {
                return;
            }
            // The sink may be null or an earlier failure pending; report() handles both, so the
            // callback can forward unconditionally.
            static_cast<TWindowFrontEnd*>(data)->report(
                [](TFrontEndEvents& e, int) { e.on_close(); });
        },
        &owner);
    panel = std::make_unique<Fl_Group>(0, 0, DEFAULT_WIDTH, PANEL_HEIGHT);
    panel->box(FL_UP_BOX);
    button = std::make_unique<Fl_Button>(BUTTON_X, BUTTON_Y, BUTTON_WIDTH, BUTTON_HEIGHT);
    // The button draws no focus box and keys never reach it, since TMainWin::handle() takes every
    // key first.
    button->clear_visible_focus();
    button->callback(
        [](Fl_Widget*, void* data) {
            static_cast<TWindowFrontEnd*>(data)->report(
                [](TFrontEndEvents& e, int) { e.on_button(); });
        },
        &owner);
    panel->end();
    client =
        std::make_unique<Fl_Group>(0, PANEL_HEIGHT, DEFAULT_WIDTH, DEFAULT_HEIGHT - PANEL_HEIGHT);
    client->box(FL_DOWN_BOX);
    client->color(FL_DARK2);
    // The status group is nested in the client group, and the scrollbar, list and status bar nest
    // in the status group until its end().
    status = std::make_unique<Fl_Group>(client->x(), client->y(), client->w(), client->h());
    status->box(FL_THIN_UP_BOX);
    // These sizes are placeholders; layout() gives the real positions and sizes at the end of
    // construction.
    scrollbar = std::make_unique<Fl_Scrollbar>(0, 0, SCROLLBAR_WIDTH, 1);
    list = std::make_unique<TStatusList>(0, 0, 1, 1, owner, *scrollbar);
    scrollbar->callback(
        [](Fl_Widget* bar, void* data) {
            // A negative scrollbar value is clamped to 0 before the cast, so it can never wrap to
            // a huge row index.
            static_cast<TStatusList*>(data)->scroll_to(
                static_cast<size_t>(std::max(0, static_cast<Fl_Scrollbar*>(bar)->value())));
        },
        list.get());
    status_bar = std::make_unique<Fl_Box>(0, 0, 1, STATUS_BAR_HEIGHT);
    status_bar->box(FL_THIN_DOWN_BOX);
    status_bar->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    status->end();
    client->end();
    main->end();
    // The status window follows the window's size (layout() places it), so the window may be
    // resized and maximised.
    main->resizable(client.get());
    // Smallest size keeps the button with its margins and the panel plus three list rows: at least
    // 97 pixels wide.
    main->size_range(BUTTON_WIDTH + 2 * BUTTON_X, PANEL_HEIGHT + 3 * STATUS_ROW_HEIGHT);
    // The stored status placement starts visible, covering the whole client area.
    status_placement = {0, 0, client->w(), client->h(), 0, true};
    layout();
}

// Places the panel, the client area and the status window's parts for the main window's size.
void TWindowFrontEnd::TWidgets::layout() {
    if (!status_bar) {
        return;  // still being built
    }
    const int w = main->w();
    const int h = main->h();
    panel->resize(0, 0, w, PANEL_HEIGHT);
    button->resize(BUTTON_X, BUTTON_Y, BUTTON_WIDTH, BUTTON_HEIGHT);
    client->resize(0, PANEL_HEIGHT, w, std::max(1, h - PANEL_HEIGHT));
    // The status window always fills the client area; of its stored placement only the visible
    // flag applies.
    const TPlacement p{0, 0, client->w(), client->h(), 0, status_placement.visible};
    // Example for 640 x 480: the client area is 640 x 446 at y 34, the list 622 x 424, the
    // scrollbar at x 623 and the status bar at y 459, 635 wide.
    const int sx = client->x() + p.left;
    const int sy = client->y() + p.top;
    status->resize(sx, sy, p.width, p.height);
    // The list keeps at least one row of height even when the status window is shorter than the
    // status bar plus its borders.
    const int list_h = std::max(STATUS_ROW_HEIGHT, p.height - STATUS_BAR_HEIGHT - 2);
    list->resize(sx + 1, sy + 1, std::max(1, p.width - SCROLLBAR_WIDTH - 2), list_h);
    scrollbar->resize(sx + p.width - SCROLLBAR_WIDTH - 1, sy + 1, SCROLLBAR_WIDTH, list_h);
    const int bar_w = p.width - STATUS_BAR_LEFT - STATUS_BAR_RIGHT_GAP;
    status_bar->resize(sx + STATUS_BAR_LEFT, sy + p.height - STATUS_BAR_HEIGHT - 1,
                       std::max(1, bar_w), STATUS_BAR_HEIGHT);
    p.visible ? status->show() : status->hide();
    // Every layout, including each resize, scrolls the list to its last rows.
    list->scroll_to_end();
    main->redraw();
}

// Returns null when no display can be opened, so the caller can choose another front-end; a
// connection already open is reused.
std::unique_ptr<TWindowFrontEnd> TWindowFrontEnd::open() {
    // The toolkit keeps one display connection for the life of the process.
    if (fl_display == nullptr) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return nullptr;
        }
        fl_open_display(display);
    }
    return std::unique_ptr<TWindowFrontEnd>(new TWindowFrontEnd());
}

TWindowFrontEnd::TWindowFrontEnd() : widgets_(std::make_unique<TWidgets>(*this)) {
    // A global toolkit setting: no widget in the program draws a keyboard focus box.
    Fl::visible_focus(0);
}

TWindowFrontEnd::~TWindowFrontEnd() {
    // Timers go first: the toolkit holds this pointer in pending timeouts, and none may fire while
    // the widgets are being destroyed.
    stop_timer(TTimerId::COMMAND);
    stop_timer(TTimerId::SPINNER);
    widgets_.reset();
    // Pushes the closing of the windows out to the display at once.
    Fl::flush();
}

// Actions are plain function pointers, so callers pass capture-free lambdas and hand any data
// through value.
void TWindowFrontEnd::report(void (*action)(TFrontEndEvents&, int), int value) {
    // Once a handler has thrown, every further event is dropped until rethrow_failure() has passed
    // the exception on.
    if (events_ == nullptr || failure_) {
        return;
    }
    try {
        action(*events_, value);
    } catch (...) {
        // Kept and rethrown once control is back in process_events() or run_event_loop(), so
        // that it never unwinds through the toolkit's own frames.
        failure_ = std::current_exception();
    }
}

void TWindowFrontEnd::rethrow_failure() {
    if (failure_) {
        // The stored exception is cleared before it is rethrown, so it is raised once only.
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

void TWindowFrontEnd::rows_changed() {
    widgets_->list->redraw();
    const uint64_t now = clock_now_us();
    // Drawing is forced at most once per 20 ms; between those, redraw() only marks the list, and
    // it is drawn when events are next processed.
    if (now - last_flush_us_ >= FLUSH_INTERVAL_US) {
        last_flush_us_ = now;
        Fl::flush();
    }
}

// The pending flag is ignored here: a pending line is stored and shown like a complete one.
void TWindowFrontEnd::line_stored(const std::string& text, bool) {
    widgets_->list->rows.store(text);
    // New lines always scroll the view to the end, even when the user had scrolled back.
    widgets_->list->scroll_to_end();
    rows_changed();
}

void TWindowFrontEnd::last_line_changed(const std::string& text, bool) {
    // Rewriting the last row leaves the scroll position as it is.
    widgets_->list->rows.rewrite_last(text);
    rows_changed();
}

void TWindowFrontEnd::lines_cleared() {
    widgets_->list->rows.clear();
    widgets_->list->scroll_to(0);
    rows_changed();
}

void TWindowFrontEnd::set_colors(const TStatusColors& colors) {
    widgets_->list->colors = colors;
    widgets_->status_bar->color(fl_color_of(colors.status_bar_background));
    widgets_->status_bar->redraw();
    widgets_->list->redraw();
}

void TWindowFrontEnd::set_status_bar(const std::string& text, uint32_t color) {
    widgets_->status_bar->copy_label(text.c_str());
    widgets_->status_bar->labelcolor(fl_color_of(color));
    widgets_->status_bar->redraw();
    // Status bar changes are drawn at once, not throttled like the list.
    Fl::flush();
}

void TWindowFrontEnd::set_button(TButtonKind, const std::string& caption) {
    widgets_->button->copy_label(caption.c_str());
    widgets_->button->redraw();
}

void TWindowFrontEnd::focus_button() {
    if (main_visible_) {
        // The main window takes the focus rather than the button, since the window handles every
        // key itself.
        Fl::focus(widgets_->main.get());
    }
}

void TWindowFrontEnd::show_main_window(bool visible) {
    main_visible_ = visible;
    // Showing a window the stored placement marks minimised iconifies it, which the toolkit
    // documents as showing it as an icon when not yet shown.
    if (visible && widgets_->main->minimised) {
        widgets_->main->iconize();
    } else if (visible) {
        widgets_->main->show();
    } else {
        widgets_->main->hide();
    }
    Fl::flush();
}

void TWindowFrontEnd::bring_to_front() {
    if (main_visible_) {
        widgets_->main->show();
        Fl::focus(widgets_->main.get());
    }
}

namespace {

void command_timeout(void* data);
void spinner_timeout(void* data);

// One separate handler per timer lets Fl::remove_timeout(), which matches on handler and data,
// remove one timer without touching the other.
Fl_Timeout_Handler timeout_handler(TTimerId id) {
    return id == TTimerId::COMMAND ? command_timeout : spinner_timeout;
}

void command_timeout(void* data) {
    static_cast<TWindowFrontEnd*>(data)->timer_fired(TTimerId::COMMAND);
}

void spinner_timeout(void* data) {
    static_cast<TWindowFrontEnd*>(data)->timer_fired(TTimerId::SPINNER);
}

}  // namespace

void TWindowFrontEnd::start_timer(TTimerId id, uint32_t interval_ms, bool repeat) {
    const auto index = static_cast<size_t>(id);
    repeat_[index] = repeat;
    // Milliseconds become the toolkit's seconds: 250 ms is 0.25 s.
    interval_s_[index] = interval_ms / 1000.0;
    // Removing first means a restart replaces the running timeout instead of adding a second one.
    Fl::remove_timeout(timeout_handler(id), this);
    Fl::add_timeout(interval_s_[index], timeout_handler(id), this);
}

void TWindowFrontEnd::stop_timer(TTimerId id) {
    // Clearing repeat as well means a timer stopped from inside its own handler is not armed
    // again.
    repeat_[static_cast<size_t>(id)] = false;
    Fl::remove_timeout(timeout_handler(id), this);
}

void TWindowFrontEnd::timer_fired(TTimerId id) {
    const auto index = static_cast<size_t>(id);
    // While a modal scope is open the command tick is not delivered; the timeout is re-armed for a
    // full interval from now and tried again.
    if (id == TTimerId::COMMAND && modal_depth_ > 0) {
        Fl::add_timeout(interval_s_[index], timeout_handler(id), this);
        return;
    }
    if (repeat_[index]) {
        // Re-armed before the handler runs, so a handler that calls stop_timer() removes the new
        // timeout; repeat_timeout() counts from when the fire was due, keeping the cadence steady.
        Fl::repeat_timeout(interval_s_[index], timeout_handler(id), this);
    }
    switch (id) {
        case TTimerId::COMMAND:
            report([](TFrontEndEvents& e, int) { e.on_timer(TTimerId::COMMAND); });
            break;
        case TTimerId::SPINNER:
            report([](TFrontEndEvents& e, int) { e.on_timer(TTimerId::SPINNER); });
            break;
    }
}

void TWindowFrontEnd::process_events() {
    // Fl::check() handles waiting events without blocking; an exception from a handler is raised
    // after it, then again after the idle handler.
    Fl::check();
    rethrow_failure();
    report([](TFrontEndEvents& e, int) { e.on_idle(); });
    rethrow_failure();
}

void TWindowFrontEnd::wait_for_events(double seconds) {
    Fl::wait(seconds);
    rethrow_failure();
    report([](TFrontEndEvents& e, int) { e.on_idle(); });
    rethrow_failure();
}

void TWindowFrontEnd::run_event_loop() {
    // quit_ is checked after each wait, so quit() takes effect within 0.2 s, and on_idle runs at
    // least that often.
    while (!quit_) {
        wait_for_events(IDLE_WAIT_S);
    }
}

void TWindowFrontEnd::beep() {
    fl_beep();
}

void TWindowFrontEnd::message_box(const std::string& caption, const std::string& text) {
    if (hidden_mode_) {
        // In hidden mode the box becomes a line on the error stream and nothing waits.
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return;
    }
    TModalScope modal(*this);
    // Without a visible main window the box gets no owner window.
    Fl_Window* owner = main_visible_ ? widgets_->main.get() : nullptr;
    run_message_box(owner, {caption, text, TMessageIcon::ALERT, {"OK"}, 0});
}

std::unique_ptr<TUpdateWindow> TWindowFrontEnd::make_update_window() {
    // No update window is made while the main window is hidden; callers get null.
    if (!main_visible_) {
        return nullptr;
    }
    return std::make_unique<TWindowUpdate>(*this);
}

TScreenSize TWindowFrontEnd::screen() const {
    float horizontal = 0;
    float vertical = 0;
    Fl::screen_dpi(horizontal, vertical);
    // DPI falls back to 96 when the toolkit reports zero or less.
    return {Fl::w(), horizontal > 0 ? static_cast<int>(std::lround(horizontal)) : 96};
}

void TWindowFrontEnd::set_caption(const std::string& caption) {
    widgets_->main->copy_label(caption.c_str());
}

void TWindowFrontEnd::show_startup_box(const TStartupBoxText& text) {
    // The box is placed at the main window's left edge, just below the button panel.
    widgets_->startup_box = std::make_unique<TStartupBox>(text, widgets_->main->x(),
                                                          widgets_->main->y() + PANEL_HEIGHT);
    // Start-up goes on only once the box shows its texts (or after a bound, should the display
    // never expose it).
    TModalScope modal(*this);
    // Polls every 0.05 s for at most 2 s; after the bound, start-up goes on whether or not the box
    // was drawn.
    const uint64_t deadline = clock_now_us() + STARTUP_DRAW_WAIT_US;
    while (!widgets_->startup_box->window->drawn && clock_now_us() < deadline) {
        Fl::wait(STARTUP_DRAW_POLL_S);
    }
    Fl::flush();
}

void TWindowFrontEnd::hide_startup_box() {
    // Destroying the box's window removes it from the screen; the flush makes that visible at
    // once.
    widgets_->startup_box.reset();
    Fl::flush();
}

TPlacement TWindowFrontEnd::placement(TWindowPart part) const {
    if (part == TWindowPart::STATUS) {
        return widgets_->status_placement;
    }
    TMainWin& main = *widgets_->main;
    // State 1 is minimised (shown but not visible), 2 the maximised flag, otherwise 0; visibility
    // comes from main_visible_, not from the window.
    const int state = main.shown() && !main.visible() ? 1 : (main.maximised ? 2 : 0);
    return {main.x(), main.y(), main.w(), main.h(), state, main_visible_};
}

void TWindowFrontEnd::set_placement(TWindowPart part, const TPlacement& placement) {
    if (part == TWindowPart::STATUS) {
        widgets_->status_placement = placement;
        // The status placement is stored and laid out at once, though layout() uses only its
        // visible flag.
        widgets_->layout();
        return;
    }
    TMainWin& main = *widgets_->main;
    // State 2 fills the screen's work area and ignores the stored size; any other state uses the
    // stored rectangle.
    main.maximised = placement.state == 2;
    if (main.maximised) {
        int x = 0, y = 0, w = 0, h = 0;
        Fl::screen_work_area(x, y, w, h);
        main.place(x, y, w, h);
    } else {
        // Width and height are held at 1 or more, so a zero-sized stored placement still gives a
        // valid window.
        main.place(placement.left, placement.top, std::max(placement.width, 1),
                   std::max(placement.height, 1));
    }
    // Set after placing and only recorded here; it is acted on when show_main_window() next shows
    // the window.
    main.minimised = placement.state == 1;
}
