/*
 * Drives the sound-effects processor from outside: set the rate, the channels and the effects,
 * pass blocks of 16-bit samples, and judge what comes back. Expected output is worked out by hand
 * for impulses, computed by a simple model of the effect, or taken from a second processor that
 * does the same work another way. The processor carries state between blocks (echo line, phaser
 * stages and sweep, equalizer histories), so many tests send a long signal in pieces and some cut
 * stereo frames in half. Refused settings must raise an error and leave both the stored value and
 * the sound unchanged.
 */
#include "effects/clsDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <tuple>
#include <vector>

#include "platform/RaisedError.h"

namespace {

// The samples are multiples of 7919 modulo 65536, shifted down by 32768; 7919 is odd, so none of
// the 5120 repeats. Large jumps from sample to sample make a change by an effect easy to see.
std::vector<int16_t> mixedBlock() {
    std::vector<int16_t> block;
    for (int i = 0; i < 5120; ++i) {
        block.push_back(static_cast<int16_t>((i * 7919) % 65536 - 32768));
    }
    return block;
}

// length must be at least 1, as the first sample is written without a check.
std::vector<int16_t> impulse(size_t length, int16_t value) {
    std::vector<int16_t> block(length, 0);
    block[0] = value;
    return block;
}

// effects is a set of bits: 1, 2, 4 and 8 switch on one effect each and 15 all four. The processor
// needs both the rate and the channels before it touches samples.
void prepare(clsDSP& dsp, int32_t rate, int16_t channels, int32_t effects) {
    dsp.setSampleRate(rate);
    dsp.setChannels(channels);
    dsp.setEffectsUsed(effects);
}

// Runs a whole signal through the processor in blocks of 5120 samples (10240
// bytes), as the capture path delivers them.
void processInBlocks(clsDSP& dsp, std::vector<int16_t>& signal) {
    // State is kept from one call to the next, so the pieces put together must equal one
    // continuous run. The last block is shorter when the length is not a multiple of 5120.
    for (size_t start = 0; start < signal.size(); start += 5120) {
        const size_t end = std::min(signal.size(), start + 5120);
        std::vector<int16_t> block(signal.begin() + static_cast<long>(start),
                                   signal.begin() + static_cast<long>(end));
        dsp.ProcessSamples(block);
        std::copy(block.begin(), block.end(), signal.begin() + static_cast<long>(start));
    }
}

// The same in blocks of the given lengths first, then 5120 at a time: blocks
// that split frames and delay lines at uneven places.
void processInUnevenBlocks(clsDSP& dsp, std::vector<int16_t>& signal,
                           std::initializer_list<size_t> lengths) {
    auto next = lengths.begin();
    for (size_t start = 0; start < signal.size();) {
        // Each length is used once. An odd one leaves a stereo frame half done: after blocks of
        // 5120 and 1 samples the next one starts with a right sample, and the processor has to
        // remember that.
        const size_t wanted = next != lengths.end() ? *next++ : 5120;
        const size_t end = std::min(signal.size(), start + wanted);
        std::vector<int16_t> block(signal.begin() + static_cast<long>(start),
                                   signal.begin() + static_cast<long>(end));
        dsp.ProcessSamples(block);
        std::copy(block.begin(), block.end(), signal.begin() + static_cast<long>(start));
        start = end;
    }
}

std::vector<int16_t> sine(double fs, double f, double amplitude, size_t length) {
    std::vector<int16_t> s(length);
    for (size_t i = 0; i < length; ++i) {
        // The cast does not clip, so amplitude must not exceed 32767.
        s[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * f * i / fs)));
    }
    return s;
}

// Amplitude of the component at f over the last fs samples of the signal.
double amplitudeAt(const std::vector<int16_t>& signal, double fs, double f) {
    const size_t n = static_cast<size_t>(fs);
    double s = 0.0, c = 0.0;
    // The signal must hold at least fs samples, or the unsigned start index wraps. One second
    // holds complete cycles of a whole-number f, so the two sums give the amplitude whatever the
    // phase of the tone.
    for (size_t i = signal.size() - n; i < signal.size(); ++i) {
        const double phase = 2 * std::numbers::pi * f * i / fs;
        s += signal[i] * std::sin(phase);
        c += signal[i] * std::cos(phase);
    }
    return std::hypot(s, c) * 2.0 / n;
}

// Passes only when write raises a RaisedError with number 32000, the given text as its source and
// an empty description. An exception of another type is not caught here and fails the test by
// itself.
void expectRefused(const std::function<void()>& write, const char* text) {
    try {
        write();
        ADD_FAILURE() << "accepted, expected " << text;
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.number(), 32000);
        EXPECT_EQ(e.source(), text);
        EXPECT_EQ(e.description(), "");
    }
}

}  // namespace

TEST(clsDSPTest, Defaults) {
    clsDSP dsp;
    EXPECT_EQ(dsp.SampleRate(), 0);
    EXPECT_EQ(dsp.Channels(), 0);
    EXPECT_EQ(dsp.EffectsUsed(), 0);
    EXPECT_EQ(dsp.EchoLength(), 100);
    EXPECT_FLOAT_EQ(dsp.EchoAmp(), 0.4f);
    EXPECT_EQ(dsp.AmplifyDB(), 3);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftWet(), 1.0f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftDry(), 1.0f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftFeedback(), 0.5f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftSweepRate(), 1.0f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftSweepRange(), 4.0f);
    EXPECT_FLOAT_EQ(dsp.PhaseShiftFrequency(), 100.0f);
    EXPECT_EQ(dsp.EqualizerBands(), 7);
    // Seven flat bands exist from the start, but their centres read 0 because they depend on the
    // sample rate, which is not set yet.
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(dsp.EqualizerBandGainDB(i), 0.0f);
        EXPECT_EQ(dsp.EqualizerBandFrequency(i), 0);
    }
}

