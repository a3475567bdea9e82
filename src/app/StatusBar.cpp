#include "app/StatusBar.h"

#include <QEvent>

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {}

bool StatusBar::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // Qt has let the bar's layout place the panels before this event comes.
        std::vector<Place> now = places();
        const int fontHeight = fontMetrics().height();
        const bool unchanged = now == m_places && fontHeight == m_fontHeight;
        m_places = std::move(now);
        m_fontHeight = fontHeight;
        // A panel's own text change has repainted that panel already.
        if (unchanged) return QWidget::event(event);
    }
    return QStatusBar::event(event);
}

std::vector<StatusBar::Place> StatusBar::places() const {
    std::vector<Place> result;
    for (const QWidget* panel : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        result.push_back(
            {panel, panel->geometry(), panel->isVisible(), panel->minimumSizeHint().height()});
    }
    return result;
}
