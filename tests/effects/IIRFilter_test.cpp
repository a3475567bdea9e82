/*
 * Runs sample blocks through the biquad filter in place and compares what comes back. The exact
 * tests compare whole blocks, either with a known result or with a second filter set up to behave
 * the same. The response tests instead measure the gain of a sine and hold it against a magnitude
 * computed here from the transfer function. The filter carries past samples from one call to the
 * next, so two filters can be compared only after they have been fed matching input in the same
 * order.
 */
#include "effects/IIRFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace {

// Steps by 7919 modulo 65536, which gives 2000 different values because 7919 is odd; the first two
// are -32768 and -24849. The large jumps between neighbours exercise the filter's history, and the
// four values at the end make sure that both ends of the range and zero occur.
std::vector<int16_t> mixedBlock() {
    std::vector<int16_t> block;
    for (int i = 0; i < 2000; ++i) {
        block.push_back(static_cast<int16_t>((i * 7919) % 65536 - 32768));
    }
    block.push_back(32767);
    block.push_back(-32767);
    block.push_back(-32768);
    block.push_back(0);
    return block;
}

// Holds each 8-bit sample value once. Silence is 128 in this format, not 0.
std::vector<uint8_t> allBytes() {
    std::vector<uint8_t> block;
    for (int i = 0; i < 256; ++i) {
        block.push_back(static_cast<uint8_t>(i));
    }
    return block;
}

// |H(e^jw)| of the textbook cookbook biquad, computed in double from the
// transfer function, independent of the filter's own arithmetic.
double cookbookMagnitude(int kind, double gainDB, double f0, double fs, double bwOctaves,
                         double f) {
    const double w0 = 2.0 * std::numbers::pi * f0 / fs;
    // The factor w0 / sin(w0) adapts the bandwidth in octaves to the digital frequency scale. It
    // needs sin(w0) to be non-zero, which holds for the response cases because their f0 lies
    // between 0 and half the rate.
    const double alpha =
        std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * bwOctaves * w0 / std::sin(w0));
    // Divides by 40 rather than 20 because A acts twice at f0, once in the numerator and once in
    // the denominator. For 12 dB A is 1.995, and the gain at f0 is A * A = 3.98.
    const double A = std::pow(10.0, gainDB / 40.0);
    const double cw = std::cos(w0);
    double b[3] = {};
    double a[3] = {1.0 + alpha, -2.0 * cw, 1.0 - alpha};
    switch (kind) {
        case 0:
            b[0] = (1 - cw) / 2;
            b[1] = 1 - cw;
            b[2] = (1 - cw) / 2;
            break;
        case 1:
            b[0] = (1 + cw) / 2;
            b[1] = -(1 + cw);
            b[2] = (1 + cw) / 2;
            break;
        case 2:
            b[0] = alpha;
            b[1] = 0;
            b[2] = -alpha;
            break;
        // Only this kind uses A. At 0 dB A is 1, so a and b become equal and the gain is 1 at
        // every frequency.
        default:
            b[0] = 1 + alpha * A;
            b[1] = -2 * cw;
            b[2] = 1 - alpha * A;
            a[0] = 1 + alpha / A;
            a[2] = 1 - alpha / A;
            break;
    }
    // A delay of one sample at the probe frequency f, while the coefficients above depend on f0.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2));
}

// Runs a sine through the filter for two seconds and measures the amplitude of
// the output component at that frequency over the second second.
double measuredGain(IIRFilter& filter, double fs, double f) {
    // One second of samples. With f a whole number of hertz, the measured second holds whole
    // periods, so the sums below are not skewed by a partial one.
    const int n = static_cast<int>(fs);
    // At a +12 dB centre the output peaks near 7000 * 3.98, about 27900, which stays below 32767;
    // clipping would falsify the measured gain.
    const double amplitude = 7000.0;  // leaves room for +12 dB
    std::vector<int16_t> block(static_cast<size_t>(2 * n));
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * f * i / fs)));
    }
    filter.ProcessSamples_16bit(block);
    // Skips the first second, in which the start-up transient fades. Both sine and cosine sums are
    // needed because the filter shifts the phase; hypot then gives the amplitude whatever the
    // shift is.
    double s = 0.0, c = 0.0;
    for (int i = n; i < 2 * n; ++i) {
        const double phase = 2 * std::numbers::pi * f * i / fs;
        s += block[static_cast<size_t>(i)] * std::sin(phase);
        c += block[static_cast<size_t>(i)] * std::cos(phase);
    }
    // A sine of amplitude a, multiplied by a matching sine and summed over n samples, gives a * n
    // / 2. The factor 2 / n undoes that, and dividing by the input amplitude leaves the gain.
    return std::hypot(s, c) * 2.0 / n / amplitude;
}

}  // namespace