// Each processor lacks one half of the format. With all effects switched on the block must still
// pass unaltered, neither silenced nor answered with an error.
TEST(clsDSPTest, NothingIsProcessedUntilRateAndChannelsAreSet) {
    clsDSP rateOnly, channelsOnly;
    rateOnly.setEffectsUsed(15);
    channelsOnly.setEffectsUsed(15);
    rateOnly.setSampleRate(44100);
    channelsOnly.setChannels(2);
    const std::vector<int16_t> original = mixedBlock();
    std::vector<int16_t> a = original, b = original;
    rateOnly.ProcessSamples(a);
    channelsOnly.ProcessSamples(b);
    EXPECT_EQ(a, original);
    EXPECT_EQ(b, original);
}

// The output must be exact zeros: no effect may add an offset or rounding noise, and a new delay
// line or filter history must start empty.
TEST(clsDSPTest, AllEffectsKeepSilenceSilent) {
    clsDSP dsp;
    prepare(dsp, 44100, 2, 15);
    std::vector<int16_t> block(5120, 0);
    dsp.ProcessSamples(block);
    EXPECT_EQ(block, std::vector<int16_t>(5120, 0));
}

TEST(clsDSPTest, EchoRepeatsWeakerByTheFactor) {
    clsDSP dsp;
    prepare(dsp, 8000, 1, clsDSP::FxEcho);
    std::vector<int16_t> signal = impulse(3000, 10000);
    processInBlocks(dsp, signal);
    for (size_t i = 0; i < signal.size(); ++i) {
        // 100 ms at 8000 Hz is 800 samples. What is fed back is the output, echo included, times
        // 0.4, so the impulse returns as 4000, 1600 and 640. The next repeat, at 3200, lies beyond
        // the 3000 samples.
        const int16_t expected = i == 0      ? 10000
                                 : i == 800  ? 4000
                                 : i == 1600 ? 1600
                                 : i == 2400 ? 640
                                             : 0;
        ASSERT_EQ(signal[i], expected) << "at " << i;
    }
}

// 100 ms at 44100 Hz is 4410 frames, 8820 interleaved samples; an odd delay
// (11 frames at 11025 Hz) stays on its channel too.
TEST(clsDSPTest, StereoEchoRepeatsAfterTheDelayOnItsOwnChannel) {
    for (const auto& [rate, ms, frames] :
         {std::tuple{44100, 100, 4410}, std::tuple{11025, 1, 11}}) {
        clsDSP dsp;
        prepare(dsp, rate, 2, clsDSP::FxEcho);
        dsp.setEchoLength(ms);
        // 8 * frames samples make four delays in stereo, room for three echoes. The impulse sits
        // on the left channel, so a value other than 0 at an odd index would mean the echo had
        // changed sides.
        std::vector<int16_t> signal = impulse(static_cast<size_t>(8 * frames), 10000);
        processInBlocks(dsp, signal);
        for (size_t i = 1; i < signal.size(); ++i) {
            const size_t delay = 2 * static_cast<size_t>(frames);
            const int16_t expected = i == delay       ? 4000
                                     : i == 2 * delay ? 1600
                                     : i == 3 * delay ? 640
                                                      : 0;
            ASSERT_EQ(signal[i], expected) << rate << " Hz, sample " << i;
        }
    }
}

TEST(clsDSPTest, EchoedSamplesClipAndFeedBackClipped) {
    clsDSP dsp;
    prepare(dsp, 8000, 1, clsDSP::FxEcho);
    std::vector<int16_t> signal(2000, 0);
    signal[0] = 30000;
    signal[800] = 30000;
    processInBlocks(dsp, signal);
    // The second impulse meets the echo of the first: 30000 + 12000 clips to 32767. The clipped
    // value goes into the delay line, so 800 samples later 32767 * 0.4 = 13106.8 comes out as
    // 13107, not 42000 * 0.4 = 16800.
    EXPECT_EQ(signal[800], 32767);
    EXPECT_EQ(signal[1600], 13107);
}

TEST(clsDSPTest, EchoWritesEmptyTheDelayLine) {
    // Each write repeats the value already in force. The line is emptied all the same, so setting
    // one of these properties while sound is running cuts off the echo.
    const std::function<void(clsDSP&)> writes[] = {
        [](clsDSP& d) { d.setEchoLength(100); },
        [](clsDSP& d) { d.setEchoAmp(0.4f); },
        [](clsDSP& d) { d.setSampleRate(8000); },
        [](clsDSP& d) { d.setChannels(1); },
    };
    for (const auto& write : writes) {
        clsDSP dsp;
        prepare(dsp, 8000, 1, clsDSP::FxEcho);
        std::vector<int16_t> first = impulse(400, 10000);
        dsp.ProcessSamples(first);
        write(dsp);
        // The echo of the impulse is due 800 samples after it, at index 400 of this block, and
        // would show there as 4000 if the line had been kept.
        std::vector<int16_t> rest(2000, 0);
        dsp.ProcessSamples(rest);
        EXPECT_EQ(rest, std::vector<int16_t>(2000, 0));
    }
}

