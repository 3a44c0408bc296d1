// Thermal history control: strips converted for the nominal head.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "tests/thermlink/printer_fixture.h"
#include "thermlink/calibration.h"
#include "thermlink/thc.h"
#include "thermlink/thermlink.h"

namespace {

// Fill byte for the spare line after each converted strip; any other value there means the
// conversion wrote beyond its height.
constexpr uint8_t CANARY = 0xEE;

class ThcTest : public TPrinterTest {
protected:
    // Every test starts from tables built for 1100 with 952 strobe units of energy, and with the
    // largest strip height.
    ThcTest() {
        set_strip_height(MAX_STRIP_HEIGHT);
        build_thc_tables(1100.0f, 952 * STROBE_UNIT);
    }
    // Converts a strip of `height` lines of one grey; one spare line after it shows overruns.
    std::vector<uint8_t> convert(uint8_t grey, int height, uint8_t base_temperature = 25) {
        const std::vector<uint8_t> input(static_cast<size_t>(height) * STRIP_WIDTH, grey);
        return convert(input, height, base_temperature);
    }
    std::vector<uint8_t> convert(const std::vector<uint8_t>& input, int height,
                                 uint8_t base_temperature = 25) {
        std::vector<uint8_t> output(static_cast<size_t>(height + 1) * STRIP_WIDTH, CANARY);
        // The conversion is told only the strip's height; the spare line exists to catch overruns
        // and is cut off below.
        EXPECT_EQ(
            thc_process_strip(thc_tables(), input.data(), output.data(), base_temperature, height),
            STATUS_SUCCESS);
        for (size_t i = static_cast<size_t>(height) * STRIP_WIDTH; i < output.size(); ++i) {
            EXPECT_EQ(output[i], CANARY) << "written past the strip at " << i;
        }
        output.resize(static_cast<size_t>(height) * STRIP_WIDTH);
        return output;
    }
    static int line_sum(const std::vector<uint8_t>& strip, int line) {
        const auto begin = strip.begin() + line * STRIP_WIDTH;
        return std::accumulate(begin, begin + STRIP_WIDTH, 0);
    }
};

TEST_F(ThcTest, BlackAndWhiteGiveTheEndsOfTheLevelTable) {
    for (uint8_t base : {0, 25, 60}) {
        SCOPED_TRACE(int{base});
        // Black takes the top level until the modelled heat catches up, a few lines in.
        const std::vector<uint8_t> black = convert(0, 2, base);
        const std::vector<uint8_t> white = convert(255, 64, base);
        // Both whole strips hold a single value: level_table()[64] for black over two lines,
        // level_table()[0] for white over 64.
        EXPECT_EQ(std::count(black.begin(), black.end(), level_table()[64]), 2 * STRIP_WIDTH);
        EXPECT_EQ(std::count(white.begin(), white.end(), level_table()[0]), 64 * STRIP_WIDTH);
    }
}

TEST_F(ThcTest, UniformGreyPrintsLighterAsTheHeadWarms) {
    const int height = 256;
    const std::vector<uint8_t> strip = convert(128, height);
    int first = 0;
    int last = 0;
    // Sums the first and the last 16 lines of the 256-line strip; the warmed end must come out
    // with the lower total.
    for (int line = 0; line < 16; ++line) {
        first += line_sum(strip, line);
        last += line_sum(strip, height - 16 + line);
    }
    EXPECT_LT(last, first);
    // Lines 0 and 4 share their dither row, so only the heat tells them apart.
    EXPECT_NE(
        std::vector<uint8_t>(strip.begin(), strip.begin() + STRIP_WIDTH),
        std::vector<uint8_t>(strip.begin() + 64 * STRIP_WIDTH, strip.begin() + 65 * STRIP_WIDTH));
}

TEST_F(ThcTest, HotterHeadPrintsLighter) {
    const std::vector<uint8_t> cool = convert(100, 8, 20);
    const std::vector<uint8_t> hot = convert(100, 8, 60);
    EXPECT_LT(std::accumulate(hot.begin(), hot.end(), 0),
              std::accumulate(cool.begin(), cool.end(), 0));
}

// Heights 1 to 5 and 8 stop partway through the four-line and two-line update cycles; each must
// equal the same lines of the 9-line conversion.
TEST_F(ThcTest, ShortStripsEndInsideTheCoarseSteps) {
    std::vector<uint8_t> input(9 * STRIP_WIDTH);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<uint8_t>((i * 37) % 256);
    }
    const std::vector<uint8_t> tall = convert(input, 9);
    // Each strip starts cold, and the model only looks back, so a short strip is the start of
    // a taller one.
    for (int height : {1, 2, 3, 4, 5, 8}) {
        SCOPED_TRACE(height);
        const std::vector<uint8_t> part(input.begin(), input.begin() + height * STRIP_WIDTH);
        const std::vector<uint8_t> strip = convert(part, height);
        EXPECT_EQ(strip, std::vector<uint8_t>(tall.begin(), tall.begin() + height * STRIP_WIDTH));
    }
    // Height 0 gives an empty strip, with success and an untouched spare line checked inside
    // convert.
    EXPECT_TRUE(convert(input, 0).empty());
}

