// Thermal history control: strips converted for the nominal head.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "printer/calibration.h"
#include "printer/thc.h"
#include "printer/thermlink.h"
#include "tests/printer/printer_fixture.h"

namespace {

constexpr float STROBE_UNIT = 0.00018601191f;
// Fill value for output the conversion must not write; any byte past the strip that still holds it
// shows there was no overrun.
constexpr uint8_t CANARY = 0xEE;

class ThcTest : public TPrinterTest {
protected:
    // Every test works on the tallest strip and on tables built once from the same head values.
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
        EXPECT_EQ(thc_process_strip(input.data(), output.data(), base_temperature, height),
                  STATUS_SUCCESS);
        for (size_t i = static_cast<size_t>(height) * STRIP_WIDTH; i < output.size(); ++i) {
            EXPECT_EQ(output[i], CANARY) << "written past the strip at " << i;
        }
        output.resize(static_cast<size_t>(height) * STRIP_WIDTH);
        return output;
    }
    // Higher sums mean darker lines; the tests below that expect lighter output expect smaller
    // sums.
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
        EXPECT_EQ(std::count(black.begin(), black.end(), level_table()[64]), 2 * STRIP_WIDTH);
        EXPECT_EQ(std::count(white.begin(), white.end(), level_table()[0]), 64 * STRIP_WIDTH);
    }
}

TEST_F(ThcTest, UniformGreyPrintsLighterAsTheHeadWarms) {
    const int height = 256;
    const std::vector<uint8_t> strip = convert(128, height);
    int first = 0;
    int last = 0;
    // The first and last 16 lines of a 256-line grey strip are compared, so heat built up over the
    // strip shows as a smaller sum at the end.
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
    // Same grey and height, and only the base temperature differs: 60 must give a smaller total
    // than 20.
    const std::vector<uint8_t> cool = convert(100, 8, 20);
    const std::vector<uint8_t> hot = convert(100, 8, 60);
    EXPECT_LT(std::accumulate(hot.begin(), hot.end(), 0),
              std::accumulate(cool.begin(), cool.end(), 0));
}

TEST_F(ThcTest, ShortStripsEndInsideTheCoarseSteps) {
    std::vector<uint8_t> input(9 * STRIP_WIDTH);
    for (size_t i = 0; i < input.size(); ++i) {
        // (i * 37) % 256 varies the grey from pixel to pixel, so the heat model sees changing
        // input.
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
    // Height 0 writes nothing and returns an empty strip, and the single canary line is still
    // checked.
    EXPECT_TRUE(convert(input, 0).empty());
}

TEST_F(ThcTest, EachStripStartsCold) {
    const std::vector<uint8_t> first = convert(128, 32);
    // A black strip in between would heat a model that kept state, so the third result must match
    // the first.
    convert(0, 32);
    EXPECT_EQ(convert(128, 32), first);
}

TEST(DirectConversion, MapsGreyToLevels) {
    const std::vector<uint8_t> input = {0, 3, 4, 127, 128, 252, 255};
    std::vector<uint8_t> output(input.size());
    direct_conversion(input.data(), output.data(), input.size());
    // The expected levels fit 63 minus grey divided by four, rounded down. For example, 127 gives
    // 63 − 31 = 32 and 128 gives 63 − 32 = 31, while 3 and 4 fall on either side of a step.
    EXPECT_EQ(output, (std::vector<uint8_t>{63, 63, 62, 32, 31, 0, 0}));
}

}  // namespace
