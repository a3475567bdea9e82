#pragma once

#include <cstdint>
#include <span>

class DrawSurface;
class clsSmooth;

// Levels of the two meters, 0..1.
struct MeterLevels {
    float left = 0.0f;
    float right = 0.0f;
};

// The two level meters of the main window.
class LevelMeter {
  public:
    // Largest absolute value among intData[lngStart], intData[lngStart + lngStep],
    // ... to the end of the block, 0..32768 (-32768 counts as 32768); 0 when
    // lngStart lies outside the block. A step below 1 counts as 1.
    static int32_t GetPeak(std::span<const int16_t> intData, int32_t lngStart, int32_t lngStep);

    // Clears the meter and draws a bar from the left, green at level 0, amber
    // at 0.5, red at 1. sngWidth and sngHeight are the picture's outer size in
    // pixels, border included; the surface is its drawing area, which clips the
    // bar, so the bar fills the area shortly before level 1.
    static void DrawVU(DrawSurface& picVU, float sngWidth, float sngHeight, float sngLevel);

    // The meters' share of a display tick: the peaks of the block (stereo:
    // left the even, right the odd indices; mono: both the whole block), a
    // peak of 0 counted as 1, added to the smoothers, whose means / 32768
    // are the levels to draw.
    static MeterLevels addPeaks(std::span<const int16_t> intData, bool blnStereo,
                                clsSmooth& smoothL, clsSmooth& smoothR);
    // The same for peaks already taken (blockPeaks).
    static MeterLevels addPeaks(int32_t peakL, int32_t peakR, clsSmooth& smoothL,
                                clsSmooth& smoothR);
    // The peaks of a block as addPeaks takes them, each raised to it when higher
    // than peakL / peakR already are: the peaks of several blocks.
    static void blockPeaks(std::span<const int16_t> intData, bool blnStereo, int32_t& peakL,
                           int32_t& peakR);
};
