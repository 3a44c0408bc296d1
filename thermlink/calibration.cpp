/*
 * Keeps the printer's calibration in one function-local static and builds the THC tables from it.
 * nvram_check reads NVRAM, records whether the printer is calibrated and rewrites duty cycle and
 * strobe when they disagree with what the head resistance implies. It then stores resistance and
 * strobe scale and rebuilds through rebuild_thc_tables, build_thc_tables and apply_lightness.
 * Accessors hand out the params, level table and dither matrix; thc_reset drops them, and
 * calibration_reset, registered with the state-reset layer, also restores the other fields.
 */
#include "thermlink/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/state_reset.h"
#include "thermlink/commands.h"
#include "thermlink/link.h"
#include "thermlink/thc.h"
#include "thermlink/thermlink.h"

namespace {

// nvram_check rewrites NVRAM whenever its stored duty cycle differs from this value.
constexpr uint16_t REQUIRED_DUTY_CYCLE = 4;
// Strobe time at nominal head resistance; strobe_value scales it in proportion to the measured
// resistance.
constexpr uint16_t NOMINAL_STROBE_TIME = 952;
constexpr uint8_t DEFAULT_STEP_OFFSET = 60;
constexpr uint8_t DEFAULT_GREY_LEVEL = 32;
// The head resistance may stray 15 % from nominal before initialisation warns.
constexpr uint16_t HEAD_RESISTANCE_LOW = NOMINAL_HEAD_RESISTANCE / 100 * 85;
// Dividing before multiplying drops the remainder of NOMINAL_HEAD_RESISTANCE / 100: with a nominal
// of 1050 the bounds would be 850 and 1150.
constexpr uint16_t HEAD_RESISTANCE_HIGH = NOMINAL_HEAD_RESISTANCE / 100 * 115;
constexpr float STROBE_SCALE_PER_UNIT = 0.00018601191f;  // 1/5376

// One entry per THC level; set_level_constants copies them into params, scaling each gain by the
// energy per level.
constexpr int32_t LEVEL_SCALE[THC_LEVEL_COUNT] = {1, 2, 4};
constexpr float LEVEL_GAIN[THC_LEVEL_COUNT] = {15.0f, 0.1976f, 0.1766f};
constexpr float LEVEL_DECAY[THC_LEVEL_COUNT] = {0.4351f, 0.9756f, 0.9829f};
constexpr int32_t LEVEL_MARGIN[THC_LEVEL_COUNT] = {20, 10, 2};
constexpr float LEVEL_SIDE[THC_LEVEL_COUNT] = {0.2f, 0.2f, 0.1f};

// Each table is a row-major threshold matrix; select_dither pairs it with its size: 1x1, 2x2 or
// 4x4.
constexpr float DITHER_1[1] = {0.5f};
constexpr float DITHER_4[4] = {0.875f, 0.375f, 0.125f, 0.625f};
constexpr float DITHER_16[16] = {0.9688f, 0.2188f, 0.7812f, 0.0312f, 0.4688f, 0.7188f,
                                 0.2812f, 0.5312f, 0.8438f, 0.0938f, 0.9062f, 0.1562f,
                                 0.3438f, 0.5938f, 0.4062f, 0.6562f};

// Below lo and above hi the level table bends the levels towards the ends of the scale.
constexpr double LEVEL_TABLE_LOW_ENERGY = 0.7;
constexpr double LEVEL_TABLE_HIGH_ENERGY = 3.75;

// The tables (params, level_table, dither, knees) stay empty until build_thc_tables runs;
// calibrated is set only by nvram_check.
struct TCalibrationState {
    bool calibrated = false;
    bool thc_enabled = true;
    int32_t strip_height = 0;
    float head_resistance_f = 0.0f;
    float strobe_scale = 0.0f;
    float energy_per_level = 0.0f;
    float knee_upper = 0.0f;
    float knee_lower = 0.0f;
    std::unique_ptr<TThcParams> params;
    std::vector<int16_t> level_table;
    TDitherMatrix dither;
};

// Built on first call and shared by every function in this file.
TCalibrationState& calibration() {
    static TCalibrationState instance;
    return instance;
}

// mode is the matrix's element count; any other value leaves `dither` unchanged and returns false.
bool select_dither(int32_t mode, TDitherMatrix& dither) {
    switch (mode) {
        case 1:
            dither = {DITHER_1, 1, 1};
            return true;
        case 4:
            dither = {DITHER_4, 2, 2};
            return true;
        case 16:
            dither = {DITHER_16, 4, 4};
            return true;
        default:
            return false;
    }
}

void set_level_constants(TThcParams& params, float energy) {
    for (int level = 0; level < THC_LEVEL_COUNT; ++level) {
        params.scale[level] = LEVEL_SCALE[level];
        params.gain[level] = LEVEL_GAIN[level] * energy;
        params.decay[level] = LEVEL_DECAY[level];
        params.margin[level] = LEVEL_MARGIN[level];
        params.side[level] = LEVEL_SIDE[level];
        // Side 0.2 gives a centre of 0.6; side 0.1 gives 0.8.
        params.centre[level] = 1.0f - 2.0f * LEVEL_SIDE[level];
    }
}

int32_t clamp_level(double value, int32_t levels) {
    const auto level = static_cast<int32_t>(value);
    return level < 0 ? 0 : (level > levels ? levels : level);
}

// Levels between lo and hi pass unchanged; below lo and above hi they follow a logarithmic knee.
void fill_level_table(std::vector<int16_t>& table, int32_t levels, float energy, double knee_lower,
                      double knee_upper) {
    // Adding 0.5 rounds: energy 0.05 gives lo = 14 and hi = 75.
    const int32_t lo = clamp_level(LEVEL_TABLE_LOW_ENERGY / energy + 0.5, levels);
    const int32_t hi = clamp_level(LEVEL_TABLE_HIGH_ENERGY / energy + 0.5, levels);
    for (int32_t j = 0; j <= levels; ++j) {
        double value = j;
        if (j < lo) {
            // With 64 levels (knee 0.03125) and lo 14, j = 0 gives 14 - ln(1.4375)/0.03125 ≈ 2.39,
            // rounded to 2, so low levels are squeezed toward lo.
            value = std::trunc(lo - std::log(1.0 + knee_lower * (lo - j)) / knee_lower + 0.5);
        } else if (j > hi) {
            value = std::trunc(hi + std::log(1.0 + knee_upper * (j - hi)) / knee_upper + 0.5);
        }
        // The table must hold levels + 1 entries; build_thc_tables sizes it that way.
        table[static_cast<size_t>(j)] = static_cast<int16_t>(value);
    }
}

// The position on the grey scale whose tones grey i takes under the lightness correction.
double lightness_position(int i, float shift) {
    const auto t = static_cast<float>(std::pow(i * 0.00392156862745098, 2.2));
    float w = t;
    // At t = 0 or 1 the atanh would be infinite, so the ends keep w = t and stay fixed.
    if (t > 0.0f && t < 1.0f) {
        const float y = 2.0f * t - 1.0f;
        const float atanh_y = 0.5f * std::log((1.0f + y) / (1.0f - y));
        const float d = 0.34779882f - 0.53531605f * atanh_y;
        const float shifted = d - shift;
        w = (std::tanh((shifted - 0.34779882f) * -1.8680553f) + 1.0f) * 0.5f;
    }
    return std::pow(static_cast<double>(w), 0.45454545454545453);
}

float table_lookup(const float (&table)[TONE_TABLE_SIZE], double u) {
    if (u <= 0.0) {
        return table[0];
    }
    if (u >= 1.0) {
        return table[TONE_TABLE_SIZE - 1];
    }
    // u = 0.5 gives position 127.5, halfway between entries 127 and 128.
    const double position = 255.0 * u;
    const auto k = static_cast<size_t>(position);
    return static_cast<float>(table[k] + (table[k + 1] - table[k]) * (position - k));
}

// The five calibration values written back when the derived ones disagree with the head; a
// pending printer error (the last-strip warning included) fails the repair.
uint16_t repair_nvram(uint16_t head_resistance, uint16_t strobe) {
    // Writes the resistance back unchanged, with the required duty cycle, the recomputed strobe
    // and the default step offset and grey level.
    return write_nvram_and_check(head_resistance, REQUIRED_DUTY_CYCLE, strobe, DEFAULT_STEP_OFFSET,
                                 DEFAULT_GREY_LEVEL);
}

// Tables of an earlier initialisation go in any case: with THC off the strips are then converted
// directly even if THC is switched on again before the next initialisation.
uint16_t rebuild_thc_tables(double lightness) {
    TCalibrationState& s = calibration();
    // With THC off this returns success with no tables, so thc_tables_ready() is false; a failed
    // build is reset again, so no half-built tables remain.
    thc_reset();
    if (!s.thc_enabled) {
        return STATUS_SUCCESS;
    }
    const uint16_t built = build_thc_tables(s.head_resistance_f, s.strobe_scale);
    if (built != STATUS_SUCCESS) {
        thc_reset();
        return built;
    }
    apply_lightness(lightness);
    return STATUS_SUCCESS;
}

}  // namespace

