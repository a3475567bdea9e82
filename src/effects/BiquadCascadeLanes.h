#pragma once

// The lane loop of BiquadCascade (included at the end of BiquadCascade.h).

// Both settings stay on for the rest of the including file, where the
// templates below are instantiated. Fused multiply-adds would round
// differently from IIRFilter's own step; and vectors pass only between these
// inlined helpers, so their calling convention concerns no interface.
#pragma GCC optimize("fp-contract=off")
#pragma GCC diagnostic ignored "-Wpsabi"

namespace biquad_lanes {

// Eight lanes in two halves of four doubles. Lanes after the last filter pass
// their input through (b0 = 1), so the chain's output always leaves lane 7.
constexpr int kHalf = 4;
using Half = double __attribute__((vector_size(kHalf * sizeof(double))));
using HalfF = float __attribute__((vector_size(kHalf * sizeof(float))));
using HalfIndex = int64_t __attribute__((vector_size(kHalf * sizeof(int64_t))));
using HalfMask = int32_t __attribute__((vector_size(kHalf * sizeof(int32_t))));

struct Lanes {
    Half b0{}, b1{}, b2{}, a1{}, a2{};
    HalfF x1{}, x2{}, y1{}, y2{};  // the history, as the filters keep it
    Half out{};                     // each lane's last output, an integer sample value
};

// Conversions between the history's floats and doubles. Generic code turns
// each into several instructions; with AVX each is one.
struct PortableIsa {
    static Half widen(HalfF v) { return __builtin_convertvector(v, Half); }
    static HalfF narrow(Half v) { return __builtin_convertvector(v, HalfF); }
};
struct AvxIsa {
    __attribute__((target("avx"))) static Half widen(HalfF v) { return Half(_mm256_cvtps_pd(__m128(v))); }
    __attribute__((target("avx"))) static HalfF narrow(Half v) { return HalfF(_mm256_cvtpd_ps(__m256d(v))); }
};

struct PassThrough {
    int16_t operator()(int16_t s) const { return s; }
};

// One step of four lanes: the same arithmetic, in the same order, as
// IIRFilter::step16. Inactive lanes (outside the block at the ramps) keep
// their history.
template <class Isa, bool Masked>
inline void step(Lanes& l, const Half& in, const HalfMask& active) {
    const Half x = in * (1.0 / 32767.0);
    const Half y = (l.b0 * x + l.b1 * Isa::widen(l.x1) + l.b2 * Isa::widen(l.x2) - l.a2 * Isa::widen(l.y2)) -
                   l.a1 * Isa::widen(l.y1);
    const HalfF x1 = Isa::narrow(x);
    const HalfF y1 = Isa::narrow(y);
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
    const Half zero{};
    const Half scaled = (y * 32767.0 + shifter) - shifter;
    const Half low = y >= zero - 1.0 ? scaled : zero - 32768.0;
    l.out = y > zero + 1.0 ? zero + 32767.0 : low;
}

// Lane k works on sample t - k; only lanes with a sample of the block are active.
inline void activeLanes(HalfMask& active, int first, int64_t t, int64_t length) {
    for (int k = 0; k < kHalf; ++k) {
        active[k] = (t >= first + k && t - (first + k) < length) ? -1 : 0;
    }
}

template <class Isa, bool Masked>
inline void stepAll(std::array<Lanes, 2>& l, double sample, int64_t t, int64_t length) {
    // Lane k's input is lane k - 1's output of the step before; lane 0 takes the sample.
    const Half in1 = __builtin_shuffle(l[1].out, l[0].out, HalfIndex{7, 0, 1, 2});
    const Half in0 = __builtin_shuffle(l[0].out, Half{} + sample, HalfIndex{4, 0, 1, 2});
    HalfMask active0{}, active1{};
    if constexpr (Masked) {
        activeLanes(active0, 0, t, length);
        activeLanes(active1, kHalf, t, length);
    }
    step<Isa, Masked>(l[0], in0, active0);
    step<Isa, Masked>(l[1], in1, active1);
}

// count filters' states over the block, the source ahead of them; their
// histories are written back into the states.
template <class Isa, class States, class Source>
inline void runLanes(States& states, size_t count, std::span<int16_t> block, Source& source) {
    std::array<Lanes, 2> l{};
    for (size_t k = 0; k < states.size(); ++k) {
        Lanes& h = l[k / kHalf];
        const size_t i = k % kHalf;
        h.b0[i] = 1.0;
        if (k < count) {
            const auto& f = states[k];
            h.b0[i] = f.b0, h.b1[i] = f.b1, h.b2[i] = f.b2, h.a1[i] = f.a1, h.a2[i] = f.a2;
            h.x1[i] = f.x1, h.x2[i] = f.x2, h.y1[i] = f.y1, h.y2[i] = f.y2;
        }
    }
    // The loop works on copies whose addresses are never taken, so lanes and
    // source state stay in registers instead of going through memory.
    std::array<Lanes, 2> lanes = l;
    Source ahead = source;
    const int64_t n = static_cast<int64_t>(block.size());
    constexpr int64_t last = 2 * kHalf - 1;
    for (int64_t t = 0; t < n + last; ++t) {
        const double sample = t < n ? ahead(block[static_cast<size_t>(t)]) : 0.0;
        if (t >= last && t < n) {
            stepAll<Isa, false>(lanes, sample, t, n);
        } else {
            stepAll<Isa, true>(lanes, sample, t, n);
        }
        if (t >= last) {
            block[static_cast<size_t>(t - last)] = static_cast<int16_t>(lanes[1].out[kHalf - 1]);
        }
    }
    source = ahead;
    l = lanes;
    for (size_t k = 0; k < count; ++k) {
        auto& f = states[k];
        const Lanes& h = l[k / kHalf];
        const size_t i = k % kHalf;
        f.x1 = h.x1[i], f.x2 = h.x2[i], f.y1 = h.y1[i], f.y2 = h.y2[i];
    }
}

}  // namespace biquad_lanes

