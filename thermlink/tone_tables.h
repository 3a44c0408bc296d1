// The head's tone tables, indexed by the 8-bit grey value of a pixel (0 = black, 255 = white).
// TONE_TABLE_A[v]: the energy needed to print grey v, falling from black to 0 at white.
// TONE_TABLE_B[v]: the reduction of that energy per unit of head temperature above the base.
#pragma once

#include <cstddef>

constexpr size_t TONE_TABLE_SIZE = 256;

extern const double TONE_TABLE_A[TONE_TABLE_SIZE];
extern const double TONE_TABLE_B[TONE_TABLE_SIZE];
