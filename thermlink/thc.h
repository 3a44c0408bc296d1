// Thermal history control: converts a strip of grey values into one strobe level per dot while
// it models the heat left in the head at three resolutions (level 0: one cell per dot, every
// line; level 1: per 2 dots, every 2 lines; level 2: per 4 dots, every 4 lines), lowering the
// level where the head is already warm.
//
// Contract:
// - The tables it works from (TThcTables: the parameter block with its tone tables, the output
//   level table and the dither matrix) are built and owned by the caller (calibration.h) and are
//   passed to every call; this module keeps only the per-level arrays of the heat model.
// - thc_prepare_levels allocates those arrays (zero-filled) for a parameter block;
//   STATUS_THC_NO_MEMORY when that fails. thc_release_levels frees them.
// - thc_process_strip needs prepared levels. It converts `height` lines of STRIP_WIDTH grey bytes
//   (0 black .. 255 white) into as many level bytes, starting from a cold model at the measured
//   head temperature; it allocates nothing.
// - direct_conversion needs no tables: level 63 - grey / 4.
// - x86-64 only: the dot loop uses SSE2, and the loops over whole levels also have AVX2 builds
//   chosen at start-up. Every build gives the same bytes: the same single-precision operations
//   in the same order, never fused into multiply-adds (the library builds with
//   -ffp-contract=off).
#pragma once

#include <cstddef>
#include <cstdint>

#include "thermlink/tone_tables.h"

constexpr int THC_LEVEL_COUNT = 3;
constexpr int16_t THC_LEVELS = 64;
constexpr int32_t STRIP_WIDTH = 448;
constexpr int MAX_DITHER_SIZE = 4;

struct TThcParams {
    int16_t levels = THC_LEVELS;
    int32_t height = 0;
    int32_t width = STRIP_WIDTH;
    int32_t dither_mode = 0;
    int32_t scale[THC_LEVEL_COUNT] = {};  // dots per cell of each level
    float gain[THC_LEVEL_COUNT] = {};
    float decay[THC_LEVEL_COUNT] = {};
    int32_t margin[THC_LEVEL_COUNT] = {};  // extra cells per level, half on each side
    float side[THC_LEVEL_COUNT] = {};
    float centre[THC_LEVEL_COUNT] = {};
    float energy[TONE_TABLE_SIZE] = {};     // strobe levels needed for each grey
    float temp_coef[TONE_TABLE_SIZE] = {};  // levels less per degree of modelled heat
};

struct TDitherMatrix {
    const float* values = nullptr;  // row-major
    int width = 0;                  // 1, 2 or MAX_DITHER_SIZE
    int height = 0;                 // 1, 2 or MAX_DITHER_SIZE
};

// What a strip conversion reads; not owned.
struct TThcTables {
    const TThcParams* params = nullptr;
    const int16_t* level_table = nullptr;  // params->levels + 1 entries
    TDitherMatrix dither;
};

uint16_t thc_prepare_levels(const TThcParams& params);
void thc_release_levels();
bool thc_levels_ready();

// One time step of the heat model of a level: decay plus the energy printed, then sideways
// diffusion.
void heat_update(const TThcParams& params, int level);
uint16_t thc_process_strip(const TThcTables& tables, const uint8_t* input, uint8_t* output,
                           uint8_t base_temperature, int32_t height);
void direct_conversion(const uint8_t* input, uint8_t* output, size_t count);
