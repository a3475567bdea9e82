#pragma once

#include <QRect>
#include <QStatusBar>
#include <vector>

// The window's status bar. Its panels' texts change while a take runs (the
// size, the length); a change that leaves every panel where it was repaints
// that panel alone, where the plain bar would repaint every panel and lay out
// all their texts again. A change that moves, shows or hides a panel, or
// changes its height, repaints the whole bar as before.
class StatusBar : public QStatusBar {
  public:
    explicit StatusBar(QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;

  private:
    struct Place {
        const QWidget* panel;
        QRect geometry;
        bool visible;
        int minimumHeight;
        bool operator==(const Place&) const = default;
    };
    std::vector<Place> places() const;

    std::vector<Place> m_places;
    int m_fontHeight = -1;
};
