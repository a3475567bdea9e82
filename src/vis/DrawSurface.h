#pragma once

#include <QImage>
#include <cstdint>

// Pixels of a picture's drawing area with the rules of a device context:
// a filled rectangle covers left..right-1 and top..bottom-1, a line runs from
// the current position up to but not including its end point, and everything
// is clipped to the area. Colours are colour values: red in the lowest byte,
// green in the next, blue in the third.
class DrawSurface {
  public:
    DrawSurface(int32_t width = 0, int32_t height = 0, int32_t backColor = 0);

    int32_t width() const { return m_image.width(); }
    int32_t height() const { return m_image.height(); }
    // Resizing forgets the drawing and clears to the background.
    void resize(int32_t width, int32_t height);

    int32_t backColor() const { return m_backColor; }
    void setBackColor(int32_t color) { m_backColor = color; }
    int32_t penColor() const { return m_penColor; }
    void setPenColor(int32_t color) { m_penColor = color; }
    // Interior colour of rectangle().
    int32_t fillColor() const { return m_fillColor; }
    void setFillColor(int32_t color) { m_fillColor = color; }

    void clear();
    void fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t color);
    // Outline in the pen colour, interior in the fill colour.
    void rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void moveTo(int32_t x, int32_t y);
    void lineTo(int32_t x, int32_t y);

    // Colour value of one pixel; -1 outside the area.
    int32_t pixel(int32_t x, int32_t y) const;
    const QImage& image() const { return m_image; }

  private:
    QImage m_image;
    int32_t m_backColor;
    int32_t m_penColor = 0;
    int32_t m_fillColor = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
};
