#pragma once

#include <cstdint>
#include <span>

#include "effects/RoundHalfEven.h"

// One second-order recursive (biquad) filter for one stream of samples.
//
// Coefficients follow Robert Bristow-Johnson's "Cookbook formulae for audio
// EQ biquad filter coefficients" (the Audio EQ Cookbook), with the bandwidth
// given in octaves. Design (CreateBiquadIIR, or any parameter write once the
// sample rate is positive) is separate from filtering and clears the history;
// filtering runs the history on across calls, so consecutive blocks form one
// continuous stream. Interleaved channels fed to one filter share its history.
//
// Usage:
//     IIRFilter f;
//     f.CreateBiquadIIR(IIRFilter::IIRPeaking, 6.0f, 1000.0f, 44100.0f, 1.0f);
//     f.ProcessSamples_16bit(block);   // block changed in place
//
// Coefficients and history are 32-bit floats; each output is evaluated in
// double precision. A new filter is enabled with all coefficients 0, so until
// it is designed it turns 16-bit samples into 0 and 8-bit samples into 128.
class IIRFilter {
  public:
    enum Kind : int32_t {
        IIRLowPass = 0,   // corner at Frequency
        IIRHighPass = 1,  // corner at Frequency
        IIRBandPass = 2,  // centred on Frequency, 0 dB peak gain
        IIRPeaking = 3,   // boost or cut by GainDB around Frequency
    };

    // When false, processing leaves samples and history untouched.
    bool Enabled() const { return m_blnEnabled; }
    void setEnabled(bool blnVal) { m_blnEnabled = blnVal; }

    // Octaves. Writing redesigns when SampleRate > 0.
    float Bandwidth() const { return m_sngBandwidth; }
    void setBandwidth(float sngVal);

    // One of Kind; set only through CreateBiquadIIR.
    int32_t IIRType() const { return m_lngType; }

    // dB, used by the peaking kind only. Writing redesigns when SampleRate > 0.
    float GainDB() const { return m_sngGainDB; }
    void setGainDB(float sngVal);

    // Hz: corner (low/high-pass) or centre (band-pass, peaking), 0 < f < rate / 2.
    // Writing redesigns when SampleRate > 0.
    float Frequency() const { return m_sngFrequency; }
    void setFrequency(float sngVal);

    // Hz. Writing redesigns when the new value is > 0.
    int32_t SampleRate() const { return m_lngSampleRate; }
    void setSampleRate(int32_t lngVal);

    // Unsigned 8-bit samples (128 = silence), filtered in place; no allocation.
    void ProcessSamples_8bit(std::span<uint8_t> btSamples);
    // Signed 16-bit samples, filtered in place; no allocation.
    void ProcessSamples_16bit(std::span<int16_t> intSamples);

    // Stores the five parameters (srate rounded to a whole Hz, ties to even),
    // designs the coefficients and clears the history. A kind outside 0..3
    // leaves every coefficient 0, so the filter outputs silence.
    void CreateBiquadIIR(int32_t lngType, float dBGain, float freq, float srate, float bw);

    // True when the designed coefficients are finite and both poles lie
    // inside the unit circle, so that the history dies away. A design outside
    // 0 < freq < srate / 2 with a positive bandwidth may fail this.
    bool isStable() const;

    // The write-back of one output value y (about -1..1) to a sample: above 1
    // gives the top value, below -1 (or not a number) the bottom value,
    // otherwise y scaled and rounded to nearest, ties to even.
    static int16_t toSample16(double y) {
        if (y > 1.0) {
            return 32767;
        }
        if (y >= -1.0) {
            return static_cast<int16_t>(roundHalfEven(y * 32767.0));
        }
        return -32768;  // below -1, or not a number
    }
    static uint8_t toSample8(double y);

    // One 16-bit sample through the filter (no Enabled check): x = s / 32767,
    // taken as s times the double reciprocal, which the hot loops prefer to a
    // division. The terms are summed so that the last output is used last and
    // the new input just before it: the next sample and a filter fed by this
    // one then wait on as little as possible.
    int16_t step16(int16_t s) { return toSample16(step(s * (1.0 / 32767.0))); }

  private:
    friend class BiquadCascade;  // runs the same step with several filters side by side

    double step(double x) {
        const double b0 = m_b0, b1 = m_b1, b2 = m_b2, a1 = m_a1, a2 = m_a2;
        const double y = (((b1 * m_x1 + b2 * m_x2) - a2 * m_y2) + b0 * x) - a1 * m_y1;
        m_x2 = m_x1;
        m_x1 = static_cast<float>(x);
        m_y2 = m_y1;
        m_y1 = static_cast<float>(y);
        return y;
    }

    void UpdateFilter();

    bool m_blnEnabled = true;
    int32_t m_lngType = IIRLowPass;
    float m_sngGainDB = 0.0f;
    float m_sngFrequency = 0.0f;
    float m_sngBandwidth = 0.0f;
    int32_t m_lngSampleRate = 0;

    float m_b0 = 0.0f, m_b1 = 0.0f, m_b2 = 0.0f, m_a1 = 0.0f, m_a2 = 0.0f;
    float m_x1 = 0.0f, m_x2 = 0.0f, m_y1 = 0.0f, m_y2 = 0.0f;
};