// A filter without a design is enabled, yet it must write silence rather than pass the input on.
// Silence is 0 for 16-bit samples and 128 for 8-bit ones.
TEST(IIRFilterTest, NewFilterSilencesUntilDesigned) {
    IIRFilter filter;
    EXPECT_TRUE(filter.Enabled());
    std::vector<int16_t> block = mixedBlock();
    filter.ProcessSamples_16bit(block);
    EXPECT_EQ(block, std::vector<int16_t>(block.size(), 0));
    std::vector<uint8_t> bytes = allBytes();
    filter.ProcessSamples_8bit(bytes);
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 128));
}

// With 0 dB the feed-forward and feedback coefficients match, so the output must equal the input
// sample for sample, including rounding at both ends of the range.
TEST(IIRFilterTest, PeakingAtZeroDecibelsPassesThrough) {
    IIRFilter filter;
    filter.CreateBiquadIIR(IIRFilter::IIRPeaking, 0.0f, 1084.0f, 44100.0f, 1.3034f);
    const std::vector<int16_t> original = mixedBlock();
    std::vector<int16_t> block = original;
    filter.ProcessSamples_16bit(block);
    EXPECT_EQ(block, original);

    // Uses a filter of its own so that history from the 16-bit block cannot reach the bytes.
    IIRFilter bytesFilter;
    bytesFilter.CreateBiquadIIR(IIRFilter::IIRPeaking, 0.0f, 500.0f, 8000.0f, 1.0f);
    std::vector<uint8_t> bytes = allBytes();
    bytesFilter.ProcessSamples_8bit(bytes);
    EXPECT_EQ(bytes, allBytes());
}

// Cutting the stream after 1000 samples must not change the result. If the history were cleared at
// the start of a call, the second part would differ from its first samples on.
TEST(IIRFilterTest, HistoryRunsOnAcrossBlocks) {
    IIRFilter whole, split;
    whole.CreateBiquadIIR(IIRFilter::IIRLowPass, 0.0f, 1000.0f, 44100.0f, 1.0f);
    split.CreateBiquadIIR(IIRFilter::IIRLowPass, 0.0f, 1000.0f, 44100.0f, 1.0f);
    std::vector<int16_t> all = mixedBlock();
    std::vector<int16_t> first(all.begin(), all.begin() + 1000);
    std::vector<int16_t> second(all.begin() + 1000, all.end());
    whole.ProcessSamples_16bit(all);
    split.ProcessSamples_16bit(first);
    split.ProcessSamples_16bit(second);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, all);
}

TEST(IIRFilterTest, DisabledLeavesBlockAndHistory) {
    IIRFilter toggled, plain;
    toggled.CreateBiquadIIR(IIRFilter::IIRHighPass, 0.0f, 300.0f, 22050.0f, 1.0f);
    plain.CreateBiquadIIR(IIRFilter::IIRHighPass, 0.0f, 300.0f, 22050.0f, 1.0f);
    std::vector<int16_t> a = mixedBlock(), a2 = a;
    toggled.ProcessSamples_16bit(a);
    plain.ProcessSamples_16bit(a2);

    // From here only the toggled filter is given a block, while disabled. The later comparison
    // with the plain filter fails if that block, or the bytes, entered its history.
    toggled.setEnabled(false);
    const std::vector<int16_t> untouched = mixedBlock();
    std::vector<int16_t> b = untouched;
    toggled.ProcessSamples_16bit(b);
    EXPECT_EQ(b, untouched);
    std::vector<uint8_t> bytes = allBytes();
    toggled.ProcessSamples_8bit(bytes);
    EXPECT_EQ(bytes, allBytes());

    toggled.setEnabled(true);
    std::vector<int16_t> c = mixedBlock(), c2 = c;
    toggled.ProcessSamples_16bit(c);
    plain.ProcessSamples_16bit(c2);
    EXPECT_EQ(c, c2);
}

