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

    // The drawing area; what is drawn on it shows once showDrawing() is called.
    DrawSurface& surface();
    const DrawSurface& surface() const;
    // Shows what the surface holds at the next paint; a picture drawn again
    // unchanged costs no repaint.
    void showDrawing();

    // Background for clear(); also clears the picture.
    void setBackColor(int32_t color);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitSurface() const;
    QRect pictureRect() const;  // inside the border

    mutable DrawSurface m_surface;
    QImage m_shown;  // what the last paint showed, a copy of its own
};
