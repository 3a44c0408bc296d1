#include "thermlink/thc.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "thermlink/thermlink.h"

// The loops over a whole level also come built for AVX2, taken when the program runs on a
// processor that has it: twice the cells per instruction. Both builds do the same
// single-precision operations in the same order (AVX2 brings no fused multiply-add), so the
// levels are the same bit for bit.
#define LEVEL_LOOP __attribute__((target_clones("avx2", "default")))

namespace {

constexpr float HEAT_FLUSH_LIMIT = 0.00001f;
constexpr float MAX_LEVEL = THC_LEVELS;
// Each coarser level covers 2 cells and 2 time steps of the finer one.
constexpr float GATHER_DIVISOR = 4.0f;
constexpr int STEPS_PER_COARSE_STEP = 2;

// One resolution of the heat model. Cell i of the level is heat[pad + i].
struct TThcLevel {
    int cells = 0;   // W
    int padded = 0;  // P = W + margin
    int pad = 0;
    int fed_first = 0;  // cells fed with energy
    int fed_last = 0;
    std::vector<float> heat;         // H, P cells
    std::vector<float> energy;       // E, W cells: energy printed during the current step
    std::vector<float> temperature;  // T, W cells
    std::vector<float> increment;    // D, W cells: per-step change of T
    std::vector<float> previous;     // P cells: H decayed and fed, before the diffusion pass
};

// The tone values of one grey side by side, so one look-up fetches both.
struct TTone {
    float energy = 0.0f;
    float temp_coef = 0.0f;
};

// The tables in the form the dot loop reads them, copied at the start of each strip, and the
// coarse levels' temperature targets.
struct TDotScratch {
    TTone tones[TONE_TABLE_SIZE];
    std::vector<float> dither_rows;  // MAX_DITHER_SIZE rows of one threshold per dot
    int dither_height = 1;
    uint8_t level_byte[THC_LEVELS + 1] = {};  // level_table as the byte sent
    std::vector<float> target;                // a coarse level's temperature targets
};

struct TThcState {
    TThcLevel levels[THC_LEVEL_COUNT];
    TDotScratch dots;
    float base_temperature = 0.0f;
    bool ready = false;
};

TThcState& thc() {
    static TThcState instance;
    return instance;
}

void size_level(TThcLevel& level, int index, int cells, int margin) {
    level.cells = cells;
    level.padded = cells + margin;
    level.pad = index == 0 ? margin / 2 : (margin + 1) / 2;
    level.fed_first = index == 0 ? 0 : 1;
    level.fed_last = index == 0 ? cells - 1 : cells - 2;
    level.heat.assign(static_cast<size_t>(level.padded), 0.0f);
    level.energy.assign(static_cast<size_t>(cells), 0.0f);
    level.temperature.assign(static_cast<size_t>(cells), 0.0f);
    level.increment.assign(static_cast<size_t>(cells), 0.0f);
    level.previous.assign(static_cast<size_t>(level.padded), 0.0f);
}

void size_dots(TDotScratch& dots, int dots_per_line, int target_cells) {
    const auto width = static_cast<size_t>(dots_per_line);
    dots.dither_rows.assign(MAX_DITHER_SIZE * width, 0.0f);
    dots.target.assign(static_cast<size_t>(target_cells), 0.0f);
}

// The coarse value seen by fine cell x: a linear interpolation with fine cells centred at coarse
// positions (x + 1.5) / 2.
inline float spread(const float* coarse, int x) {
    const int k = (x + 1) / 2;
    const int j = (x + 1) % 2;
    return coarse[k] + (static_cast<float>(j) + 0.5f) * (coarse[k + 1] - coarse[k]) / 2.0f;
}

// fine[x] = spread(coarse)(x) + heat[x] for every fine cell, two fine cells per coarse interval:
// x = 2k-1 lies a quarter and x = 2k three quarters of the way from coarse cell k to k+1. The
// arrays never overlap, which lets the compiler handle four intervals at a time.
LEVEL_LOOP void spread_add(const float* __restrict coarse, const float* __restrict heat,
                           float* __restrict fine, int cells) {
    fine[0] = spread(coarse, 0) + heat[0];
    const int pairs = (cells - 1) / 2;
    for (int k = 1; k <= pairs; ++k) {
        const float step = coarse[k + 1] - coarse[k];
        fine[2 * k - 1] = coarse[k] + 0.5f * step / 2.0f + heat[2 * k - 1];
        fine[2 * k] = coarse[k] + 1.5f * step / 2.0f + heat[2 * k];
    }
    if (2 * pairs + 1 < cells) {
        fine[cells - 1] = spread(coarse, cells - 1) + heat[cells - 1];
    }
}

// Adds the energy of fine cells 2c-2 and 2c-1 to coarse cell c; the outermost coarse cells get
// nothing.
LEVEL_LOOP void gather_energy(const float* __restrict fine, float* __restrict coarse,
                              int coarse_cells) {
    for (int c = 1; c < coarse_cells - 1; ++c) {
        coarse[c] += fine[2 * c - 2] + fine[2 * c - 1];
    }
}

void gather(const TThcLevel& fine, TThcLevel& coarse) {
    gather_energy(fine.energy.data(), coarse.energy.data(), coarse.cells);
}

void divide_energy(TThcLevel& level) {
    for (float& e : level.energy) {
        e /= GATHER_DIVISOR;
    }
}

void clear_model() {
    for (TThcLevel& level : thc().levels) {
        std::fill(level.heat.begin(), level.heat.end(), 0.0f);
        std::fill(level.energy.begin(), level.energy.end(), 0.0f);
    }
}

// The increment that takes a level's temperature to its target over the two steps of the
// coarser level's step, and a fresh start for the energy printed during the step.
LEVEL_LOOP void set_increments(TThcLevel& level, const float* __restrict target) {
    float* __restrict increment = level.increment.data();
    const float* __restrict temperature = level.temperature.data();
    for (int x = 0; x < level.cells; ++x) {
        increment[x] = (target[x] - temperature[x]) / 2.0f;
    }
    std::fill(level.energy.begin(), level.energy.end(), 0.0f);
}

// Level 2 heads for the base temperature plus its own heat.
void set_coarse_increments(TThcLevel& level, float base_temperature, float* __restrict target) {
    const float* __restrict heat = level.heat.data() + level.pad;
    for (int x = 0; x < level.cells; ++x) {
        target[x] = base_temperature + heat[x];
    }
    set_increments(level, target);
}

// Level 1 heads for the spread of level 2's temperature plus its own heat.
void set_fine_increments(TThcLevel& level, const float* coarse_temperature, float* target) {
    spread_add(coarse_temperature, level.heat.data() + level.pad, target, level.cells);
    set_increments(level, target);
}

LEVEL_LOOP void add_increments(TThcLevel& level) {
    for (int x = 0; x < level.cells; ++x) {
        level.temperature[x] += level.increment[x];
    }
}

// The level table's entries lie between 0 and THC_LEVELS (the knees bend towards the ends of
// the scale but never past them), so the byte sent and the energy it prints are the same number.
void prepare_dots(const TThcTables& tables) {
    TDotScratch& dots = thc().dots;
    const TThcParams& params = *tables.params;
    const TDitherMatrix& dither = tables.dither;
    const int width = thc().levels[0].cells;
    for (size_t v = 0; v < TONE_TABLE_SIZE; ++v) {
        dots.tones[v] = {params.energy[v], params.temp_coef[v]};
    }
    dots.dither_height = dither.height;
    for (int row = 0; row < dither.height; ++row) {
        for (int x = 0; x < width; ++x) {
            dots.dither_rows[static_cast<size_t>(row * width + x)] =
                dither.values[dither.width * row + (x & (dither.width - 1))];
        }
    }
    for (int level = 0; level <= THC_LEVELS; ++level) {
        dots.level_byte[level] = static_cast<uint8_t>(tables.level_table[level]);
    }
}

// The level of one dot: the dither threshold plus the energy its grey needs, less what the
// modelled heat already gives. Levels saturate at both ends: however large the value, it never
// wraps round to a low level, and a value between -1 and 0 truncates to level 0 as well.
inline uint8_t dot_level(float threshold, const TTone& tone, float temperature) {
    const float f = threshold + tone.energy - tone.temp_coef * temperature;
    return static_cast<uint8_t>(static_cast<int32_t>(std::min(f > 0.0f ? f : 0.0f, MAX_LEVEL)));
}

// The levels of four dots at once (SSE2, part of every x86-64 processor), operation for operation
// as dot_level, so they are bit for bit the same, as 32-bit integers.
inline __m128i four_dot_levels(const float* threshold, const uint8_t* grey, const TTone* tones,
                               const float* temperature) {
    const __m128 zero = _mm_setzero_ps();
    const auto tone = [tones, grey](int i) {
        return reinterpret_cast<const __m64*>(&tones[grey[i]]);
    };
    const __m128 tones01 = _mm_loadh_pi(_mm_loadl_pi(zero, tone(0)), tone(1));
    const __m128 tones23 = _mm_loadh_pi(_mm_loadl_pi(zero, tone(2)), tone(3));
    const __m128 energy = _mm_shuffle_ps(tones01, tones23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 temp_coef = _mm_shuffle_ps(tones01, tones23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 f = _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(threshold), energy),
                                _mm_mul_ps(temp_coef, _mm_loadu_ps(temperature)));
    const __m128 positive = _mm_and_ps(f, _mm_cmpgt_ps(f, zero));
    return _mm_cvttps_epi32(_mm_min_ps(positive, _mm_set1_ps(MAX_LEVEL)));
}

// Eight dots: their levels through the level table into the output, and the output as the energy
// the dots put into the model.
inline void convert_eight_dots(const TDotScratch& dots, const float* threshold, const uint8_t* grey,
                               const float* temperature, uint8_t* output, float* printed) {
    const __m128i words =
        _mm_packs_epi32(four_dot_levels(threshold, grey, dots.tones, temperature),
                        four_dot_levels(threshold + 4, grey + 4, dots.tones, temperature + 4));
    const auto levels = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
    uint64_t out = 0;
    for (int i = 0; i < 8; ++i) {
        out |= uint64_t{dots.level_byte[levels >> (8 * i) & 0xFF]} << (8 * i);
    }
    std::memcpy(output, &out, sizeof out);
    const __m128i zero = _mm_setzero_si128();
    const __m128i out_words = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(out)), zero);
    _mm_storeu_ps(printed, _mm_cvtepi32_ps(_mm_unpacklo_epi16(out_words, zero)));
    _mm_storeu_ps(printed + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(out_words, zero)));
}

