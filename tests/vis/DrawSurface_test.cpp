/*
 * Checks what DrawSurface draws, pixel by pixel: colour order, line ends, clipping, rectangles and
 * fills. Each test draws on a small surface of its own, then reads single pixels and counts a
 * colour over the whole area, so that stray pixels show up too.
 */
#include "vis/DrawSurface.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kBack = 0x102030;
constexpr int32_t kPen = 0x0000FF;
constexpr int32_t kFill = 0x00FF00;

int32_t countColour(const DrawSurface& surface, int32_t colour) {
    int32_t count = 0;
    for (int32_t y = 0; y < surface.height(); ++y) {
        for (int32_t x = 0; x < surface.width(); ++x) {
            count += surface.pixel(x, y) == colour;
        }
    }
    return count;
}

TEST(DrawSurface, ColourValuesKeepRedInTheLowestByte) {
    DrawSurface surface(3, 2, 255);
    EXPECT_EQ(surface.pixel(0, 0), 255);
    // 255 is 0x0000FF, red in the surface's order; QImage keeps red in a higher byte, so this
    // checks the conversion.
    EXPECT_EQ(qRed(surface.image().pixel(2, 1)), 255);
    EXPECT_EQ(qBlue(surface.image().pixel(2, 1)), 0);
    // With a width of 3 the last column is 2; reading outside gives -1.
    EXPECT_EQ(surface.pixel(3, 0), -1);
}

TEST(DrawSurface, LinesStopBeforeTheirEndPoint) {
    DrawSurface surface(10, 10, kBack);
    surface.setPenColor(kPen);
    surface.moveTo(1, 1);
    surface.lineTo(5, 1);
    EXPECT_EQ(countColour(surface, kPen), 4);
    EXPECT_EQ(surface.pixel(4, 1), kPen);
    EXPECT_EQ(surface.pixel(5, 1), kBack);

    surface.lineTo(5, 5);  // continues from the last end point, which it now draws
    EXPECT_EQ(surface.pixel(5, 1), kPen);
    EXPECT_EQ(surface.pixel(5, 4), kPen);
    EXPECT_EQ(surface.pixel(5, 5), kBack);

    surface.lineTo(2, 8);
    EXPECT_EQ(surface.pixel(5, 5), kPen);
    EXPECT_EQ(surface.pixel(3, 7), kPen);
    EXPECT_EQ(surface.pixel(2, 8), kBack);
    // Row 1 gives x 1..4, column 5 gives y 1..4, and the diagonal gives (5,5), (4,6) and (3,7).
    EXPECT_EQ(countColour(surface, kPen), 4 + 4 + 3);
}

TEST(DrawSurface, LinesAreClippedToTheArea) {
    DrawSurface surface(4, 4, kBack);
    surface.setPenColor(kPen);
    surface.moveTo(-3, 2);
    surface.lineTo(9, 2);
    // Of x -3..8 only 0..3 lie on the surface.
    EXPECT_EQ(countColour(surface, kPen), 4);
}

TEST(DrawSurface, RectangleOutlinesWithThePenAndFillsInside) {
    DrawSurface surface(8, 8, kBack);
    surface.setPenColor(kPen);
    surface.setFillColor(kFill);
    surface.rectangle(1, 1, 6, 5);  // covers 1..5 x 1..4
    // The 5 x 4 area has 20 pixels: 14 on the border and 3 x 2 = 6 inside.
    EXPECT_EQ(countColour(surface, kPen), 14);
    EXPECT_EQ(countColour(surface, kFill), 6);
    EXPECT_EQ(surface.pixel(6, 2), kBack);
    EXPECT_EQ(surface.pixel(2, 5), kBack);
}

TEST(DrawSurface, FillsAreClippedAndClearRestoresTheBackground) {
    DrawSurface surface(5, 5, kBack);
    surface.fillRect(-2, 3, 100, 100, kFill);
    // Clipping leaves columns 0..4 of rows 3 and 4.
    EXPECT_EQ(countColour(surface, kFill), 10);
    surface.fillRect(3, 0, 1, 2, kFill);  // inverted: nothing
    EXPECT_EQ(countColour(surface, kFill), 10);
    surface.clear();
    EXPECT_EQ(countColour(surface, kBack), 25);
    surface.setBackColor(kPen);
    surface.resize(2, 3);
    // All 2 x 3 pixels take the new background, with no clear() after the resize.
    EXPECT_EQ(countColour(surface, kPen), 6);
}

}  // namespace
