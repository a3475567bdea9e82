#include "platform/qt/QtFileDialog.h"

#include <QFileDialog>

std::string QtFileDialog::getOpenFileName(QWidget* owner, const std::string& filter) {
    // The recording goes to a new file as often as to an existing one, so any
    // name may be typed.
    QFileDialog dialog(owner, QString(), QString(), QString::fromStdString(filter));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first().toStdString();
}
