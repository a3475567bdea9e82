/*
 * Checks the arithmetic for blending and splitting colours, for window weights and for picking the
 * smaller or larger number. Colours are packed as red + 256 * green + 65536 * blue. Blended
 * colours are compared exactly, so a change in rounding shows.
 */
#include "vis/modDraw.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kGreen = 65280;
constexpr int32_t kAmber = 2271457;
constexpr int32_t kRed = 255;

int32_t rgb(int32_t r, int32_t g, int32_t b) { return r + 256 * g + 65536 * b; }

struct BlendCase {
    float level;
    int32_t expected;
};

class MeterGradient : public testing::TestWithParam<BlendCase> {};

TEST_P(MeterGradient, GivesTheMeterColourAtEachLevel) {
    // Level 0.25 lies halfway from green to amber (225, 168, 34): red 112.5 gives 112, green 211.5
    // gives 212 and blue 17, so halves round to the even number.
    EXPECT_EQ(modDraw::ColorBlend(1.0f, GetParam().level, kGreen, kAmber, kRed),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, MeterGradient,
    testing::Values(BlendCase{0.0f, kGreen}, BlendCase{1.0f / 32768.0f, rgb(0, 255, 0)},
                    BlendCase{0.1f, rgb(45, 238, 7)}, BlendCase{0.25f, rgb(112, 212, 17)},
                    BlendCase{0.5f, kAmber}, BlendCase{0.6f, rgb(231, 134, 27)},
                    BlendCase{0.75f, rgb(240, 84, 17)}, BlendCase{0.9f, rgb(249, 34, 7)},
                    BlendCase{1.0f, kRed}));

TEST(ColorBlend, OutsideTheRangeStaysAValidColour) {
    const int32_t below = modDraw::ColorBlend(1.0f, -1.0f, kGreen, kAmber, kRed);
    const int32_t above = modDraw::ColorBlend(1.0f, 2.0f, kGreen, kAmber, kRed);
    // No bit may be set above the three colour bytes, even for a level outside the range.
    EXPECT_EQ(below & ~0xFFFFFF, 0);
    EXPECT_EQ(above & ~0xFFFFFF, 0);
    EXPECT_EQ(above, rgb(255, 0, 0));
}

TEST(ColorSplit, GivesTheThreeLowBytesOfOrdinaryColours) {
    const ColorRGB c = modDraw::ColorSplit(kAmber);
    EXPECT_EQ(c.R, 225.0f);
    EXPECT_EQ(c.G, 168.0f);
    EXPECT_EQ(c.B, 34.0f);
}

TEST(ColorSplit, DividesNegativeValuesTowardZero) {
    // -13312 / 256 is -52, whose low byte is 204. -13312 / 65536 must give 0; rounding down would
    // give -1 and a blue of 255.
    const ColorRGB c = modDraw::ColorSplit(-13312);
    EXPECT_EQ(c.R, 0.0f);
    EXPECT_EQ(c.G, 204.0f);
    EXPECT_EQ(c.B, 0.0f);
}

TEST(Hann, WeightsTheSpectrumBands) {
    EXPECT_NEAR((modDraw::Hann(3.0f, 25) + 1.0f) / 3.0f, 0.3785, 5e-5);
    EXPECT_NEAR((modDraw::Hann(12.0f, 25) + 1.0f) / 3.0f, 0.6654, 5e-5);
    EXPECT_NEAR((modDraw::Hann(24.0f, 25) + 1.0f) / 3.0f, 0.3386, 5e-5);
    EXPECT_FLOAT_EQ(modDraw::Hann(0.0f, 25), 0.0f);
}

TEST(MinMaxL, PickTheSmallerAndTheLarger) {
    EXPECT_EQ(modDraw::MinL(3, -2), -2);
    EXPECT_EQ(modDraw::MaxL(3, -2), 3);
    EXPECT_EQ(modDraw::MinL(5, 5), 5);
}

}  // namespace