TEST_F(ThcTest, EachStripStartsCold) {
    const std::vector<uint8_t> first = convert(128, 32);
    // A black strip between two equal grey strips must leave no heat behind.
    convert(0, 32);
    EXPECT_EQ(convert(128, 32), first);
}

// The heat model written out plainly, one step after another, with the sizes and pads of the
// three levels as fixed numbers: the optimised conversion must give the same bytes.
class TPlainThc {
public:
    // Level 0 feeds energy into all 448 cells, the coarser levels only into cells 1 to cells - 2,
    // which gather fills. Heat arrays add the pad on both sides: 448 + 2 * 10 = 468, 226 + 2 * 5 =
    // 236, 115 + 2 * 1 = 117.
    TPlainThc() {
        for (int n = 0; n < THC_LEVEL_COUNT; ++n) {
            TLevel& level = levels_[n];
            level.cells = CELLS[n];
            level.pad = PADS[n];
            level.fed_first = n == 0 ? 0 : 1;
            level.fed_last = n == 0 ? 447 : CELLS[n] - 2;
            level.heat.assign(static_cast<size_t>(PADDED[n]), 0.0f);
            level.energy.assign(static_cast<size_t>(CELLS[n]), 0.0f);
            level.temperature.assign(static_cast<size_t>(CELLS[n]), 0.0f);
            level.increment.assign(static_cast<size_t>(CELLS[n]), 0.0f);
        }
    }

    // Level 2 is updated once per four lines, level 1 once per two and level 0 every line; each
    // coarse step sets an increment of half the gap to its new target, so two finer steps bring
    // the temperature onto it. The line < height checks let a strip end inside either cycle.
    std::vector<uint8_t> convert(const std::vector<uint8_t>& input, int height, float base) {
        std::vector<uint8_t> output(input.size());
        TLevel& l2 = levels_[2];
        TLevel& l1 = levels_[1];
        for (int k = 0; k < l2.cells; ++k) {
            l2.temperature[k] = base + heat(2, k);
        }
        for (int x = 0; x < l1.cells; ++x) {
            l1.temperature[x] = spread(l2.temperature, x) + heat(1, x);
        }
        int line = 0;
        while (line < height) {
            update(2);
            for (int k = 0; k < l2.cells; ++k) {
                l2.increment[k] = (base + heat(2, k) - l2.temperature[k]) / 2;
                l2.energy[k] = 0;
            }
            for (int s1 = 0; s1 < 2 && line < height; ++s1) {
                for (int k = 0; k < l2.cells; ++k) {
                    l2.temperature[k] += l2.increment[k];
                }
                update(1);
                for (int x = 0; x < l1.cells; ++x) {
                    l1.increment[x] =
                        (spread(l2.temperature, x) + heat(1, x) - l1.temperature[x]) / 2;
                    l1.energy[x] = 0;
                }
                for (int s0 = 0; s0 < 2 && line < height; ++s0) {
                    convert_line(input, output, line);
                    ++line;
                    // After each line, level 0's energies go into level 1; after two lines they
                    // are averaged and passed to level 2, which is averaged after four.
                    gather(levels_[0], l1);
                }
                divide(l1);
                gather(l1, l2);
            }
            divide(l2);
        }
        return output;
    }

private:
    static constexpr int CELLS[3] = {448, 226, 115};
    static constexpr int PADDED[3] = {468, 236, 117};
    static constexpr int PADS[3] = {10, 5, 1};

    struct TLevel {
        int cells = 0;
        int pad = 0;
        int fed_first = 0;
        int fed_last = 0;
        std::vector<float> heat, energy, temperature, increment;
    };

