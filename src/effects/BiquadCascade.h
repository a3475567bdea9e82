#pragma once

#include <array>
#include <cstdint>
#include <span>

class IIRFilter;

// Runs a chain of biquads over a block of 16-bit samples in place, each
// enabled filter on the output of the one before, exactly as calling
// ProcessSamples_16bit filter by filter would (same results, same history
// left in every filter; disabled filters are skipped and keep theirs).
//
// The filters of a chain run side by side in vector lanes: at each step lane
// k works on the sample that lane k - 1 finished one step before, so up to
// eight recursions overlap instead of waiting on one another. No allocation.
class BiquadCascade {
public:
    // Builds of the lane loop; all give the same results.
    enum class Path { Portable, Avx2, Avx512 };

    // With the best path the processor supports.
    static void Process(std::span<IIRFilter> filters, std::span<int16_t> intSamples);
    // With a given path, which the processor must support; for checking the
    // paths against each other.
    static void ProcessWith(Path path, std::span<IIRFilter> filters, std::span<int16_t> intSamples);
    static bool Supported(Path path);

private:
    // One filter's coefficients and history, copied into and out of the lanes.
    struct State {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };
    using States = std::array<State, 8>;
    static void gather(std::span<IIRFilter* const> filters, States& states);
    static void scatter(const States& states, std::span<IIRFilter* const> filters);

    using Group = void (*)(std::span<IIRFilter* const>, std::span<int16_t>);
    static void run(std::span<IIRFilter> filters, std::span<int16_t> intSamples, Group group);
    // Up to eight filters over the block; lane k holds filters[k].
    template <class Isa>
    static void runGroup(std::span<IIRFilter* const> filters, std::span<int16_t> block);
    static void runGroupAvx512(std::span<IIRFilter* const> filters, std::span<int16_t> block);
    static void runGroupAvx2(std::span<IIRFilter* const> filters, std::span<int16_t> block);
    static void runGroupPortable(std::span<IIRFilter* const> filters, std::span<int16_t> block);
};
