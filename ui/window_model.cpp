// The window front-end's model. See window_model.h for the contract.
#include "ui/window_model.h"

#include <algorithm>

namespace {

// row_segments() starts the commands colour at the first occurrence of this code, and draws the
// text before it only when the row's first character is above LAST_CONTROL_BEFORE_TEXT.
constexpr char COLOR_MARK_CHAR = '\x01';
constexpr unsigned char LAST_CONTROL_BEFORE_TEXT = 3;

const std::string EMPTY_ROW;

// Only lengthens: a text already at least `width` long, or a width of 0 or less, comes back
// unchanged, so long rows are never cut here.
std::string padded(const std::string& text, int width) {
    std::string row = text;
    if (width > 0 && row.size() < static_cast<size_t>(width)) {
        row.resize(static_cast<size_t>(width), ' ');
    }
    return row;
}

}  // namespace

// With a capacity of 2000, the 2001st store drops row 0 and every index moves down by one.
void TStatusRows::store(const std::string& text) {
    rows_.push_back(text);
    if (rows_.size() > capacity_) {
        rows_.pop_front();
    }
    selected_.reset();
}

// On an empty store this acts as store(), so a rewrite never leaves the list without its last row.
void TStatusRows::rewrite_last(const std::string& text) {
    if (rows_.empty()) {
        store(text);
        return;
    }
    rows_.back() = text;
}

void TStatusRows::clear() {
    rows_.clear();
    selected_.reset();
}

// Past the end it answers a static empty string, so the list may draw rows beyond count().
const std::string& TStatusRows::row(size_t n) const {
    return n < rows_.size() ? rows_[n] : EMPTY_ROW;
}

// An index past the end is ignored and the earlier selection stays.
void TStatusRows::select(size_t n) {
    if (n < rows_.size()) {
        selected_ = n;
    }
}

// 10 rows with 4 visible give 6 (rows 6 to 9); 3 rows give 0.
size_t TStatusRows::bottom_top_row(size_t visible_rows) const {
    return rows_.size() > visible_rows ? rows_.size() - visible_rows : 0;
}

// "ab\x01cd" at width 8 pads to "ab\x01cd   " with the mark at 2, giving {0,"ab"} and {2,"cd
// "}: the marked text starts in the mark's own cell. front() is reached only when a mark was
// found, so the text is not empty there.
std::vector<TRowSegment> row_segments(const std::string& row, int visible_width, bool selected,
                                      const TStatusColors& colors) {
    const std::string text = padded(row, visible_width);
    const uint32_t plain = selected ? colors.selected_text : colors.responses;
    const auto mark = text.find(COLOR_MARK_CHAR);
    if (mark == std::string::npos) {
        return {{0, text, plain}};
    }
    std::vector<TRowSegment> segments;
    if (static_cast<unsigned char>(text.front()) > LAST_CONTROL_BEFORE_TEXT) {
        segments.push_back({0, text.substr(0, mark), plain});
    }
    const uint32_t marked = selected ? colors.selected_text : colors.commands;
    segments.push_back({static_cast<int>(mark), text.substr(mark + 1) + " ", marked});
    return segments;
}

// A 402-pixel list with 8-pixel characters gives 400 / 8 - 1 = 49; a zero width gives 0 rather
// than dividing by zero.
int visible_width(int list_width_px, int char_width_px) {
    if (char_width_px <= 0) {
        return 0;
    }
    return std::max(0, (list_width_px - 2) / char_width_px - 1);
}

// A 16-pixel row with a 13-pixel font gives row_top + 1 - 1 = row_top.
int text_top(int row_top, int row_height, int font_height) {
    return row_top + (row_height - font_height) / 2 - 1;
}

// 0x00336699 gives red 0x99, green 0x66 and blue 0x33, so 0x996633; the top byte is dropped.
uint32_t rgb(uint32_t color) {
    const uint32_t red = color & 0xFF;
    const uint32_t green = (color >> 8) & 0xFF;
    const uint32_t blue = (color >> 16) & 0xFF;
    return (red << 16) | (green << 8) | blue;
}
