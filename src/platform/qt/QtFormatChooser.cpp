/*
 * Lets the user pick one of the offered formats in a modal dialog with two linked lists. Selecting
 * a type refills the attribute list, whose rows carry the index of their offer in choice.offers.
 * That index leads from the selected row back to the offer, whose record and texts are copied into
 * choice. The result is 0 for a choice made and kCancelled otherwise.
 */
#include "platform/qt/QtFormatChooser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr int32_t kCancelled = 1;

// Cuts the text to N - 1 characters and fills the rest with zeros, so the field always ends in
// one: with N = 8, "MPEG Layer-3" becomes "MPEG La".
template <size_t N>
void copyText(const std::string& text, std::array<char, N>& field) {
    field.fill('\0');
    std::memcpy(field.data(), text.data(), std::min(text.size(), N - 1));
}

// Opens on the format in use, moved to the rate and channels the caller asks
// for (enumFormat): the same type and bits at that rate and channel count,
// else the same type at them, else a format at them with the caller's bits,
// else any format at them. Without one of those
// it opens on the format in use where it is offered, on the first attributes
// of its type, or on the first type.
void selectCurrent(const std::vector<FormatOffer>& formats, const std::vector<uint8_t>& current,
                   const WAVEFORMATEX& wanted, QListWidget* tags, QListWidget* attributes) {
    FormatRecord record;
    // When the current bytes do not form a record, the tests that compare with it all fail and
    // only the wanted rate, channels and bits count.
    const bool known = FormatRecord::fromBytes(current.data(), current.size(), record);
    const auto atWanted = [&](const FormatOffer& f) {
        return f.record.wfx.nSamplesPerSec == wanted.nSamplesPerSec &&
               f.record.wfx.nChannels == wanted.nChannels;
    };
    const auto sameTag = [&](const FormatOffer& f) {
        return known && f.record.wfx.wFormatTag == record.wfx.wFormatTag;
    };
    // Ordered from closest to loosest. With 16-bit 44100 Hz stereo in use and 48000 Hz mono
    // wanted, a 16-bit 48000 Hz mono offer of the same type wins over one with other bits, and
    // both win over the format in use.
    const std::function<bool(const FormatOffer&)> preferences[] = {
        [&](const FormatOffer& f) {
            return atWanted(f) && sameTag(f) &&
                   f.record.wfx.wBitsPerSample == record.wfx.wBitsPerSample;
        },
        [&](const FormatOffer& f) { return atWanted(f) && sameTag(f); },
        [&](const FormatOffer& f) {
            return atWanted(f) && f.record.wfx.wBitsPerSample == wanted.wBitsPerSample;
        },
        atWanted,
        [&](const FormatOffer& f) { return known && f.record == record; },
        sameTag,
    };
    auto shown = formats.end();
    // Each test goes through the whole table before the next is tried, so a closer match late in
    // the table beats a looser one early in it.
    for (const auto& preferred : preferences) {
        shown = std::find_if(formats.begin(), formats.end(), preferred);
        if (shown != formats.end()) break;
    }
    if (shown == formats.end()) {
        tags->setCurrentRow(0);
        return;
    }
    const QString tag = QString::fromStdString(shown->formatTag);
    // Selecting the type fills the attribute list through the currentTextChanged handler, so this
    // has to come before the search for the row.
    tags->setCurrentItem(tags->findItems(tag, Qt::MatchExactly).value(0));
    const auto index = static_cast<int>(shown - formats.begin());
    for (int row = 0; row < attributes->count(); ++row) {
        // Row numbers differ from table indexes because the list holds one type only, so the
        // stored index is compared.
        if (attributes->item(row)->data(Qt::UserRole).toInt() == index)
            attributes->setCurrentRow(row);
    }
}

}  // namespace

int32_t QtFormatChooser::choose(FormatChoice& choice) {
    const std::vector<FormatOffer>& formats = choice.offers;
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
        // Many offers can share a type; it is listed once, at the place of its first offer.
        if (tags->findItems(tag, Qt::MatchExactly).isEmpty()) tags->addItem(tag);
    }
    // Attribute rows carry the index of their format in the table.
    QObject::connect(tags, &QListWidget::currentTextChanged, &dialog, [&](const QString& tag) {
        attributes->clear();
        for (size_t i = 0; i < formats.size(); ++i) {
            if (QString::fromStdString(formats[i].formatTag) != tag) continue;
            auto* item = new QListWidgetItem(QString::fromStdString(formats[i].format), attributes);
            item->setData(Qt::UserRole, static_cast<int>(i));
        }
        // Keeps a row selected after each refill, so OK has a format to return.
        attributes->setCurrentRow(0);
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Called after the handler is connected and the types are listed; earlier, selecting a type
    // would leave the attribute list empty.
    selectCurrent(formats, choice.current, choice.enumFormat, tags, attributes);

    if (dialog.exec() != QDialog::Accepted || !attributes->currentItem()) return kCancelled;
    const FormatOffer& chosen = formats[attributes->currentItem()->data(Qt::UserRole).toUInt()];
    const std::vector<uint8_t> record = chosen.record.bytes();
    // Checked before anything is written: a record too long for the caller's buffer leaves choice
    // unchanged and counts as cancelled.
    if (record.size() > choice.format.size()) return kCancelled;
    std::memcpy(choice.format.data(), record.data(), record.size());
    copyText(chosen.formatTag, choice.formatTag);
    copyText(chosen.format, choice.formatText);
    return 0;
}
