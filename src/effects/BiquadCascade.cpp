#include "effects/BiquadCascade.h"

#include "effects/BiquadCascadeLanes.h"

size_t BiquadCascade::gather(std::span<IIRFilter>& rest, std::array<IIRFilter*, kLanes>& group,
                             States& states) {
    size_t count = 0;
    while (!rest.empty() && count < kLanes) {
        IIRFilter& f = rest.front();
        rest = rest.subspan(1);
        if (f.Enabled()) {
            group[count] = &f;
            states[count] = {f.m_b0, f.m_b1, f.m_b2, f.m_a1, f.m_a2,
                             f.m_x1, f.m_x2, f.m_y1, f.m_y2};
            ++count;
        }
    }
    return count;
}

void BiquadCascade::scatter(const States& states, std::span<IIRFilter* const> group) {
    for (size_t k = 0; k < group.size(); ++k) {
        IIRFilter& f = *group[k];
        f.m_x1 = states[k].x1, f.m_x2 = states[k].x2, f.m_y1 = states[k].y1, f.m_y2 = states[k].y2;
    }
}

bool BiquadCascade::Supported(Path path) {
    switch (path) {
        case Path::Avx512:
            return __builtin_cpu_supports("x86-64-v4");
        case Path::Avx2:
            return __builtin_cpu_supports("avx2");
        case Path::Portable:
            return true;
    }
    return false;
}

BiquadCascade::Path BiquadCascade::best() {
    static const Path fastest = Supported(Path::Avx512) ? Path::Avx512
                                : Supported(Path::Avx2) ? Path::Avx2
                                                        : Path::Portable;
    return fastest;
}

// Everything the loop calls is inlined into these (flatten), each built for
// its own instruction set.
__attribute__((target("arch=x86-64-v4"), flatten)) void BiquadCascade::runGroupAvx512(
    States& states, size_t count, std::span<int16_t> block, size_t stride) {
    biquad_lanes::runLanes<biquad_lanes::Avx512Isa>(states, count, block, stride);
}

__attribute__((target("avx2"), flatten)) void BiquadCascade::runGroupAvx2(
    States& states, size_t count, std::span<int16_t> block, size_t stride) {
    biquad_lanes::runLanes<biquad_lanes::AvxIsa>(states, count, block, stride);
}

__attribute__((flatten)) void BiquadCascade::runGroupPortable(States& states, size_t count,
                                                              std::span<int16_t> block,
                                                              size_t stride) {
    biquad_lanes::runLanes<biquad_lanes::PortableIsa>(states, count, block, stride);
}

void BiquadCascade::Process(std::span<IIRFilter> filters, std::span<int16_t> intSamples,
                            size_t stride) {
    ProcessWith(best(), filters, intSamples, stride);
}

void BiquadCascade::ProcessWith(Path path, std::span<IIRFilter> filters,
                                std::span<int16_t> intSamples, size_t stride) {
    const auto run = path == Path::Avx512 ? &runGroupAvx512
                     : path == Path::Avx2 ? &runGroupAvx2
                                          : &runGroupPortable;
    std::array<IIRFilter*, kLanes> group{};
    States states;
    for (size_t count = gather(filters, group, states); count > 0;
         count = gather(filters, group, states)) {
        run(states, count, intSamples, stride);
        scatter(states, std::span(group.data(), count));
    }
}
