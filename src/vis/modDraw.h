#pragma once

#include <cstdint>

// Red, green and blue of a colour value, 0 to 255 for ordinary colours.
struct ColorRGB {
    float R = 0.0f;
    float G = 0.0f;
    float B = 0.0f;
};

// Colour helpers shared by the meters, the spectrum view and the effects dialog.
// A colour value is a 32-bit integer with red in the lowest byte, green in the
// next and blue in the third: r + 256 * g + 65536 * b.
class modDraw {
  public:
    // Three-stop linear gradient: lngColor1 at 0, lngColor2 at sngMax / 2
    // (inclusive), lngColor3 at sngMax. Components round to nearest, ties to
    // even. Values outside 0..sngMax extrapolate; components are then clamped
    // to 0..255 so the result stays a valid colour.
    static int32_t ColorBlend(float sngMax, float sngValue, int32_t lngColor1, int32_t lngColor2,
                              int32_t lngColor3);

    // Splits with truncating division on the signed value, so negative values
    // (-13312 -> 0, 204, 0) do not simply give their bytes.
    static ColorRGB ColorSplit(int32_t lngColor);

    // Raised-cosine weight (1 - cos(x * 2pi / n)) / 2, with 2pi as a 32-bit float.
    static float Hann(float x, int32_t n);

    static int32_t MinL(int32_t a, int32_t b);
    static int32_t MaxL(int32_t a, int32_t b);
};