// One line of dots: the level of each dot from its grey, the dither and the modelled temperature,
// then the level table's output, which is also the energy the dot puts into the model.
void convert_line(const uint8_t* input, uint8_t* output, int line) {
    const TDotScratch& dots = thc().dots;
    TThcLevel& level0 = thc().levels[0];
    const int width = level0.cells;
    const float* threshold =
        dots.dither_rows.data() + static_cast<size_t>((line & (dots.dither_height - 1)) * width);
    const float* temperature = level0.temperature.data();
    float* printed = level0.energy.data();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        convert_eight_dots(dots, threshold + x, input + x, temperature + x, output + x,
                           printed + x);
    }
    for (; x < width; ++x) {
        output[x] = dots.level_byte[dot_level(threshold[x], dots.tones[input[x]], temperature[x])];
        printed[x] = output[x];
    }
}

// One time step of a level's heat model (heat_update of thc.h).
LEVEL_LOOP void update_heat(const TThcParams& params, int index) {
    TThcLevel& level = thc().levels[index];
    const float gain = params.gain[index];
    const float decay = params.decay[index];
    const float side = params.side[index];
    const float centre = params.centre[index];
    float* heat = level.heat.data();
    float* old = level.previous.data();
    const float* energy = level.energy.data();
    // Decay, plus the energy printed on the fed cells, into the values the diffusion starts from.
    const int fed_begin = level.pad + level.fed_first;
    const int fed_end = level.pad + level.fed_last + 1;
    for (int k = 0; k < fed_begin; ++k) {
        old[k] = decay * heat[k];
    }
    for (int k = fed_begin; k < fed_end; ++k) {
        old[k] = decay * heat[k] + gain * energy[k - level.pad];
    }
    for (int k = fed_end; k < level.padded; ++k) {
        old[k] = decay * heat[k];
    }
    // Sideways diffusion in one left-to-right pass in which each cell sees its neighbours as they
    // were before the pass; the first and last cells are not flushed to zero.
    const int last = level.padded - 1;
    heat[0] = side * old[1] + centre * old[0];
    for (int k = 1; k < last; ++k) {
        const float value = centre * old[k] + side * (old[k - 1] + old[k + 1]);
        heat[k] = value < HEAT_FLUSH_LIMIT ? 0.0f : value;
    }
    heat[last] = side * old[last - 1] + centre * old[last];
}