TEST(clsDSPTest, EchoLengthWrittenBeforeTheFormatIsUsedOnceItArrives) {
    clsDSP dsp;
    // There is no rate yet, so the length can only be kept in milliseconds. At 8000 Hz these 50 ms
    // become 400 samples, where the echo is looked for below.
    dsp.setEchoLength(50);
    prepare(dsp, 8000, 1, clsDSP::FxEcho);
    std::vector<int16_t> block = impulse(500, 10000);
    dsp.ProcessSamples(block);
    EXPECT_EQ(block[400], 4000);
}

TEST(clsDSPTest, EchoAmpIsCappedAtNineTenths) {
    clsDSP dsp;
    // A value above the cap is lowered, not refused, so the getter can return less than was
    // written. A factor below 1 makes each repeat weaker than the one before.
    dsp.setEchoAmp(2.5f);
    EXPECT_FLOAT_EQ(dsp.EchoAmp(), 0.9f);
    dsp.setEchoAmp(0.7f);
    EXPECT_FLOAT_EQ(dsp.EchoAmp(), 0.7f);
}

TEST(clsDSPTest, EchoFactorBelowMinusOneStaysInRange) {
    clsDSP dsp;
    prepare(dsp, 8000, 1, clsDSP::FxEcho);
    // Only the upper side is capped, so -3 stays. The impulse feeds back 20000 * -3 = -60000,
    // clipped to -32768, and that in turn gives 98304, clipped to 32767: clipping, not decay,
    // bounds the echo here.
    dsp.setEchoAmp(-3.0f);
    std::vector<int16_t> signal = impulse(2000, 20000);
    processInBlocks(dsp, signal);
    EXPECT_EQ(signal[800], -32768);
    EXPECT_EQ(signal[1600], 32767);
}

TEST(clsDSPTest, Amplifier) {
    // 3 dB is a factor of 1.41254: 20000 becomes 28250.8 and rounds to 28251, while 30000 becomes
    // 42376 and clips. At -12 dB, 3 * 0.2512 = 0.75 rounds up to 1.
    const struct {
        int32_t dB;
        int16_t in;
        int16_t out;
    } cases[] = {{3, 20000, 28251}, {3, 30000, 32767}, {3, -30000, -32768}, {3, -20000, -28251},
                 {3, 1, 1},         {3, 0, 0},         {-6, 10000, 5012},   {0, -32768, -32768},
                 {12, 8000, 31849}, {-12, 3, 1}};
    for (const auto& c : cases) {
        clsDSP dsp;
        prepare(dsp, 44100, 2, clsDSP::FxAmplify);
        dsp.setAmplifyDB(c.dB);
        // One sample is only half a stereo frame; the amplifier has to process it all the same.
        std::vector<int16_t> block = {c.in};
        dsp.ProcessSamples(block);
        EXPECT_EQ(block[0], c.out) << c.dB << " dB on " << c.in;
    }
}

// Every sample value at every gain the dialog offers, against the arithmetic
// as described: v = s * f in full precision; above 32767 clips; otherwise v
// goes through a 32-bit float, below -32768 clips, else rounds to even.
TEST(clsDSPTest, AmplifierMatchesItsDescriptionForEverySample) {
    std::vector<int16_t> all;
    for (int s = -32768; s <= 32767; ++s) {
        all.push_back(static_cast<int16_t>(s));
    }
    for (int32_t dB = -12; dB <= 12; ++dB) {
        clsDSP dsp;
        prepare(dsp, 44100, 1, clsDSP::FxAmplify);
        dsp.setAmplifyDB(dB);
        std::vector<int16_t> block = all;
        dsp.ProcessSamples(block);
        // The factor is rounded to float first. A 16-bit sample times a 24-bit float fits a double
        // exactly, so v below carries no rounding of its own.
        const float f = static_cast<float>(std::pow(10.0, dB / 20.0));
        for (size_t i = 0; i < all.size(); ++i) {
            const double v = all[i] * static_cast<double>(f);
            const float rounded = static_cast<float>(v);
            // Both limits are tested before the cast, because converting an out-of-range floating
            // value to int16_t is undefined. nearbyint rounds halves to even in the default
            // rounding mode.
            const int16_t expected =
                v > 32767.0 ? 32767
                : rounded < -32768.0f
                    ? -32768
                    : static_cast<int16_t>(std::nearbyint(static_cast<double>(rounded)));
            ASSERT_EQ(block[i], expected) << dB << " dB on " << all[i];
        }
    }
}

TEST(clsDSPTest, AmplifierRunsBeforeEcho) {
    clsDSP dsp;
    prepare(dsp, 8000, 1, clsDSP::FxAmplify | clsDSP::FxEcho);
    // Amplified by 3 dB, 30000 clips to 32767, and 0.4 of that is 13107. The other order would
    // give an echo of 12000, amplified to 16950.
    std::vector<int16_t> block = impulse(1000, 30000);
    dsp.ProcessSamples(block);
    EXPECT_EQ(block[0], 32767);
    EXPECT_EQ(block[800], 13107);  // echo of the amplified, clipped sample
}

