// Head calibration: the NVRAM check and repair run by InitializePrinter, the strobe energy, and
// the tables the thermal-history control (thc.h) works from: the THC parameter block with its
// tone tables, the dither matrix and the output level table. This module owns the tables and
// hands them to thc.h with each strip; thc.h knows nothing of calibration.
//
// Contract:
// - nvram_check runs with the port open. On a failed NVRAM read or write, or a failed table
//   build, it closes the port and returns the status. A head resistance of 0 returns
//   STATUS_PRINTER_NOT_CALIBRATED with the port left open, so a resistance can be stored.
//   Otherwise the printer counts as calibrated and the result is 0, or
//   STATUS_HEAD_RESISTANCE_OUT_OF_RANGE as a warning.
// - The tables are rebuilt by every initialisation with THC on (thc_reset releases the previous
//   ones first) and released by thc_reset; thc_tables_ready() tells whether a complete set exists.
// - apply_lightness(x), x in -3..3: positive prints every grey lighter, negative darker, 0 leaves
//   the tables untouched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "thermlink/thc.h"
#include "thermlink/tone_tables.h"

constexpr int32_t MAX_STRIP_HEIGHT = 1792;
constexpr int32_t DITHER_MODE = 16;

// The strobe time for a head resistance: R x 952 / 1100, rounded up from a remainder of 500.
uint16_t strobe_value(uint16_t head_resistance);
// Energy of one strobe level for head resistance R and strobe scale S.
float energy_per_level(float head_resistance, float strobe_scale);
uint16_t build_thc_tables(float head_resistance, float strobe_scale);
void apply_lightness(double lightness);
void thc_reset();
uint16_t nvram_check(double lightness);

bool is_calibrated();
bool thc_enabled();
void set_thc_enabled(bool on);
int32_t strip_height();
void set_strip_height(int32_t height);

bool thc_tables_ready();
// Valid while thc_tables_ready().
TThcTables thc_tables();
const TThcParams& thc_params();
const int16_t* level_table();
TDitherMatrix dither_matrix();

// Back to the state of a freshly loaded library: not calibrated, THC on, no tables.
void calibration_reset();