void process_line(const TThcTables& tables, const uint8_t* input, uint8_t* output, int line) {
    TThcLevel& level0 = thc().levels[0];
    const float* coarse = thc().levels[1].temperature.data();
    add_increments(thc().levels[1]);
    update_heat(*tables.params, 0);
    spread_add(coarse, level0.heat.data() + level0.pad, level0.temperature.data(), level0.cells);
    convert_line(input, output, line);
    gather(level0, thc().levels[1]);
}

}  // namespace

uint16_t thc_prepare_levels(const TThcParams& params) {
    TThcState& s = thc();
    try {
        int cells = params.width;
        for (int index = 0; index < THC_LEVEL_COUNT; ++index) {
            size_level(s.levels[index], index, cells, params.margin[index]);
            cells = static_cast<int>(cells / 2.0 + 0.5) + 2;
        }
        size_dots(s.dots, s.levels[0].cells, std::max(s.levels[1].cells, s.levels[2].cells));
    } catch (const std::bad_alloc&) {
        thc_release_levels();
        return STATUS_THC_NO_MEMORY;
    }
    s.ready = true;
    return STATUS_SUCCESS;
}

void thc_release_levels() {
    TThcState& s = thc();
    for (TThcLevel& level : s.levels) {
        level = TThcLevel{};
    }
    s.dots = TDotScratch{};
    s.base_temperature = 0.0f;
    s.ready = false;
}

