#include "app/PictureBox.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace {

TEST(PictureBox, DrawsItsSurfaceInsideATwoPixelBorder) {
    PictureBox picture;
    picture.resize(103, 30);  // 1545 x 450 twips
    picture.setBackColor(0);
    EXPECT_EQ(picture.surface().width(), 99);
    EXPECT_EQ(picture.surface().height(), 26);

    picture.surface().fillRect(0, 0, 1, 1, 255);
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

}  // namespace
