#include "app/PictureBox.h"

#include <qdrawutil.h>

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

namespace {

int32_t toColorValue(const QColor& color) {
    return color.red() + 256 * color.green() + 65536 * color.blue();
}

}  // namespace

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent), m_surface(0, 0, toColorValue(palette().color(QPalette::Button))) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

DrawSurface& PictureBox::surface() {
    fitSurface();
    return m_surface;
}

// The live views are drawn 40 times a second, mostly with what they already
// show; repainting only real changes keeps a recording's cost low.
void PictureBox::showDrawing() {
    // The border stays as it was painted: only the picture inside it is.
    if (m_surface.image() != m_shown) update(pictureRect());
}

const DrawSurface& PictureBox::surface() const {
    fitSurface();
    return m_surface;
}

void PictureBox::setBackColor(int32_t color) {
    m_surface.setBackColor(color);
    m_surface.clear();
    update();
}

QRect PictureBox::pictureRect() const {
    return rect().adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth);
}

void PictureBox::paintEvent(QPaintEvent* event) {
    fitSurface();
    QPainter painter(this);
    if (!pictureRect().contains(event->rect())) qDrawWinPanel(&painter, rect(), palette(), true);
    const QImage& image = m_surface.image();
    painter.drawImage(BorderWidth, BorderWidth, image);
    // Sharing the surface's pixels would make its next drawing copy them anew.
    if (m_shown.size() == image.size() && m_shown.format() == image.format())
        std::memcpy(m_shown.bits(), image.constBits(), static_cast<size_t>(image.sizeInBytes()));
    else
        m_shown = image.copy();
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    fitSurface();
    QWidget::resizeEvent(event);
}

// A hidden widget gets its resize event only when shown; the surface must fit
// the geometry before that, as soon as anyone draws.
void PictureBox::fitSurface() const {
    const int32_t w = width() - 2 * BorderWidth;
    const int32_t h = height() - 2 * BorderWidth;
    if (m_surface.width() != std::max(w, 0) || m_surface.height() != std::max(h, 0)) {
        m_surface.resize(w, h);
    }
}
