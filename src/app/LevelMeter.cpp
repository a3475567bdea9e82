/*
 * Turns 16-bit samples into peaks, peaks into smoothed levels, and a level into a coloured bar.
 * blockPeaks finds the peaks of a block, and addPeaks feeds them to the caller's two smoothers and
 * reads the levels back. Nothing is stored here: the history lies in the smoothers, so each
 * channel needs its own from call to call.
 */
#include "app/LevelMeter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/clsSmooth.h"
#include "vis/DrawSurface.h"
#include "vis/clsDraw.h"
#include "vis/modDraw.h"

namespace {

// Colours are red + 256 * green + 65536 * blue, so 255 is full red and 65280 (255 * 256) full
// green.
constexpr int32_t kGreen = 65280;
constexpr int32_t kAmber = 2271457;
constexpr int32_t kRed = 255;

}  // namespace

int32_t LevelMeter::GetPeak(std::span<const int16_t> intData, int32_t lngStart, int32_t lngStep) {
    if (lngStart < 0) {
        return 0;
    }
    // A step of 0 would keep the loop from ending.
    const size_t step = static_cast<size_t>(std::max(lngStep, 1));
    int32_t highest = 0;
    int32_t lowest = 0;
    for (size_t i = static_cast<size_t>(lngStart); i < intData.size(); i += step) {
        highest = std::max<int32_t>(highest, intData[i]);
        lowest = std::min<int32_t>(lowest, intData[i]);
    }
    // Samples 100 and -300 give 300. The negation is done in 32 bits because 32768 does not fit an
    // int16_t.
    return std::max(highest, -lowest);
}

void LevelMeter::DrawVU(DrawSurface& picVU, float sngWidth, float sngHeight, float sngLevel) {
    const int32_t color = modDraw::ColorBlend(1.0f, sngLevel, kGreen, kAmber, kRed);
    picVU.clear();
    const int32_t right = static_cast<int32_t>(std::nearbyint(sngWidth * sngLevel));
    const int32_t bottom = static_cast<int32_t>(std::nearbyint(sngHeight));
    clsDraw::DrawRect(picVU, 0, 0, right, bottom, color);
}

// Every buffer passes here: the values go through in lanes of 16, which the
// compiler keeps in vector registers; even lanes hold the even indices.
void LevelMeter::blockPeaks(std::span<const int16_t> intData, bool blnStereo, int32_t& peakL,
                            int32_t& peakR) {
    constexpr size_t kLanes = 16;
    // Starting at 0 keeps highest at or above 0 and lowest at or below 0, so an empty block yields
    // peaks of 0.
    std::array<int16_t, kLanes> highest{};
    std::array<int16_t, kLanes> lowest{};
    size_t i = 0;
    for (; i + kLanes <= intData.size(); i += kLanes) {
        for (size_t j = 0; j < kLanes; ++j) {
            highest[j] = std::max(highest[j], intData[i + j]);
            lowest[j] = std::min(lowest[j], intData[i + j]);
        }
    }
    // Fewer than 16 values remain and i is a multiple of 16, so j stays inside the lanes and keeps
    // the parity of the index.
    for (size_t j = 0; i + j < intData.size(); ++j) {
        highest[j] = std::max(highest[j], intData[i + j]);
        lowest[j] = std::min(lowest[j], intData[i + j]);
    }
    // Even means left only when a stereo block starts with a left sample.
    int32_t even = 0;
    int32_t odd = 0;
    for (size_t j = 0; j < kLanes; j += 2) {
        even = std::max({even, int32_t{highest[j]}, -int32_t{lowest[j]}});
        odd = std::max({odd, int32_t{highest[j + 1]}, -int32_t{lowest[j + 1]}});
    }
    peakL = std::max(peakL, blnStereo ? even : std::max(even, odd));
    peakR = std::max(peakR, blnStereo ? odd : std::max(even, odd));
}

MeterLevels LevelMeter::addPeaks(std::span<const int16_t> intData, bool blnStereo,
                                 clsSmooth& smoothL, clsSmooth& smoothR) {
    int32_t peakL = 0;
    int32_t peakR = 0;
    blockPeaks(intData, blnStereo, peakL, peakR);
    return addPeaks(peakL, peakR, smoothL, smoothR);
}

MeterLevels LevelMeter::addPeaks(int32_t peakL, int32_t peakR, clsSmooth& smoothL,
                                 clsSmooth& smoothR) {
    smoothL.SmoothAdd(static_cast<float>(std::max(peakL, 1)));
    smoothR.SmoothAdd(static_cast<float>(std::max(peakR, 1)));
    // Read after both adds, so the levels include this block.
    return MeterLevels{smoothL.SmoothGetMax() / 32768.0f, smoothR.SmoothGetMax() / 32768.0f};
}
