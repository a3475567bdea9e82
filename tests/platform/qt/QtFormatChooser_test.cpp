/*
 * Drives the modal format dialog from inside the event loop that choose() runs. A test fills a
 * FormatChoice, hands whenShown() a callback and then calls choose(), which blocks until the
 * callback has read the two lists by their object names and closed the dialog. The order matters:
 * a callback set after choose() would come too late, and one that left the dialog open would keep
 * the test waiting. The outcome is read back from the return value and the same FormatChoice.
 */
#include "platform/qt/QtFormatChooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTimer>
#include <functional>

#include "codecs/CodecTable.h"

namespace {

// A 16-bit PCM format, with 2 bytes a channel in each frame: 22050 Hz mono has a block align of 2
// and 44100 bytes a second.
WAVEFORMATEX capture(uint32_t rate, uint16_t channels) {
    const auto align = static_cast<uint16_t>(2 * channels);
    return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, 16, 0};
}

// Builds a choice as a caller would, with the codec table's formats for this capture format as its
// offers and no format in use.
FormatChoice request(uint32_t rate, uint16_t channels) {
    FormatChoice choice;
    choice.title = "Select WAV output format";
    choice.enumFormat = capture(rate, channels);
    for (const CodecFormat& f : CodecTable::formatsFrom(choice.enumFormat))
        choice.offers.push_back({f.record, f.formatTag, f.format});
    // The picked record is read back from this buffer, and the cancel test takes the zero fill as
    // its sign that nothing was written.
    choice.format.assign(131072, 0);
    return choice;
}

