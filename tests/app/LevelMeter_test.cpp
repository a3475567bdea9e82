/*
 * Follows audio levels from raw 16-bit samples to coloured pixels. The first tests look at peak
 * search and bar drawing separately; the last ones run whole ticks, where a block's peaks go
 * through two smoothers that keep their values between calls, and the resulting levels are drawn
 * into two pictures. Bars are judged by reading the pixels back and counting columns of a colour.
 */
#include "app/LevelMeter.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/clsSmooth.h"
#include "vis/DrawSurface.h"

namespace {

// A 3810 x 195 twip meter: 254 x 13 pixels outside, 250 x 9 inside its border.
constexpr float kOuterWidth = 254.0f;
constexpr float kOuterHeight = 13.0f;
constexpr int32_t kBackground = 0xC8D0D4;

// Red sits in the low byte and blue in the third, so rgb(255, 0, 0) is 255.
int32_t rgb(int32_t r, int32_t g, int32_t b) { return r + 256 * g + 65536 * b; }

DrawSurface meterPicture() { return DrawSurface(250, 9, kBackground); }

// Columns from the left in the bar colour, checking each column is uniform.
int32_t barWidth(const DrawSurface& surface, int32_t colour) {
    int32_t width = 0;
    for (int32_t x = 0; x < surface.width(); ++x) {
        const int32_t top = surface.pixel(x, 0);
        for (int32_t y = 1; y < surface.height(); ++y) {
            EXPECT_EQ(surface.pixel(x, y), top) << x << "," << y;
        }
        if (top == colour) {
            ++width;
        }
    }
    return width;
}

TEST(GetPeak, TakesTheLargestAbsoluteValueOfEveryStepthSample) {
    const std::vector<int16_t> block = {1, -5, 3, -32768, 7, 2};
    // Reads indexes 0, 2 and 4, so the values 1, 3 and 7; the -32768 at index 3 is stepped over.
    EXPECT_EQ(LevelMeter::GetPeak(block, 0, 2), 7);
    // The magnitude of -32768 does not fit in int16_t, so the peak has to be a wider type.
    EXPECT_EQ(LevelMeter::GetPeak(block, 1, 2), 32768);
    EXPECT_EQ(LevelMeter::GetPeak(block, 0, 1), 32768);
    EXPECT_EQ(LevelMeter::GetPeak(block, 5, 2), 2);
    // A start equal to the block's length reads nothing and gives 0, as an empty block does.
    EXPECT_EQ(LevelMeter::GetPeak(block, 6, 1), 0);
    EXPECT_EQ(LevelMeter::GetPeak({}, 0, 1), 0);
}

// One loud value at every place of blocks whose lengths end inside and on a
// lane of 16: it reaches the channel of its index (both in mono), and the
// peaks taken before are kept when higher.
TEST(BlockPeaks, EveryPlaceReachesItsChannelWhateverTheLength) {
    for (const size_t length :
         {size_t{1}, size_t{2}, size_t{15}, size_t{16}, size_t{17}, size_t{35}}) {
        for (size_t at = 0; at < length; ++at) {
            for (const int16_t loud : {int16_t{-32768}, int16_t{32767}}) {
                std::vector<int16_t> block(length, 3);
                block[at] = loud;
                int32_t left = 0;
                int32_t right = 0;
                LevelMeter::blockPeaks(block, true, left, right);
                const int32_t peak = loud == -32768 ? 32768 : 32767;
                // A block of one sample has nothing at an odd index, so the right peak keeps the 0
                // it was given.
                const int32_t other = length > 1 ? 3 : 0;
                EXPECT_EQ(left, at % 2 == 0 ? peak : 3) << length << " " << at;
                EXPECT_EQ(right, at % 2 == 1 ? peak : other) << length << " " << at;
                int32_t mono = 0;
                // Higher than the largest possible magnitude, 32768, so no sample can replace it.
                int32_t monoRight = 40000;
                LevelMeter::blockPeaks(block, false, mono, monoRight);
                EXPECT_EQ(mono, peak) << length << " " << at;
                EXPECT_EQ(monoRight, 40000);
            }
        }
    }
}

TEST(DrawVU, BarLengthAndColourFollowTheLevel) {
    struct Case {
        float level;
        int32_t colour;
        int32_t width;
    };
    // The bar scales with the outer width, 254, not the 250 pixels that can be drawn: 0.5 gives
    // 127 and 0.9 gives round(228.6) = 229. Full scale would be 254 and is cut to 250.
    const Case cases[] = {
        {1.0f / 32768.0f, rgb(0, 255, 0), 0}, {0.25f, rgb(112, 212, 17), 64},  // round(63.5)
        {0.5f, rgb(225, 168, 34), 127},       {0.9f, rgb(249, 34, 7), 229},
        {0.985f, rgb(254, 5, 1), 250},  // past the drawing area: clipped
        {1.0f, rgb(255, 0, 0), 250},
    };
    for (const Case& c : cases) {
        DrawSurface surface = meterPicture();
        surface.fillRect(0, 0, 250, 9, rgb(1, 2, 3));  // the previous tick's bar
        LevelMeter::DrawVU(surface, kOuterWidth, kOuterHeight, c.level);
        EXPECT_EQ(barWidth(surface, c.colour), c.width) << c.level;
        // Together the two counts make up all 250 columns, so nothing of the earlier fill may
        // remain.
        EXPECT_EQ(barWidth(surface, kBackground), 250 - c.width) << c.level;
    }
}

// One pair of meters with its smoothing history. Levels depend on the ticks before, so each test
// starts with a new instance.
struct Meters {
    clsSmooth left;
    clsSmooth right;
    DrawSurface leftPicture = meterPicture();
    DrawSurface rightPicture = meterPicture();

