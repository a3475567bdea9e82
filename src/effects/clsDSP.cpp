#include "effects/clsDSP.h"

#include <cmath>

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

}  // namespace

clsDSP::clsDSP()
    : m_sngBandGain(static_cast<size_t>(m_lngBands), 0.0f),
      m_cBands(static_cast<size_t>(m_lngBands)) {}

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
    m_lngEchoLength = lngMS;
    InitEcho();
}

void clsDSP::setEchoAmp(float sngAmp) {
    m_sngEchoAmp = sngAmp > 0.9f ? 0.9f : sngAmp;
    InitEcho();
}

void clsDSP::setPhaseShiftWet(float sng) {
    m_sngShiftWet = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftDry(float sng) {
    m_sngShiftDry = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftFeedback(float sng) {
    m_sngShiftFeedback = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftSweepRate(float sng) {
    m_sngSweepRate = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftSweepRange(float sng) {
    m_sngSweepRange = sng;
    InitPhaseShift();
}

void clsDSP::setPhaseShiftFrequency(float sng) {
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
    return roundToInt(m_cBands[static_cast<size_t>(Index)].Frequency());
}

float clsDSP::EqualizerBandGainDB(int32_t Index) const {
    checkBand(Index);
    return m_sngBandGain[static_cast<size_t>(Index)];
}

void clsDSP::setEqualizerBandGainDB(int32_t Index, float gain_db) {
    checkBand(Index);
    m_sngBandGain[static_cast<size_t>(Index)] = gain_db;
    InitEqualizer();
}

void clsDSP::setEqualizerBands(int32_t lngBands) {
    if (lngBands < 1 || lngBands > 10) {
        throw RaisedError(kRefused, "Out Of Bounds!", "");
    }
    m_lngBands = lngBands;
    m_sngBandGain.assign(static_cast<size_t>(lngBands), 0.0f);
    m_cBands.assign(static_cast<size_t>(lngBands), IIRFilter());
    InitEqualizer();
}

void clsDSP::InitEffects() {
    if (m_lngSampleRate != 0 && m_intChannels != 0) {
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
    const int32_t delay = roundToInt(m_lngSampleRate / 1000.0 * m_lngEchoLength);
    m_intDelay.assign(static_cast<size_t>(delay > 0 ? delay : 0), 0);
    m_sngEchoFactor = m_sngEchoAmp;
    m_lngDelayPos = 0;
}

void clsDSP::InitPhaseShift() {
    if (m_lngSampleRate == 0) {
        return;
    }
    const double pi = 3.1415927f;
    const double range = std::pow(2.0, static_cast<double>(m_sngSweepRange));
    m_sngSweepMin = static_cast<float>(m_sngShiftFrequency * pi / m_lngSampleRate);
    m_sngSweepMax = static_cast<float>(m_sngShiftFrequency * pi * range / m_lngSampleRate);
    m_sngSweepFactor = static_cast<float>(std::pow(range, 2.0 * m_sngSweepRate / m_lngSampleRate));
    m_sngSweep = m_sngSweepMin;
    m_sngSweepStep = m_sngSweepFactor;
}

void clsDSP::InitEqualizer() {
    if (m_lngSampleRate == 0) {
        return;
    }
    const double fmax = roundToInt(m_lngSampleRate / 3.0);
    const double bandwidth = std::log(fmax / 80.0) / 4.0;
    const size_t bands = m_cBands.size();
    for (size_t i = 0; i < bands; ++i) {
        // A single band sits at the bottom of the range, 80 Hz.
        const double position =
            bands > 1 ? static_cast<double>(i) / static_cast<double>(bands - 1) : 0.0;
        const double centre = 80.0 * std::pow(fmax / 80.0, position);
        m_cBands[i].CreateBiquadIIR(IIRFilter::IIRPeaking, m_sngBandGain[i],
                                    static_cast<float>(centre), static_cast<float>(m_lngSampleRate),
                                    static_cast<float>(bandwidth));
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
    std::array<float, 4> xp{}, yp{};

    int16_t operator()(int16_t s) {
        if (amplify) {
            s = scaledToSample(s, ampFactor);
        }
        if (echo && delayLength > 0) {
            s = echoOne(s);
        }
        if (phase) {
            s = phaseOne(s);
        }
        return s;
    }

    int16_t echoOne(int16_t s) {
        const int16_t echoed = clipSample(s + delay[delayPos]);
        delay[delayPos] = delayedSample(echoed, echoFactor);
        if (++delayPos == delayLength) {
            delayPos = 0;
        }
        return echoed;
    }

    // Stage k gives c * (u + yp) - xp = c * u + t, where t = c * yp - xp is
    // known before the sample arrives. Chained, stage 4's output is c^4 * u
    // plus a sum of the t terms, so only two multiply-adds wait on the
    // fed-back output of the sample before instead of all four stages.
    int16_t phaseOne(int16_t s) {
        // Equal to s / 32767.0f for every sample value, without a division.
        const float in = static_cast<float>(s * (1.0 / 32767.0));
        const float c = (1.0f - sweep) / (1.0f + sweep);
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

        sweep *= sweepStep;
        if (sweep > sweepMax) {
            sweepStep = 1.0f / sweepFactor;
        } else if (sweep < sweepMin) {
            sweepStep = sweepFactor;
        }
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
    steps.xp = m_sngStageIn;
    steps.yp = m_sngStageOut;
    return steps;
}

void clsDSP::keepState(const SampleSteps& steps) {
    m_lngDelayPos = steps.delayPos;
    m_sngSweep = steps.sweep;
    m_sngSweepStep = steps.sweepStep;
    m_sngStageIn = steps.xp;
    m_sngStageOut = steps.yp;
}

namespace {

// The loop works on a copy whose address is never taken, so the effects'
// state stays in registers.
template <class Steps>
void runSteps(Steps& steps, std::vector<int16_t>& intSamples) {
    Steps local = steps;
    for (int16_t& s : intSamples) {
        s = local(s);
    }
    steps = local;
}

}  // namespace

// Amplifier, echo and phase shifter each see the samples in order, one
// effect after the other, exactly as three passes over the block would; one
// pass runs them. The equalizer's bands follow in a pass of their own.
void clsDSP::ProcessSamples(std::vector<int16_t>& intSamples) {
    if (m_lngSampleRate == 0 || m_intChannels == 0) {
        return;
    }
    SampleSteps steps = stepsFor(m_lngEffectsUsed);
    if (steps.amplify || steps.echo || steps.phase) {
        runSteps(steps, intSamples);
    }
    if (m_lngEffectsUsed & FxEqualizer) {
        BiquadCascade::Process(m_cBands, intSamples);
    }
    keepState(steps);
}