uint16_t strobe_value(uint16_t head_resistance) {
    // A resistance equal to the nominal value gives exactly 952; the product fits in uint32_t
    // because 65535 × 952 < 2^32.
    const uint32_t product = uint32_t{head_resistance} * NOMINAL_STROBE_TIME;
    const uint32_t rounding = product % NOMINAL_HEAD_RESISTANCE >= 500 ? 1 : 0;
    return static_cast<uint16_t>(product / NOMINAL_HEAD_RESISTANCE + rounding);
}

float energy_per_level(float head_resistance, float strobe_scale) {
    const long double energy = 206.0L * 203.2L * 0.15500031L * (24.0L * 24.0L / head_resistance) *
                               (strobe_scale * 0.0072L / THC_LEVELS);
    return static_cast<float>(energy);
}

uint16_t build_thc_tables(float head_resistance, float strobe_scale) {
    TCalibrationState& s = calibration();
    // nothrow new turns an allocation failure into a null pointer and STATUS_THC_NO_MEMORY.
    s.params.reset(new (std::nothrow) TThcParams());
    if (!s.params) {
        return STATUS_THC_NO_MEMORY;
    }
    TThcParams& params = *s.params;
    // The strip height must be set beforehand, because it is copied here.
    params.height = s.strip_height;
    params.dither_mode = DITHER_MODE;
    if (!select_dither(params.dither_mode, s.dither)) {
        return STATUS_THC_BAD_DITHER;
    }
    const float energy = energy_per_level(head_resistance, strobe_scale);
    s.energy_per_level = energy;
    set_level_constants(params, energy);
    // Both knees are 2 / levels, taken from the freshly constructed params: 64 levels give
    // 0.03125.
    s.knee_upper = s.knee_lower = 2.0f / params.levels;
    try {
        s.level_table.assign(static_cast<size_t>(params.levels) + 1, 0);
    } catch (const std::bad_alloc&) {
        return STATUS_THC_NO_MEMORY;
    }
    for (size_t v = 0; v < TONE_TABLE_SIZE; ++v) {
        params.energy[v] = static_cast<float>(TONE_TABLE_A[v]) / energy;
        params.temp_coef[v] = static_cast<float>(TONE_TABLE_B[v]) / energy;
    }
    fill_level_table(s.level_table, params.levels, energy, s.knee_lower, s.knee_upper);
    return thc_prepare_levels(params);
}

