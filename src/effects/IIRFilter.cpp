/*
 * Designs one biquad from its type, gain, frequency, rate and bandwidth, and runs sample blocks
 * through it in place. The setters store a value and redesign through UpdateFilter, which hands
 * all five parameters to CreateBiquadIIR; that derives the coefficients, scales them by a0 and
 * clears the history. The processing loops then feed samples in stream order through the shared
 * step, whose history carries over to the next sample and block.
 */
#include "effects/IIRFilter.h"

#include <cmath>

namespace {

struct RawCoefficients {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a0 = 0.0, a1 = 0.0, a2 = 0.0;
};

RawCoefficients rawCoefficients(int32_t lngType, double A, double cs, double alpha) {
    switch (lngType) {
        case IIRFilter::IIRLowPass:
            return {(1.0 - cs) / 2.0, 1.0 - cs,  (1.0 - cs) / 2.0,
                    1.0 + alpha,      -2.0 * cs, 1.0 - alpha};
        case IIRFilter::IIRHighPass:
            return {(1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0,
                    1.0 + alpha,      -2.0 * cs,   1.0 - alpha};
        case IIRFilter::IIRBandPass:
            return {alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cs, 1.0 - alpha};
        case IIRFilter::IIRPeaking:
            // At the centre frequency the gain is alpha * A over alpha / A, that is A squared,
            // which is why the caller divides the decibels by 40 and not 20: 6 dB gives A of about
            // 1.41 and a gain of about 2.
            return {1.0 + alpha * A, -2.0 * cs, 1.0 - alpha * A,
                    1.0 + alpha / A, -2.0 * cs, 1.0 - alpha / A};
        default:
            // The zero a0 tells CreateBiquadIIR that the kind is unknown.
            return {};
    }
}

}  // namespace

void IIRFilter::setBandwidth(float sngVal) {
    m_sngBandwidth = sngVal;
    UpdateFilter();
}

void IIRFilter::setGainDB(float sngVal) {
    m_sngGainDB = sngVal;
    UpdateFilter();
}

void IIRFilter::setFrequency(float sngVal) {
    m_sngFrequency = sngVal;
    UpdateFilter();
}

void IIRFilter::setSampleRate(int32_t lngVal) {
    m_lngSampleRate = lngVal;
    UpdateFilter();
}

void IIRFilter::UpdateFilter() {
    // With no rate yet, a setter only stores its value; the first positive rate then designs with
    // everything stored so far.
    if (m_lngSampleRate > 0) {
        CreateBiquadIIR(m_lngType, m_sngGainDB, m_sngFrequency, static_cast<float>(m_lngSampleRate),
                        m_sngBandwidth);
    }
}

void IIRFilter::CreateBiquadIIR(int32_t lngType, float dBGain, float freq, float srate, float bw) {
    // Only the stored rate is rounded; omega below uses srate as given. 44100.5 is stored as
    // 44100, and a later setter redesigns from that.
    m_lngSampleRate = static_cast<int32_t>(roundHalfEven(srate));
    m_sngBandwidth = bw;
    m_sngGainDB = dBGain;
    m_sngFrequency = freq;
    m_lngType = lngType;

    // The rounding points below are part of the filter's behaviour: each named
    // intermediate is held as a 32-bit float, omega in full precision.
    const float A = static_cast<float>(std::pow(10.0, static_cast<double>(dBGain) / 40.0));
    const double omega = static_cast<double>(freq) * static_cast<double>(6.2831855f) / srate;
    const float sn = static_cast<float>(std::sin(omega));
    const float cs = static_cast<float>(std::cos(omega));
    const double halfLn2 = static_cast<double>(0.6931472f) / 2.0;
    // At freq 0 both omega and sn are 0, so this becomes not-a-number and spreads to the
    // coefficients. The a0 test below lets that through; isStable() reports it.
    const float sinhArg = static_cast<float>(halfLn2 * bw * omega / sn);
    const float sinhVal = static_cast<float>(
        (std::exp(static_cast<double>(sinhArg)) - std::exp(-static_cast<double>(sinhArg))) / 2.0);
    const float alpha = static_cast<float>(static_cast<double>(sn) * sinhVal);

    const RawCoefficients raw = rawCoefficients(lngType, A, cs, alpha);
    m_x1 = m_x2 = m_y1 = m_y2 = 0.0f;
    if (raw.a0 == 0.0) {
        m_b0 = m_b1 = m_b2 = m_a1 = m_a2 = 0.0f;
        return;
    }
    m_b0 = static_cast<float>(raw.b0 / raw.a0);
    m_b1 = static_cast<float>(raw.b1 / raw.a0);
    m_b2 = static_cast<float>(raw.b2 / raw.a0);
    m_a1 = static_cast<float>(raw.a1 / raw.a0);
    m_a2 = static_cast<float>(raw.a2 / raw.a0);
}

// The poles of 1 + a1 z^-1 + a2 z^-2 lie inside the unit circle exactly when
// |a2| < 1 and |a1| < 1 + a2. Comparisons with not-a-number fail, so such
// coefficients count as unstable.
bool IIRFilter::isStable() const {
    const bool finite = std::isfinite(m_b0) && std::isfinite(m_b1) && std::isfinite(m_b2);
    return finite && std::fabs(m_a2) < 1.0f && std::fabs(m_a1) < 1.0f + m_a2;
}

uint8_t IIRFilter::toSample8(double y) {
    if (y > 1.0) {
        return 255;
    }
    if (y >= -1.0) {
        // Maps -1 to 1, 0 to 128 and 1 to 255, so the value 0 comes only from outputs below -1 or
        // not-a-number.
        return static_cast<uint8_t>(roundHalfEven(y * 127.0 + 128.0));
    }
    return 0;  // below -1, or not a number
}

void IIRFilter::ProcessSamples_16bit(std::span<int16_t> intSamples) {
    if (!m_blnEnabled) {
        return;
    }
    for (int16_t& s : intSamples) {
        s = step16(s);
    }
}

void IIRFilter::ProcessSamples_8bit(std::span<uint8_t> btSamples) {
    if (!m_blnEnabled) {
        return;
    }
    for (uint8_t& s : btSamples) {
        // An input of 0 becomes -128 / 127, just below -1, so a filter that changes nothing still
        // gives 0 back.
        s = toSample8(step((s - 128) / 127.0));
    }
}
