/*
 * Shows a Qt message box over the active window and blocks in exec until it is dismissed; Icon
 * values other than Warning appear as Critical.
 */
#include "platform/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

void QtMessageBox::show(Icon icon, const std::string& title, const std::string& text) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical,
                    QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}