// Everything the loop calls, the source included, is inlined into these
// (flatten), each built for its own instruction set. AVX-512 adds no wider
// vectors here but twice the registers, so nothing spills.
template <class Source>
__attribute__((target("arch=x86-64-v4"), flatten)) void BiquadCascade::runGroupAvx512(
    States& states, size_t count, std::span<int16_t> block, Source& source) {
    biquad_lanes::runLanes<biquad_lanes::AvxIsa>(states, count, block, source);
}

template <class Source>
__attribute__((target("avx2"), flatten)) void BiquadCascade::runGroupAvx2(States& states, size_t count,
                                                                          std::span<int16_t> block,
                                                                          Source& source) {
    biquad_lanes::runLanes<biquad_lanes::AvxIsa>(states, count, block, source);
}

template <class Source>
__attribute__((flatten)) void BiquadCascade::runGroupPortable(States& states, size_t count,
                                                              std::span<int16_t> block, Source& source) {
    biquad_lanes::runLanes<biquad_lanes::PortableIsa>(states, count, block, source);
}

template <class Source>
void BiquadCascade::runGroup(Path path, States& states, size_t count, std::span<int16_t> block, Source& source) {
    switch (path) {
    case Path::Avx512:
        runGroupAvx512(states, count, block, source);
        break;
    case Path::Avx2:
        runGroupAvx2(states, count, block, source);
        break;
    case Path::Portable:
        runGroupPortable(states, count, block, source);
        break;
    }
}

template <class Source>
void BiquadCascade::ProcessWith(Path path, std::span<IIRFilter> filters, std::span<int16_t> intSamples,
                                Source& source) {
    if (intSamples.empty()) {
        return;
    }
    std::array<IIRFilter*, kLanes> group{};
    States states;
    bool sourceRan = false;
    for (size_t count = gather(filters, group, states); count > 0; count = gather(filters, group, states)) {
        if (sourceRan) {
            biquad_lanes::PassThrough none;
            runGroup(path, states, count, intSamples, none);
        } else {
            runGroup(path, states, count, intSamples, source);
            sourceRan = true;
        }
        scatter(states, std::span(group.data(), count));
    }
    if (!sourceRan) {
        for (int16_t& s : intSamples) {
            s = source(s);
        }
    }
}
