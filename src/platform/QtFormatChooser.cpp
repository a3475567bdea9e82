/*
 * Shows a modal dialog with two linked lists, format types above and the attributes of the
 * selected type below, filled from the formats CodecTable derives from enumFormat. The choice is
 * written back only after the last check has passed, so each failing path leaves it untouched.
 */
#include "platform/QtFormatChooser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <cstring>

#include "codecs/CodecTable.h"

namespace {

// Any nonzero value would do, as callers are promised only that 0 means a choice was made.
constexpr int32_t kCancelled = 1;

template <size_t N>
void copyText(const std::string& text, std::array<char, N>& field) {
    // Clearing first and copying at most N - 1 bytes keeps the text NUL-terminated: a 48-byte
    // field holds up to 47 bytes.
    field.fill('\0');
    std::memcpy(field.data(), text.data(), std::min(text.size(), N - 1));
}

}  // namespace

int32_t QtFormatChooser::choose(FormatChoice& choice) {
    const std::vector<CodecFormat> formats = CodecTable::formatsFrom(choice.enumFormat);
    if (formats.empty()) return kCancelled;

    QDialog dialog(choice.owner);
    dialog.setWindowTitle(QString::fromStdString(choice.title));
    dialog.setModal(true);
    auto* tags = new QListWidget(&dialog);
    tags->setObjectName("formatTags");
    auto* attributes = new QListWidget(&dialog);
    attributes->setObjectName("attributes");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Format:", &dialog));
    layout->addWidget(tags);
    layout->addWidget(new QLabel("Attributes:", &dialog));
    layout->addWidget(attributes);
    layout->addWidget(buttons);

    for (const auto& f : formats) {
        const QString tag = QString::fromStdString(f.formatTag);
        // Several formats can share a type, so each type is listed once.
        if (tags->findItems(tag, Qt::MatchExactly).isEmpty()) tags->addItem(tag);
    }
    // Attribute rows carry the index of their format in the table.
    QObject::connect(tags, &QListWidget::currentTextChanged, &dialog, [&](const QString& tag) {
        attributes->clear();
        for (size_t i = 0; i < formats.size(); ++i) {
            if (QString::fromStdString(formats[i].formatTag) != tag) continue;
            auto* item = new QListWidgetItem(QString::fromStdString(formats[i].format), attributes);
            // The row number cannot serve as index, because the list shows only one type's
            // formats: if formats 0 and 2 share a type, row 1 stands for format 2.
            item->setData(Qt::UserRole, static_cast<int>(i));
        }
        attributes->setCurrentRow(0);
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Must follow the connect above, since this selection is what fills the attribute list for the
    // first time.
    tags->setCurrentRow(0);

    if (dialog.exec() != QDialog::Accepted || !attributes->currentItem()) return kCancelled;
    const CodecFormat& chosen = formats[attributes->currentItem()->data(Qt::UserRole).toUInt()];
    const std::vector<uint8_t> record = chosen.record.bytes();
    // The caller's buffer is never grown; a record that does not fit counts as no choice.
    if (record.size() > choice.format.size()) return kCancelled;
    std::memcpy(choice.format.data(), record.data(), record.size());
    copyText(chosen.formatTag, choice.formatTag);
    copyText(chosen.format, choice.formatText);
    return 0;
}