    float heat(int n, int cell) const {
        return levels_[n].heat[static_cast<size_t>(levels_[n].pad + cell)];
    }

    // Linear interpolation with fine cell x at coarse position x / 2 + 0.75: x = 0 gives c0 + 0.75
    // (c1 - c0), x = 1 gives c1 + 0.25 (c2 - c1), x = 2 gives c1 + 0.75 (c2 - c1).
    static float spread(const std::vector<float>& coarse, int x) {
        const size_t k = static_cast<size_t>((x + 1) / 2);
        const auto j = static_cast<float>((x + 1) % 2);
        return coarse[k] + (j + 0.5f) * (coarse[k + 1] - coarse[k]) / 2;
    }

    static void gather(const TLevel& fine, TLevel& coarse) {
        // Coarse cell c sums fine cells 2c - 2 and 2c - 1, so cells 1 to cells - 2 cover every
        // fine cell: level 1 cell 224 takes level 0 cells 446 and 447.
        for (int c = 1; c < coarse.cells - 1; ++c) {
            coarse.energy[c] += fine.energy[2 * c - 2] + fine.energy[2 * c - 1];
        }
    }

    static void divide(TLevel& level) {
        for (float& e : level.energy) {
            e /= 4;
        }
    }

    // Heat decays everywhere and fed cells add gain times their energy; pad cells only decay, so
    // heat flows into them but never starts there. A three-point smoothing with side and centre
    // weights follows.
    void update(int n) {
        const TThcParams& p = thc_params();
        TLevel& level = levels_[n];
        std::vector<float>& h = level.heat;
        for (size_t k = 0; k < h.size(); ++k) {
            const int i = static_cast<int>(k) - level.pad;
            const bool fed = i >= level.fed_first && i <= level.fed_last;
            h[k] = fed ? p.decay[n] * h[k] + p.gain[n] * level.energy[static_cast<size_t>(i)]
                       : p.decay[n] * h[k];
        }
        const float s = p.side[n];
        const float m = p.centre[n];
        const size_t last = h.size() - 1;
        // old_left keeps the previous cell's value from before smoothing, since h[k - 1] is
        // already overwritten; the two end cells use their one neighbour and skip the small-value
        // flush.
        float old_left = h[0];
        h[0] = s * h[1] + m * h[0];
        for (size_t k = 1; k < last; ++k) {
            const float old = h[k];
            const float value = m * h[k] + s * (old_left + h[k + 1]);
            h[k] = value < 0.00001f ? 0.0f : value;
            old_left = old;
        }
        h[last] = s * old_left + m * h[last];
    }

    // Level 1 temperatures take one increment per line before level 0 heat is updated and added to
    // their interpolation.
    void convert_line(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, int line) {
        const TThcParams& p = thc_params();
        const TDitherMatrix dither = dither_matrix();
        TLevel& l0 = levels_[0];
        for (int x = 0; x < levels_[1].cells; ++x) {
            levels_[1].temperature[x] += levels_[1].increment[x];
        }
        update(0);
        for (int x = 0; x < l0.cells; ++x) {
            l0.temperature[x] = spread(levels_[1].temperature, x) + heat(0, x);
        }
        for (int x = 0; x < l0.cells; ++x) {
            const size_t at = static_cast<size_t>(line) * STRIP_WIDTH + static_cast<size_t>(x);
            const uint8_t v = input[at];
            // The masks assume power-of-two dither sizes, so the matrix repeats every
            // dither.height lines and dither.width columns.
            const float threshold =
                dither
                    .values[dither.width * (line & (dither.height - 1)) + (x & (dither.width - 1))];
            const float f = threshold + p.energy[v] - p.temp_coef[v] * l0.temperature[x];
            // f >= 65 is caught before the cast, so huge energies still give 64; otherwise f =
            // 12.7 gives 12 and f = -3 gives 0.
            const int level = f >= 65.0f ? 64 : std::clamp(static_cast<int>(f), 0, 64);
            const int16_t out = level_table()[level];
            output[at] = static_cast<uint8_t>(out);
            l0.energy[x] = out;
        }
    }

    TLevel levels_[3];
};

