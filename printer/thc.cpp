#include "printer/thc.h"

#include <algorithm>
#include <new>
#include <vector>

#include "printer/thermlink.h"

namespace {

constexpr float HEAT_FLUSH_LIMIT = 0.00001f;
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
    std::vector<float> previous;     // P cells: H before the diffusion pass
};

struct TThcState {
    TThcLevel levels[THC_LEVEL_COUNT];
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

// The coarse value seen by fine cell x: a linear interpolation with fine cells centred at coarse
// positions (x + 1.5) / 2.
inline float spread(const float* coarse, int x) {
    const int k = (x + 1) / 2;
    const int j = (x + 1) % 2;
    return coarse[k] + (static_cast<float>(j) + 0.5f) * (coarse[k + 1] - coarse[k]) / 2.0f;
}

// fine[x] = spread(coarse)(x) + heat[x] for every fine cell, two fine cells per coarse interval:
// x = 2k-1 lies a quarter and x = 2k three quarters of the way from coarse cell k to k+1.
void spread_add(const float* coarse, const float* heat, float* fine, int cells) {
    fine[0] = spread(coarse, 0) + heat[0];
    int x = 1;
    for (; x + 1 < cells; x += 2) {
        const int k = (x + 1) / 2;
        const float step = coarse[k + 1] - coarse[k];
        fine[x] = coarse[k] + 0.5f * step / 2.0f + heat[x];
        fine[x + 1] = coarse[k] + 1.5f * step / 2.0f + heat[x + 1];
    }
    for (; x < cells; ++x) {
        fine[x] = spread(coarse, x) + heat[x];
    }
}

// Adds the energy of fine cells 2c-2 and 2c-1 to coarse cell c; the outermost coarse cells get
// nothing.
void gather(const TThcLevel& fine, TThcLevel& coarse) {
    for (int c = 1; c < coarse.cells - 1; ++c) {
        coarse.energy[c] += fine.energy[2 * c - 2] + fine.energy[2 * c - 1];
    }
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

// The increment that takes a level's temperature to its target (spread of the coarser level
// plus the level's own heat) over the two steps of the coarser level's step.
void set_increments(TThcLevel& level, const float* coarse_temperature) {
    const float* heat = level.heat.data() + level.pad;
    for (int x = 0; x < level.cells; ++x) {
        const float target = coarse_temperature != nullptr ? spread(coarse_temperature, x) + heat[x]
                                                           : thc().base_temperature + heat[x];
        level.increment[x] = (target - level.temperature[x]) / 2.0f;
        level.energy[x] = 0.0f;
    }
}

void add_increments(TThcLevel& level) {
    for (int x = 0; x < level.cells; ++x) {
        level.temperature[x] += level.increment[x];
    }
}

// One line of dots: the level of each dot from its grey, the dither and the modelled temperature.
void convert_line(const TThcTables& tables, const uint8_t* input, uint8_t* output, int line) {
    const TThcParams& params = *tables.params;
    const int16_t* table = tables.level_table;
    const TDitherMatrix dither = tables.dither;
    const float* row = dither.values + dither.width * (line & (dither.height - 1));
    TThcLevel& level0 = thc().levels[0];
    const float* temperature = level0.temperature.data();
    float* energy = level0.energy.data();
    for (int x = 0; x < level0.cells; ++x) {
        const uint8_t v = input[x];
        const float f =
            row[x & (dither.width - 1)] + params.energy[v] - params.temp_coef[v] * temperature[x];
        // Levels saturate at both ends: however large the value, it never wraps round to a low
        // level, and a value between -1 and 0 truncates to level 0 as well.
        const int level =
            static_cast<int>(std::min(std::max(f, 0.0f), static_cast<float>(THC_LEVELS)));
        const int16_t out = table[level];
        output[x] = static_cast<uint8_t>(out);
        energy[x] = out;
    }
}

void process_line(const TThcTables& tables, const uint8_t* input, uint8_t* output, int line) {
    TThcLevel& level0 = thc().levels[0];
    const float* coarse = thc().levels[1].temperature.data();
    add_increments(thc().levels[1]);
    heat_update(*tables.params, 0);
    spread_add(coarse, level0.heat.data() + level0.pad, level0.temperature.data(), level0.cells);
    convert_line(tables, input, output, line);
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
    s.base_temperature = 0.0f;
    s.ready = false;
}

bool thc_levels_ready() {
    return thc().ready;
}

void heat_update(const TThcParams& params, int index) {
    TThcLevel& level = thc().levels[index];
    const float gain = params.gain[index];
    const float decay = params.decay[index];
    const float side = params.side[index];
    const float centre = params.centre[index];
    float* heat = level.heat.data();
    for (int k = 0; k < level.padded; ++k) {
        heat[k] *= decay;
    }
    for (int i = level.fed_first; i <= level.fed_last; ++i) {
        heat[level.pad + i] += gain * level.energy[i];
    }
    // Sideways diffusion in one left-to-right pass in which each cell sees its neighbours as they
    // were before the pass; the first and last cells are not flushed to zero.
    const int last = level.padded - 1;
    float* old = level.previous.data();
    std::copy(heat, heat + level.padded, old);
    heat[0] = side * old[1] + centre * old[0];
    for (int k = 1; k < last; ++k) {
        const float value = centre * old[k] + side * (old[k - 1] + old[k + 1]);
        heat[k] = value < HEAT_FLUSH_LIMIT ? 0.0f : value;
    }
    heat[last] = side * old[last - 1] + centre * old[last];
}

uint16_t thc_process_strip(const TThcTables& tables, const uint8_t* input, uint8_t* output,
                           uint8_t base_temperature, int32_t height) {
    const TThcParams& params = *tables.params;
    TThcState& s = thc();
    TThcLevel& level1 = s.levels[1];
    TThcLevel& level2 = s.levels[2];
    s.base_temperature = base_temperature;
    clear_model();
    for (int k = 0; k < level2.cells; ++k) {
        level2.temperature[k] = s.base_temperature + level2.heat[level2.pad + k];
    }
    spread_add(level2.temperature.data(), level1.heat.data() + level1.pad,
               level1.temperature.data(), level1.cells);
    int line = 0;
    while (line < height) {
        heat_update(params, 2);
        set_increments(level2, nullptr);
        for (int step1 = 0; step1 < STEPS_PER_COARSE_STEP && line < height; ++step1) {
            add_increments(level2);
            heat_update(params, 1);
            set_increments(level1, level2.temperature.data());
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
