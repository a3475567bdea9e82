#include "effects/clsDSP.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "effects/BiquadCascade.h"
#include "effects/RoundHalfEven.h"
#include "platform/RaisedError.h"

namespace {

constexpr int32_t kRefused = 32000;

// An integer sum clipped to the sample range.
int16_t clipSample(int32_t v) {
    if (v > 32767) {
        return 32767;
    }
    if (v < -32768) {
        return -32768;
    }
    return static_cast<int16_t>(v);
}

// value * factor written back as the amplifier and the phase shifter do: the
// top is clipped first, the rest goes through a 32-bit float before it is
// clipped at the bottom and rounded (ties to even). Both factors are floats,
// so their exact product rounded to a float is simply their float product,
// and clipping that at the top gives the same sample as clipping the exact
// one. Not a number gives the bottom value, as in the band filters.
int16_t scaledToSample(float value, float factor) {
    const float v = value * factor;
    if (v > 32767.0f) {
        return 32767;
    }
    if (v >= -32768.0f) {
        return static_cast<int16_t>(roundHalfEven(v));
    }
    return -32768;
}

// The delayed copy of an echoed sample, kept inside the sample range so an
// echo factor below -1 cannot overflow the delay line.
int16_t delayedSample(int16_t sample, float factor) {
    const double v = roundHalfEven(sample * static_cast<double>(factor));
    if (v > 32767.0) {
        return 32767;
    }
    if (v >= -32768.0) {
        return static_cast<int16_t>(v);
    }
    return -32768;
}

int32_t roundToInt(double v) { return static_cast<int32_t>(roundHalfEven(v)); }

void refuseUnless(bool accepted, const char* text) {
    if (!accepted) {
        throw RaisedError(kRefused, text, "");
    }
}

// Longer echoes would hold more memory than a recorder should ask for.
constexpr int32_t kMaxEchoMS = 60000;

// The all-pass coefficient c = (1 - w) / (1 + w) lies inside -1..1 only for a
// sweep value w above 0; at 0 every stage keeps any offset in its history for
// ever. Neither end of the sweep lies below 1 Hz. Far above half the rate c
// nears -1, which a 32-bit float can no longer tell from -1: the sweep stays
// below kMaxSweep and steps by at most kMaxSweepFactor, so w never passes
// their product (c about -0.999998). Listed rates with the dialog's ranges
// stay far inside these limits (w below 4, factors below 1.002).
constexpr double kMinSweepHz = 1.0;
constexpr float kMaxSweep = 65536.0f;
constexpr float kMaxSweepFactor = 16.0f;

float sweepLimit(double w, double lowest) {
    return std::min(static_cast<float>(std::max(w, lowest)), kMaxSweep);
}

// A factor below 1 (a negative rate or range) would walk the sweep off
// towards 0 or without end; it sweeps as its inverse does.
float sweepFactor(double factor) {
    float f = static_cast<float>(factor);
    if (!(f > 0.0f)) {
        return 1.0f;
    }
    if (f < 1.0f) {
        f = 1.0f / f;
    }
    return std::min(f, kMaxSweepFactor);
}

template <size_t N>
bool allFinite(const std::array<float, N>& values) {
    for (const float v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

}  // namespace

clsDSP::clsDSP() : m_sngBandGain(static_cast<size_t>(m_lngBands), 0.0f) {
    for (auto& bands : m_cBands) {
        bands.resize(static_cast<size_t>(m_lngBands));
    }
}

void clsDSP::setSampleRate(int32_t lngSR) {
    if (lngSR < 1 || lngSR > 96000) {
        throw RaisedError(kRefused, "invalid samplerate", "");
    }
    m_lngSampleRate = lngSR;
    InitEffects();
}

void clsDSP::setChannels(int16_t intCh) {
    if (intCh < 1 || intCh > 2) {
        throw RaisedError(kRefused, "invalid channels", "");
    }
    m_intChannels = intCh;
    InitEffects();
}

void clsDSP::setEchoLength(int32_t lngMS) {
    refuseUnless(lngMS <= kMaxEchoMS, "invalid echo length");
    m_lngEchoLength = lngMS;
    InitEcho();
}

void clsDSP::setEchoAmp(float sngAmp) {
    refuseUnless(std::isfinite(sngAmp), "invalid echo amount");
    m_sngEchoAmp = sngAmp > 0.9f ? 0.9f : sngAmp;
    InitEcho();
}

void clsDSP::setPhaseShiftWet(float sng) {
    refuseUnless(std::isfinite(sng), "invalid phase shift");
    m_sngShiftWet = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftDry(float sng) {
    refuseUnless(std::isfinite(sng), "invalid phase shift");
    m_sngShiftDry = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftFeedback(float sng) {
    refuseUnless(sng > -1.0f && sng < 1.0f, "invalid phase shift");
    m_sngShiftFeedback = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftSweepRate(float sng) {
    refuseUnless(std::isfinite(sng), "invalid phase shift");
    m_sngSweepRate = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftSweepRange(float sng) {
    refuseUnless(std::isfinite(sng), "invalid phase shift");
    m_sngSweepRange = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftFrequency(float sng) {
    refuseUnless(std::isfinite(sng), "invalid phase shift");
    m_sngShiftFrequency = sng;
    InitPhaseShift();
}

void clsDSP::checkBand(int32_t Index) const {
    if (Index < 0 || Index >= m_lngBands) {
        throw RaisedError(9, RaisedError::source("clsDSP"), "Subscript out of range");
    }
}

int32_t clsDSP::EqualizerBandFrequency(int32_t Index) const {
    checkBand(Index);
    return roundToInt(m_cBands[0][static_cast<size_t>(Index)].Frequency());
}

float clsDSP::EqualizerBandGainDB(int32_t Index) const {
    checkBand(Index);
    return m_sngBandGain[static_cast<size_t>(Index)];
}

void clsDSP::setEqualizerBandGainDB(int32_t Index, float gain_db) {
    checkBand(Index);
    refuseUnless(std::isfinite(gain_db), "invalid gain");
    m_sngBandGain[static_cast<size_t>(Index)] = gain_db;
    InitEqualizer();
}

void clsDSP::setEqualizerBands(int32_t lngBands) {
    if (lngBands < 1 || lngBands > 10) {
        throw RaisedError(kRefused, "Out Of Bounds!", "");
    }
    m_lngBands = lngBands;
    m_sngBandGain.assign(static_cast<size_t>(lngBands), 0.0f);
    for (auto& bands : m_cBands) {
        bands.assign(static_cast<size_t>(lngBands), IIRFilter());
    }
    InitEqualizer();
}

void clsDSP::InitEffects() {
    if (m_lngSampleRate != 0 && m_intChannels != 0) {
        m_nextChannel = 0;
        InitEcho();
        InitPhaseShift();
        InitEqualizer();
    }
}

void clsDSP::InitEcho() {
    if (m_lngSampleRate == 0) {
        return;
    }
    // A delay that rounds to zero or below leaves an empty line: no echo.
    const double frames = roundHalfEven(m_lngSampleRate / 1000.0 * m_lngEchoLength);
    const size_t channels = m_intChannels > 0 ? static_cast<size_t>(m_intChannels) : 1;
    m_intDelay.assign(frames > 0.0 ? static_cast<size_t>(frames) * channels : 0, 0);
    m_sngEchoFactor = m_sngEchoAmp;
    m_lngDelayPos = 0;
}

void clsDSP::InitPhaseShift() {
    if (m_lngSampleRate == 0) {
        return;
    }
    const double pi = 3.1415927f;
    const double frequency = std::max(static_cast<double>(m_sngShiftFrequency), kMinSweepHz);
    const double range = std::pow(2.0, static_cast<double>(m_sngSweepRange));
    const double lowest = kMinSweepHz * pi / m_lngSampleRate;
    m_sngSweepMin = sweepLimit(frequency * pi / m_lngSampleRate, lowest);
    m_sngSweepMax = sweepLimit(frequency * pi * range / m_lngSampleRate, lowest);
    m_sngSweepFactor = sweepFactor(std::pow(range, 2.0 * m_sngSweepRate / m_lngSampleRate));
    m_sngSweep = m_sngSweepMin;
    m_sngSweepStep = m_sngSweepFactor;
}

void clsDSP::InitEqualizer() {
    if (m_lngSampleRate == 0) {
        return;
    }
    const double fmax = roundToInt(m_lngSampleRate / 3.0);
    const double bandwidth = std::log(fmax / 80.0) / 4.0;
    const size_t bands = m_cBands[0].size();
    for (size_t i = 0; i < bands; ++i) {
        // A single band sits at the bottom of the range, 80 Hz.
        const double position =
            bands > 1 ? static_cast<double>(i) / static_cast<double>(bands - 1) : 0.0;
        const double centre = 80.0 * std::pow(fmax / 80.0, position);
        IIRFilter& band = m_cBands[0][i];
        band.CreateBiquadIIR(IIRFilter::IIRPeaking, m_sngBandGain[i], static_cast<float>(centre),
                             static_cast<float>(m_lngSampleRate), static_cast<float>(bandwidth));
        // At very low rates the lowest centres reach half the rate and the
        // bandwidth turns negative: such a band would grow without end.
        band.setEnabled(band.isStable());
        for (size_t channel = 1; channel < kMaxChannels; ++channel) {
            m_cBands[channel][i] = band;
        }
    }
}

namespace {

// Eight samples at a time in SSE2, the x86-64 baseline (one at a time on
// other machines). Each lane runs the
// scalar arithmetic above in the same order, so every sample comes out as it
// would one at a time.

using Floats4 = float __attribute__((vector_size(4 * sizeof(float))));

#ifdef __SSE2__
__m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
__m128i lowHalf32(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
__m128i highHalf32(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// The clipping and rounding of scaledToSample and delayedSample, lane by
// lane. The bottom comes first: max gives its second operand for not a
// number. Clipping before rounding gives the same sample (the limits are
// whole numbers) and keeps every rounded value exact.
__m128 clipAndRound(__m128 v) {
    v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128 shifter = _mm_set1_ps(12582912.0f);
    return _mm_sub_ps(_mm_add_ps(v, shifter), shifter);
}

__m128d clipAndRound(__m128d v) {
    v = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0));
    const __m128d shifter = _mm_set1_pd(6755399441055744.0);
    return _mm_sub_pd(_mm_add_pd(v, shifter), shifter);
}

__m128i amplified(__m128i samples32, __m128 factor) {
    return _mm_cvttps_epi32(clipAndRound(_mm_mul_ps(_mm_cvtepi32_ps(samples32), factor)));
}

void amplify(std::span<int16_t> s, float factor) {
    const __m128 f = _mm_set1_ps(factor);
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        const __m128i v = load8(&s[i]);
        store8(&s[i], _mm_packs_epi32(amplified(lowHalf32(v), f), amplified(highHalf32(v), f)));
    }
    for (; i < s.size(); ++i) {
        s[i] = scaledToSample(s[i], factor);
    }
}

// delayedSample for four samples (as 32-bit integers).
__m128i delayed(__m128i samples32, __m128d factor) {
    const __m128d low = clipAndRound(_mm_mul_pd(_mm_cvtepi32_pd(samples32), factor));
    const __m128i high32 = _mm_unpackhi_epi64(samples32, samples32);
    const __m128d high = clipAndRound(_mm_mul_pd(_mm_cvtepi32_pd(high32), factor));
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

// Samples meeting delay-line positions that no other sample of the run
// touches, so every position is read before it is written, as sample by
// sample. The saturating add is clipSample of the sum.
void echoRun(int16_t* s, int16_t* delay, size_t n, float factor) {
    const __m128d f = _mm_set1_pd(factor);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i echoed = _mm_adds_epi16(load8(s + i), load8(delay + i));
        store8(s + i, echoed);
        store8(delay + i,
               _mm_packs_epi32(delayed(lowHalf32(echoed), f), delayed(highHalf32(echoed), f)));
    }
    for (; i < n; ++i) {
        s[i] = clipSample(s[i] + delay[i]);
        delay[i] = delayedSample(s[i], factor);
    }
}
#else
// Elsewhere one sample at a time; compilers vectorise these loops themselves.
void amplify(std::span<int16_t> s, float factor) {
    for (int16_t& sample : s) {
        sample = scaledToSample(sample, factor);
    }
}

void echoRun(int16_t* s, int16_t* delay, size_t n, float factor) {
    for (size_t i = 0; i < n; ++i) {
        s[i] = clipSample(s[i] + delay[i]);
        delay[i] = delayedSample(s[i], factor);
    }
}
#endif

}  // namespace

// The delay line holds whole frames, so position p meets the sample of the
// same channel one delay before. A run up to the end of the line meets each
// position once.
void clsDSP::runEcho(std::span<int16_t> s) {
    const size_t length = m_intDelay.size();
    for (size_t done = 0; done < s.size();) {
        const size_t run = std::min(s.size() - done, length - m_lngDelayPos);
        echoRun(s.data() + done, m_intDelay.data() + m_lngDelayPos, run, m_sngEchoFactor);
        m_lngDelayPos += run;
        if (m_lngDelayPos == length) {
            m_lngDelayPos = 0;
        }
        done += run;
    }
}

// The phase shifter's settings and state, copied in for a block and back
// after it: a local copy whose address is never taken stays in registers.
struct clsDSP::PhaseSteps {
    float wet = 0.0f, dry = 0.0f, feedback = 0.0f;
    float sweepMin = 0.0f, sweepMax = 0.0f, sweepFactor = 1.0f, sweep = 0.0f, sweepStep = 1.0f;
    std::array<AllPassHistory, kMaxChannels> allPass{};

    void nextSweep() {
        sweep *= sweepStep;
        if (sweep > sweepMax) {
            sweepStep = 1.0f / sweepFactor;
        } else if (sweep < sweepMin) {
            sweepStep = sweepFactor;
        }
    }

    // Four first-order all-pass stages with coefficient c = (1 - w) / (1 + w)
    // for the sweep value w; stage k gives c * (u + yp) - xp. Written as
    // c * u + t, where t = c * yp - xp is known before the sample arrives.
    // Chained, stage 4's output is c^4 * u plus a sum of the t terms, so only
    // two multiply-adds wait on the fed-back output of the sample before
    // instead of all four stages.
    template <class F>
    static void allPass4(const F& in, const F& c, const F& c4, const F& feedback,
                         std::array<F, 4>& xp, std::array<F, 4>& yp) {
        const F t0 = c * yp[0] - xp[0];
        const F t1 = c * yp[1] - xp[1];
        const F t2 = c * yp[2] - xp[2];
        const F t3 = c * yp[3] - xp[3];
        const F rest = ((t0 * c + t1) * c + t2) * c + t3;

        const F u = in + feedback * yp[3];
        const F y4 = c4 * u + rest;
        const F y1 = c * u + t0;
        const F y2 = c * y1 + t1;
        const F y3 = c * y2 + t2;
        xp = {u, y1, y2, y3};
        yp = {y1, y2, y3, y4};
    }

    float coefficient() const { return (1.0f - sweep) / (1.0f + sweep); }

    int16_t phaseOne(int16_t s, AllPassHistory& h) const {
        // Equal to s / 32767.0f for every sample value, without a division.
        const float in = static_cast<float>(s * (1.0 / 32767.0));
        const float c = coefficient();
        const float c2 = c * c;
        allPass4(in, c, c2 * c2, feedback, h.in, h.out);
        const float mixed = wet * h.out[3] + dry * in;
        return scaledToSample(mixed, 32767.0f);
    }

    // Whole stereo frames, left and right side by side in the lanes of one
    // vector; both meet the same sweep value.
    void frames(int16_t* s, size_t count);
};

#ifdef __SSE2__
void clsDSP::PhaseSteps::frames(int16_t* s, size_t count) {
    using F = Floats4;  // lane 0 left, lane 1 right; lanes 2 and 3 idle
    std::array<F, 4> xp, yp;
    for (size_t k = 0; k < 4; ++k) {
        xp[k] = _mm_setr_ps(allPass[0].in[k], allPass[1].in[k], 0.0f, 0.0f);
        yp[k] = _mm_setr_ps(allPass[0].out[k], allPass[1].out[k], 0.0f, 0.0f);
    }
    const F wetV = _mm_set1_ps(wet), dryV = _mm_set1_ps(dry), feedbackV = _mm_set1_ps(feedback);
    for (size_t i = 0; i < count; ++i, s += 2) {
        int32_t pair;
        std::memcpy(&pair, s, sizeof pair);
        const __m128i samples = lowHalf32(_mm_cvtsi32_si128(pair));
        const F in = _mm_cvtpd_ps(_mm_cvtepi32_pd(samples) * _mm_set1_pd(1.0 / 32767.0));
        const float c = coefficient();
        const float c2 = c * c;
        allPass4<F>(in, _mm_set1_ps(c), _mm_set1_ps(c2 * c2), feedbackV, xp, yp);
        const F mixed = wetV * yp[3] + dryV * in;
        const __m128i out = _mm_cvttps_epi32(clipAndRound(mixed * 32767.0f));
        pair = _mm_cvtsi128_si32(_mm_packs_epi32(out, out));
        std::memcpy(s, &pair, sizeof pair);
        nextSweep();
    }
    for (size_t k = 0; k < 4; ++k) {
        for (size_t channel = 0; channel < kMaxChannels; ++channel) {
            allPass[channel].in[k] = xp[k][channel];
            allPass[channel].out[k] = yp[k][channel];
        }
    }
}
#else
void clsDSP::PhaseSteps::frames(int16_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i, s += 2) {
        s[0] = phaseOne(s[0], allPass[0]);
        s[1] = phaseOne(s[1], allPass[1]);
        nextSweep();
    }
}
#endif

clsDSP::PhaseSteps clsDSP::phaseSteps() const {
    PhaseSteps steps;
    steps.wet = m_sngShiftWet;
    steps.dry = m_sngShiftDry;
    steps.feedback = m_sngShiftFeedback;
    steps.sweepMin = m_sngSweepMin;
    steps.sweepMax = m_sngSweepMax;
    steps.sweepFactor = m_sngSweepFactor;
    steps.sweep = m_sngSweep;
    steps.sweepStep = m_sngSweepStep;
    steps.allPass = m_allPass;
    return steps;
}

// A stage history that is no longer a finite number would stay so for good
// (the phase-shift writes keep the history): it starts again from silence.
void clsDSP::keepPhaseState(const PhaseSteps& steps) {
    m_sngSweep = steps.sweep;
    m_sngSweepStep = steps.sweepStep;
    m_allPass = steps.allPass;
    for (AllPassHistory& h : m_allPass) {
        if (!allFinite(h.in) || !allFinite(h.out)) {
            h = {};
        }
    }
}

// The sweep moves on after the last channel of each frame. A stereo block
// may begin with the right sample of a frame the block before began, and end
// with the left sample of a frame the next block finishes.
void clsDSP::runPhaseShift(std::span<int16_t> s) {
    PhaseSteps local = phaseSteps();
    size_t i = 0;
    if (m_intChannels == 1) {
        for (; i < s.size(); ++i) {
            s[i] = local.phaseOne(s[i], local.allPass[0]);
            local.nextSweep();
        }
    } else {
        if (m_nextChannel == 1 && !s.empty()) {
            s[0] = local.phaseOne(s[0], local.allPass[1]);
            local.nextSweep();
            i = 1;
        }
        const size_t frames = (s.size() - i) / 2;
        local.frames(s.data() + i, frames);
        i += 2 * frames;
        if (i < s.size()) {
            s[i] = local.phaseOne(s[i], local.allPass[0]);
        }
    }
    keepPhaseState(local);
}

// Each channel's bands run over that channel's samples; the two channels of
// a stereo block side by side.
void clsDSP::runEqualizer(std::vector<int16_t>& intSamples) {
    const std::span<int16_t> block(intSamples);
    if (m_intChannels == 1) {
        BiquadCascade::Process(m_cBands[0], block);
        return;
    }
    // The block's first sample belongs to channel m_nextChannel.
    const size_t left = m_nextChannel == 0 ? 0 : 1;
    const size_t right = 1 - left;
    const auto from = [&](size_t first) {
        return first < block.size() ? block.subspan(first) : std::span<int16_t>();
    };
    BiquadCascade::ProcessPair(m_cBands[0], from(left), m_cBands[1], from(right), 2);
}

// Amplifier, echo, phase shifter and equalizer run one after the other, each
// over the whole block.
void clsDSP::ProcessSamples(std::vector<int16_t>& intSamples) {
    if (m_lngSampleRate == 0 || m_intChannels == 0) {
        return;
    }
    const std::span<int16_t> block(intSamples);
    if (m_lngEffectsUsed & FxAmplify) {
        amplify(block, static_cast<float>(std::pow(10.0, m_lngAmplifyDB / 20.0)));
    }
    if ((m_lngEffectsUsed & FxEcho) && !m_intDelay.empty()) {
        runEcho(block);
    }
    if (m_lngEffectsUsed & FxPhaseShift) {
        runPhaseShift(block);
    }
    if (m_lngEffectsUsed & FxEqualizer) {
        runEqualizer(intSamples);
    }
    m_nextChannel = (m_nextChannel + intSamples.size()) % static_cast<size_t>(m_intChannels);
}
