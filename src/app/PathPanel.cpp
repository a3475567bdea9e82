#include "app/PathPanel.h"

#include <QFontMetrics>

PathPanel::PathPanel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void PathPanel::setPath(const QString& path) {
    m_path = path;
    setToolTip(path);
    setAccessibleDescription(path);
    showElided();
}

// The panel gives way to its neighbours: they show their whole texts, it the
// rest of the bar.
QSize PathPanel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void PathPanel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    showElided();
}

void PathPanel::showElided() {
    const int room = contentsRect().width();
    setText(fontMetrics().elidedText(m_path, Qt::ElideMiddle, room > 0 ? room : width()));
}
