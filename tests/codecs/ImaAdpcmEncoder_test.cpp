// IMA ADPCM driven to the top of its step table and back down, decoded by sox
// and by ffmpeg.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "EncodedWav.h"
#include "TempDir.h"

namespace {

// Silence, a full-scale square wave (the step index climbs to its top and
// stays there), a loud tone, silence again (the index falls back to the
// bottom), then a square wave at a fifth of full scale.
std::vector<int16_t> signalOverTheWholeStepTable(uint32_t rate) {
    std::vector<int16_t> s(200, 0);
    for (int i = 0; i < 400; ++i) s.push_back(i % 2 ? 32767 : -32768);
    for (int i = 0; i < 2000; ++i)
        s.push_back(static_cast<int16_t>(
            std::lround(30000 * std::sin(2 * std::numbers::pi * 3000 * i / rate))));
    s.insert(s.end(), 1000, 0);
    for (int i = 0; i < 2000; ++i) s.push_back(i % 8 < 4 ? 6500 : -6500);
    return s;
}

// With the step at its top (32767), the codes can land a decoder within an
// eighth of the step of any input the step can reach (the two decoders round
// the step's parts a little differently): a sample decoded further off means
// the encoder and the decoders disagree on the step.
TEST(ImaAdpcmEncoder, AtTheTopOfTheStepTableEveryDecodedSampleIsWithinAnEighthOfTheStep) {
    constexpr uint32_t rate = 8000;
    constexpr size_t topFrom = 250,
                     topTo = 2600;  // the square wave once the index has climbed, and the tone
    TempDir dir;
    const std::vector<int16_t> input = signalOverTheWholeStepTable(rate);
    encodedwav::write(dir.file("ours.wav"), "IMA ADPCM", rate, 1, input);

    for (const char* tool : {"sox", "ffmpeg"}) {
        const std::vector<int16_t> decoded = encodedwav::decode(tool, dir.file("ours.wav"));
        ASSERT_GE(decoded.size(), input.size()) << tool;
        for (size_t i = topFrom; i < topTo; ++i) {
            ASSERT_LE(std::abs(decoded[i] - input[i]), 32767 / 8 + 4)
                << tool << ", sample " << i << ": input " << input[i] << ", decoded " << decoded[i];
        }
    }
}

}  // namespace
