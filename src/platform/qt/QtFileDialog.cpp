#include "platform/qt/QtFileDialog.h"

#include <QFileDialog>

std::string QtFileDialog::getSaveFileName(QWidget* owner, const std::string& filter,
                                          const std::string& extension,
                                          const std::string& current) {
    // The recording replaces the chosen file: the save form asks before an
    // existing one is chosen. The extension is added here, so the question
    // is about the file that will be written.
    QFileDialog dialog(owner, QString(), QString(), QString::fromStdString(filter));
    if (!current.empty()) dialog.selectFile(QString::fromStdString(current));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setDefaultSuffix(QString::fromStdString(extension));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first().toStdString();
}