TEST(clsDSPTest, PhaserWithoutWetSignalLeavesTheBlock) {
    clsDSP dsp;
    prepare(dsp, 44100, 2, clsDSP::FxPhaseShift);
    // With wet at 0 and dry at 1 the mix must return the input bit for bit, full-scale samples
    // included, so it may add no gain or rounding of its own.
    dsp.setPhaseShiftWet(0.0f);
    dsp.setPhaseShiftDry(1.0f);
    const std::vector<int16_t> original = mixedBlock();
    std::vector<int16_t> block = original;
    dsp.ProcessSamples(block);
    EXPECT_EQ(block, original);
}

// With the sweep held still (rate 0) the phaser is a fixed filter: four
// first-order all-pass stages (c - z^-1) / (1 - c z^-1), the last output fed
// back one sample later, mixed with the dry input.
TEST(clsDSPTest, StillPhaserMatchesItsTransferFunction) {
    const double fs = 44100.0;
    const double f0 = 1000.0, fb = 0.5;
    for (const double f : {300.0, 1000.0, 2500.0, 6000.0}) {
        clsDSP dsp;
        prepare(dsp, 44100, 1, clsDSP::FxPhaseShift);
        dsp.setPhaseShiftSweepRate(0.0f);
        dsp.setPhaseShiftFrequency(static_cast<float>(f0));
        dsp.setPhaseShiftFeedback(static_cast<float>(fb));
        // The steady gain is at most 1 + 1 / (1 - 0.5) = 3, so a tone of 8000 settles at no more
        // than 24000. It stays clear of clipping, which the linear model below does not know.
        std::vector<int16_t> signal = sine(fs, f, 8000.0, 2 * 44100);
        processInBlocks(dsp, signal);

        const double w = f0 * std::numbers::pi / fs;
        // For 1000 Hz w is 0.0712 and c is 0.867. A stage has magnitude 1 at each frequency and
        // only turns the phase; peaks and notches appear when the stages' output is added to the
        // dry signal.
        const double c = (1 - w) / (1 + w);
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / fs);
        const std::complex<double> stages = std::pow((c - z1) / (1.0 - c * z1), 4);
        // The leading 1.0 is the dry signal and the rest the wet one, both at their default level
        // of 1. The extra z1 in the loop is the feedback's delay of one sample.
        const std::complex<double> h = 1.0 + stages / (1.0 - fb * z1 * stages);
        EXPECT_NEAR(amplitudeAt(signal, fs, f) / 8000.0, std::abs(h), 0.003) << f << " Hz";
    }
}

// All four effects in one processor give what two processors give when the
// first runs amplifier, echo and phase shifter and the second the equalizer
// over its output, block after block.
TEST(clsDSPTest, ChainEqualsEffectsRunOneAfterAnother) {
    // The three processors get the same parameters, even for effects that are switched off, so
    // only the effect bits tell them apart.
    const auto configure = [](clsDSP& d, int32_t effects) {
        prepare(d, 44100, 2, effects);
        d.setEchoLength(7);
        d.setEchoAmp(0.6f);
        d.setPhaseShiftFeedback(-0.7f);
        const float gains[] = {6, -12, 3, 12, -4, 9, -1};
        for (int32_t i = 0; i < 7; ++i) {
            d.setEqualizerBandGainDB(i, gains[i]);
        }
    };
    clsDSP all, first, second;
    configure(all, 15);
    configure(first, 7);
    configure(second, clsDSP::FxEqualizer);
    std::vector<int16_t> signal = mixedBlock();
    for (int16_t& s : signal) {
        // A third of full scale leaves some headroom, so clipped samples do not hide differences
        // between the two ways.
        s = static_cast<int16_t>(s / 3);
    }
    for (const size_t length : {5120u, 1u, 6u, 333u, 5120u}) {
        std::vector<int16_t> a(signal.begin(), signal.begin() + static_cast<long>(length));
        std::vector<int16_t> b = a;
        // The second processor receives 16-bit samples from the first, so the full chain must also
        // round and clip before its equalizer. The odd lengths 1 and 333 cut stereo frames, which
        // both sides have to resume alike.
        all.ProcessSamples(a);
        first.ProcessSamples(b);
        second.ProcessSamples(b);
        ASSERT_EQ(a, b) << "block of " << length;
    }
}

TEST(clsDSPTest, RefusedWritesKeepTheOldValue) {
    clsDSP dsp;
    dsp.setSampleRate(22050);
    dsp.setChannels(1);
    // 0 and 96001 lie just outside the accepted range; the end of this test writes the limits
    // themselves, 1 and 96000, without an error.
    for (const int32_t rate : {0, -1, 96001}) {
        expectRefused([&] { dsp.setSampleRate(rate); }, "invalid samplerate");
    }
    EXPECT_EQ(dsp.SampleRate(), 22050);
    for (const int16_t channels : {0, 3, -1}) {
        expectRefused([&] { dsp.setChannels(channels); }, "invalid channels");
    }
    EXPECT_EQ(dsp.Channels(), 1);
    // An accepted band count builds new flat bands, so finding this gain again after the refusals
    // shows that the bands were left alone.
    dsp.setEqualizerBandGainDB(2, 5.0f);
    for (const int32_t bands : {0, 11}) {
        expectRefused([&] { dsp.setEqualizerBands(bands); }, "Out Of Bounds!");
    }
    EXPECT_EQ(dsp.EqualizerBands(), 7);
    EXPECT_EQ(dsp.EqualizerBandGainDB(2), 5.0f);

    dsp.setSampleRate(1);
    dsp.setSampleRate(96000);
    EXPECT_EQ(dsp.SampleRate(), 96000);
}

