#pragma once

#include <QWidget>
#include <cstdint>

#include "vis/DrawSurface.h"

// A picture control: a two-pixel sunken border around a drawing area that
// shows a DrawSurface. The surface always matches the area inside the border
// (a 103 x 30 pixel picture draws on 99 x 26) and starts in the background
// colour, by default the palette's button face.
class PictureBox : public QWidget {
    Q_OBJECT
  public:
    static constexpr int32_t BorderWidth = 2;

    explicit PictureBox(QWidget* parent = nullptr);

    // The drawing area. Asking for it to draw schedules a look at it once
    // control returns to the event loop: what was drawn shows at the next
    // paint, and a picture drawn again unchanged costs no repaint.
    DrawSurface& surface();
    const DrawSurface& surface() const;

    // Background for clear(); also clears the picture.
    void setBackColor(int32_t color);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitSurface() const;
    QRect pictureRect() const;  // inside the border
    void showIfChanged();

    mutable DrawSurface m_surface;
    QImage m_shown;  // what the last paint showed
    bool m_lookPending = false;
};