bool thc_levels_ready() {
    return thc().ready;
}

void heat_update(const TThcParams& params, int index) {
    update_heat(params, index);
}

uint16_t thc_process_strip(const TThcTables& tables, const uint8_t* input, uint8_t* output,
                           uint8_t base_temperature, int32_t height) {
    const TThcParams& params = *tables.params;
    TThcState& s = thc();
    TThcLevel& level1 = s.levels[1];
    TThcLevel& level2 = s.levels[2];
    s.base_temperature = base_temperature;
    prepare_dots(tables);
    clear_model();
    for (int k = 0; k < level2.cells; ++k) {
        level2.temperature[k] = s.base_temperature + level2.heat[level2.pad + k];
    }
    spread_add(level2.temperature.data(), level1.heat.data() + level1.pad,
               level1.temperature.data(), level1.cells);
    int line = 0;
    while (line < height) {
        update_heat(params, 2);
        set_coarse_increments(level2, s.base_temperature, s.dots.target.data());
        for (int step1 = 0; step1 < STEPS_PER_COARSE_STEP && line < height; ++step1) {
            add_increments(level2);
            update_heat(params, 1);
            set_fine_increments(level1, level2.temperature.data(), s.dots.target.data());
            for (int step0 = 0; step0 < STEPS_PER_COARSE_STEP && line < height; ++step0) {
                const size_t offset = static_cast<size_t>(line) * STRIP_WIDTH;
                process_line(tables, input + offset, output + offset, line);
                ++line;
            }
            divide_energy(level1);
            gather(level1, level2);
        }
        divide_energy(level2);
    }
    return STATUS_SUCCESS;
}

void direct_conversion(const uint8_t* input, uint8_t* output, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        output[i] = static_cast<uint8_t>(63 - (input[i] >> 2));
    }
}
