/*
 * Draws in software into a 32-bit QImage. Colour values become QRgb just before pixels are
 * written, and pixel() turns them back. rectangle() is two fillRect calls; fillRect and lineTo
 * clip before writing through raw row pointers. lineTo starts where moveTo or the previous lineTo
 * ended, a position that resize and clear leave alone.
 */
#include "vis/DrawSurface.h"

#include <algorithm>
#include <cstdlib>

namespace {

// 255, pure red, becomes 0xFFFF0000, since QRgb keeps red above green and blue.
QRgb toRgb(int32_t color) { return qRgb(color & 255, (color >> 8) & 255, (color >> 16) & 255); }

int32_t toColorValue(QRgb rgb) { return qRed(rgb) + 256 * qGreen(rgb) + 65536 * qBlue(rgb); }

}  // namespace

DrawSurface::DrawSurface(int32_t width, int32_t height, int32_t backColor)
    : m_backColor(backColor) {
    resize(width, height);
}

void DrawSurface::resize(int32_t width, int32_t height) {
    // Negative sizes count as 0, which leaves a null image that later drawing clips away entirely.
    m_image = QImage(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    clear();
}

void DrawSurface::clear() { m_image.fill(toRgb(m_backColor)); }

void DrawSurface::fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                           int32_t color) {
    const int32_t x0 = std::max(left, 0);
    const int32_t x1 = std::min(right, width());
    const int32_t y0 = std::max(top, 0);
    const int32_t y1 = std::min(bottom, height());
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    const QRgb rgb = toRgb(color);
    uchar* bits = m_image.bits();
    const qsizetype stride = m_image.bytesPerLine();
    for (int32_t y = y0; y < y1; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(line + x0, line + x1, rgb);
    }
}

void DrawSurface::rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (right - left < 1 || bottom - top < 1) {
        return;
    }
    fillRect(left, top, right, bottom, m_penColor);
    // Sides of 1 or 2 pixels leave no interior, so this call returns early and only the pen colour
    // shows.
    fillRect(left + 1, top + 1, right - 1, bottom - 1, m_fillColor);
}

void DrawSurface::moveTo(int32_t x, int32_t y) {
    m_x = x;
    m_y = y;
}

void DrawSurface::lineTo(int32_t x, int32_t y) {
    // Bresenham from the current position; the loop stops before the end point.
    const QRgb rgb = toRgb(m_penColor);
    const int32_t dx = std::abs(x - m_x);
    const int32_t dy = -std::abs(y - m_y);
    const int32_t sx = m_x < x ? 1 : -1;
    const int32_t sy = m_y < y ? 1 : -1;
    int32_t error = dx + dy;
    int32_t px = m_x;
    int32_t py = m_y;
    uchar* bits = m_image.bits();
    const qsizetype stride = m_image.bytesPerLine();
    while (px != x || py != y) {
        if (px >= 0 && py >= 0 && px < width() && py < height()) {
            reinterpret_cast<QRgb*>(bits + py * stride)[px] = rgb;
        }
        // Both tests use this one value, so a step can be diagonal: from (0,0) to (3,1) the pixels
        // are (0,0), (1,0) and (2,1).
        const int32_t twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            px += sx;
        }
        if (twice <= dx) {
            error += dx;
            py += sy;
        }
    }
    moveTo(x, y);
}

int32_t DrawSurface::pixel(int32_t x, int32_t y) const {
    if (!m_image.valid(x, y)) {
        return -1;
    }
    return toColorValue(m_image.pixel(x, y));
}
