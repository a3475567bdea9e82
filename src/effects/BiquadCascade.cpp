/*
 * Applies chains of biquad filters in place by copying them in groups of up to eight into plain
 * State records, running a lane loop over the block, and copying the histories back. The public
 * entry points all end in ProcessPairWith(), which repeats gather(), run and scatter() until
 * neither chain has an enabled filter left. The lane loops come from the included headers; this
 * code picks one for the processor and instantiates it for one or two chains. Filters are modified
 * through the caller's spans, so they must not be used elsewhere during a call.
 */
#include "effects/BiquadCascade.h"

#include "effects/BiquadCascadePortable.h"

// The x86 vector loops, unless the build asks for the portable loop alone
// (-DQUILLET_VECTOR_EFFECTS=OFF).
#if defined(__x86_64__) && !defined(QUILLET_PORTABLE_EFFECTS)
#define QUILLET_X86_VECTOR_LOOPS 1
#include "effects/BiquadCascadeLanes.h"
#endif

size_t BiquadCascade::gather(std::span<IIRFilter>& rest, std::array<IIRFilter*, kLanes>& group,
                             States& states) {
    size_t count = 0;
    while (!rest.empty() && count < kLanes) {
        IIRFilter& f = rest.front();
        // Advances before the enabled test, so disabled filters are consumed too. A count of 0
        // therefore means that the chain is finished, not that a stretch of it was disabled.
        rest = rest.subspan(1);
        if (f.Enabled()) {
            group[count] = &f;
            // Entries from count on keep values from an earlier group; the run's count tells which
            // are valid.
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
        // Only the history goes back, as the coefficients were copied in just to be read.
        f.m_x1 = states[k].x1, f.m_x2 = states[k].x2, f.m_y1 = states[k].y1, f.m_y2 = states[k].y2;
    }
}

bool BiquadCascade::Supported(Path path) {
#ifdef QUILLET_X86_VECTOR_LOOPS
    switch (path) {
        // Every feature the target of runAvx512() lets the compiler use has to be checked, or the
        // loop could hit an illegal instruction.
        case Path::Avx512:
            // What the AVX-512 loop is built for (x86-64-v4), named as both
            // compilers know it.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma") &&
                   __builtin_cpu_supports("bmi2") && Supported(Path::Avx2);
        case Path::Avx2:
            return __builtin_cpu_supports("avx2");
        case Path::Portable:
            return true;
    }
    return false;
#else
    return path == Path::Portable;
#endif
}

BiquadCascade::Path BiquadCascade::best() {
    // Detection runs once, on the first call; later calls reuse the answer.
    static const Path fastest = Supported(Path::Avx512) ? Path::Avx512
                                : Supported(Path::Avx2) ? Path::Avx2
                                                        : Path::Portable;
    return fastest;
}

void BiquadCascade::runPortable(const Run* runs, size_t chains) {
    // The number of chains is a template argument of the loop, so the runtime count is turned into
    // one of two instantiations here. runs[1] is read only when there are two.
    if (chains == 2) {
        biquad_portable::runLanes<2>(std::array<Run, 2>{runs[0], runs[1]});
    } else {
        biquad_portable::runLanes<1>(std::array<Run, 1>{runs[0]});
    }
}

#ifdef QUILLET_X86_VECTOR_LOOPS
// Everything the loop calls is inlined into these (flatten), each built for
// its own instruction set.
template <class Isa, class Run>
static inline void runChains(const Run* runs, size_t chains) {
    if (chains == 2) {
        biquad_lanes::runLanes<Isa, 2>(std::array<Run, 2>{runs[0], runs[1]});
    } else {
        biquad_lanes::runLanes<Isa, 1>(std::array<Run, 1>{runs[0]});
    }
}

// The target attribute raises the instruction set for this function alone, leaving the rest of the
// code runnable on any x86-64 processor. It must be reached only after Supported() has agreed.
__attribute__((target("arch=x86-64-v4"), flatten)) void BiquadCascade::runAvx512(const Run* runs,
                                                                                 size_t chains) {
    runChains<biquad_lanes::Avx512Isa>(runs, chains);
}

__attribute__((target("avx2"), flatten)) void BiquadCascade::runAvx2(const Run* runs,
                                                                     size_t chains) {
    runChains<biquad_lanes::AvxIsa>(runs, chains);
}

BiquadCascade::Runner BiquadCascade::runner(Path path) {
    // Does not check the processor: best() has done so, while callers of ProcessWith() and
    // ProcessPairWith() must do it themselves.
    return path == Path::Avx512 ? &runAvx512 : path == Path::Avx2 ? &runAvx2 : &runPortable;
}
#else
BiquadCascade::Runner BiquadCascade::runner(Path) { return &runPortable; }
#endif

void BiquadCascade::Process(std::span<IIRFilter> filters, std::span<int16_t> intSamples,
                            size_t stride) {
    ProcessWith(best(), filters, intSamples, stride);
}

void BiquadCascade::ProcessWith(Path path, std::span<IIRFilter> filters,
                                std::span<int16_t> intSamples, size_t stride) {
    // The empty second chain never yields a group, so each pass runs a single chain.
    ProcessPairWith(path, filters, intSamples, {}, {}, stride);
}

void BiquadCascade::ProcessPair(std::span<IIRFilter> first, std::span<int16_t> firstSamples,
                                std::span<IIRFilter> second, std::span<int16_t> secondSamples,
                                size_t stride) {
    ProcessPairWith(best(), first, firstSamples, second, secondSamples, stride);
}

// The chains' groups run in pairs, the first group of one chain beside the
// first of the other and so on; a chain with more groups (or the only chain,
// the other having no filters) runs the rest alone.
void BiquadCascade::ProcessPairWith(Path path, std::span<IIRFilter> first,
                                    std::span<int16_t> firstSamples, std::span<IIRFilter> second,
                                    std::span<int16_t> secondSamples, size_t stride) {
    const Runner run = runner(path);
    std::array<std::array<IIRFilter*, kLanes>, 2> groups{};
    // Kept outside the loop because the runs point into it, and scatter() reads the updated
    // histories from it afterwards.
    std::array<States, 2> states;
    std::array<std::span<IIRFilter>, 2> rest = {first, second};
    const std::array<std::span<int16_t>, 2> blocks = {firstSamples, secondSamples};
    for (;;) {
        std::array<Run, 2> runs;
        size_t chains = 0;
        std::array<size_t, 2> which{};
        for (size_t c = 0; c < 2; ++c) {
            // With 10 enabled filters in the first chain and 3 in the second, the passes run 8
            // beside 3, then 2 alone, then find nothing and return. Each group covers the whole
            // block before the chain's next one starts, which takes that output as its input.
            const size_t count = gather(rest[c], groups[c], states[c]);
            if (count > 0) {
                runs[chains] = {&states[c], count, blocks[c], stride};
                // Runs are packed from slot 0, so when only the second chain has filters left its
                // run sits in slot 0; `which` remembers the chain that scatter() must write back
                // to.
                which[chains++] = c;
            }
        }
        if (chains == 0) {
            return;
        }
        run(runs.data(), chains);
        for (size_t r = 0; r < chains; ++r) {
            scatter(states[which[r]], std::span(groups[which[r]].data(), runs[r].count));
        }
    }
}