TEST(clsDSPTest, BandIndexOutsideTheBandsIsRaised) {
    clsDSP dsp;
    // Seven bands are numbered 0 to 6. The index is checked for reading a gain, writing a gain and
    // reading a centre.
    EXPECT_THROW(dsp.EqualizerBandGainDB(7), RaisedError);
    EXPECT_THROW(dsp.setEqualizerBandGainDB(-1, 3.0f), RaisedError);
    EXPECT_THROW(dsp.EqualizerBandFrequency(7), RaisedError);
}

TEST(clsDSPTest, BandCentres) {
    // The centres run from 80 Hz to a third of the rate in equal ratios. At 44100 Hz the ratio is
    // the sixth root of 14700 / 80, about 2.384, giving 80, 190.8, 454.8 and so on before
    // rounding. They are available even with the equalizer switched off, as here.
    const struct {
        int32_t rate;
        int32_t centres[7];
    } table[] = {
        {8000, {80, 144, 257, 462, 829, 1487, 2667}},
        {11025, {80, 151, 287, 542, 1026, 1942, 3675}},
        {22050, {80, 170, 361, 767, 1629, 3460, 7350}},
        {44100, {80, 191, 455, 1084, 2586, 6165, 14700}},
    };
    for (const auto& row : table) {
        clsDSP dsp;
        prepare(dsp, row.rate, 2, 0);
        for (int32_t i = 0; i < 7; ++i) {
            EXPECT_EQ(dsp.EqualizerBandFrequency(i), row.centres[i])
                << row.rate << " Hz, band " << i;
        }
    }
}

TEST(clsDSPTest, FlatEqualizerIsTransparentAndABandBoosts) {
    clsDSP dsp;
    prepare(dsp, 44100, 1, clsDSP::FxEqualizer);
    // At 0 dB a band passes its input exactly, so seven of them in a row must not change even
    // full-scale samples.
    const std::vector<int16_t> original = mixedBlock();
    std::vector<int16_t> block = original;
    dsp.ProcessSamples(block);
    EXPECT_EQ(block, original);

    // 12 dB is a factor of 3.98, which takes the tone of 5000 below to about 19900 without
    // clipping. The other bands stay flat and add nothing at this frequency.
    dsp.setEqualizerBandGainDB(3, 12.0f);
    EXPECT_EQ(dsp.EqualizerBandGainDB(3), 12.0f);
    EXPECT_EQ(dsp.EqualizerBandFrequency(3), 1084);
    std::vector<int16_t> signal = sine(44100.0, 1084.0, 5000.0, 2 * 44100);
    processInBlocks(dsp, signal);
    EXPECT_NEAR(20 * std::log10(amplitudeAt(signal, 44100.0, 1084.0) / 5000.0), 12.0, 0.2);
}

TEST(clsDSPTest, NewBandCountGivesFreshFlatBands) {
    clsDSP dsp;
    prepare(dsp, 44100, 2, 0);
    dsp.setEqualizerBandGainDB(1, -6.0f);
    dsp.setEqualizerBands(5);
    ASSERT_EQ(dsp.EqualizerBands(), 5);
    // Five bands cover the same span in four steps, each a factor of about 3.68. The -6 dB written
    // to band 1 is gone, because the old bands are replaced and not carried over.
    const int32_t centres[] = {80, 295, 1084, 3993, 14700};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dsp.EqualizerBandGainDB(i), 0.0f);
        EXPECT_EQ(dsp.EqualizerBandFrequency(i), centres[i]);
    }
    // A single band leaves no span to divide and stays at the lower end, 80 Hz.
    dsp.setEqualizerBands(1);
    EXPECT_EQ(dsp.EqualizerBandFrequency(0), 80);
}

// Stereo is two mono recordings side by side: each channel of a stereo run
// equals a mono run of that channel alone, sample for sample, whatever the
// effects and however the blocks cut the frames.
TEST(clsDSPTest, EachStereoChannelSoundsAsItsMonoRecordingWould) {
    const auto configure = [](clsDSP& d, int16_t channels, int32_t effects) {
        prepare(d, 11025, channels, effects);
        d.setEchoLength(3);  // 33 frames: odd
        d.setEchoAmp(0.6f);
        d.setPhaseShiftFeedback(-0.7f);
        d.setPhaseShiftSweepRate(1.5f);
        const float gains[] = {6, -12, 3, 12, -4, 9, -1};
        for (int32_t i = 0; i < 7; ++i) {
            d.setEqualizerBandGainDB(i, gains[i]);
        }
    };
    const std::vector<int16_t> left = sine(11025.0, 440.0, 9000.0, 3 * 11025);
    std::vector<int16_t> right = sine(11025.0, 2900.0, 6000.0, 3 * 11025);
    // The left channel plays on during this second, so sound crossing over to the right would
    // stand out against the silence.
    std::fill(right.begin() + 11025, right.begin() + 22050, 0);  // a silent second
    std::vector<int16_t> stereo;
    for (size_t i = 0; i < left.size(); ++i) {
        stereo.push_back(left[i]);
        stereo.push_back(right[i]);
    }
    // Each effect runs alone first, so a failure points to it, and then all four run together.
    for (const int32_t effects : {1, 2, 4, 8, 15}) {
        clsDSP both, leftAlone, rightAlone;
        configure(both, 2, effects);
        configure(leftAlone, 1, effects);
        configure(rightAlone, 1, effects);
        std::vector<int16_t> out = stereo;
        // The stereo run is cut unevenly while the mono runs use regular blocks. They agree only
        // if the phaser's sweep advances once per frame, not once per sample or per block.
        processInUnevenBlocks(both, out, {5120, 1, 333, 6, 4999, 2});
        std::vector<int16_t> l = left, r = right;
        processInBlocks(leftAlone, l);
        processInBlocks(rightAlone, r);
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(out[2 * i], l[i]) << "effects " << effects << ", left frame " << i;
            ASSERT_EQ(out[2 * i + 1], r[i]) << "effects " << effects << ", right frame " << i;
        }
    }
}