TEST_F(ThcTest, MatchesThePlainHeatModel) {
    for (const int height : {1, 7, 37, int{MAX_STRIP_HEIGHT}}) {
        SCOPED_TRACE(height);
        std::vector<uint8_t> input(static_cast<size_t>(height) * STRIP_WIDTH);
        uint32_t seed = 12345;
        // A black band heats the head hard; the rest is noise across the whole grey scale.
        for (size_t i = 0; i < input.size(); ++i) {
            seed = seed * 1103515245 + 12345;
            // A linear congruential generator; its top byte is the grey for columns 160 and up,
            // while columns 0 to 159 stay black.
            input[i] = i % STRIP_WIDTH < 160 ? 0 : static_cast<uint8_t>(seed >> 24);
        }
        EXPECT_EQ(convert(input, height, 31), TPlainThc().convert(input, height, 31.0f));
    }
}

// Full strips as the conversion printed them when it was written plainly (FNV-1a of the output):
// any later speed-up must give the same bytes on every dot of a full strip.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    // 64-bit FNV-1a: start from the offset basis, then xor in each byte and multiply by the FNV
    // prime.
    uint64_t hash = 0xcbf29ce484222325u;
    for (uint8_t byte : bytes) {
        hash = (hash ^ byte) * 0x100000001b3u;
    }
    return hash;
}

// A grey wedge across the head, a black band that heats it, and noise over the lower half.
std::vector<uint8_t> test_strip(int height) {
    std::vector<uint8_t> strip(static_cast<size_t>(height) * STRIP_WIDTH);
    uint32_t seed = 2024;
    for (size_t i = 0; i < strip.size(); ++i) {
        const size_t x = i % STRIP_WIDTH;
        const size_t line = i / STRIP_WIDTH;
        seed = seed * 1664525 + 1013904223;
        // The black band, columns 0 to 63 on lines whose number mod 512 is below 200, comes first,
        // then noise over the lower half, else a wedge from 0 at column 0 to 255 at column 447.
        strip[i] = x < 64 && line % 512 < 200                ? 0
                   : line * 2 >= static_cast<size_t>(height) ? static_cast<uint8_t>(seed >> 24)
                                                             : static_cast<uint8_t>(x * 255 / 447);
    }
    return strip;
}

TEST_F(ThcTest, FullStripsMatchTheirRecordedOutput) {
    struct TCase {
        uint16_t resistance;
        double lightness;
        uint8_t base_temperature;
        uint64_t hash;
    };
    const std::vector<uint8_t> input = test_strip(MAX_STRIP_HEIGHT);
    for (const TCase& c :
         {TCase{1100, 0.0, 25, 12619851176376167929u}, TCase{1100, 0.0, 60, 2639520069727180885u},
          TCase{1000, 1.5, 31, 15512451863013356567u},
          TCase{1250, -2.0, 18, 16584552258157932813u}}) {
        SCOPED_TRACE(c.resistance);
        // Each case rebuilds the tables from its resistance and that resistance's strobe value
        // before applying its lightness, then hashes the whole strip.
        ASSERT_EQ(build_thc_tables(c.resistance, strobe_value(c.resistance) * STROBE_UNIT),
                  STATUS_SUCCESS);
        apply_lightness(c.lightness);
        EXPECT_EQ(fnv1a(convert(input, MAX_STRIP_HEIGHT, c.base_temperature)), c.hash);
    }
}

// However much energy a grey asks for, the level stops at the top of the table.
TEST_F(ThcTest, LevelsSaturateAtTheTop) {
    // A tiny strobe energy makes the black entry of the energy table exceed 1e6, far past the top
    // level.
    ASSERT_EQ(build_thc_tables(1100.0f, 1e-6f), STATUS_SUCCESS);
    ASSERT_GT(thc_params().energy[0], 1e6f);
    const std::vector<uint8_t> black = convert(0, 8);
    EXPECT_EQ(std::count(black.begin(), black.end(), level_table()[64]), 8 * STRIP_WIDTH);
}

TEST(DirectConversion, MapsGreyToLevels) {
    const std::vector<uint8_t> input = {0, 3, 4, 127, 128, 252, 255};
    std::vector<uint8_t> output(input.size());
    direct_conversion(input.data(), output.data(), input.size());
    // The expected levels fit 63 - grey / 4 with integer division: 127 gives 63 - 31 = 32, and 252
    // and 255 both give 0.
    EXPECT_EQ(output, (std::vector<uint8_t>{63, 63, 62, 32, 31, 0, 0}));
}

}  // namespace
