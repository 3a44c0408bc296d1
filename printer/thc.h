// Thermal history control: converts a strip of grey values into one strobe level per dot while
// it models the heat left in the head at three resolutions (level 0: one cell per dot, every
// line; level 1: per 2 dots, every 2 lines; level 2: per 4 dots, every 4 lines), lowering the
// level where the head is already warm.
//
// Contract:
// - thc_prepare_levels allocates the per-level arrays (zero-filled) for the current parameter
//   block of calibration.h; STATUS_THC_NO_MEMORY when that fails. thc_release_levels frees them.
// - thc_process_strip needs the tables of calibration.h and prepared levels. It converts `height`
//   lines of STRIP_WIDTH grey bytes (0 black .. 255 white) into as many level bytes, starting from
//   a cold model at the measured head temperature; it allocates nothing.
// - direct_conversion needs no tables: level 63 - grey / 4.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t thc_prepare_levels();
void thc_release_levels();
bool thc_levels_ready();

// One time step of the heat model of a level: decay plus the energy printed, then sideways
// diffusion.
void heat_update(int level);
uint16_t thc_process_strip(const uint8_t* input, uint8_t* output, uint8_t base_temperature,
                           int32_t height);
void direct_conversion(const uint8_t* input, uint8_t* output, size_t count);
