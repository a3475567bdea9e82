#include "app/LevelMeter.h"

#include <algorithm>
#include <cmath>

#include "app/clsSmooth.h"
#include "vis/DrawSurface.h"
#include "vis/clsDraw.h"
#include "vis/modDraw.h"

namespace {

constexpr int32_t kGreen = 65280;
constexpr int32_t kAmber = 2271457;
constexpr int32_t kRed = 255;

}  // namespace

int32_t LevelMeter::GetPeak(std::span<const int16_t> intData, int32_t lngStart, int32_t lngStep) {
    if (lngStart < 0) {
        return 0;
    }
    const size_t step = static_cast<size_t>(std::max(lngStep, 1));
    int32_t highest = 0;
    int32_t lowest = 0;
    for (size_t i = static_cast<size_t>(lngStart); i < intData.size(); i += step) {
        highest = std::max<int32_t>(highest, intData[i]);
        lowest = std::min<int32_t>(lowest, intData[i]);
    }
    return std::max(highest, -lowest);
}

void LevelMeter::DrawVU(DrawSurface& picVU, float sngWidth, float sngHeight, float sngLevel) {
    const int32_t color = modDraw::ColorBlend(1.0f, sngLevel, kGreen, kAmber, kRed);
    picVU.clear();
    const int32_t right = static_cast<int32_t>(std::nearbyint(sngWidth * sngLevel));
    const int32_t bottom = static_cast<int32_t>(std::nearbyint(sngHeight));
    clsDraw::DrawRect(picVU, 0, 0, right, bottom, color);
}

void LevelMeter::blockPeaks(std::span<const int16_t> intData, bool blnStereo, int32_t& peakL,
                            int32_t& peakR) {
    if (blnStereo) {
        peakL = std::max(peakL, GetPeak(intData, 0, 2));
        peakR = std::max(peakR, GetPeak(intData, 1, 2));
    } else {
        const int32_t peak = GetPeak(intData, 0, 1);
        peakL = std::max(peakL, peak);
        peakR = std::max(peakR, peak);
    }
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
    return MeterLevels{smoothL.SmoothGetMax() / 32768.0f, smoothR.SmoothGetMax() / 32768.0f};
}
