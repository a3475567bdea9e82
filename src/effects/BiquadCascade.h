#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <span>

#include "effects/IIRFilter.h"

// Runs a chain of biquads over a block of 16-bit samples in place, each
// enabled filter on the output of the one before, exactly as calling
// ProcessSamples_16bit filter by filter would (same results, same history
// left in every filter; disabled filters are skipped and keep theirs).
//
// The filters of a chain run side by side in vector lanes: at each step lane
// k works on the sample that lane k - 1 finished one step before, so up to
// eight recursions overlap instead of waiting on one another. A source can
// run ahead of the first filter in the same loop: source(s) is called once
// per sample, in order, and its result enters the chain, as if it had been
// run over the whole block first. No allocation.
//
//     BiquadCascade::Process(bands, block);                   // bands only
//     BiquadCascade::Process(bands, block, amplifierAndEcho); // source first
class BiquadCascade {
  public:
    // Builds of the lane loop; all give the same results.
    enum class Path { Portable, Avx2, Avx512 };

    static void Process(std::span<IIRFilter> filters, std::span<int16_t> intSamples);
    template <class Source>
    static void Process(std::span<IIRFilter> filters, std::span<int16_t> intSamples,
                        Source& source) {
        ProcessWith(best(), filters, intSamples, source);
    }

    // With a given path, which the processor must support; for checking the
    // paths against each other.
    static void ProcessWith(Path path, std::span<IIRFilter> filters, std::span<int16_t> intSamples);
    template <class Source>
    static void ProcessWith(Path path, std::span<IIRFilter> filters, std::span<int16_t> intSamples,
                            Source& source);
    static bool Supported(Path path);
    // The fastest path this processor supports.
    static Path best();

  private:
    // One filter's coefficients and history, copied into and out of the lanes.
    struct State {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };
    static constexpr size_t kLanes = 8;
    using States = std::array<State, kLanes>;

    // Gathers the next group of up to eight enabled filters from first on;
    // returns how many, and moves first past them.
    static size_t gather(std::span<IIRFilter>& rest, std::array<IIRFilter*, kLanes>& group,
                         States& states);
    static void scatter(const States& states, std::span<IIRFilter* const> group);

    template <class Source>
    static void runGroup(Path path, States& states, size_t count, std::span<int16_t> block,
                         Source& source);
    template <class Source>
    static void runGroupAvx512(States& states, size_t count, std::span<int16_t> block,
                               Source& source);
    template <class Source>
    static void runGroupAvx2(States& states, size_t count, std::span<int16_t> block,
                             Source& source);
    template <class Source>
    static void runGroupPortable(States& states, size_t count, std::span<int16_t> block,
                                 Source& source);
};

#include "effects/BiquadCascadeLanes.h"