// Below 0 Hz the all-pass stages grow without end. The dialog offers down to
// -10 Hz: such a sweep starts at 1 Hz, and the phaser goes on working once
// the frequency is set back.
TEST(clsDSPTest, ANegativeSweepFrequencyNeverPoisonsThePhaser) {
    clsDSP negative, oneHertz;
    for (clsDSP* dsp : {&negative, &oneHertz}) {
        prepare(*dsp, 44100, 1, clsDSP::FxPhaseShift);
    }
    negative.setPhaseShiftFrequency(-10.0f);
    oneHertz.setPhaseShiftFrequency(1.0f);
    std::vector<int16_t> a = sine(44100.0, 440.0, 8000.0, 2 * 44100);
    std::vector<int16_t> b = a;
    processInBlocks(negative, a);
    processInBlocks(oneHertz, b);
    // Equality sample by sample means that -10 Hz is treated exactly as 1 Hz, not merely kept from
    // growing.
    EXPECT_EQ(a, b);

    // The same processor goes on with whatever its stages hold after two seconds at the negative
    // setting. A stage that had grown to infinity or NaN would spoil the output from here on.
    negative.setPhaseShiftFrequency(100.0f);
    std::vector<int16_t> later = sine(44100.0, 440.0, 8000.0, 44100);
    processInBlocks(negative, later);
    const auto [low, high] = std::minmax_element(later.begin(), later.end());
    // Dry and wet with feedback 0.5 give at most 3 times the input once settled.
    EXPECT_GT(*low, -4 * 8000);
    // 32000 lies below the clipping level, so a single sample at a rail fails one of these two
    // checks.
    EXPECT_LT(*high, 4 * 8000);
    // Rules out the opposite failure, an output that is bounded only because it is nearly silent.
    EXPECT_GT(amplitudeAt(later, 44100.0, 440.0), 1000.0);
}

// Settings that no control can produce are refused, and the old value stays.
TEST(clsDSPTest, UnusableEffectSettingsAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // text is the source that the raised error must carry. Two rows sit right at a limit: 60001
    // ms, where 60000 is accepted, and a feedback of exactly 1, at which the loop would no longer
    // decay.
    const struct {
        std::function<void(clsDSP&)> write;
        const char* text;
    } cases[] = {
        {[=](clsDSP& d) { d.setEchoAmp(nan); }, "invalid echo amount"},
        {[=](clsDSP& d) { d.setEchoAmp(-inf); }, "invalid echo amount"},
        {[](clsDSP& d) { d.setEchoLength(60001); }, "invalid echo length"},
        {[](clsDSP& d) { d.setEchoLength(std::numeric_limits<int32_t>::max()); },
         "invalid echo length"},
        {[=](clsDSP& d) { d.setPhaseShiftWet(nan); }, "invalid phase shift"},
        {[=](clsDSP& d) { d.setPhaseShiftDry(inf); }, "invalid phase shift"},
        {[](clsDSP& d) { d.setPhaseShiftFeedback(1.0f); }, "invalid phase shift"},
        {[](clsDSP& d) { d.setPhaseShiftFeedback(-1.5f); }, "invalid phase shift"},
        {[=](clsDSP& d) { d.setPhaseShiftFeedback(nan); }, "invalid phase shift"},
        {[=](clsDSP& d) { d.setPhaseShiftSweepRate(inf); }, "invalid phase shift"},
        {[=](clsDSP& d) { d.setPhaseShiftSweepRange(nan); }, "invalid phase shift"},
        {[=](clsDSP& d) { d.setPhaseShiftFrequency(-inf); }, "invalid phase shift"},
        {[=](clsDSP& d) { d.setEqualizerBandGainDB(2, nan); }, "invalid gain"},
    };
    for (const auto& c : cases) {
        clsDSP dsp;
        prepare(dsp, 44100, 2, 15);
        expectRefused([&] { c.write(dsp); }, c.text);
        // A twin that never received the write. The getters compared below leave out the dry level
        // and the sweep, so a processed block covers them: a refused value that had been stored
        // after all could show in the output.
        clsDSP untouched;
        prepare(untouched, 44100, 2, 15);
        EXPECT_EQ(dsp.EchoAmp(), untouched.EchoAmp());
        EXPECT_EQ(dsp.EchoLength(), untouched.EchoLength());
        EXPECT_EQ(dsp.PhaseShiftFeedback(), untouched.PhaseShiftFeedback());
        EXPECT_EQ(dsp.PhaseShiftWet(), untouched.PhaseShiftWet());
        EXPECT_EQ(dsp.EqualizerBandGainDB(2), 0.0f);
        std::vector<int16_t> a = mixedBlock(), b = mixedBlock();
        dsp.ProcessSamples(a);
        untouched.ProcessSamples(b);
        EXPECT_EQ(a, b) << c.text;
    }
}

