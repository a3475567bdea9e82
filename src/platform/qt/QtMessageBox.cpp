#include "platform/qt/QtMessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <cstdio>

#include "platform/posix/AppInfo.h"

namespace {

// The text with each run of line breaks turned into one blank.
std::string oneLine(const std::string& text) {
    std::string line;
    bool afterBreak = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            afterBreak = !line.empty();
            continue;
        }
        if (afterBreak) line += ' ';
        afterBreak = false;
        line += c;
    }
    return line;
}

// How wide a box must be for the window system to show its whole caption: the
// caption in a bold title font (window managers set it larger than the
// application's), and room for the title bar's icon and buttons.
int captionWidth(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    constexpr int kTitleBarControls = 160;
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarControls;
}

}  // namespace

void QtMessageBox::show(Icon icon, const std::string& title, const std::string& text,
                        const std::string& detail) {
    if (unattended()) {
        std::fprintf(stderr, "%s: %s\n", AppInfo::baseName().c_str(), oneLine(text).c_str());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical,
                    QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                    owner());
    if (!detail.empty()) box.setInformativeText(QString::fromStdString(detail));
    // QMessageBox sizes itself to its texts; a row as wide as the caption
    // needs keeps it from growing narrower.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(captionWidth(box.windowTitle()), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

// The box centres on the program's window, even when another program has
// the focus: the active window, else the first one shown.
QWidget* QtMessageBox::owner() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() == Qt::Window) return window;
    }
    return nullptr;
}

bool QtMessageBox::unattended() const {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}