TEST(IIRFilterTest, WritesWithoutSampleRateKeepTheDesign) {
    // The rate is still unset here, so the three setters can only store their values, and the
    // output stays silent.
    IIRFilter fresh;
    fresh.setFrequency(1000.0f);
    fresh.setBandwidth(1.0f);
    fresh.setGainDB(6.0f);
    EXPECT_FLOAT_EQ(fresh.Frequency(), 1000.0f);
    std::vector<int16_t> block = mixedBlock();
    fresh.ProcessSamples_16bit(block);
    EXPECT_EQ(block, std::vector<int16_t>(block.size(), 0));

    // Writing the rate afterwards designs with the stored kind (low-pass), gain,
    // frequency and bandwidth.
    fresh.setSampleRate(44100);
    IIRFilter designed;
    designed.CreateBiquadIIR(IIRFilter::IIRLowPass, 6.0f, 1000.0f, 44100.0f, 1.0f);
    std::vector<int16_t> x = mixedBlock(), y = x;
    fresh.ProcessSamples_16bit(x);
    designed.ProcessSamples_16bit(y);
    EXPECT_EQ(x, y);

    // With the rate back at 0 a new frequency is stored but not designed.
    designed.setSampleRate(0);
    // Both filters have had the same input up to here, so their histories agree. The outputs below
    // can match only if the new 5000 Hz did not reach the coefficients and the old design survived
    // the rate of 0.
    designed.setFrequency(5000.0f);
    fresh.setSampleRate(0);
    std::vector<int16_t> p = mixedBlock(), q = p;
    fresh.ProcessSamples_16bit(p);
    designed.ProcessSamples_16bit(q);
    EXPECT_EQ(p, q);
}

TEST(IIRFilterTest, DesignStoresParametersAndRoundsRateToEven) {
    const struct {
        float srate;
        int32_t stored;
    } cases[] = {
        {44100.0f, 44100}, {44100.5f, 44100}, {44101.5f, 44102}, {8000.4f, 8000}, {8000.6f, 8001}};
    for (const auto& c : cases) {
        IIRFilter filter;
        filter.CreateBiquadIIR(IIRFilter::IIRBandPass, -3.0f, 700.0f, c.srate, 0.5f);
        EXPECT_EQ(filter.SampleRate(), c.stored) << c.srate;
        EXPECT_EQ(filter.IIRType(), IIRFilter::IIRBandPass);
        EXPECT_FLOAT_EQ(filter.GainDB(), -3.0f);
        EXPECT_FLOAT_EQ(filter.Frequency(), 700.0f);
        EXPECT_FLOAT_EQ(filter.Bandwidth(), 0.5f);
    }
}

TEST(IIRFilterTest, WriteBackRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Full scale is 32767 for 16 bits, and 127 around a centre of 128 for 8 bits. Halves round to
    // even: 0.5 * 32767 = 16383.5 gives 16384, and 0.5 * 127 = 63.5 gives 64, stored as 192.
    // Values above 1.0 stop at the maximum; values below -1.0 give -32768 and 0, one step beyond
    // what -1.0 itself gives.
    const struct {
        double y;
        int16_t s16;
        uint8_t s8;
    } cases[] = {
        {1.0, 32767, 255},    {1.0001, 32767, 255},  {-1.0, -32767, 1},
        {-1.0001, -32768, 0}, {0.5 / 32767, 0, 128}, {0.5, 16384, 192},
        {-0.5, -16384, 64},   {nan, -32768, 0},      {0.0, 0, 128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IIRFilter::toSample16(c.y), c.s16) << c.y;
        EXPECT_EQ(IIRFilter::toSample8(c.y), c.s8) << c.y;
    }
}

// The value -32768 is the delicate one: -1.0 writes back as -32767, so it has to come through as a
// value just below -1.0.
TEST(IIRFilterTest, ExtremesThroughAUnityFilter) {
    IIRFilter filter;
    filter.CreateBiquadIIR(IIRFilter::IIRPeaking, 0.0f, 1000.0f, 44100.0f, 1.0f);
    std::vector<int16_t> block = {32767, -32767, -32768, 1, -1};
    filter.ProcessSamples_16bit(block);
    EXPECT_EQ(block, (std::vector<int16_t>{32767, -32767, -32768, 1, -1}));
}

TEST(IIRFilterTest, NotANumberTakesTheLowBranch) {
    IIRFilter filter;  // a frequency of 0 divides 0 by 0 in the design
    filter.CreateBiquadIIR(IIRFilter::IIRLowPass, 0.0f, 0.0f, 44100.0f, 1.0f);
    // The zero sample is included because zero times a value that is not a number is still not a
    // number, so silence at the input does not bring silence at the output.
    std::vector<int16_t> block = {100, 0, -5};
    filter.ProcessSamples_16bit(block);
    EXPECT_EQ(block, (std::vector<int16_t>{-32768, -32768, -32768}));
    std::vector<uint8_t> bytes = {100, 128};
    filter.ProcessSamples_8bit(bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0}));
}