// What the properties accept beyond the dialog's ranges gives a bounded,
// working result: a block of a tone keeps its level within reason, is not
// stuck at one value, and the ordinary settings work again afterwards.
TEST(clsDSPTest, ExtremeAcceptedSettingsStayBoundedAndDoNotOutliveThemselves) {
    // These values are accepted, unlike those refused above, so the processor has to limit their
    // effect itself. A range of 1000 octaves, for instance, would multiply a frequency by 2 to the
    // 1000th power, far beyond a float.
    const struct {
        const char* what;
        int32_t rate;
        int32_t effects;
        std::function<void(clsDSP&)> write;
    } cases[] = {
        {"echo length -2^31", 8000, clsDSP::FxEcho, [](clsDSP& d) { d.setEchoLength(INT32_MIN); }},
        {"longest echo", 96000, clsDSP::FxEcho, [](clsDSP& d) { d.setEchoLength(60000); }},
        {"sweep range 1000 octaves", 8000, clsDSP::FxPhaseShift,
         [](clsDSP& d) { d.setPhaseShiftSweepRange(1000.0f); }},
        {"sweep range -1000 octaves", 8000, clsDSP::FxPhaseShift,
         [](clsDSP& d) { d.setPhaseShiftSweepRange(-1000.0f); }},
        {"sweep rate -5", 8000, clsDSP::FxPhaseShift,
         [](clsDSP& d) { d.setPhaseShiftSweepRate(-5.0f); }},
        {"sweep rate 1e30", 8000, clsDSP::FxPhaseShift,
         [](clsDSP& d) { d.setPhaseShiftSweepRate(1e30f); }},
        {"frequency 1e30", 8000, clsDSP::FxPhaseShift,
         [](clsDSP& d) { d.setPhaseShiftFrequency(1e30f); }},
        {"sample rate 3 with the phaser", 3, clsDSP::FxPhaseShift, [](clsDSP&) {}},
        {"feedback 0.999", 8000, clsDSP::FxPhaseShift,
         [](clsDSP& d) { d.setPhaseShiftFeedback(0.999f); }},
    };
    for (const auto& c : cases) {
        clsDSP dsp;
        prepare(dsp, c.rate, 1, c.effects);
        c.write(dsp);
        // The tone is made for 8000 Hz whatever the row's rate, since only the shape of the
        // samples matters. An echo of 60 s at 96000 Hz is 5.76 million samples long, so none of it
        // returns within these 24000.
        std::vector<int16_t> tone = sine(8000.0, 440.0, 8000.0, 3 * 8000);
        processInBlocks(dsp, tone);
        // The first 8000 samples are left out as settling time. Two different values in the rest
        // are enough to rule out silence and a signal stuck at a rail.
        const auto [low, high] = std::minmax_element(tone.begin() + 8000, tone.end());
        EXPECT_LT(*low, *high) << c.what << ": stuck at one value";

        clsDSP fresh;
        for (clsDSP* d : {&dsp, &fresh}) {
            // Ordinary settings return on the same object, whose inner state has been through the
            // extreme one.
            prepare(*d, 8000, 1, c.effects);
            d->setEchoLength(100);
            d->setPhaseShiftSweepRange(4.0f);
            d->setPhaseShiftSweepRate(1.0f);
            d->setPhaseShiftFrequency(100.0f);
            d->setPhaseShiftFeedback(0.5f);
        }
        // Eight seconds of silence give an ordinary echo or phaser time to die out. A last second
        // that is not exactly 0 means something from the extreme setting is still circulating.
        std::vector<int16_t> quiet(8 * 8000, 0);
        processInBlocks(dsp, quiet);
        EXPECT_EQ(std::vector<int16_t>(quiet.end() - 8000, quiet.end()),
                  std::vector<int16_t>(8000, 0))
            << c.what << ": the setting outlived itself";
    }
}

// Rates so low that even the lowest band centre, 80 Hz, reaches half the
// rate leave no room for the equalizer: its bands pass the samples unchanged.
TEST(clsDSPTest, AtRatesTooLowForTheBandsTheEqualizerPassesTheSamples) {
    // 240 is the one rate here whose half, 120, lies above 80 Hz. A third of it is exactly 80,
    // which leaves no span between the lowest and the highest centre, and the samples must pass
    // there too.
    for (const int32_t rate : {1, 2, 100, 160, 240}) {
        clsDSP dsp;
        prepare(dsp, rate, 2, clsDSP::FxEqualizer);
        for (int32_t i = 0; i < 7; ++i) {
            // Boosts and cuts of 12 dB in turn would plainly alter the block if a band were at
            // work. The centres may take any value at such rates except a negative one.
            dsp.setEqualizerBandGainDB(i, i % 2 ? -12.0f : 12.0f);
            EXPECT_GE(dsp.EqualizerBandFrequency(i), 0) << rate;
        }
        const std::vector<int16_t> original = mixedBlock();
        std::vector<int16_t> block = original;
        dsp.ProcessSamples(block);
        EXPECT_EQ(block, original) << rate << " Hz";
    }
}