void apply_lightness(double lightness) {
    if (lightness == 0.0 || !calibration().params) {
        return;
    }
    TThcParams& params = *calibration().params;
    const auto shift = static_cast<float>(lightness * 0.30103);
    // The results go into locals first because table_lookup reads params' own tables; writing in
    // place would read entries already changed.
    float energy[TONE_TABLE_SIZE];
    float temp_coef[TONE_TABLE_SIZE];
    for (size_t i = 0; i < TONE_TABLE_SIZE; ++i) {
        const double u = lightness_position(static_cast<int>(i), shift);
        energy[i] = table_lookup(params.energy, u);
        temp_coef[i] = table_lookup(params.temp_coef, u);
    }
    std::copy(energy, energy + TONE_TABLE_SIZE, params.energy);
    std::copy(temp_coef, temp_coef + TONE_TABLE_SIZE, params.temp_coef);
}

// Keeps calibrated, thc_enabled, strip height, resistance and strobe scale; only the tables go.
void thc_reset() {
    TCalibrationState& s = calibration();
    thc_release_levels();
    s.params.reset();
    s.level_table = {};
    s.dither = {};
    s.knee_upper = s.knee_lower = 0.0f;
}

uint16_t nvram_check(double lightness) {
    TCalibrationState& s = calibration();
    TNvramRecord record;
    const uint16_t read = read_nvram(record);
    if (read != STATUS_SUCCESS) {
        return fail_closing_port(read);
    }
    const uint16_t resistance = record.head_resistance;
    // A stored resistance of 0 means the printer is uncalibrated; the function returns before any
    // table is rebuilt.
    if (resistance == 0) {
        s.calibrated = false;
        return STATUS_PRINTER_NOT_CALIBRATED;
    }
    s.calibrated = true;
    const bool out_of_range = resistance < HEAD_RESISTANCE_LOW || resistance > HEAD_RESISTANCE_HIGH;
    // An out-of-range resistance is only a warning, and it is returned at the end if everything
    // else succeeds.
    const uint16_t warning = out_of_range ? STATUS_HEAD_RESISTANCE_OUT_OF_RANGE : STATUS_SUCCESS;
    const uint16_t strobe = strobe_value(resistance);
    // A derived strobe of 952 accepts a stored 951 or 953, but 950 triggers a repair.
    if (record.duty_cycle != REQUIRED_DUTY_CYCLE ||
        std::abs(int{record.strobe_time_on} - int{strobe}) > 1) {
        const uint16_t repaired = repair_nvram(resistance, strobe);
        if (repaired != STATUS_SUCCESS) {
            return fail_closing_port(repaired);
        }
    }
    s.head_resistance_f = resistance;
    // The strobe scale comes from the derived strobe, not from the stored one.
    s.strobe_scale = strobe * STROBE_SCALE_PER_UNIT;
    const uint16_t built = rebuild_thc_tables(lightness);
    return built != STATUS_SUCCESS ? fail_closing_port(built) : warning;
}

