#include "vis/clsFourier.h"

#include "platform/RaisedError.h"

namespace {

using Pair = double __attribute__((vector_size(2 * sizeof(double))));
using Quad = double __attribute__((vector_size(4 * sizeof(double))));

// One stage of span 2 * half, one butterfly per lane of V at a time (half a
// multiple of the lane count). Each lane does the operations of a single butterfly in the same
// order, so the results do not depend on the width.
template <typename V>
[[gnu::always_inline]] inline void butterflyStage(double* re, double* im, int32_t n, int32_t half,
                                                  const double* wRe, const double* wIm) {
    constexpr int32_t lanes = sizeof(V) / sizeof(double);
    for (int32_t b = 0; b < n; b += 2 * half) {
        double* aRe = re + b;
        double* aIm = im + b;
        double* cRe = re + b + half;
        double* cIm = im + b + half;
        for (int32_t m = 0; m < half; m += lanes) {
            V twRe, twIm, xRe, xIm, uRe, uIm;
            __builtin_memcpy(&twRe, wRe + m, sizeof(V));
            __builtin_memcpy(&twIm, wIm + m, sizeof(V));
            __builtin_memcpy(&xRe, cRe + m, sizeof(V));
            __builtin_memcpy(&xIm, cIm + m, sizeof(V));
            __builtin_memcpy(&uRe, aRe + m, sizeof(V));
            __builtin_memcpy(&uIm, aIm + m, sizeof(V));
            const V tRe = twRe * xRe - twIm * xIm;
            const V tIm = twRe * xIm + twIm * xRe;
            const V lowRe = uRe - tRe;
            const V lowIm = uIm - tIm;
            const V highRe = uRe + tRe;
            const V highIm = uIm + tIm;
            __builtin_memcpy(cRe + m, &lowRe, sizeof(V));
            __builtin_memcpy(cIm + m, &lowIm, sizeof(V));
            __builtin_memcpy(aRe + m, &highRe, sizeof(V));
            __builtin_memcpy(aIm + m, &highIm, sizeof(V));
        }
    }
}

// Wide stages, on x86-64 also as an AVX clone; that clone has no fused
// multiply-add, which would change the rounding of the products.
#if defined(__x86_64__)
#define WIDE_STAGES_CLONES __attribute__((target_clones("avx", "default")))
#else
#define WIDE_STAGES_CLONES
#endif
WIDE_STAGES_CLONES void wideStages(double* re, double* im, int32_t n, const double* twiddleRe,
                                   const double* twiddleIm) {
    for (int32_t half = 4; half < n; half *= 2) {
        butterflyStage<Quad>(re, im, n, half, twiddleRe + half - 1, twiddleIm + half - 1);
    }
}

}  // namespace

clsFourier::clsFourier() : m_dblPi(4.0 * std::atan(1.0)), m_dbl2Pi(2.0 * m_dblPi) {}

void clsFourier::setNumberOfSamples(int32_t nuNumSam) {
    if (nuNumSam < 2 || (nuNumSam & (nuNumSam - 1)) != 0) {
        throw RaisedError(380, RaisedError::source("NumberOfSamples"),
                          "Number of samples must be a positive value of the form 2 ^ n");
    }
    m_lngN = nuNumSam;
    m_lngBits = static_cast<int32_t>(std::nearbyint(std::log(nuNumSam) / std::log(2.0)));
    m_re.assign(m_lngN, 0.0);
    m_im.assign(m_lngN, 0.0);
    m_slot.resize(m_lngN);
    m_window.resize(m_lngN);
    for (int32_t k = 0; k < m_lngN; ++k) {
        m_slot[k] = reverseBits(k);
        const double last = m_lngN - 1;
        m_window[k] =
            0.42 - 0.5 * std::cos(m_dbl2Pi * k / last) + 0.08 * std::cos(2.0 * m_dbl2Pi * k / last);
    }

    // Each stage restarts its twiddle at 1 for every block and turns it by the
    // same step, so the factors of one block serve them all.
    m_twiddleRe.resize(m_lngN);
    m_twiddleIm.resize(m_lngN);
    for (int32_t half = 1; half < m_lngN; half *= 2) {
        const double theta = m_dblPi / (2 * half);
        const double sine = std::sin(theta);
        const double stepRe = 2.0 * sine * sine;
        const double stepIm = std::sin(2.0 * theta);
        double wRe = 1.0;
        double wIm = 0.0;
        for (int32_t m = 0; m < half; ++m) {
            m_twiddleRe[half - 1 + m] = wRe;
            m_twiddleIm[half - 1 + m] = wIm;
            const double oldRe = wRe;
            wRe = wRe - (stepRe * wRe + stepIm * wIm);
            wIm = wIm + stepIm * oldRe - stepRe * wIm;
        }
    }
    m_blnChanged = true;
}

float clsFourier::Timing() const {
    const std::chrono::duration<double, std::milli> elapsed = m_end - m_start;
    return static_cast<float>(elapsed.count());
}

void clsFourier::raiseIndexError(const char* routine) {
    throw RaisedError(381, RaisedError::source(routine),
                      "Index out of range or number of samples unknown");
}

void clsFourier::runTimedTransform() {
    // The transform overwrites its input, so a second run would take the spectrum for samples; the
    // cleared flag makes later reads reuse the result.
    m_blnChanged = false;
    m_start = std::chrono::steady_clock::now();
    transform();
    m_end = std::chrono::steady_clock::now();
}

void clsFourier::transform() {
    double* re = m_re.data();
    double* im = m_im.data();
    const int32_t n = m_lngN;

    // Span 2: the twiddle is 1, but multiplying by it keeps the signs of zero
    // the general butterfly gives.
    for (int32_t b = 0; b < n; b += 2) {
        const double tRe = 1.0 * re[b + 1] - 0.0 * im[b + 1];
        const double tIm = 1.0 * im[b + 1] + 0.0 * re[b + 1];
        re[b + 1] = re[b] - tRe;
        im[b + 1] = im[b] - tIm;
        re[b] = re[b] + tRe;
        im[b] = im[b] + tIm;
    }
    if (n >= 4) {
        butterflyStage<Pair>(re, im, n, 2, m_twiddleRe.data() + 1, m_twiddleIm.data() + 1);
    }
    wideStages(re, im, n, m_twiddleRe.data(), m_twiddleIm.data());
}

// Shifts the lowest bit of k into result m_lngBits times: with 3 bits, 6 (110) builds 0, 1, then 3
// (011).
int32_t clsFourier::reverseBits(int32_t k) const {
    int32_t result = 0;
    for (int32_t i = 0; i < m_lngBits; ++i) {
        result = result * 2 + (k % 2);
        k /= 2;
    }
    return result;
}
