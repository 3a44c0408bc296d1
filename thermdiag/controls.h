// thermdiag's controls: their numbers, kinds, initial texts and the ranges of their arrow pairs.
//
// The numbers are the program's fixed control identifiers; the window (window.cpp) places the
// controls and the controller (diag_controller.h) keeps their texts. Menu items have no number.
#pragma once

#include <span>

enum class TControlId : int {
    PRINT = 300,
    LOG = 301,
    INITIALIZE = 302,
    SHUTDOWN = 303,
    PRINT_STRIP = 304,
    RESET = 305,
    STATUS = 306,
    PORT = 307,
    LIGHTNESS = 308,
    IMAGE_PATH = 309,
    BROWSE = 310,
    PORT_ARROWS = 311,
    LIGHTNESS_ARROWS = 312,
    CLEAR_LOG = 314,
    PRINT_TEST = 315,
    READ_NVRAM = 316,
    WRITE_NVRAM = 317,
    NVRAM_DUTY_CYCLE = 318,
    SET_DUTY_CYCLE = 319,
    DUTY_CYCLE_ARROWS = 320,
    HEAD_TEMPERATURE = 321,
    TOTAL_MEDIA_CYCLE = 322,
    READ_TEMP = 323,
    STROBE_TIME_ON = 324,
    STEP_OFFSET = 325,
    GREY_LEVEL = 326,
    SET_STROBE_TIME_ON = 327,
    SET_STEP_OFFSET = 328,
    SET_GREY_LEVEL = 329,
    STROBE_ARROWS = 330,
    STEP_OFFSET_ARROWS = 331,
    GREY_LEVEL_ARROWS = 332,
    HEAD_RESISTANCE = 333,
    SET_HEAD_RESISTANCE = 334,
    HEAD_RESISTANCE_ARROWS = 335,
    THC = 336,
    IMAGES_TO_PRINT = 337,
    IMAGES_PRINTED = 338,
    DELAY = 339,
    DELAY_ARROWS = 340,
    TIME_MODE = 341,
    TEMPERATURE_MODE = 342,
    STRIP_HEIGHT = 343,
    STRIP_HEIGHT_ARROWS = 344,
    DELAY_LABEL = 366,
};

// NUMERIC fields take digits only; TEXT takes anything; DISPLAY and LABEL are set by the program.
enum class TFieldKind { NUMERIC, TEXT, DISPLAY, LABEL };

// A control that carries a text, with its arrow pair when it has one.
struct TFieldSpec {
    TControlId id;
    TFieldKind kind;
    const char* initial;
    bool has_arrows = false;
    TControlId arrows{};
    int arrow_min = 0;
    int arrow_max = 0;
    // Changing this field (typing or arrows) means the printer must be initialised again.
    bool initialisation_setting = false;
};

// Every text-carrying control; the image path's initial text is set at start from the program
// folder.
std::span<const TFieldSpec> field_specs();
const TFieldSpec* find_field(TControlId id);
// The field an arrow pair belongs to; nullptr for any other control.
const TFieldSpec* find_arrow_field(TControlId arrows);

// Lightness arrows move a position in this range; each step is LIGHTNESS_STEP.
constexpr int LIGHTNESS_POSITION_MIN = -10;
constexpr int LIGHTNESS_POSITION_MAX = 10;
constexpr double LIGHTNESS_STEP = 0.3;
