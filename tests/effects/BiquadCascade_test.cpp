#include "effects/BiquadCascade.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "effects/IIRFilter.h"

namespace {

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
            if (!BiquadCascade::Supported(path)) {
                continue;
            }
            std::vector<int16_t> output = input;
            BiquadCascade::ProcessWith(path, byPath[static_cast<size_t>(path)], output);
            ASSERT_EQ(output, expected) << chain.size() << " filters, block of " << length
                                        << ", path " << static_cast<int>(path);
        }
    }
}

}  // namespace

TEST(BiquadCascadeTest, MatchesFilteringOneFilterAfterAnother) {
    std::mt19937 random(7);
    const std::vector<size_t> lengths = {5120, 1, 2, 7, 8, 9, 3, 5120, 0, 1000};
    for (const size_t filters : {1u, 2u, 7u, 8u, 9u, 10u, 17u}) {
        expectSameAsOneByOne(randomChain(filters, random), lengths, random);
    }
}

TEST(BiquadCascadeTest, SkipsDisabledFilters) {
    std::mt19937 random(11);
    std::vector<IIRFilter> chain = randomChain(10, random);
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
            for (size_t i = 0; i < length; i += stride) channel.push_back(input[i]);
            for (IIRFilter& f : reference) f.ProcessSamples_16bit(channel);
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
