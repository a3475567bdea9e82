#include "platform/qt/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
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

}  // namespace

void QtMessageBox::show(Icon icon, const std::string& title, const std::string& text) {
    if (unattended()) {
        std::fprintf(stderr, "%s: %s\n", AppInfo::baseName().c_str(), oneLine(text).c_str());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical,
                    QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                    owner());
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