// The echo's delay is the rate times the length rounded to the nearest sample,
// an exact half to the even one.
// A loud signal in blocks of many lengths against the echo as described,
// sample by sample: echoed = s + line[p] clipped; line[p] = echoed * factor,
// rounded to even and clipped; p steps round a line of whole frames. Delays
// shorter and longer than a block, even and odd, mono and stereo.
TEST(clsDSPTest, EchoMatchesItsDescriptionSampleBySample) {
    // Delays run from 1 frame (1000 Hz, 1 ms) to 4410. With the factor -3 the loop grows until it
    // clips, so that row tests the clipped feedback again and again.
    const struct {
        int32_t rate;
        int16_t channels;
        int32_t ms;
        float amp;
    } cases[] = {{8000, 1, 1, 0.9f},    {11025, 2, 1, 0.6f},   {44100, 2, 100, 0.4f},
                 {22050, 1, 30, -3.0f}, {48000, 2, 7, -0.85f}, {1000, 2, 1, 0.9f}};
    std::vector<int16_t> signal = mixedBlock();
    signal.insert(signal.end(), signal.begin(), signal.end());
    signal.insert(signal.end(), signal.begin(), signal.end());
    for (const auto& c : cases) {
        clsDSP dsp;
        prepare(dsp, c.rate, c.channels, clsDSP::FxEcho);
        dsp.setEchoLength(c.ms);
        dsp.setEchoAmp(c.amp);
        std::vector<int16_t> out = signal;
        processInUnevenBlocks(dsp, out, {5120, 1, 333, 7, 4999, 8, 2});
        // Rounding is done on frames and the channels are multiplied in afterwards, so p comes
        // back to the same channel after each round. Each row gives at least 1 frame; an empty
        // line would make the modulo below divide by 0.
        const auto frames = static_cast<size_t>(std::nearbyint(c.rate / 1000.0 * c.ms));
        std::vector<int16_t> line(frames * static_cast<size_t>(c.channels), 0);
        for (size_t i = 0, p = 0; i < signal.size(); ++i, p = (p + 1) % line.size()) {
            // Sample and echo are added as int, so 32767 + 32767 cannot overflow before the clamp.
            const int16_t echoed =
                static_cast<int16_t>(std::clamp(signal[i] + line[p], -32768, 32767));
            const double fed = std::nearbyint(echoed * static_cast<double>(c.amp));
            // The clamp works on the double before the cast: 32767 * -3 would be -98301, which
            // int16_t cannot hold.
            line[p] = static_cast<int16_t>(std::clamp(fed, -32768.0, 32767.0));
            ASSERT_EQ(out[i], echoed)
                << c.rate << " Hz, " << c.channels << " channels, " << c.ms << " ms, sample " << i;
        }
    }
}

TEST(clsDSPTest, EchoDelayIsRoundedToTheNearestSample) {
    // 44100 Hz and 7 ms give 308.7, rounded to 309. The other two are halves: 661.5 goes up to 662
    // and 220.5 down to 220, each to the even number.
    const struct {
        int32_t rate;
        int32_t ms;
        size_t delay;
    } cases[] = {{44100, 7, 309}, {22050, 30, 662}, {11025, 20, 220}};
    for (const auto& c : cases) {
        clsDSP dsp;
        prepare(dsp, c.rate, 1, clsDSP::FxEcho);
        dsp.setEchoLength(c.ms);
        // Twice the delay holds the impulse and just one echo. If no sample equals 4000, the
        // search returns the end, index 2 * delay, and the comparison fails.
        std::vector<int16_t> block = impulse(2 * c.delay, 10000);
        dsp.ProcessSamples(block);
        const auto echo = std::find(block.begin() + 1, block.end(), 4000);
        EXPECT_EQ(static_cast<size_t>(echo - block.begin()), c.delay)
            << c.rate << " Hz, " << c.ms << " ms";
    }
}

// Over 21 s the default sweep (one cycle a second over four octaves) goes up
// and down again and again: a 1 kHz tone comes out with the same swell in
// every second as in the first, and never sticks at a rail.
TEST(clsDSPTest, PhaserSweepTurnsAtBothEndsForAsLongAsItRuns) {
    constexpr int rate = 44100;
    // 2205 samples are 50 ms, exactly 50 cycles of the 1 kHz tone, so a window's level does not
    // depend on where in the cycle it starts.
    constexpr size_t window = rate / 20;
    clsDSP dsp;
    prepare(dsp, rate, 1, clsDSP::FxPhaseShift);
    std::vector<int16_t> signal = sine(rate, 1000.0, 8000.0, 21 * rate);
    processInBlocks(dsp, signal);

    std::vector<double> level;  // RMS of each 50 ms
    for (size_t start = 0; start + window <= signal.size(); start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i) sum += double(signal[i]) * signal[i];
        level.push_back(std::sqrt(sum / window));
    }
    const std::vector<double> first(level.begin(), level.begin() + 20);
    const double loudest = *std::max_element(first.begin(), first.end());
    // Guards the comparison below: if the level hardly moved, later seconds would match the first
    // even with the sweep standing still.
    ASSERT_GT(loudest, 3 * *std::min_element(first.begin(), first.end()))
        << "the sweep moves the notch over the tone";
    for (size_t second = 1; second < 21; ++second) {
        for (size_t w = 0; w < 20; ++w) {
            // Window w of each second is held against window w of the first, which works because
            // one sweep takes one second. A sweep that drifted or stuck at an end would move or
            // flatten the swell. The margin is a tenth of the loudest window, so the quiet ones
            // near the notch are not held to a tiny relative error.
            ASSERT_NEAR(level[second * 20 + w], first[w], 0.1 * loudest)
                << "second " << second << ", window " << w;
        }
    }
}