QStringList rows(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Runs `act` on the dialog once it is up and modal.
void whenShown(std::function<void(QDialog*)> act) {
    // The timer keeps its own copy of act, as whenShown() returns before the event loop can run
    // it. What act captures by reference must still live until choose() returns.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A fatal failure leaves only this lambda, not the test that called whenShown().
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

}  // namespace

TEST(QtFormatChooser, OffersWhatTheTableMakesOfTheCaptureFormatAndReturnsTheChoice) {
    FormatChoice choice = request(22050, 1);
    QStringList tags;
    whenShown([&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Select WAV output format");
        auto* tagList = dialog->findChild<QListWidget*>("formatTags");
        auto* attributes = dialog->findChild<QListWidget*>("attributes");
        tags = rows(tagList);
        // Changing the row must refill the attributes within this call, as they are read next
        // without a return to the event loop.
        tagList->setCurrentRow(static_cast<int>(tags.indexOf("IMA ADPCM")));
        EXPECT_EQ(rows(attributes), QStringList{"22050 Hz, 4 Bit, Mono"});
        dialog->accept();
    });
    QtFormatChooser chooser;
    ASSERT_EQ(chooser.choose(choice), 0);
    EXPECT_EQ(tags, (QStringList{"PCM", "CCITT A-Law", "CCITT u-Law", "IMA ADPCM",
                                 "Microsoft ADPCM", "GSM 6.10"}));
    EXPECT_STREQ(choice.formatTag.data(), "IMA ADPCM");
    EXPECT_STREQ(choice.formatText.data(), "22050 Hz, 4 Bit, Mono");
    FormatRecord chosen;
    ASSERT_TRUE(FormatRecord::fromBytes(choice.format.data(), choice.format.size(), chosen));
    EXPECT_EQ(chosen.wfx.wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    EXPECT_EQ(chosen.wfx.nSamplesPerSec, 22050u);
    EXPECT_EQ(chosen.wfx.nBlockAlign, 512);
    EXPECT_EQ(chosen.extra.size(), 2u);
}

TEST(QtFormatChooser, CancelLeavesTheChoiceAlone) {
    FormatChoice choice = request(44100, 2);
    whenShown([](QDialog* dialog) { dialog->reject(); });
    QtFormatChooser chooser;
    EXPECT_NE(chooser.choose(choice), 0);
    EXPECT_EQ(choice.formatTag[0], '\0');
    EXPECT_EQ(choice.format[0], 0);
}

TEST(QtFormatChooser, RatesTheCodersDoNotTakeOfferOnlyPcm) {
    FormatChoice choice = request(48000, 2);
    QStringList tags;
    whenShown([&](QDialog* dialog) {
        tags = rows(dialog->findChild<QListWidget*>("formatTags"));
        dialog->reject();
    });
    QtFormatChooser chooser;
    chooser.choose(choice);
    EXPECT_EQ(tags, QStringList{"PCM"});
}

// The dialog opens on the format in use moved to the rate and channels asked
// for (a rate just picked must not give a file at the old one), else on the
// format in use where it offers it, else on the first attributes of its
// type, else on the first type.
TEST(QtFormatChooser, OpensOnTheFormatInUse) {
    // Gives the bytes of the table's record with this tag and text, ready to be used as the format
    // in use.
    const auto offered = [](uint32_t rate, uint16_t channels, const std::string& tag,
                            const std::string& text) {
        for (const CodecFormat& f : CodecTable::formatsFrom(capture(rate, channels))) {
            if (f.formatTag == tag && f.format == text) return f.record.bytes();
        }
        // A fatal assertion cannot stand in a lambda that returns a value, so a miss is recorded
        // here and empty bytes let the rest of the table be built.
        ADD_FAILURE() << tag << " " << text << " not offered";
        return std::vector<uint8_t>{};
    };
    // The rate and channels are those asked for, current is the format in use, and the two texts
    // are the rows the dialog must open on. In the second case 44100 Hz stereo PCM is in use and
    // 22050 Hz stereo is asked for, so it opens on "22050 Hz, 16 Bit, Stereo". In the last, IMA
    // ADPCM is in use but 48000 Hz is offered as PCM alone, so it falls back to the first type.
    const struct {
        uint32_t rate;
        uint16_t channels;
        std::vector<uint8_t> current;
        QString tag, attributes;
    } cases[] = {
        {22050, 1, offered(22050, 1, "IMA ADPCM", "22050 Hz, 4 Bit, Mono"), "IMA ADPCM",
         "22050 Hz, 4 Bit, Mono"},
        {22050, 2, offered(44100, 2, "PCM", "44100 Hz, 16 Bit, Stereo"), "PCM",
         "22050 Hz, 16 Bit, Stereo"},
        {22050, 1, offered(44100, 2, "PCM", "44100 Hz, 16 Bit, Stereo"), "PCM",
         "22050 Hz, 16 Bit, Mono"},
        {44100, 2, offered(44100, 2, "PCM", "44100 Hz, 8 Bit, Stereo"), "PCM",
         "44100 Hz, 8 Bit, Stereo"},
        {22050, 1, offered(44100, 2, "CCITT u-Law", "44100 Hz, 8 Bit, Stereo"), "CCITT u-Law",
         "22050 Hz, 8 Bit, Mono"},
        {48000, 2, offered(44100, 2, "IMA ADPCM", "44100 Hz, 4 Bit, Stereo"), "PCM",
         "48000 Hz, 16 Bit, Stereo"},
    };
    for (const auto& c : cases) {
        FormatChoice choice = request(c.rate, c.channels);
        choice.current = c.current;
        QString tag, attributes;
        whenShown([&](QDialog* dialog) {
            tag = dialog->findChild<QListWidget*>("formatTags")->currentItem()->text();
            attributes = dialog->findChild<QListWidget*>("attributes")->currentItem()->text();
            // Accepting without touching the lists shows that the rows the dialog opens on are
            // also what it returns.
            dialog->accept();
        });
        QtFormatChooser chooser;
        ASSERT_EQ(chooser.choose(choice), 0);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(attributes, c.attributes);
        EXPECT_STREQ(choice.formatText.data(), c.attributes.toStdString().c_str());
    }
}

// The dialog lists the offers it is handed, none of its own; with none it
// does not open.
TEST(QtFormatChooser, ListsTheOffersItIsHandedAndOpensOnNone) {
    FormatChoice choice = request(44100, 2);
    // Type B stands on both sides of Type A, so the expected rows show that a type is listed once,
    // at the place of its first offer, and gathers its attributes from offers that are not
    // adjacent.
    choice.offers = {{{capture(8000, 1), {}}, "Type B", "8000 Hz"},
                     {{capture(11025, 1), {}}, "Type A", "11025 Hz"},
                     {{capture(16000, 1), {}}, "Type B", "16000 Hz"}};
    QStringList tags, attributes;
    whenShown([&](QDialog* dialog) {
        tags = rows(dialog->findChild<QListWidget*>("formatTags"));
        attributes = rows(dialog->findChild<QListWidget*>("attributes"));
        dialog->accept();
    });
    QtFormatChooser chooser;
    ASSERT_EQ(chooser.choose(choice), 0);
    EXPECT_EQ(tags, (QStringList{"Type B", "Type A"}));
    EXPECT_EQ(attributes, (QStringList{"8000 Hz", "16000 Hz"}));
    EXPECT_STREQ(choice.formatTag.data(), "Type B");

    FormatChoice none = request(44100, 2);
    none.offers.clear();
    // A dialog that opens all the same is closed and counted; the guard ends with the test.
    bool opened = false;
    // whenShown() does not fit here: with no dialog its timer could fire in a later event loop and
    // fail there for want of one.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&opened] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            opened = true;
            dialog->close();
        }
    });
    guard.start(0);
    EXPECT_NE(chooser.choose(none), 0);
    EXPECT_FALSE(opened);
}