bool is_calibrated() {
    return calibration().calibrated;
}

bool thc_enabled() {
    return calibration().thc_enabled;
}

void set_thc_enabled(bool on) {
    calibration().thc_enabled = on;
}

int32_t strip_height() {
    return calibration().strip_height;
}

void set_strip_height(int32_t height) {
    calibration().strip_height = height;
}

bool thc_tables_ready() {
    const TCalibrationState& s = calibration();
    return s.params != nullptr && !s.level_table.empty() && thc_levels_ready();
}

TThcTables thc_tables() {
    const TCalibrationState& s = calibration();
    return {s.params.get(), s.level_table.data(), s.dither};
}

// Dereferences params, so it may be called only while thc_tables_ready() is true.
const TThcParams& thc_params() {
    return *calibration().params;
}

const int16_t* level_table() {
    return calibration().level_table.data();
}

TDitherMatrix dither_matrix() {
    return calibration().dither;
}

// Unlike thc_reset, this also puts back thc_enabled = true and zeroes the strip height and the
// derived values.
void calibration_reset() {
    thc_reset();
    TCalibrationState& s = calibration();
    s.calibrated = false;
    s.thc_enabled = true;
    s.strip_height = 0;
    s.head_resistance_f = 0.0f;
    s.strobe_scale = 0.0f;
    s.energy_per_level = 0.0f;
}

const TStateReset STATE_RESET(TResetLayer::THERMLINK, "thermlink/calibration", calibration_reset);
