/*
 * Holds the cascade to the exact samples that its filters give when run one after another. The
 * expected output comes from a separate copy of the same chain, and comparisons are for equality,
 * with no tolerance. Filters keep history between blocks, so every path under test gets its own
 * copy of the chain and sees the same blocks in the same order. Further tests cover strides, two
 * chains at once, and a fixed hash of the whole equalizer's output.
 */
#include "effects/BiquadCascade.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "effects/IIRFilter.h"
#include "effects/clsDSP.h"

namespace {

// Cycles through filter types 0 to 3 with random settings. The distributions and the order in
// which the three arguments are drawn may differ between compilers and libraries, so chains from
// here suit comparisons within one run, not stored results.
std::vector<IIRFilter> randomChain(size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> gain(-12.0f, 12.0f);
    std::uniform_real_distribution<float> frequency(60.0f, 15000.0f);
    std::uniform_real_distribution<float> bandwidth(0.3f, 2.5f);
    std::vector<IIRFilter> chain(count);
    for (size_t i = 0; i < count; ++i) {
        chain[i].CreateBiquadIIR(static_cast<int32_t>(i % 4), gain(random), frequency(random),
                                 44100.0f, bandwidth(random));
    }
    return chain;
}

std::vector<int16_t> noise(size_t length, std::mt19937& random) {
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> block(length);
    for (int16_t& s : block) {
        s = static_cast<int16_t>(sample(random));
    }
    return block;
}

// Feeds the same blocks to the cascade (both paths) and to the filters one
// after another.
void expectSameAsOneByOne(std::vector<IIRFilter> chain, const std::vector<size_t>& lengths,
                          std::mt19937& random) {
    using Path = BiquadCascade::Path;
    // Processing changes a filter's history, so the reference, the default path and the three
    // named paths must not share filters.
    std::vector<IIRFilter> reference = chain;
    std::vector<std::vector<IIRFilter>> byPath(3, chain);
    for (const size_t length : lengths) {
        const std::vector<int16_t> input = noise(length, random);
        std::vector<int16_t> expected = input;
        for (IIRFilter& f : reference) {
            f.ProcessSamples_16bit(expected);
        }
        std::vector<int16_t> actual = input;
        BiquadCascade::Process(chain, actual);
        ASSERT_EQ(actual, expected) << chain.size() << " filters, block of " << length;
        for (const Path path : {Path::Portable, Path::Avx2, Path::Avx512}) {
            // A path the processor lacks is skipped, and its copy of the chain then stays at its
            // starting state.
            if (!BiquadCascade::Supported(path)) {
                continue;
            }
            std::vector<int16_t> output = input;
            // The enum value serves as the index into the three copies, so the paths must keep the
            // values 0 to 2.
            BiquadCascade::ProcessWith(path, byPath[static_cast<size_t>(path)], output);
            ASSERT_EQ(output, expected) << chain.size() << " filters, block of " << length
                                        << ", path " << static_cast<int>(path);
        }
    }
}

}  // namespace

TEST(BiquadCascadeTest, MatchesFilteringOneFilterAfterAnother) {
    std::mt19937 random(7);
    // Lengths and filter counts lie on both sides of 8, and short blocks follow long ones, so
    // history must carry over. The empty block must leave the history alone, or the 1000 samples
    // after it would differ.
    const std::vector<size_t> lengths = {5120, 1, 2, 7, 8, 9, 3, 5120, 0, 1000};
    for (const size_t filters : {1u, 2u, 7u, 8u, 9u, 10u, 17u}) {
        expectSameAsOneByOne(randomChain(filters, random), lengths, random);
    }
}

TEST(BiquadCascadeTest, SkipsDisabledFilters) {
    std::mt19937 random(11);
    std::vector<IIRFilter> chain = randomChain(10, random);
    // First, middle and last of ten, which leaves seven active filters with gaps between them. The
    // reference runs through the same disabled filters, so their own processing sets the expected
    // result.
    chain[0].setEnabled(false);
    chain[4].setEnabled(false);
    chain[9].setEnabled(false);
    expectSameAsOneByOne(chain, {5120, 3, 777}, random);
}

