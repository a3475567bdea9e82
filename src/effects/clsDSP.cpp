#include "effects/clsDSP.h"

#include <algorithm>
#include <cmath>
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

// The amplifier, the echo and the phase shifter for one sample, in that
// order, as selected. ProcessSamples copies the effects' state in, runs the
// steps sample by sample and copies the state back.
struct clsDSP::SampleSteps {
    bool amplify = false;
    bool echo = false;
    bool phase = false;
    float ampFactor = 1.0f;

    int16_t* delay = nullptr;
    size_t delayLength = 0;
    size_t delayPos = 0;
    float echoFactor = 0.0f;

    float wet = 0.0f, dry = 0.0f, feedback = 0.0f;
    float sweepMin = 0.0f, sweepMax = 0.0f, sweepFactor = 1.0f, sweep = 0.0f, sweepStep = 1.0f;
    std::array<AllPassHistory, kMaxChannels> allPass{};

    // One sample of the given channel of a block with Channels channels; the
    // sweep moves on after the last channel of each frame.
    template <size_t Channels>
    int16_t step(int16_t s, size_t channel) {
        if (amplify) {
            s = scaledToSample(s, ampFactor);
        }
        if (echo && delayLength > 0) {
            s = echoOne(s);
        }
        if (phase) {
            s = phaseOne(s, allPass[channel]);
            if (channel == Channels - 1) {
                nextSweep();
            }
        }
        return s;
    }

    void nextSweep() {
        sweep *= sweepStep;
        if (sweep > sweepMax) {
            sweepStep = 1.0f / sweepFactor;
        } else if (sweep < sweepMin) {
            sweepStep = sweepFactor;
        }
    }

    // The delay line holds whole frames, so position p meets the sample of
    // the same channel one delay before.
    int16_t echoOne(int16_t s) {
        const int16_t echoed = clipSample(s + delay[delayPos]);
        delay[delayPos] = delayedSample(echoed, echoFactor);
        if (++delayPos == delayLength) {
            delayPos = 0;
        }
        return echoed;
    }

    // Four first-order all-pass stages with coefficient c = (1 - w) / (1 + w)
    // for the sweep value w; stage k gives c * (u + yp) - xp. Written as
    // c * u + t, where t = c * yp - xp is known before the sample arrives.
    // Chained, stage 4's output is c^4 * u plus a sum of the t terms, so only
    // two multiply-adds wait on the fed-back output of the sample before
    // instead of all four stages.
    int16_t phaseOne(int16_t s, AllPassHistory& h) {
        // Equal to s / 32767.0f for every sample value, without a division.
        const float in = static_cast<float>(s * (1.0 / 32767.0));
        const float c = (1.0f - sweep) / (1.0f + sweep);
        std::array<float, 4>& xp = h.in;
        std::array<float, 4>& yp = h.out;
        const float t0 = c * yp[0] - xp[0];
        const float t1 = c * yp[1] - xp[1];
        const float t2 = c * yp[2] - xp[2];
        const float t3 = c * yp[3] - xp[3];
        const float c2 = c * c;
        const float rest = ((t0 * c + t1) * c + t2) * c + t3;

        const float u = in + feedback * yp[3];
        const float y4 = c2 * c2 * u + rest;
        const float y1 = c * u + t0;
        const float y2 = c * y1 + t1;
        const float y3 = c * y2 + t2;
        xp = {u, y1, y2, y3};
        yp = {y1, y2, y3, y4};
        const float mixed = wet * y4 + dry * in;
        return scaledToSample(mixed, 32767.0f);
    }
};

clsDSP::SampleSteps clsDSP::stepsFor(int32_t effects) {
    SampleSteps steps;
    steps.amplify = (effects & FxAmplify) != 0;
    steps.echo = (effects & FxEcho) != 0;
    steps.phase = (effects & FxPhaseShift) != 0;
    steps.ampFactor = static_cast<float>(std::pow(10.0, m_lngAmplifyDB / 20.0));
    steps.delay = m_intDelay.data();
    steps.delayLength = m_intDelay.size();
    steps.delayPos = m_lngDelayPos;
    steps.echoFactor = m_sngEchoFactor;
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
void clsDSP::keepState(const SampleSteps& steps) {
    m_lngDelayPos = steps.delayPos;
    m_sngSweep = steps.sweep;
    m_sngSweepStep = steps.sweepStep;
    m_allPass = steps.allPass;
    for (AllPassHistory& h : m_allPass) {
        if (!allFinite(h.in) || !allFinite(h.out)) {
            h = {};
        }
    }
}

namespace {

// The steps over a block whose first sample belongs to the given channel.
// The loop works on a copy whose address is never taken, so the effects'
// state stays in registers.
// Every channel index is a constant here: an index known only at run time
// would keep the state in memory.
template <size_t Channels, class Steps>
void runSteps(Steps& steps, std::vector<int16_t>& intSamples, size_t channel) {
    static_assert(Channels == 1 || Channels == 2);
    Steps local = steps;
    int16_t* s = intSamples.data();
    const size_t n = intSamples.size();
    size_t i = 0;
    if constexpr (Channels == 2) {
        // The right sample of a frame that the block before began.
        if (channel == 1 && n > 0) {
            s[0] = local.template step<2>(s[0], 1);
            i = 1;
        }
    }
    for (; i + Channels <= n; i += Channels) {
        s[i] = local.template step<Channels>(s[i], 0);
        if constexpr (Channels == 2) {
            s[i + 1] = local.template step<2>(s[i + 1], 1);
        }
    }
    if constexpr (Channels == 2) {
        // The left sample of a frame that the next block finishes.
        if (i < n) {
            s[i] = local.template step<2>(s[i], 0);
        }
    }
    steps = local;
}

}  // namespace

// Each channel's bands run over that channel's samples.
void clsDSP::runEqualizer(std::vector<int16_t>& intSamples) {
    const auto channels = static_cast<size_t>(m_intChannels);
    for (size_t channel = 0; channel < channels; ++channel) {
        const size_t first = (channel + channels - m_nextChannel) % channels;
        if (first < intSamples.size()) {
            BiquadCascade::Process(m_cBands[channel], std::span(intSamples).subspan(first),
                                   channels);
        }
    }
}

// Amplifier, echo and phase shifter each see the samples in order, one
// effect after the other, exactly as three passes over the block would; one
// pass runs them. The equalizer's bands follow in a pass of their own.
void clsDSP::ProcessSamples(std::vector<int16_t>& intSamples) {
    if (m_lngSampleRate == 0 || m_intChannels == 0) {
        return;
    }
    SampleSteps steps = stepsFor(m_lngEffectsUsed);
    if (steps.amplify || steps.echo || steps.phase) {
        if (m_intChannels == 2) {
            runSteps<2>(steps, intSamples, m_nextChannel);
        } else {
            runSteps<1>(steps, intSamples, m_nextChannel);
        }
    }
    if (m_lngEffectsUsed & FxEqualizer) {
        runEqualizer(intSamples);
    }
    keepState(steps);
    m_nextChannel = (m_nextChannel + intSamples.size()) % static_cast<size_t>(m_intChannels);
}
