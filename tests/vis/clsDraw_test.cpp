/*
 * Checks how blocks of 16-bit samples turn into a waveform line and into spectrum bars, by reading
 * pixels and band levels back from a small picture. The waveform tests call a static method, so
 * each call stands alone. The spectrum tests keep a clsDraw object, because its band levels carry
 * over from call to call: they either set levels through addSpectrum and paint them, or go from
 * samples through DrawFrequencies.
 */
#include "vis/clsDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "vis/DrawSurface.h"
#include "vis/modDraw.h"

namespace {

constexpr int32_t kBlack = 0;
constexpr int32_t kWhite = 16777215;
constexpr int32_t kWidth = 99;  // drawing area of a 1545 x 450 twip picture
constexpr int32_t kHeight = 26;
// Row 13 is half of the 26 rows and stands for sample value 0; with 11 rows of swing each way,
// full scale reaches rows 24 and 2.
constexpr int32_t kMid = 13;

// Red sits in the lowest byte and blue in the third: rgb(1, 2, 3) is 1 + 512 + 196608 = 197121.
// Parts must lie in 0 to 255, or they would carry into the next byte.
int32_t rgb(int32_t r, int32_t g, int32_t b) { return r + 256 * g + 65536 * b; }

// picAmpl: black background, black fill.
DrawSurface waveformPicture() {
    DrawSurface surface(kWidth, kHeight, kBlack);
    surface.setFillColor(kBlack);
    return surface;
}

std::vector<int32_t> whiteColumnsOfRow(const DrawSurface& surface, int32_t y) {
    std::vector<int32_t> xs;
    for (int32_t x = 0; x < surface.width(); ++x) {
        if (surface.pixel(x, y) == kWhite) {
            xs.push_back(x);
        }
    }
    return xs;
}

std::vector<int32_t> range(int32_t first, int32_t last) {
    std::vector<int32_t> xs;
    for (int32_t x = first; x <= last; ++x) {
        xs.push_back(x);
    }
    return xs;
}

int32_t countWhite(const DrawSurface& surface) {
    int32_t count = 0;
    for (int32_t y = 0; y < surface.height(); ++y) {
        count += static_cast<int32_t>(whiteColumnsOfRow(surface, y).size());
    }
    return count;
}

TEST(DrawAmplitudes, SilenceIsAFlatLineOnTheMiddleRowBackToTheMiddle) {
    for (size_t blockSize : {5120u, 1024u}) {
        DrawSurface surface = waveformPicture();
        surface.fillRect(0, 0, kWidth, kHeight, rgb(9, 9, 9));  // last frame's picture
        clsDraw::DrawAmplitudes(std::vector<int16_t>(blockSize, 0), surface);
        // Columns 1..96, then the segments to 97 and 98, whose end point stays black.
        EXPECT_EQ(whiteColumnsOfRow(surface, kMid), range(0, 97)) << blockSize;
        EXPECT_EQ(countWhite(surface), 98) << blockSize;
        EXPECT_EQ(surface.pixel(98, 0), kBlack);
        EXPECT_EQ(surface.pixel(50, 20), kBlack);
    }
}

TEST(DrawAmplitudes, FullScaleRunsTwoRowsInsideTheEdges) {
    struct Case {
        int16_t sample;
        int32_t row;
    };
    // A positive sample moves the line down: 32767 gives round(11 * 1 + 13) = row 24, and -32768
    // gives round(-11 + 13) = row 2.
    for (const Case c : {Case{32767, 24}, Case{-32768, 2}}) {
        DrawSurface surface = waveformPicture();
        clsDraw::DrawAmplitudes(std::vector<int16_t>(5120, c.sample), surface);
        EXPECT_EQ(whiteColumnsOfRow(surface, c.row), range(1, 96)) << c.sample;
        for (int32_t y = 0; y < kHeight; ++y) {
            if (y < 2 || y > 24) {
                EXPECT_TRUE(whiteColumnsOfRow(surface, y).empty()) << c.sample << " row " << y;
            }
        }
        EXPECT_EQ(surface.pixel(97, kMid), kWhite);
        EXPECT_EQ(surface.pixel(98, kMid), kBlack);
    }
}

TEST(DrawAmplitudes, ColumnsShowTheMeanOfBothChannels) {
    std::vector<int16_t> block(5120);
    for (size_t i = 0; i < block.size(); ++i) {
        // -32767, not -32768, makes each pair sum to exactly 0. A column takes 52 samples, an even
        // number, so every column holds whole pairs and its mean is 0.
        block[i] = i % 2 == 0 ? 32767 : -32767;
    }
    DrawSurface surface = waveformPicture();
    clsDraw::DrawAmplitudes(block, surface);
    EXPECT_EQ(whiteColumnsOfRow(surface, kMid), range(0, 97));
    EXPECT_EQ(countWhite(surface), 98);
}

TEST(DrawAmplitudes, HalfScaleBlockSitsHalfwayAndOnlyTheShownSamplesCount) {
    // 5120 samples: 52 per column, 96 columns, so samples from 4992 on are not shown.
    std::vector<int16_t> block(5120, 16384);
    // The tail has the opposite sign, so taking it into a column would pull that column off row
    // 19.
    std::fill(block.begin() + 4992, block.end(), int16_t{-32768});
    DrawSurface surface = waveformPicture();
    clsDraw::DrawAmplitudes(block, surface);
    EXPECT_EQ(whiteColumnsOfRow(surface, 19), range(1, 96));  // round(11 * 0.50002 + 13)
}

TEST(DrawAmplitudes, BlockShorterThanThePictureStaysInside) {
    DrawSurface surface = waveformPicture();
    // 40 samples for 99 columns: the columns past the block's end have no samples and fall back to
    // the middle row, as column 60 shows.
    clsDraw::DrawAmplitudes(std::vector<int16_t>(40, 32767), surface);
    EXPECT_EQ(surface.pixel(10, 24), kWhite);  // one sample per column while the block lasts
    EXPECT_EQ(surface.pixel(60, kMid), kWhite);
    clsDraw::DrawAmplitudes(std::span<const int16_t>(), surface);
    EXPECT_EQ(whiteColumnsOfRow(surface, kMid), range(0, 97));
}

// picFreq: black background.
DrawSurface spectrumPicture() { return DrawSurface(kWidth, kHeight, kBlack); }

std::array<float, 513> silentBins() {
    std::array<float, 513> bins{};
    return bins;
}

TEST(Spectrum, SingleFullBinInTheLowestBandSpillsUpwards) {
    std::array<float, 513> bins = silentBins();
    bins[2] = 1.0f;
    clsDraw draw;
    draw.addSpectrum(bins);
    // Bin 2 belongs to band 0, whose weight is (Hann(3) + 1) / 3 = 0.3785. Each higher band adds
    // the level below it before applying its own weight, which gives 0.3785 * 0.4107 = 0.1555 in
    // band 1 and 0.1555 * 0.4485 = 0.0697 in band 2.
    EXPECT_NEAR(draw.bands()[0], 0.3785, 5e-5);
    EXPECT_NEAR(draw.bands()[1], 0.1555, 5e-5);
    EXPECT_NEAR(draw.bands()[2], 0.0697, 5e-5);
    EXPECT_LT(draw.bands()[3], draw.bands()[2]);
    EXPECT_GT(draw.bands()[21], 0.0);
}

TEST(Spectrum, BinsBetweenBandsAndAboveTheLastBandAreNotShown) {
    std::array<float, 513> bins = silentBins();
    // Bins 0, 5, 110 and 512 belong to no band. The levels must be exactly 0, since a part from
    // one of them would also spill into higher bands.
    bins[0] = 1.0f;
    bins[5] = 1.0f;
    bins[110] = 1.0f;
    bins[512] = 1.0f;
    clsDraw draw;
    draw.addSpectrum(bins);
    for (double band : draw.bands()) {
        EXPECT_EQ(band, 0.0);
    }
}

TEST(Spectrum, FullBarsAreYellowFromRowTwoToTheBottomEdge) {
    std::array<float, 513> bins;
    bins.fill(1.0f);
    clsDraw draw;
    draw.addSpectrum(bins);
    DrawSurface surface = spectrumPicture();
    draw.paintBands(surface);
    const int32_t yellow = rgb(255, 255, 50);
    for (int32_t x = 0; x < kWidth; ++x) {
        // Bars are 3 pixels wide with a 1 pixel gap and start at x = 4, so bar n covers 4 + 4n to
        // 6 + 4n; bar 21, the last, ends at x = 90.
        const bool inBar = x >= 4 && x < 91 && (x - 4) % 4 != 3;
        for (int32_t y = 0; y < kHeight; ++y) {
            const bool lit = inBar && y >= 2 && y <= 23;
            ASSERT_EQ(surface.pixel(x, y), lit ? yellow : kBlack) << x << "," << y;
        }
    }
}

TEST(Spectrum, BarHeightAndColourFollowTheLevel) {
    std::array<float, 513> bins = silentBins();
    const float weight = (modDraw::Hann(3.0f, 25) + 1.0f) / 3.0f;
    for (int k = 1; k <= 4; ++k) {
        // A band sums its bins and then applies its weight, so four equal bins of 0.5 / 0.3785 / 4
        // = 0.330 bring band 0 to 0.5.
        bins[k] = 0.5f / weight / 4.0f;
    }
    clsDraw draw;
    draw.addSpectrum(bins);
    ASSERT_NEAR(draw.bands()[0], 0.5, 1e-6);
    DrawSurface surface = spectrumPicture();
    draw.paintBands(surface);
    const int32_t barColour = surface.pixel(4, 23);
    EXPECT_EQ(barColour & 0xFF, 255);
    EXPECT_NEAR((barColour >> 8) & 0xFF, 128, 1);
    EXPECT_EQ(barColour >> 16, 50);
    for (int32_t y = 0; y < kHeight; ++y) {
        // Half level lights 13 rows, half the picture's 26, but a full bar stops at row 2 with 22
        // rows. Height is therefore not a plain share of the full bar.
        EXPECT_EQ(surface.pixel(5, y), y >= 11 && y <= 23 ? barColour : kBlack) << y;
    }
}

TEST(Spectrum, EmptyBarsHaveNoHeightAndLowBarsAreRedViolet) {
    std::array<float, 513> bins = silentBins();
    bins[1] = 0.05f / ((modDraw::Hann(3.0f, 25) + 1.0f) / 3.0f);
    clsDraw draw;
    draw.addSpectrum(bins);
    DrawSurface surface = spectrumPicture();
    draw.paintBands(surface);
    EXPECT_EQ(surface.pixel(4, 23), rgb(255, 13, 50));  // level 0.05: one row
    EXPECT_EQ(surface.pixel(4, 22), kBlack);
    for (int32_t y = 0; y < kHeight; ++y) {
        EXPECT_EQ(surface.pixel(88, y), kBlack);  // bar 21 at a level near 0
    }
}

std::vector<int16_t> sineAtBin(int bin, size_t count) {
    std::vector<int16_t> block(count);
    for (size_t i = 0; i < count; ++i) {
        // The sine makes bin whole cycles in 1024 samples, so its energy centres on that bin of a
        // 1024-point transform. The 32767 peak fits int16_t at both signs.
        block[i] = static_cast<int16_t>(
            std::lround(32767.0 * std::sin(2.0 * std::numbers::pi * bin * i / 1024.0)));
    }
    return block;
}

TEST(Spectrum, FullScaleToneFillsItsBar) {
    clsDraw draw;
    DrawSurface surface = spectrumPicture();
    draw.DrawFrequencies(sineAtBin(12, 5120), surface);  // bin 12: band 2
    // The exact comparison with 1.0 works because the level is capped there. Leakage below the
    // tone stays under 0.02, and spill only goes upwards, so bands 0 and 1 stay low.
    EXPECT_EQ(draw.bands()[2], 1.0);
    EXPECT_LT(draw.bands()[0], 0.02);
    EXPECT_LT(draw.bands()[1], 0.02);
    EXPECT_EQ(surface.pixel(12, 2), rgb(255, 255, 50));
    EXPECT_EQ(surface.pixel(12, 23), rgb(255, 255, 50));
    EXPECT_EQ(surface.pixel(4, 23), kBlack);
}

TEST(Spectrum, SilenceEmptiesAFullBarInFifteenCalls) {
    std::array<float, 513> bins;
    bins.fill(1.0f);
    clsDraw draw;
    draw.addSpectrum(bins);
    DrawSurface surface = spectrumPicture();
    const std::vector<int16_t> silence(1024, 0);
    for (int call = 1; call <= 14; ++call) {
        draw.DrawFrequencies(silence, surface);
        // Every call on silence takes 0.07 off a bar: after 14 calls 1.0 - 0.98 = 0.02 is left.
        // The 15th call must stop at exactly 0 rather than reach -0.05.
        EXPECT_NEAR(draw.bands()[5], 1.0 - 0.07 * call, 1e-9);
    }
    draw.DrawFrequencies(silence, surface);
    for (double band : draw.bands()) {
        EXPECT_EQ(band, 0.0);
    }
    EXPECT_EQ(surface.pixel(5, 23), kBlack);
}

TEST(Spectrum, BlockOf1023SamplesDrawsNothing) {
    clsDraw draw;
    DrawSurface surface = spectrumPicture();
    draw.DrawFrequencies(sineAtBin(12, 1024), surface);
    const std::array<double, clsDraw::BandCount> before = draw.bands();
    const QImage picture = surface.image().copy();
    draw.DrawFrequencies(sineAtBin(12, 1023), surface);
    draw.DrawFrequencies(std::vector<int16_t>(1023, 0), surface);
    EXPECT_EQ(draw.bands(), before);
    EXPECT_EQ(surface.image(), picture);
}

// Between two buffers the display draws the same samples again: that changes
// nothing only once a call with them left every bar where it was.
TEST(Spectrum, TheSameSamplesChangeNothingOnceTheyHoldEveryBar) {
    std::array<float, 513> bins;
    bins.fill(1.0f);
    clsDraw draw;
    draw.addSpectrum(bins);  // full bars, which fall to the tone's
    DrawSurface surface = spectrumPicture();
    const std::vector<int16_t> tone = sineAtBin(12, 5120);
    int calls = 0;
    // Full bars need several calls to fall to the tone's level, and until then the same samples
    // still change the picture. The limit of 100 ends the loop if the bars never settle.
    for (; calls < 100 && !draw.FrequenciesUnchanged(tone); ++calls)
        draw.DrawFrequencies(tone, surface);
    EXPECT_GT(calls, 10);  // the bars fell for several calls first
    ASSERT_TRUE(draw.FrequenciesUnchanged(tone));
    const std::array<double, clsDraw::BandCount> held = draw.bands();
    const QImage picture = surface.image().copy();
    draw.DrawFrequencies(tone, surface);
    EXPECT_EQ(draw.bands(), held);
    EXPECT_EQ(surface.image(), picture);

    std::vector<int16_t> other = tone;
    // Index 1023 is the last value the spectrum uses, so a change of 1 there must already count as
    // a new block.
    other[1023] = static_cast<int16_t>(other[1023] + 1);
    EXPECT_FALSE(draw.FrequenciesUnchanged(other));
    EXPECT_TRUE(draw.FrequenciesUnchanged(std::vector<int16_t>(1023, 0)));  // draws nothing
    draw.addSpectrum(bins);
    EXPECT_FALSE(draw.FrequenciesUnchanged(tone));
}

// A block drawn again reuses its spectrum; a block that differs anywhere in
// its first 1024 values, here only in the second half, gets its own.
TEST(Spectrum, ABlockThatDiffersLateGetsItsOwnSpectrum) {
    const std::vector<int16_t> silence(1024, 0);
    std::vector<int16_t> late = sineAtBin(12, 1024);
    std::fill(late.begin(), late.begin() + 512, int16_t{0});
    DrawSurface surface = spectrumPicture();
    clsDraw again;
    // Silence leaves the bars at 0, so the only thing that could carry over to the later block is
    // a stored spectrum.
    again.DrawFrequencies(silence, surface);
    again.DrawFrequencies(silence, surface);
    again.DrawFrequencies(late, surface);
    clsDraw once;
    once.DrawFrequencies(late, surface);
    EXPECT_GT(once.bands()[2], 0.5);
    EXPECT_EQ(again.bands(), once.bands());
}

TEST(DrawRect, FillsWithoutTheRightAndBottomEdges) {
    DrawSurface surface(10, 10, kBlack);
    // Right 5 and bottom 7 are excluded: columns 2 to 4 and rows 3 to 6 make 3 * 4 = 12 pixels.
    clsDraw::DrawRect(surface, 2, 3, 5, 7, rgb(1, 2, 3));
    int32_t filled = 0;
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 3 && y < 7;
            EXPECT_EQ(surface.pixel(x, y), inside ? rgb(1, 2, 3) : kBlack);
            filled += inside;
        }
    }
    EXPECT_EQ(filled, 12);
}

}  // namespace
