// The window front-end's model, without a display: the rows it keeps, how a row is laid out in two
// colours at the mark, and the list's measures.
#include "ui/window_model.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

TEST(StatusRowsTest, MirrorsTheStoreAndDropsTheOldest) {
    // A capacity of 3 rows: a store beyond it drops the oldest row.
    TStatusRows rows(3);
    rows.store("a");
    rows.store(
        "CMD>\x01"
        "DE 10");
    // Rewriting replaces the last row in place, so the spinner frames leave the count at 2.
    rows.rewrite_last(
        "CMD>\x01"
        "DE 10 -");
    rows.rewrite_last(
        "CMD>\x01"
        "DE 10 \\");
    EXPECT_EQ(rows.count(), 2u);
    EXPECT_EQ(rows.row(1),
              "CMD>\x01"
              "DE 10 \\");
    // The fourth row pushes out "a", so the CMD row moves to index 0.
    rows.store("c");
    rows.store("d");
    ASSERT_EQ(rows.count(), 3u);
    EXPECT_EQ(rows.row(0),
              "CMD>\x01"
              "DE 10 \\");
    // An index past the last row gives an empty string, not an error.
    EXPECT_EQ(rows.row(3), "");
    rows.clear();
    EXPECT_EQ(rows.count(), 0u);
    rows.rewrite_last("first");  // a rewrite with no row stores one
    EXPECT_EQ(rows.row(0), "first");
}

TEST(StatusRowsTest, ANewRowClearsTheSelectionAndScrollsToTheBottom) {
    TStatusRows rows;
    for (int i = 0; i < 10; ++i) {
        rows.store(std::to_string(i));
    }
    rows.select(4);
    EXPECT_EQ(rows.selected(), 4u);
    // Rewriting the last row keeps the selection; only storing a new row clears it.
    rows.rewrite_last("9 Done.");
    EXPECT_EQ(rows.selected(), 4u);
    rows.store("10");
    EXPECT_FALSE(rows.selected().has_value());
    // A selection beyond the rows is refused and leaves none selected.
    rows.select(99);
    EXPECT_FALSE(rows.selected().has_value());
    // 11 rows with 4 visible gives a bottom top row of 11 − 4 = 7; with 40 visible all rows fit,
    // so the top row is 0.
    EXPECT_EQ(rows.bottom_top_row(4), 7u);
    EXPECT_EQ(rows.bottom_top_row(40), 0u);
}

struct TLayoutCase {
    const char* name;
    std::string row;
    int width;
    bool selected;
    std::vector<TRowSegment> segments;
};

// Lets gtest show a failing case by its name instead of its bytes.
void PrintTo(const TLayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// Three distinct colours, so each segment's colour shows which role it was drawn in.
constexpr uint32_t COMMANDS = 0x800000;
constexpr uint32_t RESPONSES = 0x000001;
constexpr uint32_t SELECTED = 0x00FF00;

class RowLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(RowLayoutTest, SegmentsByCharacterCell) {
    const TLayoutCase& c = GetParam();
    TStatusColors colors;
    colors.commands = COMMANDS;
    colors.responses = RESPONSES;
    colors.selected_text = SELECTED;
    const std::vector<TRowSegment> segments = row_segments(c.row, c.width, c.selected, colors);
    ASSERT_EQ(segments.size(), c.segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].cell, c.segments[i].cell);
        EXPECT_EQ(segments[i].text, c.segments[i].text);
        EXPECT_EQ(segments[i].color, c.segments[i].color);
    }
}

// Row, width, selected flag and expected segments; a width of 0 gives no padding beyond the
// commands part's one trailing blank, and only the first mark splits a row.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowLayoutTest,
    ::testing::Values(
        TLayoutCase{"NoMarkIsAllResponses", "Done.", 8, false, {{0, "Done.   ", RESPONSES}}},
        // "CMD>" in the responses colour, "PM" from the fifth cell on in the commands colour; the
        // row is padded before it is split and the commands part ends with one blank.
        TLayoutCase{"EchoAtTheMark",
                    "CMD>\x01PM",
                    9,
                    false,
                    {{0, "CMD>", RESPONSES}, {4, "PM   ", COMMANDS}}},
        TLayoutCase{
            "MarkFirstDrawsOnlyTheCommandsPart", "\x01PM", 0, false, {{0, "PM ", COMMANDS}}},
        TLayoutCase{"LowControlFirstHidesThePartBefore",
                    "\x02"
                    "ab\x01X",
                    0,
                    false,
                    {{3, "X ", COMMANDS}}},
        TLayoutCase{"OnlyTheFirstMarkCounts",
                    "A\x01"
                    "B\x01"
                    "C",
                    0,
                    false,
                    {{0, "A", RESPONSES},
                     {1,
                      "B\x01"
                      "C ",
                      COMMANDS}}},
        TLayoutCase{"SelectedRowIsAllSelectedColour",
                    "REM>\x01x",
                    0,
                    true,
                    {{0, "REM>", SELECTED}, {4, "x ", SELECTED}}},
        TLayoutCase{"RowPastTheEndIsBlank", "", 3, false, {{0, "   ", RESPONSES}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListMeasureTest, WidthRowsTextAndColours) {
    // 802 wide with a cell width of 8 gives 99 visible cells; too small a width, or a cell width
    // of 0, gives 0.
    EXPECT_EQ(visible_width(802, 8), 99);
    EXPECT_EQ(visible_width(9, 8), 0);
    EXPECT_EQ(visible_width(1, 8), 0);
    EXPECT_EQ(visible_width(800, 0), 0);
    // Text 13 high starts at the row top of 32, while text 15 high starts one higher, at 31.
    EXPECT_EQ(text_top(32, STATUS_ROW_HEIGHT, 13), 32);
    EXPECT_EQ(text_top(32, STATUS_ROW_HEIGHT, 15), 31);
    // `rgb` swaps the first and last bytes, e.g. 0x123456 becomes 0x563412, with the middle byte
    // unchanged.
    EXPECT_EQ(rgb(0x800000), 0x000080u);  // navy
    EXPECT_EQ(rgb(0x000080), 0x800000u);  // maroon
    EXPECT_EQ(rgb(0x123456), 0x563412u);
}

}  // namespace
