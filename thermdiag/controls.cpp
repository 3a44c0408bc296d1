/*
 * Holds the fixed table of every control that carries a text, with its kind, initial text and
 * arrow range. field_specs hands out the whole table, and the two lookups search it in order. They
 * return pointers into the static array, or nullptr when nothing matches. Every id appears once in
 * the table, so each lookup has at most one answer.
 */
#include "thermdiag/controls.h"

#include <array>

namespace {

using enum TControlId;
using enum TFieldKind;

// clang-format off
constexpr std::array FIELDS{
    TFieldSpec{PORT, NUMERIC, "1", true, PORT_ARROWS, 1, 4, true},
    TFieldSpec{LIGHTNESS, TEXT, " 0.00", true, LIGHTNESS_ARROWS,
               LIGHTNESS_POSITION_MIN, LIGHTNESS_POSITION_MAX, true},
    TFieldSpec{STRIP_HEIGHT, NUMERIC, "1656", true, STRIP_HEIGHT_ARROWS, 100, 1792, true},
    TFieldSpec{IMAGE_PATH, TEXT, ""},
    TFieldSpec{HEAD_TEMPERATURE, DISPLAY, ""},
    TFieldSpec{HEAD_RESISTANCE, DISPLAY, ""},
    TFieldSpec{NVRAM_DUTY_CYCLE, DISPLAY, ""},
    TFieldSpec{TOTAL_MEDIA_CYCLE, DISPLAY, ""},
    TFieldSpec{STROBE_TIME_ON, DISPLAY, ""},
    TFieldSpec{STEP_OFFSET, DISPLAY, ""},
    TFieldSpec{GREY_LEVEL, DISPLAY, ""},
    TFieldSpec{IMAGES_TO_PRINT, NUMERIC, "1"},
    TFieldSpec{IMAGES_PRINTED, DISPLAY, "0"},
    TFieldSpec{DELAY_LABEL, LABEL, "Delay x0.5 sec"},
    TFieldSpec{DELAY, NUMERIC, "240", true, DELAY_ARROWS, 0, 999},
    TFieldSpec{SET_HEAD_RESISTANCE, NUMERIC, "1100", true, HEAD_RESISTANCE_ARROWS, 0, 1500},
    TFieldSpec{SET_DUTY_CYCLE, NUMERIC, "4", true, DUTY_CYCLE_ARROWS, 0, 8},
    TFieldSpec{SET_STROBE_TIME_ON, NUMERIC, "952", true, STROBE_ARROWS, 0, 2304},
    TFieldSpec{SET_STEP_OFFSET, NUMERIC, "60", true, STEP_OFFSET_ARROWS, 0, 255},
    TFieldSpec{SET_GREY_LEVEL, NUMERIC, "32", true, GREY_LEVEL_ARROWS, 0, 255},
};
// clang-format on

}  // namespace

// The span views the static array, so it stays valid for the whole life of the program.
std::span<const TFieldSpec> field_specs() {
    return FIELDS;
}

const TFieldSpec* find_field(TControlId id) {
    // This is a linear search over the table. Controls that carry no text, such as PRINT or
    // BROWSE, reach the nullptr below.
    for (const TFieldSpec& field : FIELDS) {
        if (field.id == id) {
            return &field;
        }
    }
    return nullptr;
}

const TFieldSpec* find_arrow_field(TControlId arrows) {
    for (const TFieldSpec& field : FIELDS) {
        // The has_arrows check is needed because fields without arrows keep `arrows` at
        // TControlId{}. Without it, a lookup of TControlId{} would match IMAGE_PATH.
        if (field.has_arrows && field.arrows == arrows) {
            return &field;
        }
    }
    return nullptr;
}
