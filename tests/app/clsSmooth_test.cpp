/*
 * Checks the running mean of a fixed-size ring, including its wrap, its reset and sizes that leave
 * it no room.
 */
#include "app/clsSmooth.h"

#include <gtest/gtest.h>

namespace {

TEST(clsSmooth, AveragesWhatItHoldsAndWrapsAfterItsCapacity) {
    clsSmooth smooth;
    smooth.SmoothNew(3);
    struct Step {
        float add;
        float mean;
    };
    // The fourth value overwrites the oldest: 12 replaces 3, giving (12 + 6 + 9) / 3 = 9. The
    // zeros then push out 6, 9 and 12 in turn.
    const Step steps[] = {{3, 3}, {6, 4.5f}, {9, 6}, {12, 9}, {0, 7}, {0, 4}, {0, 0}};
    for (const Step& step : steps) {
        smooth.SmoothAdd(step.add);
        EXPECT_FLOAT_EQ(smooth.SmoothGetMax(), step.mean) << "after adding " << step.add;
    }
}

TEST(clsSmooth, NewSizeForgetsEverything) {
    clsSmooth smooth;
    smooth.SmoothNew(2);
    smooth.SmoothAdd(100);
    smooth.SmoothAdd(100);
    smooth.SmoothNew(2);
    EXPECT_EQ(smooth.SmoothGetMax(), 0.0f);
    smooth.SmoothAdd(4);
    EXPECT_FLOAT_EQ(smooth.SmoothGetMax(), 4);
}

TEST(clsSmooth, UnsizedOrZeroSizedRingIsSafe) {
    clsSmooth unsized;
    unsized.SmoothAdd(5);
    EXPECT_EQ(unsized.SmoothGetMax(), 0.0f);

    clsSmooth zero;
    // Size 0 still keeps the latest value, whereas a ring never sized drops what it is given.
    zero.SmoothNew(0);
    zero.SmoothAdd(5);
    zero.SmoothAdd(7);
    EXPECT_FLOAT_EQ(zero.SmoothGetMax(), 7);
}

}  // namespace
