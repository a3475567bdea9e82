/*
 * Checks that a picture widget shows its drawing surface inset by a two-pixel border, starts in
 * the palette's button colour, and leaves the border alone when a new picture is shown. The first
 * two tests need no visible window; the last compares screenshots taken before and after a
 * repaint.
 */
#include "app/PictureBox.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "PaintCounter.h"

namespace {

TEST(PictureBox, DrawsItsSurfaceInsideATwoPixelBorder) {
    PictureBox picture;
    picture.resize(103, 30);  // 1545 x 450 twips
    picture.setBackColor(0);
    EXPECT_EQ(picture.surface().width(), 99);
    EXPECT_EQ(picture.surface().height(), 26);

    picture.surface().fillRect(0, 0, 1, 1, 255);
    // Right and bottom edges are exclusive, so this sets only the last pixel, (98, 25), which
    // appears at (100, 27) in the widget. 0xFF0000 is blue here, as red is the low byte.
    picture.surface().fillRect(98, 25, 99, 26, 0xFF0000);
    const QImage shown = picture.grab().toImage();
    EXPECT_EQ(shown.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(100, 27), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(3, 3), qRgb(0, 0, 0));
    EXPECT_NE(shown.pixel(1, 1), qRgb(0, 0, 0));  // border
    EXPECT_NE(shown.pixel(101, 28), qRgb(0, 0, 0));
}

TEST(PictureBox, StartsInTheButtonFaceColour) {
    PictureBox picture;
    picture.resize(20, 10);
    const QColor face = picture.palette().color(QPalette::Button);
    EXPECT_EQ(picture.surface().pixel(0, 0), face.red() + 256 * face.green() + 65536 * face.blue());
}

// A new picture repaints only the inside; the window's pixels keep the border
// the first paint drew, and show the new picture.
TEST(PictureBox, ANewPictureShowsInsideTheBorderAlreadyOnScreen) {
    QWidget window;
    window.resize(120, 40);
    auto* picture = new PictureBox(&window);
    picture->setGeometry(5, 5, 103, 30);
    picture->setBackColor(0);
    PaintCounter counter;
    picture->installEventFilter(&counter);
    window.show();
    ASSERT_TRUE(counter.waitFor(picture, 1));
    // Reads the window's pixels as they stand; grab() would paint the widget again, border
    // included, and hide what a partial repaint leaves behind.
    const QImage before = window.screen()->grabWindow(window.winId()).toImage();

    picture->surface().fillRect(0, 0, 99, 26, 0xFF0000);
    picture->showDrawing();
    ASSERT_TRUE(counter.waitFor(picture, 2));
    const QImage after = window.screen()->grabWindow(window.winId()).toImage();
    EXPECT_EQ(after.pixel(7, 7), qRgb(0, 0, 255));
    // The last inside pixel: 5 + 2 + 98 = 105 across and 5 + 2 + 25 = 32 down.
    EXPECT_EQ(after.pixel(105, 32), qRgb(0, 0, 255));
    EXPECT_EQ(before.pixel(7, 7), qRgb(0, 0, 0));
    for (const QPoint border : {QPoint(5, 5), QPoint(6, 6), QPoint(107, 34), QPoint(50, 5)}) {
        EXPECT_EQ(after.pixel(border), before.pixel(border)) << border.x() << "," << border.y();
        EXPECT_NE(after.pixel(border), qRgb(0, 0, 0)) << border.x() << "," << border.y();
    }
}

}  // namespace
