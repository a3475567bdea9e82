#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "effects/IIRFilter.h"

// Runs a chain of biquads over a block of 16-bit samples in place, each
// enabled filter on the output of the one before, exactly as calling
// ProcessSamples_16bit filter by filter would (same results, same history
// left in every filter; disabled filters are skipped and keep theirs).
//
// The filters of a chain run side by side in eight lanes: at each step lane
// k works on the sample that lane k - 1 finished two steps before, so up to
// eight recursions overlap instead of waiting on one another. No allocation.
// The lanes are plain loops on every machine (Path::Portable), and on x86-64
// also AVX2 and AVX-512 vectors, chosen by what the processor supports.
// With a stride n the chain runs over every n-th sample from the first: one
// channel of an interleaved block.
//
//     BiquadCascade::Process(bands, block);
//     BiquadCascade::Process(rightBands, std::span(block).subspan(1), 2);
class BiquadCascade {
  public:
    // Builds of the lane loop; all give the same results. Only Portable
    // outside x86-64, or in a build without QUILLET_VECTOR_EFFECTS.
    enum class Path { Portable, Avx2, Avx512 };

    // With the fastest path the processor supports.
    static void Process(std::span<IIRFilter> filters, std::span<int16_t> intSamples,
                        size_t stride = 1);
    // With a given path, which the processor must support; for checking the
    // paths against each other.
    static void ProcessWith(Path path, std::span<IIRFilter> filters, std::span<int16_t> intSamples,
                            size_t stride = 1);
    // Two chains at once, each over every stride-th sample of its own block
    // (the channels of an interleaved block): the same results as Process
    // on each, in less time, as their recursions overlap.
    static void ProcessPair(std::span<IIRFilter> first, std::span<int16_t> firstSamples,
                            std::span<IIRFilter> second, std::span<int16_t> secondSamples,
                            size_t stride = 1);
    static void ProcessPairWith(Path path, std::span<IIRFilter> first,
                                std::span<int16_t> firstSamples, std::span<IIRFilter> second,
                                std::span<int16_t> secondSamples, size_t stride = 1);
    static bool Supported(Path path);
    static Path best();

  private:
    // One filter's coefficients and history, copied into and out of the lanes.
    struct State {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };
    static constexpr size_t kLanes = 8;
    using States = std::array<State, kLanes>;

    // Gathers the next group of up to eight enabled filters from the front of
    // rest, which moves past them; returns how many.
    static size_t gather(std::span<IIRFilter>& rest, std::array<IIRFilter*, kLanes>& group,
                         States& states);
    static void scatter(const States& states, std::span<IIRFilter* const> group);

    // One group of filters of one chain over its block.
    struct Run {
        States* states = nullptr;
        size_t count = 0;
        std::span<int16_t> block;
        size_t stride = 1;
    };
    // One or two runs side by side.
    using Runner = void (*)(const Run* runs, size_t chains);
    static Runner runner(Path path);
    static void runAvx512(const Run* runs, size_t chains);
    static void runAvx2(const Run* runs, size_t chains);
    static void runPortable(const Run* runs, size_t chains);
};