TEST(BiquadCascadeTest, UndesignedAndBrokenFiltersBehaveAlike) {
    std::mt19937 random(13);
    std::vector<IIRFilter> chain = randomChain(3, random);
    chain.insert(chain.begin() + 1, IIRFilter());  // silences everything after it
    expectSameAsOneByOne(chain, {100, 5}, random);
    std::vector<IIRFilter> broken = randomChain(3, random);
    // Replaces the middle filter, so the third one has to deal with whatever this one gives out,
    // exactly as in the one-by-one run.
    broken[1].CreateBiquadIIR(IIRFilter::IIRLowPass, 0.0f, 0.0f, 44100.0f, 1.0f);  // not a number
    expectSameAsOneByOne(broken, {100, 5}, random);
}

// With a stride the chain filters every n-th sample from the first, as the
// filters one by one would filter those samples alone, and leaves the others.
TEST(BiquadCascadeTest, AStrideFiltersOneChannelOfAnInterleavedBlock) {
    using Path = BiquadCascade::Path;
    std::mt19937 random(17);
    for (const size_t stride : {2u, 3u}) {
        const std::vector<IIRFilter> chain = randomChain(9, random);
        std::vector<IIRFilter> reference = chain;
        std::vector<std::vector<IIRFilter>> byPath(3, chain);
        for (const size_t length : {5120u, 7u, 1u, 2u, 999u}) {
            const std::vector<int16_t> input = noise(length, random);
            std::vector<int16_t> channel;
            // With 7 samples, stride 2 takes indexes 0, 2, 4 and 6, and stride 3 takes 0, 3 and 6.
            // The results go back to the same places through channel[i / stride].
            for (size_t i = 0; i < length; i += stride) channel.push_back(input[i]);
            for (IIRFilter& f : reference) f.ProcessSamples_16bit(channel);
            // Starts as a copy of the input, so the comparison below also fails if a sample
            // between the strides is changed.
            std::vector<int16_t> expected = input;
            for (size_t i = 0; i < length; i += stride) expected[i] = channel[i / stride];
            for (const Path path : {Path::Portable, Path::Avx2, Path::Avx512}) {
                if (!BiquadCascade::Supported(path)) continue;
                std::vector<int16_t> output = input;
                BiquadCascade::ProcessWith(path, byPath[static_cast<size_t>(path)], output, stride);
                ASSERT_EQ(output, expected) << "stride " << stride << ", block of " << length
                                            << ", path " << static_cast<int>(path);
            }
        }
    }
}

// Two chains run side by side give each chain's own results and history,
// whatever their lengths, groups of filters and blocks: the two channels of
// an interleaved block, starting on either, and two separate blocks.
TEST(BiquadCascadeTest, TwoChainsAtOnceMatchEachChainAlone) {
    using Path = BiquadCascade::Path;
    std::mt19937 random(19);
    const struct {
        size_t firstFilters, secondFilters;
    } pairs[] = {{7, 7}, {1, 8}, {10, 3}, {17, 9}};
    // The chains differ in length in three of the four pairs, so one chain has filters left when
    // the other has run out.
    for (const auto& pair : pairs) {
        const std::vector<IIRFilter> first = randomChain(pair.firstFilters, random);
        const std::vector<IIRFilter> second = randomChain(pair.secondFilters, random);
        std::vector<IIRFilter> firstAlone = first, secondAlone = second;
        std::vector<std::vector<IIRFilter>> firstByPath(3, first), secondByPath(3, second);
        for (const size_t length : {5120u, 7u, 1u, 0u, 2u, 999u, 30u}) {
            const std::vector<int16_t> input = noise(length, random);
            // The second chain starts on the first sample of odd blocks.
            const size_t secondStart = length % 2;
            // For 5120 samples the first chain starts at index 1 and the second at 0; for 7
            // samples it is the other way round. A block of one sample goes to the first chain,
            // and the second gets an empty span.
            const size_t firstStart = length > 1 ? 1 - secondStart : 0;
            // Gives an empty span when the start lies at or past the end, as with blocks of 0 or 1
            // samples. The span points into the vector, which therefore has to outlive it.
            const auto part = [](std::vector<int16_t>& v, size_t start) {
                return start < v.size() ? std::span(v).subspan(start) : std::span<int16_t>();
            };
            std::vector<int16_t> expected = input;
            // The expected block comes from two separate runs of the portable path, which the
            // tests above tie to one-by-one filtering.
            BiquadCascade::ProcessWith(Path::Portable, firstAlone, part(expected, firstStart), 2);
            BiquadCascade::ProcessWith(Path::Portable, secondAlone, part(expected, secondStart), 2);
            for (const Path path : {Path::Portable, Path::Avx2, Path::Avx512}) {
                if (!BiquadCascade::Supported(path)) continue;
                const auto p = static_cast<size_t>(path);
                std::vector<int16_t> output = input;
                // Both spans cover the same buffer and overlap in memory. With stride 2 and starts
                // of 0 and 1 the chains touch different samples, so neither may write outside its
                // own.
                BiquadCascade::ProcessPairWith(path, firstByPath[p], part(output, firstStart),
                                               secondByPath[p], part(output, secondStart), 2);
                ASSERT_EQ(output, expected) << pair.firstFilters << " and " << pair.secondFilters
                                            << " filters, block of " << length << ", path " << p;
            }
        }
        // Separate blocks of different lengths, and the history each chain keeps.
        const std::vector<int16_t> a = noise(300, random), b = noise(41, random);
        // Continues with the filters used above instead of fresh ones, so wrong history left by
        // the interleaved runs would show here. Copy 0 has seen the same blocks as the reference
        // only if the path with value 0 is supported.
        std::vector<int16_t> expectedA = a, expectedB = b, outA = a, outB = b;
        BiquadCascade::Process(firstAlone, expectedA);
        BiquadCascade::Process(secondAlone, expectedB);
        BiquadCascade::ProcessPair(firstByPath[0], outA, secondByPath[0], outB);
        EXPECT_EQ(outA, expectedA);
        EXPECT_EQ(outB, expectedB);
    }
}

