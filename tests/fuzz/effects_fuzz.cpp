// Drives the effects processor with random settings and blocks (the
// sanitizers watch every sample), and checks the filter chain's every path
// against its filters run one after another, sample for sample.
// Input: rate, channels, effects, settings, filters, then blocks of (two
// bytes of length, that many bytes of samples).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "effects/BiquadCascade.h"
#include "effects/IIRFilter.h"
#include "effects/clsDSP.h"
#include "platform/RaisedError.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// A value from -range to range in 256 steps.
float spread(FuzzInput& input, float range) {
    // Byte 0 gives -range and 255 gives range; with range 2, byte 128 gives about 0.008. Exact
    // zero never comes out, and exhausted input gives -range.
    return (static_cast<float>(input.take(1)) - 127.5f) * range / 127.5f;
}

// Each setting may be refused (a raised error); the processor keeps the old value.
template <class Write>
void tryWrite(Write write) {
    // The value is taken from the input before the setter can refuse it, so a refusal does not
    // shift the settings that follow.
    try {
        write();
    } catch (const RaisedError&) {
    }
}

void configure(clsDSP& dsp, FuzzInput& input) {
    static const int32_t rates[] = {100, 8000, 11025, 22050, 44100, 48000, 96000};
    tryWrite([&] { dsp.setSampleRate(rates[input.below(std::size(rates))]); });
    tryWrite([&] { dsp.setChannels(static_cast<int16_t>(1 + input.below(2))); });
    dsp.setEffectsUsed(static_cast<int32_t>(input.below(16)));
    tryWrite([&] { dsp.setEchoLength(static_cast<int32_t>(input.below(1500))); });
    tryWrite([&] { dsp.setEchoAmp(spread(input, 2.0f)); });
    // Not wrapped in tryWrite: an error raised here would escape and end the run. The cast cuts to
    // whole decibels, from -40 to 40.
    dsp.setAmplifyDB(static_cast<int32_t>(spread(input, 40.0f)));
    tryWrite([&] { dsp.setPhaseShiftWet(spread(input, 2.0f)); });
    tryWrite([&] { dsp.setPhaseShiftDry(spread(input, 2.0f)); });
    tryWrite([&] { dsp.setPhaseShiftFeedback(spread(input, 1.2f)); });
    tryWrite([&] { dsp.setPhaseShiftSweepRate(spread(input, 20.0f)); });
    tryWrite([&] { dsp.setPhaseShiftSweepRange(spread(input, 10.0f)); });
    tryWrite([&] { dsp.setPhaseShiftFrequency(spread(input, 2000.0f)); });
    tryWrite([&] { dsp.setEqualizerBands(static_cast<int32_t>(input.below(12))); });
    // Uses the processor's own count, as the number asked for above may have been refused.
    for (int32_t band = 0; band < dsp.EqualizerBands(); ++band) {
        tryWrite([&] { dsp.setEqualizerBandGainDB(band, spread(input, 40.0f)); });
    }
}

std::vector<IIRFilter> chain(FuzzInput& input) {
    std::vector<IIRFilter> filters(input.below(20));
    for (IIRFilter& f : filters) {
        // The frequency runs from 0 to 65535, so it also goes beyond half the 44100 rate; the last
        // value runs from 0 to just under 4.
        f.CreateBiquadIIR(static_cast<int32_t>(input.below(5)), spread(input, 30.0f),
                          static_cast<float>(input.take(2)), 44100.0f,
                          static_cast<float>(input.take(1)) / 64.0f);
        // One byte value in eight turns the filter off, so chains with gaps are tried too.
        f.setEnabled(input.below(8) != 0);
    }
    return filters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    clsDSP dsp;
    configure(dsp, input);
    const std::vector<IIRFilter> filters = chain(input);
    const size_t stride = 1 + input.below(2);
    using Path = BiquadCascade::Path;
    // Each path keeps its own filters across blocks, because state carried from one block to the
    // next must not mix between paths. The Path value is the index, so it must stay below 3.
    std::vector<std::vector<IIRFilter>> byPath(3, filters);
    std::vector<IIRFilter> oneByOne = filters;
    // Reading the length uses up at least one byte, so the loop ends even when the blocks are
    // empty.
    while (input.restSize() > 0) {
        const size_t bytes = std::min<size_t>(input.take(2) % 12000, input.restSize()) & ~size_t{1};
        std::vector<int16_t> block(bytes / 2);
        if (bytes > 0) std::memcpy(block.data(), input.rest(), bytes);
        input.skip(bytes);
        std::vector<int16_t> expected = block;
        std::vector<int16_t> channel;
        for (size_t i = 0; i < block.size(); i += stride) channel.push_back(block[i]);
        for (IIRFilter& f : oneByOne) f.ProcessSamples_16bit(channel);
        // With stride 2 only samples 0, 2, 4 and so on are replaced. The others keep their input
        // values, so the check below also catches a path that writes into the samples between.
        for (size_t i = 0; i < block.size(); i += stride) expected[i] = channel[i / stride];
        for (const Path path : {Path::Portable, Path::Avx2, Path::Avx512}) {
            if (!BiquadCascade::Supported(path)) continue;
            std::vector<int16_t> output = block;
            BiquadCascade::ProcessWith(path, byPath[static_cast<size_t>(path)], output, stride);
            check(output == expected);
        }
        dsp.ProcessSamples(block);
    }
    return 0;
}
