#pragma once

// The lane loop of BiquadCascade in x86 vector registers, one template for
// AVX2 and AVX-512, in the vector extensions GCC and clang share. The build
// turns off fused multiply-adds (-ffp-contract=off), which would round
// differently from IIRFilter's own step. Only BiquadCascade.cpp includes
// this file, on x86-64 only.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

// The loop's functions are always inlined into the function of each
// instruction set that runs them, and built for it (clang's flatten alone
// would leave runLanes a call, built for the baseline).
// Vectors pass between these helpers by reference only: by value, their
// calling convention would differ between functions built for different
// instruction sets, which unoptimised builds do not inline.

namespace biquad_lanes {

constexpr int kLanes = 8;
// Lane k works on sample t - kSkew * k at step t, so a lane's input was
// finished kSkew steps before: rounding a lane's output and feeding it on
// then no longer holds up the next step.
constexpr int kSkew = 2;

// How one build holds the eight lanes: in vectors of W doubles (W = 4: two
// halves; W = 8: one AVX-512 register), with the conversions between the
// history's floats and doubles. Generic code turns a conversion into several
// instructions; with AVX each is one.

using V4 = double __attribute__((vector_size(4 * sizeof(double))));
using VF4 = float __attribute__((vector_size(4 * sizeof(float))));
using Index4 = int64_t __attribute__((vector_size(4 * sizeof(int64_t))));
using V8 = double __attribute__((vector_size(8 * sizeof(double))));
using VF8 = float __attribute__((vector_size(8 * sizeof(float))));
using Index8 = int64_t __attribute__((vector_size(8 * sizeof(int64_t))));

struct LaneTypes4 {
    static constexpr int W = 4;
    using V = V4;
    using VF = VF4;
    using Index = Index4;
    using Mask = Index4;
};
struct LaneTypes8 {
    static constexpr int W = 8;
    using V = V8;
    using VF = VF8;
    using Index = Index8;
    using Mask = Index8;
};

struct AvxIsa : LaneTypes4 {
    __attribute__((target("avx"))) static void widen(const VF& v, V& out) {
        out = V(_mm256_cvtps_pd(__m128(v)));
    }
    __attribute__((target("avx"))) static void narrow(const V& v, VF& out) {
        out = VF(_mm256_cvtpd_ps(__m256d(v)));
    }
    // Lane 0 takes the last lane of next, lane k lane k - 1 of v.
    static void shift(const V& v, const V& next, V& out) {
        out = __builtin_shufflevector(v, next, 7, 0, 1, 2);
    }
};
struct Avx512Isa : LaneTypes8 {
    __attribute__((target("avx512f"))) static void widen(const VF& v, V& out) {
        out = V(_mm512_maskz_cvtps_pd(0xFF, __m256(v)));
    }
    __attribute__((target("avx512f"))) static void narrow(const V& v, VF& out) {
        out = VF(_mm512_maskz_cvtpd_ps(0xFF, __m512d(v)));
    }
    static void shift(const V& v, const V& next, V& out) {
        out = __builtin_shufflevector(v, next, 15, 0, 1, 2, 3, 4, 5, 6);
    }
};

template <class Isa>
struct Lanes {
    using V = typename Isa::V;
    using VF = typename Isa::VF;
    V b0{}, b1{}, b2{}, a1{}, a2{};
    // The history, rounded to floats as the filters keep it, held widened so
    // that each step widens only the two values it adds.
    V x1{}, x2{}, y1{}, y2{};
    V out{};     // each lane's last output, an integer sample value
    V before{};  // and the one of the step before
};

// One step of W lanes: the same arithmetic, in the same order, as
// IIRFilter::step16. Inactive lanes (outside the block at the ramps) keep
// their history.
template <class Isa, bool Masked>
[[gnu::always_inline]] inline void step(Lanes<Isa>& l, const typename Isa::V& in,
                                        const typename Isa::Mask& active) {
    using V = typename Isa::V;
    using VF = typename Isa::VF;
    const V x = in * (1.0 / 32767.0);
    const V y = (((l.b1 * l.x1 + l.b2 * l.x2) - l.a2 * l.y2) + l.b0 * x) - l.a1 * l.y1;
    VF xf, yf;
    Isa::narrow(x, xf);
    Isa::narrow(y, yf);
    V x1, y1;
    Isa::widen(xf, x1);
    Isa::widen(yf, y1);
    if constexpr (Masked) {
        l.x2 = active ? l.x1 : l.x2;
        l.x1 = active ? x1 : l.x1;
        l.y2 = active ? l.y1 : l.y2;
        l.y1 = active ? y1 : l.y1;
    } else {
        l.x2 = l.x1;
        l.x1 = x1;
        l.y2 = l.y1;
        l.y1 = y1;
    }
    constexpr double shifter = 6755399441055744.0;  // as roundHalfEven
    const V zero{};
    const V scaled = (y * 32767.0 + shifter) - shifter;
    const V low = y >= zero - 1.0 ? scaled : zero - 32768.0;
    l.before = l.out;
    l.out = y > zero + 1.0 ? zero + 32767.0 : low;
}

// Only lanes with a sample of the block are active.
template <class Mask>
[[gnu::always_inline]] inline void activeLanes(Mask& active, int first, int width, int64_t t,
                                               int64_t length) {
    for (int k = 0; k < width; ++k) {
        const int64_t sample = t - kSkew * (first + k);
        active[k] = (sample >= 0 && sample < length) ? -1 : 0;
    }
}

template <class Isa, bool Masked, size_t Parts>
[[gnu::always_inline]] inline void stepAll(std::array<Lanes<Isa>, Parts>& l, double sample,
                                           int64_t t, int64_t length) {
    using V = typename Isa::V;
    // Lane k's input is lane k - 1's output of kSkew steps before; lane 0 takes the sample.
    std::array<V, Parts> in;
    Isa::shift(l[0].before, V{} + sample, in[0]);
    for (size_t p = 1; p < Parts; ++p) {
        Isa::shift(l[p].before, l[p - 1].before, in[p]);
    }
    for (size_t p = 0; p < Parts; ++p) {
        typename Isa::Mask active{};
        if constexpr (Masked) {
            activeLanes(active, static_cast<int>(p) * Isa::W, Isa::W, t, length);
        }
        step<Isa, Masked>(l[p], in[p], active);
    }
}

// Runs Chains independent chains step by step side by side, so the
// processor overlaps their recursions; each chain's arithmetic is the same
// as when it runs alone. Each run names count filters' states and a block,
// of which the chain filters every stride-th sample from the first. Their
// histories are written back into the states.
// Lanes after a chain's last filter pass their input through (b0 = 1), so
// the chain's output always leaves the last lane.
template <class Isa, size_t Chains, class Run>
[[gnu::always_inline]] inline void runLanes(const std::array<Run, Chains>& runs) {
    constexpr size_t W = Isa::W;
    constexpr size_t Parts = kLanes / W;
    using Group = std::array<Lanes<Isa>, Parts>;
    std::array<Group, Chains> l{};
    std::array<int64_t, Chains> n{};
    int64_t shortest = INT64_MAX;
    int64_t longest = 0;
    for (size_t c = 0; c < Chains; ++c) {
        const Run& run = runs[c];
        for (size_t k = 0; k < kLanes; ++k) {
            Lanes<Isa>& h = l[c][k / W];
            const size_t i = k % W;
            h.b0[i] = 1.0;
            if (k < run.count) {
                const auto& f = (*run.states)[k];
                h.b0[i] = f.b0, h.b1[i] = f.b1, h.b2[i] = f.b2, h.a1[i] = f.a1, h.a2[i] = f.a2;
                h.x1[i] = f.x1, h.x2[i] = f.x2, h.y1[i] = f.y1, h.y2[i] = f.y2;
            }
        }
        n[c] = static_cast<int64_t>((run.block.size() + run.stride - 1) / run.stride);
        shortest = std::min(shortest, n[c]);
        longest = std::max(longest, n[c]);
    }
    // The loop works on a copy whose address is never taken, so the lanes
    // stay in registers instead of going through memory.
    std::array<Group, Chains> lanes = l;
    constexpr int64_t last = kSkew * (kLanes - 1);
    for (int64_t t = 0; t < longest + last; ++t) {
        const bool full = t >= last && t < shortest;
        for (size_t c = 0; c < Chains; ++c) {
            const Run& run = runs[c];
            const double sample = t < n[c] ? run.block[static_cast<size_t>(t) * run.stride] : 0.0;
            if (full) {
                stepAll<Isa, false>(lanes[c], sample, t, n[c]);
            } else {
                stepAll<Isa, true>(lanes[c], sample, t, n[c]);
            }
        }
        for (size_t c = 0; c < Chains; ++c) {
            if (t >= last && t - last < n[c]) {
                runs[c].block[static_cast<size_t>(t - last) * runs[c].stride] =
                    static_cast<int16_t>(lanes[c][Parts - 1].out[W - 1]);
            }
        }
    }
    l = lanes;
    for (size_t c = 0; c < Chains; ++c) {
        for (size_t k = 0; k < runs[c].count; ++k) {
            auto& f = (*runs[c].states)[k];
            const Lanes<Isa>& h = l[c][k / W];
            const size_t i = k % W;
            f.x1 = h.x1[i], f.x2 = h.x2[i], f.y1 = h.y1[i], f.y2 = h.y2[i];
        }
    }
}

}  // namespace biquad_lanes
