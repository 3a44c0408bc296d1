// The message boxes of the window programs. See message_box.h for the contract.
#include "ui/message_box.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <memory>

namespace {

// Sizes in pixels, except TEXT_SIZE and ICON_FONT_SIZE, which are font sizes.
constexpr int MARGIN = 10;
constexpr int ICON_SIZE = 50;
constexpr int ICON_FONT_SIZE = 34;
constexpr Fl_Fontsize TEXT_SIZE = 14;
constexpr int MAX_TEXT_WIDTH = 480;
constexpr int MIN_TEXT_WIDTH = 160;
constexpr int BUTTON_WIDTH = 90;
constexpr int BUTTON_HEIGHT = 25;
// A left-aligned label is drawn 3 pixels in from either side of its widget.
constexpr int LABEL_INSET = 6;

struct TIconLook {
    const char* label;
    Fl_Color color;
};

// INFO, and any value outside the three, falls through to the blue "i".
TIconLook icon_look(TMessageIcon icon) {
    switch (icon) {
        case TMessageIcon::ALERT:
            return {"!", FL_RED};
        case TMessageIcon::QUESTION:
            return {"?", FL_BLUE};
        case TMessageIcon::INFO:
            break;
    }
    return {"i", FL_BLUE};
}

// Where a box of this size goes: centred over the owner on the screen, or over the work area.
void centre(Fl_Window& box, Fl_Window* owner) {
    int area_x = 0, area_y = 0, area_w = 0, area_h = 0;
    // The owner counts only when it is both shown and visible; otherwise the box is centred over
    // the default screen's work area.
    const bool over_owner = owner != nullptr && owner->shown() && owner->visible();
    if (over_owner) {
        // Uses the work area of the screen that holds the owner's top-left corner.
        Fl::screen_work_area(area_x, area_y, area_w, area_h, owner->x(), owner->y());
    } else {
        Fl::screen_work_area(area_x, area_y, area_w, area_h);
    }
    const int x =
        over_owner ? owner->x() + (owner->w() - box.w()) / 2 : area_x + (area_w - box.w()) / 2;
    const int y =
        over_owner ? owner->y() + (owner->h() - box.h()) / 2 : area_y + (area_h - box.h()) / 2;
    // Keeps the box inside the work area; the std::max pins a box wider than the area to its left
    // or top edge. Example: area 0..1920 wide, box 500, owner at x 1800 and width 400 gives 1750,
    // clamped to 1420.
    box.position(std::clamp(x, area_x, std::max(area_x, area_x + area_w - box.w())),
                 std::clamp(y, area_y, std::max(area_y, area_y + area_h - box.h())));
}

}  // namespace

int run_message_box(Fl_Window* owner, const TMessageBoxRequest& request) {
    // Sets the font before measuring, so the measurement matches the label's TEXT_SIZE.
    fl_font(FL_HELVETICA, TEXT_SIZE);
    int text_w = MAX_TEXT_WIDTH;
    int text_h = 0;
    // With text_w preset to 480, fl_measure wraps at that width and returns the text's actual
    // width and height.
    fl_measure(request.text.c_str(), text_w, text_h, 0);
    // Example: text measuring 100 wide becomes max(106, 160) = 160.
    text_w = std::max(text_w + LABEL_INSET, MIN_TEXT_WIDTH);
    text_h = std::max(text_h, ICON_SIZE);
    const int buttons = static_cast<int>(request.buttons.size());
    // Wide enough for the icon-and-text row or the button row. Example: two buttons and 300 of
    // text give max(380, 210) = 380.
    const int width =
        std::max(3 * MARGIN + ICON_SIZE + text_w, MARGIN + buttons * (BUTTON_WIDTH + MARGIN));
    // One margin above the text, one between it and the buttons, and one below them.
    const int height = 3 * MARGIN + text_h + BUTTON_HEIGHT;

    Fl_Window box(width, height);
    box.copy_label(request.caption.c_str());
    const TIconLook look = icon_look(request.icon);
    Fl_Box icon(FL_THIN_UP_BOX, MARGIN, MARGIN, ICON_SIZE, ICON_SIZE, look.label);
    icon.color(FL_WHITE);
    icon.labelfont(FL_HELVETICA_BOLD);
    icon.labelsize(ICON_FONT_SIZE);
    icon.labelcolor(look.color);
    Fl_Box text(2 * MARGIN + ICON_SIZE, MARGIN, text_w, text_h);
    text.copy_label(request.text.c_str());
    text.labelsize(TEXT_SIZE);
    text.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
    struct TChoice {
        int* answer;
        int index;
    };
    // Stays cancel_answer when the box is closed without a button.
    int answer = request.cancel_answer;
    // Filled completely before any callback takes a pointer into it, so no reallocation can move
    // an element afterwards.
    std::vector<TChoice> choices;
    std::vector<std::unique_ptr<Fl_Button>> pressed;
    for (int i = 0; i < buttons; ++i) {
        choices.push_back({&answer, i});
    }
    for (int i = 0; i < buttons; ++i) {
        // Buttons are right-aligned. Example: with two buttons, button 0 starts at width - 200 and
        // button 1 at width - 100.
        const int x = width - (buttons - i) * (BUTTON_WIDTH + MARGIN);
        const int y = height - MARGIN - BUTTON_HEIGHT;
        // An Fl_Return_Button makes Enter press the first button.
        if (i == 0) {
            pressed.push_back(
                std::make_unique<Fl_Return_Button>(x, y, BUTTON_WIDTH, BUTTON_HEIGHT));
        } else {
            pressed.push_back(std::make_unique<Fl_Button>(x, y, BUTTON_WIDTH, BUTTON_HEIGHT));
        }
        pressed.back()->copy_label(request.buttons[static_cast<size_t>(i)].c_str());
        pressed.back()->labelsize(TEXT_SIZE);
        // Records the button's index and hides the box, which ends the wait loop below.
        pressed.back()->callback(
            [](Fl_Widget* button, void* data) {
                const auto* choice = static_cast<TChoice*>(data);
                *choice->answer = choice->index;
                button->window()->hide();
            },
            &choices[static_cast<size_t>(i)]);
    }
    box.end();
    // While it is up, the box takes user input away from the program's other windows.
    box.set_modal();
    centre(box, owner);
    box.show();
    // Fl::wait keeps delivering other windows' events until a button, the close box or Esc hides
    // the box.
    while (box.shown()) {
        Fl::wait();
    }
    return answer;
}
