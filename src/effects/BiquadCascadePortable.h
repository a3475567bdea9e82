#pragma once

// The lane loop of BiquadCascade in plain C++, for every compiler and
// machine: the same schedule as the vector loop (BiquadCascadeLanes.h), each
// lane's arithmetic that of IIRFilter::step16, written as loops over the
// lanes that the compiler may vectorise for its own target.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "effects/IIRFilter.h"

namespace biquad_portable {

constexpr size_t kLanes = 8;
// Lane k works on sample t - kSkew * k at step t (see BiquadCascadeLanes.h).
constexpr int64_t kSkew = 2;

using Lane = std::array<double, kLanes>;

// Eight filters' coefficients and histories, one filter a lane.
struct Lanes {
    Lane b0{}, b1{}, b2{}, a1{}, a2{};
    Lane x1{}, x2{}, y1{}, y2{};
    Lane out{};     // each lane's last output, an integer sample value
    Lane before{};  // and the one of the step before
};

// One step of every lane; only the lanes that Active says hold a sample of
// the block keep their new history.
template <bool Masked>
inline void stepAll(Lanes& l, double sample, int64_t t, int64_t length) {
    // Lane k's input is lane k - 1's output of kSkew steps before.
    Lane in;
    in[0] = sample;
    for (size_t k = 1; k < kLanes; ++k) {
        in[k] = l.before[k - 1];
    }
    Lane y;
    for (size_t k = 0; k < kLanes; ++k) {
        const double x = in[k] * (1.0 / 32767.0);
        y[k] = (((l.b1[k] * l.x1[k] + l.b2[k] * l.x2[k]) - l.a2[k] * l.y2[k]) + l.b0[k] * x) -
               l.a1[k] * l.y1[k];
        const int64_t s = t - kSkew * static_cast<int64_t>(k);
        if (!Masked || (s >= 0 && s < length)) {
            l.x2[k] = l.x1[k];
            l.x1[k] = static_cast<float>(x);
            l.y2[k] = l.y1[k];
            l.y1[k] = static_cast<float>(y[k]);
        }
    }
    // IIRFilter::toSample16 without branches, which would keep the compiler
    // from vectorising the loop.
    l.before = l.out;
    for (size_t k = 0; k < kLanes; ++k) {
        constexpr double shifter = 6755399441055744.0;  // as roundHalfEven
        const double scaled = (y[k] * 32767.0 + shifter) - shifter;
        const double low = y[k] >= -1.0 ? scaled : -32768.0;
        l.out[k] = y[k] > 1.0 ? 32767.0 : low;
    }
}

// Runs Chains independent chains step by step side by side, as the vector
// loop does; each run names count filters' states and a block, of which the
// chain filters every stride-th sample from the first. Lanes after a chain's
// last filter pass their input through (b0 = 1).
template <size_t Chains, class Run>
inline void runLanes(const std::array<Run, Chains>& runs) {
    std::array<Lanes, Chains> l{};
    std::array<int64_t, Chains> n{};
    int64_t shortest = INT64_MAX;
    int64_t longest = 0;
    for (size_t c = 0; c < Chains; ++c) {
        const Run& run = runs[c];
        l[c].b0.fill(1.0);
        for (size_t k = 0; k < run.count; ++k) {
            const auto& f = (*run.states)[k];
            l[c].b0[k] = f.b0, l[c].b1[k] = f.b1, l[c].b2[k] = f.b2;
            l[c].a1[k] = f.a1, l[c].a2[k] = f.a2;
            l[c].x1[k] = f.x1, l[c].x2[k] = f.x2, l[c].y1[k] = f.y1, l[c].y2[k] = f.y2;
        }
        n[c] = static_cast<int64_t>((run.block.size() + run.stride - 1) / run.stride);
        shortest = std::min(shortest, n[c]);
        longest = std::max(longest, n[c]);
    }
    constexpr int64_t last = kSkew * (kLanes - 1);
    for (int64_t t = 0; t < longest + last; ++t) {
        const bool full = t >= last && t < shortest;
        for (size_t c = 0; c < Chains; ++c) {
            const Run& run = runs[c];
            const double sample = t < n[c] ? run.block[static_cast<size_t>(t) * run.stride] : 0.0;
            if (full) {
                stepAll<false>(l[c], sample, t, n[c]);
            } else {
                stepAll<true>(l[c], sample, t, n[c]);
            }
            if (t >= last && t - last < n[c]) {
                run.block[static_cast<size_t>(t - last) * run.stride] =
                    static_cast<int16_t>(l[c].out[kLanes - 1]);
            }
        }
    }
    for (size_t c = 0; c < Chains; ++c) {
        for (size_t k = 0; k < runs[c].count; ++k) {
            auto& f = (*runs[c].states)[k];
            f.x1 = static_cast<float>(l[c].x1[k]), f.x2 = static_cast<float>(l[c].x2[k]);
            f.y1 = static_cast<float>(l[c].y1[k]), f.y2 = static_cast<float>(l[c].y2[k]);
        }
    }
}

}  // namespace biquad_portable
