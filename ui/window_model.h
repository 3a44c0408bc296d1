// The window front-end's model: what the status window shows, apart from any toolkit, so that it
// can be tested without a display.
//
// Contract:
// - TStatusRows mirrors the shell's line store as the front-end interface announces it: a new last
//   row, the last row rewritten in place, or all rows cleared. It keeps at most `capacity` rows
//   (the oldest go first) and remembers the one selected row, which a new row clears.
// - row_segments() lays out one row of the owner-drawn list by character cells: the row padded to
//   the visible width; without code 1 the whole text in the responses colour; with it, the part
//   before the first code 1 (only when the row's first character has a code above 3) in the
//   responses colour and the part after it, followed by one blank, in the commands colour from the
//   cell of the code 1 on. A selected row draws every part in the selected-row colour.
// - Colours are 0x00BBGGRR, as the shell keeps them; rgb() turns one into 0xRRGGBB.
// - Pure functions and a value type; no state outside the objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/front_end.h"

constexpr int STATUS_ROW_HEIGHT = 16;
constexpr size_t STATUS_ROW_CAPACITY = 2000;

class TStatusRows {
public:
    explicit TStatusRows(size_t capacity = STATUS_ROW_CAPACITY) : capacity_(capacity) {}

    void store(const std::string& text);
    void rewrite_last(const std::string& text);
    void clear();

    size_t count() const { return rows_.size(); }
    // Row n's text; rows past the end are empty.
    const std::string& row(size_t n) const;
    void select(size_t n);
    std::optional<size_t> selected() const { return selected_; }
    // The first row shown when `visible_rows` fit, so that the last row is at the bottom.
    size_t bottom_top_row(size_t visible_rows) const;

private:
    size_t capacity_;
    std::deque<std::string> rows_;
    std::optional<size_t> selected_;
};

struct TRowSegment {
    int cell = 0;  // 0-based character cell of its first character
    std::string text;
    uint32_t color = 0;  // 0x00BBGGRR
};

std::vector<TRowSegment> row_segments(const std::string& row, int visible_width, bool selected,
                                      const TStatusColors& colors);

// Characters a row holds: (list width - 2) / width of "1" - 1; at least 0.
int visible_width(int list_width_px, int char_width_px);
// Top of the text in a row: row top + (row height - font height) / 2 - 1.
int text_top(int row_top, int row_height, int font_height);

// 0x00BBGGRR to 0xRRGGBB.
uint32_t rgb(uint32_t color);
