/*
 * Does arithmetic on packed colour values, plus a window weight and integer minimum and maximum.
 * ColorBlend splits its three stops, picks the half of the range holding the value, blends each
 * component there and packs the rounded results. No state is kept between calls.
 */
#include "vis/modDraw.h"

#include <algorithm>
#include <cmath>

namespace {

float blendComponent(float from, float to, float half, float t) {
    const double from64 = from;
    return static_cast<float>(from64 + (to - from64) / half * t);
}

int32_t toByte(float component) {
    const double rounded = std::nearbyint(static_cast<double>(component));
    // Without the clamp an extrapolated component would spill into its neighbour's byte when
    // packed.
    return static_cast<int32_t>(std::clamp(rounded, 0.0, 255.0));
}

}  // namespace

int32_t modDraw::ColorBlend(float sngMax, float sngValue, int32_t lngColor1, int32_t lngColor2,
                            int32_t lngColor3) {
    const ColorRGB c1 = ColorSplit(lngColor1);
    const ColorRGB c2 = ColorSplit(lngColor2);
    const ColorRGB c3 = ColorSplit(lngColor3);
    const float half = sngMax / 2.0f;

    ColorRGB from = c2;
    ColorRGB to = c3;
    // Measured from the middle stop: with sngMax 10 and value 7.5, t is 2.5 of 5, halfway from c2
    // to c3.
    float t = sngValue - half;
    if (sngValue < half) {
        from = c1;
        to = c2;
        t = sngValue;
    }
    const int32_t r = toByte(blendComponent(from.R, to.R, half, t));
    const int32_t g = toByte(blendComponent(from.G, to.G, half, t));
    const int32_t b = toByte(blendComponent(from.B, to.B, half, t));
    return r + 256 * g + 65536 * b;
}

ColorRGB modDraw::ColorSplit(int32_t lngColor) {
    ColorRGB rgb;
    rgb.R = static_cast<float>(lngColor & 255);
    rgb.G = static_cast<float>((lngColor / 256) & 255);
    // For -13312 the division gives 0, where a right shift would give 255.
    rgb.B = static_cast<float>((lngColor / 65536) & 255);
    return rgb;
}

float modDraw::Hann(float x, int32_t n) {
    const double twoPi = 6.2831855f;
    return static_cast<float>((1.0 - std::cos(static_cast<double>(x) * twoPi / n)) * 0.5);
}

int32_t modDraw::MinL(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t modDraw::MaxL(int32_t a, int32_t b) { return a > b ? a : b; }