    Meters() {
        left.SmoothNew(3);
        right.SmoothNew(3);
    }

    MeterLevels tick(const std::vector<int16_t>& block, bool stereo) {
        const MeterLevels levels = LevelMeter::addPeaks(block, stereo, left, right);
        LevelMeter::DrawVU(leftPicture, kOuterWidth, kOuterHeight, levels.left);
        LevelMeter::DrawVU(rightPicture, kOuterWidth, kOuterHeight, levels.right);
        return levels;
    }
};

TEST(Meters, ThreeTicksOfFullScaleGiveAFullRedBarOnBothMetersInMono) {
    Meters meters;
    const std::vector<int16_t> silence(5120, 0);
    const std::vector<int16_t> loud(5120, -32768);
    // Three silent ticks fill both smoothers with 1s, the starting point for the fractions below.
    for (int i = 0; i < 3; ++i) {
        const MeterLevels levels = meters.tick(silence, false);
        EXPECT_FLOAT_EQ(levels.left, 1.0f / 32768.0f);  // a peak of 0 counts as 1
    }
    EXPECT_EQ(barWidth(meters.leftPicture, kBackground), 250);

    // The level is the mean of the last three peaks over 32768: (1 + 1 + 32768) / 3, then (1 +
    // 32768 + 32768) / 3. The third loud tick pushes out the last 1 and gives exactly 1.0.
    EXPECT_NEAR(meters.tick(loud, false).left, 32770.0f / 3.0f / 32768.0f, 1e-6);
    EXPECT_NEAR(meters.tick(loud, false).left, 65537.0f / 3.0f / 32768.0f, 1e-6);
    const MeterLevels full = meters.tick(loud, false);
    EXPECT_EQ(full.left, 1.0f);
    EXPECT_EQ(full.right, 1.0f);
    EXPECT_EQ(barWidth(meters.leftPicture, rgb(255, 0, 0)), 250);
    EXPECT_EQ(meters.leftPicture.image(), meters.rightPicture.image());
}

TEST(Meters, MonoMetersAreIdenticalAndStereoSplitsTheChannels) {
    std::vector<int16_t> block(5120);
    for (size_t i = 0; i < block.size(); ++i) {
        // Even indexes are the left channel and odd ones the right; mono takes the larger
        // magnitude, 24576 / 32768 = 0.75.
        block[i] = i % 2 == 0 ? 8192 : -24576;
    }
    Meters mono;
    const MeterLevels monoLevels = mono.tick(block, false);
    // The first tick already gives the full level, so the mean covers only the peaks received so
    // far, not three.
    EXPECT_EQ(monoLevels.left, 0.75f);
    EXPECT_EQ(monoLevels.right, 0.75f);
    EXPECT_EQ(mono.leftPicture.image(), mono.rightPicture.image());

    Meters stereo;
    const MeterLevels stereoLevels = stereo.tick(block, true);
    EXPECT_EQ(stereoLevels.left, 0.25f);
    EXPECT_EQ(stereoLevels.right, 0.75f);
    EXPECT_EQ(barWidth(stereo.leftPicture, rgb(112, 212, 17)), 64);
    // Halves round to the even number: 0.75 * 254 = 190.5 becomes 190, while 63.5 above becomes
    // 64.
    EXPECT_EQ(barWidth(stereo.rightPicture, rgb(240, 84, 17)), 190);  // round(190.5)
}

}  // namespace