// Stable designs let an impulse die away; the unstable ones would not (or
// are not numbers at all).
TEST(IIRFilterTest, StabilityFollowsTheImpulseResponse) {
    // Checks isStable against behaviour: after an impulse of 1000, the last 100 of 20000 samples
    // must be zero exactly when the design is reported stable.
    const struct {
        int32_t kind;
        float gain, freq, rate, bw;
        bool stable;
    } cases[] = {
        {IIRFilter::IIRPeaking, 12.0f, 1000.0f, 44100.0f, 1.3f, true},
        {IIRFilter::IIRPeaking, -12.0f, 80.0f, 96000.0f, 1.3f, true},
        {IIRFilter::IIRLowPass, 0.0f, 3000.0f, 8000.0f, 1.0f, true},
        {IIRFilter::IIRPeaking, 12.0f, 80.0f, 200.0f, -0.3f, false},  // negative bandwidth
        {IIRFilter::IIRPeaking, 12.0f, 80.0f, 1.0f, 1.0f, false},     // far above half the rate
        {IIRFilter::IIRLowPass, 0.0f, 0.0f, 44100.0f, 1.0f, false},   // not a number
    };
    for (const auto& c : cases) {
        IIRFilter f;
        f.CreateBiquadIIR(c.kind, c.gain, c.freq, c.rate, c.bw);
        EXPECT_EQ(f.isStable(), c.stable) << c.freq << " Hz at " << c.rate;
        std::vector<int16_t> block(20000, 0);
        block[0] = 1000;
        f.ProcessSamples_16bit(block);
        const bool diedAway =
            std::all_of(block.end() - 100, block.end(), [](int16_t s) { return s == 0; });
        EXPECT_EQ(diedAway, c.stable) << c.freq << " Hz at " << c.rate;
    }
}

// Kind 7 lies outside the kinds 0 to 3 used by the response cases. The expected result is silence,
// not the unchanged input.
TEST(IIRFilterTest, UnknownKindIsSilent) {
    IIRFilter filter;
    filter.CreateBiquadIIR(7, 0.0f, 1000.0f, 44100.0f, 1.0f);
    std::vector<int16_t> block = mixedBlock();
    filter.ProcessSamples_16bit(block);
    EXPECT_EQ(block, std::vector<int16_t>(block.size(), 0));
}

// One design and the probe frequency f at which its gain is measured. The kind numbers go both to
// the filter and to the switch in cookbookMagnitude, so the two must agree: 0 low-pass, 1
// high-pass, 2 band-pass, 3 peaking.
struct ResponseCase {
    int kind;
    float gainDB;
    float f0;
    float fs;
    float bw;
    double f;
};

class IIRFilterResponse : public testing::TestWithParam<ResponseCase> {};

TEST_P(IIRFilterResponse, SteadyStateGainMatchesTheCookbookMagnitude) {
    const ResponseCase& c = GetParam();
    IIRFilter filter;
    filter.CreateBiquadIIR(c.kind, c.gainDB, c.f0, c.fs, c.bw);
    const double expected = cookbookMagnitude(c.kind, c.gainDB, c.f0, c.fs, c.bw, c.f);
    const double measured = measuredGain(filter, c.fs, c.f);
    // Compares in decibels so that the tolerance is relative: 0.05 dB is about 0.6 percent, at
    // strong damping as well as at a boost.
    EXPECT_NEAR(20 * std::log10(measured), 20 * std::log10(expected), 0.05)
        << "kind " << c.kind << " at " << c.f << " Hz";
}

// Probes each kind at its own f0 and away from it. At f0 the low-pass with one octave has a gain
// of about 1.41, close to +3 dB, the band-pass has 1, and the 12 dB peak has 3.98. New probes
// should be whole hertz below half the rate, as measuredGain counts on whole periods.
INSTANTIATE_TEST_SUITE_P(EachKind, IIRFilterResponse,
                         testing::Values(ResponseCase{0, 0, 1000, 48000, 1, 100},
                                         ResponseCase{0, 0, 1000, 48000, 1, 1000},
                                         ResponseCase{0, 0, 1000, 48000, 1, 4000},
                                         ResponseCase{0, 0, 3000, 44100, 2, 9000},
                                         ResponseCase{1, 0, 1000, 48000, 1, 200},
                                         ResponseCase{1, 0, 1000, 48000, 1, 1000},
                                         ResponseCase{1, 0, 1000, 48000, 1, 10000},
                                         ResponseCase{2, 0, 2000, 48000, 1, 2000},
                                         ResponseCase{2, 0, 2000, 48000, 1, 500},
                                         ResponseCase{2, 0, 2000, 48000, 0.5, 3000},
                                         ResponseCase{3, 12, 1084, 44100, 1.3034f, 1084},
                                         ResponseCase{3, 12, 1084, 44100, 1.3034f, 300},
                                         ResponseCase{3, -9, 455, 44100, 1.3034f, 455},
                                         ResponseCase{3, 6, 829, 8000, 0.8767f, 2000}));