// The equalizer's output is pinned bit for bit, as this program has always
// given it: every compiler, machine and path must give the same samples.
// The input comes from mt19937 alone (its numbers are fixed by the standard),
// with full-scale stretches that clip in the boosted bands.
TEST(BiquadCascadeTest, EqualizerOutputIsTheSameOnEveryBuild) {
    const auto fingerprint = [](int16_t channels) {
        // A new clsDSP and a newly seeded generator for each call keep the mono and stereo results
        // independent of one another.
        clsDSP dsp;
        dsp.setSampleRate(44100);
        dsp.setChannels(channels);
        dsp.setEffectsUsed(8);
        dsp.setEqualizerBands(10);
        const float gains[] = {12, -12, 6, 9, -3, 12, -9, 4, 11, -6};
        for (int32_t i = 0; i < 10; ++i) {
            dsp.setEqualizerBandGainDB(i, gains[i]);
        }
        std::mt19937 random(23);
        uint64_t hash = 14695981039346656037u;  // FNV-1a over the samples, low byte first
        for (size_t block = 0; block < 200; ++block) {
            // Blocks 3, 10, 17 and so on have 333 samples. The odd length means that with two
            // channels such a block ends in the middle of a frame.
            std::vector<int16_t> samples(block % 7 == 3 ? 333 : 5120);
            for (size_t i = 0; i < samples.size(); ++i) {
                // Changes sign every 50 samples and starts again with each block.
                const int16_t square = (i / 50) % 2 == 0 ? 32767 : -32768;
                // The top 16 bits give 0 to 65535, which becomes -8192 to 8191 after the shift to
                // signed and the division by 4. It is drawn even where the square wave is used, so
                // the generator advances by one number per sample.
                const auto noise =
                    static_cast<int16_t>((static_cast<int32_t>(random() >> 16) - 32768) / 4);
                samples[i] = block % 5 == 1 ? square : noise;
            }
            dsp.ProcessSamples(samples);
            for (const int16_t s : samples) {
                // Unsigned, so that the shift below brings in no sign bits. Splitting by value
                // makes the hash independent of the machine's byte order: 0x1234 is hashed as
                // 0x34, then 0x12.
                const auto u = static_cast<uint16_t>(s);
                hash = (hash ^ (u & 0xFFu)) * 1099511628211u;
                hash = (hash ^ (u >> 8)) * 1099511628211u;
            }
        }
        return hash;
    };
    // A single changed sample is enough to alter the hash, so even a different rounding or order
    // of float operations shows up here. The number does not tell where the outputs part; the
    // comparisons above help to find that.
    EXPECT_EQ(fingerprint(1), 9008563391555560352u);
    EXPECT_EQ(fingerprint(2), 6709466172097252170u);
}
