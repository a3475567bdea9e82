#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// Frames of interleaved stereo where the left channel leaves the recurrence
// of a sine of frequency at rate, x[n+1] = 2 cos(w) x[n] - x[n-1], allowing
// for 16-bit rounding; counted from frame `from` on. Any gap in a sine, and
// any slice of it out of order, breaks the recurrence.
inline size_t breaksInSine(const std::vector<int16_t>& interleaved, double frequency, double rate,
                           size_t from = 1) {
    const double twoCos = 2 * std::cos(2 * M_PI * frequency / rate);
    size_t breaks = 0;
    for (size_t n = from; 2 * (n + 1) < interleaved.size(); ++n) {
        const double predicted = twoCos * interleaved[2 * n] - interleaved[2 * (n - 1)];
        if (std::abs(interleaved[2 * (n + 1)] - predicted) > 4) ++breaks;
    }
    return breaks;
}
