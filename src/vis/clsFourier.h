#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

// Discrete Fourier transform of N complex samples (N a power of two, at least 2)
// by an in-place radix-2 decimation-in-time FFT, in 64-bit floats.
//
// Usage: setNumberOfSamples(N); optionally setWithTimeWindow(true); then
// setRealIn(k, v) (and setImagIn(k, v) after it) for every k in 1..N; then read
// RealOut / ImagOut / ComplexOut for bins 1..N (bin k - 1). The transform runs
// on the first read after any input changed.
//
// Result: X[k] = sum over m of x[m] * e^(+2*pi*i*m*k/N), no division by N, where
// x[m] is the loaded value: a real input is halved, or with the window on
// multiplied by the Blackman weight of its position. For real input bins 0..N/2
// carry the whole spectrum. After a transform the storage holds the spectrum:
// a new transform needs every input written again.
//
// Errors (RaisedError): 380 for a size that is not a power of two of at least 2,
// 381 for an index outside 1..N or any indexed access before the size is set.
class clsFourier {
  public:
    clsFourier();

    // Magnitude sqrt(re^2 + im^2) of bin Index - 1.
    double ComplexOut(int32_t Index) {
        const int32_t k = checkedIndex(Index, "ComplexOut");
        transformIfChanged();
        return std::sqrt(m_re[k] * m_re[k] + m_im[k] * m_im[k]);
    }

    // Imaginary part of input sample Index - 1, stored unchanged (no window,
    // no halving); follows setRealIn of the same sample, which clears it.
    void setImagIn(int32_t Index, double nuValueIn) {
        const int32_t k = checkedIndex(Index, "ImagIn");
        m_im[m_slot[k]] = nuValueIn;
        m_blnChanged = true;
    }

    double ImagOut(int32_t Index) {
        const int32_t k = checkedIndex(Index, "ImagOut");
        transformIfChanged();
        return m_im[k];
    }

    // Discards all data; nothing changes when the size is refused (error 380).
    void setNumberOfSamples(int32_t nuNumSam);

    // Real part of input sample Index - 1 (windowed or halved); clears its
    // imaginary part.
    void setRealIn(int32_t Index, double nuValueIn) {
        const int32_t k = checkedIndex(Index, "RealIn");
        const int32_t slot = m_slot[k];
        m_re[slot] = m_blnWindow ? nuValueIn * m_window[k] : nuValueIn / 2.0;
        m_im[slot] = 0.0;
        m_blnChanged = true;
    }

    double RealOut(int32_t Index) {
        const int32_t k = checkedIndex(Index, "RealOut");
        transformIfChanged();
        return m_re[k];
    }

    // Duration of the last transform in milliseconds; 0 before the first one.
    float Timing() const;

    // Applies to inputs loaded afterwards.
    void setWithTimeWindow(bool nuTimeWindow) { m_blnWindow = nuTimeWindow; }

  private:
    int32_t checkedIndex(int32_t Index, const char* routine) const {
        if (Index < 1 || Index > m_lngN) {
            raiseIndexError(routine);
        }
        return Index - 1;
    }
    void transformIfChanged() {
        if (m_blnChanged) {
            runTimedTransform();
        }
    }
    [[noreturn]] static void raiseIndexError(const char* routine);
    void runTimedTransform();
    void transform();
    int32_t reverseBits(int32_t k) const;

    double m_dblPi;
    double m_dbl2Pi;
    int32_t m_lngN = 0;  // 0 while the size is not set
    int32_t m_lngBits = 0;
    bool m_blnWindow = false;
    bool m_blnChanged = false;
    std::vector<double> m_re;  // storage slot s: the input whose bit-reversed index is s
    std::vector<double> m_im;
    std::vector<int32_t> m_slot;      // input index -> storage slot
    std::vector<double> m_window;     // Blackman weight of each input index
    std::vector<double> m_twiddleRe;  // per stage of span 2h: h factors from offset h - 1
    std::vector<double> m_twiddleIm;
    std::chrono::steady_clock::time_point m_start{};
    std::chrono::steady_clock::time_point m_end{};
};
