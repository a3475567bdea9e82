// A-law and u-law over every 16-bit sample value, so every segment and every
// step within it is written. sox and ffmpeg decode the file; each decoded
// sample must be the same in both and lie within half a step of its input,
// the step being the width of the input's segment, which doubles from one
// segment to the next (plus the low bits the 13- or 14-bit input drops).

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "EncodedWav.h"
#include "TempDir.h"

namespace {

struct Segment {
    int below;  // magnitudes of the segment lie under this
    int step;
};

struct Law {
    const char* name;
    const char* tag;
    std::vector<Segment> segments;  // the last one ends at the largest level
    int largestLevel;
    int dropped;    // the most the encoder's first shift takes off a sample
    size_t levels;  // distinct decoded values
};

void PrintTo(const Law& law, std::ostream* os) { *os << law.tag; }

class G711Laws : public testing::TestWithParam<Law> {};

// Half a step of the segment that holds x, and what the encoder's first
// shift drops; past the largest level, the distance to it.
int allowedError(const Law& law, int x) {
    // A negative sample loses its low bits towards the next larger magnitude.
    const int magnitude = std::abs(x) + law.dropped;
    if (magnitude >= law.largestLevel)
        return magnitude - law.largestLevel + law.segments.back().step / 2;
    for (const Segment& segment : law.segments) {
        if (magnitude < segment.below) return segment.step / 2 + law.dropped;
    }
    return law.segments.back().step / 2 + law.dropped;
}

TEST_P(G711Laws, EverySampleValueDecodesWithinHalfAStepOfItsSegment) {
    const Law& law = GetParam();
    TempDir dir;
    std::vector<int16_t> all;
    for (int s = -32768; s <= 32767; ++s) all.push_back(static_cast<int16_t>(s));
    encodedwav::write(dir.file("all.wav"), law.tag, 8000, 1, all);

    const std::vector<int16_t> bySox = encodedwav::decode("sox", dir.file("all.wav"));
    const std::vector<int16_t> byFfmpeg = encodedwav::decode("ffmpeg", dir.file("all.wav"));
    ASSERT_EQ(bySox.size(), all.size());
    ASSERT_EQ(byFfmpeg.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(bySox[i], byFfmpeg[i]) << "input " << all[i];
        ASSERT_LE(std::abs(bySox[i] - all[i]), allowedError(law, all[i]))
            << "input " << all[i] << " decodes to " << bySox[i];
        if (i > 0) {
            ASSERT_GE(bySox[i], bySox[i - 1]) << "input " << all[i];
        }
    }
    EXPECT_EQ(std::set<int16_t>(bySox.begin(), bySox.end()).size(), law.levels)
        << "every code is written";
}

INSTANTIATE_TEST_SUITE_P(Laws, G711Laws,
                         testing::Values(Law{"ALaw",
                                             "CCITT A-Law",
                                             {{512, 16},
                                              {1024, 32},
                                              {2048, 64},
                                              {4096, 128},
                                              {8192, 256},
                                              {16384, 512},
                                              {32768, 1024}},
                                             32256,
                                             7,
                                             256},
                                         Law{"uLaw",
                                             "CCITT u-Law",
                                             {{124, 8},
                                              {380, 16},
                                              {892, 32},
                                              {1916, 64},
                                              {3964, 128},
                                              {8060, 256},
                                              {16252, 512},
                                              {32768, 1024}},
                                             32124,
                                             3,
                                             255}),
                         [](const testing::TestParamInfo<Law>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
