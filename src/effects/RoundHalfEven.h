#pragma once

// Round to the nearest integer, ties to even, without a library call: adding
// and removing 1.5 * 2^52 leaves the double's integer part rounded by the FPU
// in its default mode. Exact for |v| < 2^51; larger values must be clipped
// first. Not a number stays not a number.
inline double roundHalfEven(double v) {
    constexpr double shifter = 6755399441055744.0;
    return (v + shifter) - shifter;
}

// The same for floats (1.5 * 2^23); exact for |v| < 2^22.
inline float roundHalfEven(float v) {
    constexpr float shifter = 12582912.0f;
    return (v + shifter) - shifter;
}
