/*
 * Checks a discrete Fourier transform against a plain summation and against small cases worked out
 * by hand. A caller sets the number of samples, loads inputs by index from 1, and reads outputs by
 * index from 1; the first read runs the transform and later reads reuse its result. Input and
 * output share one storage, so every transform needs its samples loaded afresh. Errors arrive as
 * RaisedError, whose numbers the last tests compare.
 */
#include "vis/clsFourier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "platform/RaisedError.h"

namespace {

using Complex = std::complex<double>;

// Straight sum X[k] = sum x[m] e^(+2 pi i m k / N), the convention the
// transform keeps (positive exponent, no scaling).
std::vector<Complex> naiveDft(const std::vector<Complex>& x) {
    const size_t n = x.size();
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k) {
        Complex sum = 0.0;
        for (size_t m = 0; m < n; ++m) {
            // A whole number of turns does not change the angle, so m * k is reduced modulo n
            // first, which keeps it small and exact: for n = 1024 and m = k = 1023, 1046529
            // becomes 1.
            const double angle = 2.0 * std::numbers::pi * static_cast<double>((m * k) % n) / n;
            sum += x[m] * Complex(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// k counts from 0, and dividing by n - 1 puts a zero at both ends: 0.42 - 0.5 + 0.08 = 0. For n =
// 2 both samples are ends, so the whole window is 0. n must be above 1.
double blackman(size_t k, size_t n) {
    const double phase = 2.0 * std::numbers::pi * k / (n - 1.0);
    return 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
}

std::vector<double> randomSamples(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<double> v(n);
    for (double& s : v) {
        s = dist(gen);
    }
    return v;
}

void expectSpectrum(clsFourier& fft, const std::vector<Complex>& expected) {
    const int32_t n = static_cast<int32_t>(expected.size());
    // Rounding error grows with the size of the sums, at most about 32768 * n, so the tolerance
    // does too: 0.034 for 1024 samples.
    const double tolerance = 1e-9 * 32768.0 * n;
    for (int32_t k = 1; k <= n; ++k) {
        const Complex want = expected[k - 1];
        EXPECT_NEAR(fft.RealOut(k), want.real(), tolerance) << "bin " << k - 1;
        EXPECT_NEAR(fft.ImagOut(k), want.imag(), tolerance) << "bin " << k - 1;
        EXPECT_NEAR(fft.ComplexOut(k), std::abs(want), tolerance) << "bin " << k - 1;
    }
}

class FourierSizes : public testing::TestWithParam<int32_t> {};

TEST_P(FourierSizes, HalvedRealInputMatchesTheDirectSum) {
    const int32_t n = GetParam();
    const std::vector<double> input = randomSamples(n, 1u + n);
    clsFourier fft;
    fft.setNumberOfSamples(n);
    std::vector<Complex> loaded(n);
    for (int32_t k = 0; k < n; ++k) {
        fft.setRealIn(k + 1, input[k]);
        // Without a window a real input is stored as half its value, and the expected sum must
        // start from the same halves.
        loaded[k] = input[k] / 2.0;
    }
    expectSpectrum(fft, naiveDft(loaded));
}

TEST_P(FourierSizes, WindowedRealInputMatchesTheDirectSum) {
    const int32_t n = GetParam();
    const std::vector<double> input = randomSamples(n, 100u + n);
    clsFourier fft;
    fft.setNumberOfSamples(n);
    fft.setWithTimeWindow(true);
    std::vector<Complex> loaded(n);
    for (int32_t k = 0; k < n; ++k) {
        fft.setRealIn(k + 1, input[k]);
        loaded[k] = input[k] * blackman(k, n);
    }
    expectSpectrum(fft, naiveDft(loaded));
}

TEST_P(FourierSizes, ComplexInputKeepsTheImaginaryPartUnscaled) {
    const int32_t n = GetParam();
    const std::vector<double> re = randomSamples(n, 200u + n);
    const std::vector<double> im = randomSamples(n, 300u + n);
    clsFourier fft;
    fft.setNumberOfSamples(n);
    fft.setWithTimeWindow(true);
    std::vector<Complex> loaded(n);
    for (int32_t k = 0; k < n; ++k) {
        fft.setRealIn(k + 1, re[k]);
        fft.setImagIn(k + 1, im[k]);
        // Only the real part is windowed, so the imaginary part enters the sum as given even with
        // the window on.
        loaded[k] = Complex(re[k] * blackman(k, n), im[k]);
    }
    expectSpectrum(fft, naiveDft(loaded));
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FourierSizes, testing::Values(2, 4, 8, 32, 256, 1024));

// The inputs 1 and 3 load as 0.5 and 1.5; bin 0 is their sum, 2, and bin 1 their difference, -1.
TEST(Fourier, TwoSamplesWorkedExample) {
    clsFourier fft;
    fft.setNumberOfSamples(2);
    fft.setRealIn(1, 1.0);
    fft.setRealIn(2, 3.0);
    EXPECT_DOUBLE_EQ(fft.RealOut(1), 2.0);
    EXPECT_DOUBLE_EQ(fft.RealOut(2), -1.0);
}

TEST(Fourier, ImpulseGivesAFlatSpectrum) {
    clsFourier fft;
    fft.setNumberOfSamples(4);
    const double input[] = {2, 0, 0, 0};
    for (int32_t k = 1; k <= 4; ++k) {
        fft.setRealIn(k, input[k - 1]);
    }
    for (int32_t k = 1; k <= 4; ++k) {
        EXPECT_NEAR(fft.RealOut(k), 1.0, 1e-15);
        EXPECT_NEAR(fft.ImagOut(k), 0.0, 1e-15);
    }
}

TEST(Fourier, DelayedImpulseShowsThePositiveExponent) {
    clsFourier fft;
    fft.setNumberOfSamples(4);
    const double input[] = {0, 2, 0, 0};
    for (int32_t k = 1; k <= 4; ++k) {
        fft.setRealIn(k, input[k - 1]);
    }
    // The 2 loads as 1 at position 1, so bin k is i to the power k: 1, i, -1, -i. A negative
    // exponent would swap the signs of the second and fourth values.
    const Complex expected[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int32_t k = 1; k <= 4; ++k) {
        EXPECT_NEAR(fft.RealOut(k), expected[k - 1].real(), 1e-15) << k;
        EXPECT_NEAR(fft.ImagOut(k), expected[k - 1].imag(), 1e-15) << k;
    }
}

TEST(Fourier, WindowSilencesTheFirstAndLastSample) {
    clsFourier fft;
    fft.setNumberOfSamples(8);
    fft.setWithTimeWindow(true);
    fft.setRealIn(1, 30000.0);
    fft.setRealIn(8, -30000.0);
    for (int32_t k = 1; k <= 8; ++k) {
        EXPECT_NEAR(fft.ComplexOut(k), 0.0, 1e-9);
    }
}

TEST(Fourier, FullScaleSineReachesTheWindowGainAtItsBin) {
    constexpr int32_t n = 1024;
    clsFourier fft;
    fft.setNumberOfSamples(n);
    fft.setWithTimeWindow(true);
    for (int32_t k = 0; k < n; ++k) {
        fft.setRealIn(k + 1, std::round(32767.0 * std::sin(2.0 * std::numbers::pi * 10 * k / n)));
    }
    // A sine of peak A gives A * n / 2 at its own bin, times the window's mean of about 0.42. Bin
    // 10 is read at index 11.
    EXPECT_NEAR(fft.ComplexOut(11) / (32767.0 * n / 2.0), 0.42, 0.005);
}

TEST(Fourier, SecondReadDoesNotTransformAgain) {
    clsFourier fft;
    EXPECT_EQ(fft.Timing(), 0.0f);
    fft.setNumberOfSamples(1024);
    for (int32_t k = 1; k <= 1024; ++k) {
        fft.setRealIn(k, k % 7);
    }
    const double first = fft.ComplexOut(3);
    const float timing = fft.Timing();
    EXPECT_GT(timing, 0.0f);
    // A second transform would take the stored output as its input and so change the value; the
    // equal timing shows as well that none ran.
    EXPECT_EQ(fft.ComplexOut(3), first);
    EXPECT_EQ(fft.Timing(), timing);
}

TEST(Fourier, OneNewInputAfterATransformMixesWithTheOldSpectrum) {
    clsFourier fft;
    fft.setNumberOfSamples(2);
    fft.setRealIn(1, 2.0);
    fft.setRealIn(2, 4.0);
    ASSERT_DOUBLE_EQ(fft.RealOut(1), 3.0);  // storage now 3, -1
    // 10 loads as 5 beside the old output -1, so the next transform gives 5 + (-1) = 4 and 5 -
    // (-1) = 6. Load every sample again before each transform.
    fft.setRealIn(1, 10.0);                 // storage 5, -1
    EXPECT_DOUBLE_EQ(fft.RealOut(1), 4.0);
    EXPECT_DOUBLE_EQ(fft.RealOut(2), 6.0);
}

TEST(Fourier, NewSizeDiscardsTheData) {
    clsFourier fft;
    fft.setNumberOfSamples(4);
    fft.setRealIn(2, 8.0);
    // Setting the same size again also clears the samples; otherwise the 8, loaded as 4, would
    // give magnitude 4 in every bin.
    fft.setNumberOfSamples(4);
    for (int32_t k = 1; k <= 4; ++k) {
        EXPECT_EQ(fft.ComplexOut(k), 0.0);
    }
}

int32_t errorNumber(const std::function<void()>& action) {
    try {
        action();
    } catch (const RaisedError& e) {
        return e.number();
    }
    return 0;
}

TEST(Fourier, RefusesSizesThatAreNotPowersOfTwo) {
    clsFourier fft;
    // 1 is refused although it is 2 to the power 0; the smallest size is 2.
    for (int32_t bad : {1, 0, -4, 1000}) {
        EXPECT_EQ(errorNumber([&] { fft.setNumberOfSamples(bad); }), 380) << bad;
    }
    try {
        fft.setNumberOfSamples(3);
        FAIL();
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.description(), "Number of samples must be a positive value of the form 2 ^ n");
        EXPECT_EQ(e.source(), RaisedError::source("NumberOfSamples"));
    }
    for (int32_t good : {2, 4, 1024}) {
        EXPECT_EQ(errorNumber([&] { fft.setNumberOfSamples(good); }), 0) << good;
    }
}

TEST(Fourier, RefusedSizeKeepsTheOldOne) {
    clsFourier fft;
    fft.setNumberOfSamples(4);
    EXPECT_EQ(errorNumber([&] { fft.setNumberOfSamples(6); }), 380);
    // Index 4 accepted and index 5 refused shows that the size is still 4: a size of 6 would have
    // let 5 through.
    EXPECT_EQ(errorNumber([&] { fft.setRealIn(4, 1.0); }), 0);
    EXPECT_EQ(errorNumber([&] { fft.setRealIn(5, 1.0); }), 381);
}

TEST(Fourier, RefusesIndicesOutsideTheSamples) {
    clsFourier unset;
    // Before a size is set there are no samples, so even index 1 is out of range.
    EXPECT_EQ(errorNumber([&] { unset.setRealIn(1, 0.0); }), 381);
    EXPECT_EQ(errorNumber([&] { unset.ComplexOut(1); }), 381);

    clsFourier fft;
    fft.setNumberOfSamples(8);
    EXPECT_EQ(errorNumber([&] { fft.setRealIn(0, 0.0); }), 381);
    EXPECT_EQ(errorNumber([&] { fft.setRealIn(9, 0.0); }), 381);
    EXPECT_EQ(errorNumber([&] { fft.setImagIn(9, 0.0); }), 381);
    EXPECT_EQ(errorNumber([&] { fft.RealOut(0); }), 381);
    EXPECT_EQ(errorNumber([&] { fft.ImagOut(9); }), 381);
    try {
        fft.ComplexOut(9);
        FAIL();
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.description(), "Index out of range or number of samples unknown");
    }
}

}  // namespace
