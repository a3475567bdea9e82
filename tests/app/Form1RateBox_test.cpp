// The rate box's keys as the window system delivers them: each key a press
// and a release with the text the keyboard gives (Backspace "\b", Delete
// "\x7f", Ctrl+A "\x01", none for the cursor keys), sent to the box's editor.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <vector>

#include "Form1Harness.h"

namespace {

struct Key {
    int key;
    const char* text;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

const Key kHome{Qt::Key_Home, ""}, kEnd{Qt::Key_End, ""}, kLeft{Qt::Key_Left, ""},
    kRight{Qt::Key_Right, ""}, kBackspace{Qt::Key_Backspace, "\b"}, kDelete{Qt::Key_Delete, "\x7f"},
    kSelectAll{Qt::Key_A, "\x01", Qt::ControlModifier};

std::vector<Key> typed(const char* text) {
    static const char* const characters[] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                             "8", "9", "a", "q", "x", " ", "-", "."};
    std::vector<Key> keys;
    for (const char* c = text; *c; ++c) {
        for (const char* character : characters) {
            if (*character == *c)
                keys.push_back({*c >= 'a' ? *c - 'a' + Qt::Key_A : *c, character});
        }
    }
    return keys;
}

void press(QLineEdit* box, const Key& key) {
    const QString text = QString::fromLatin1(key.text);
    QKeyEvent down(QEvent::KeyPress, key.key, key.modifiers, text);
    QCoreApplication::sendEvent(box, &down);
    QKeyEvent up(QEvent::KeyRelease, key.key, key.modifiers, text);
    QCoreApplication::sendEvent(box, &up);
}

}  // namespace

// Five digits at most, letters never; keys that type nothing (the cursor
// keys, Delete, Backspace, Ctrl+A) always work, and a digit typed over a
// selection replaces it.
TEST(Form1RateBoxTest, KeysEditTheRateAsTheyWouldInAnyBox) {
    const struct {
        const char* name;
        std::vector<std::vector<Key>> keys;  // one after another
        const char* expected;
    } cases[] = {
        {"letters and a sixth digit among the digits",
         {{kEnd}, std::vector<Key>(5, kBackspace), typed("ax22050"), typed("9q")},
         "22050"},
        {"Delete at the start, then a digit in its place",
         {{kHome, kDelete}, typed("2"), {kLeft, kRight}},
         "24100"},
        {"Delete alone", {{kHome, kDelete, kDelete}}, "100"},
        {"a digit over the whole text", {{kSelectAll}, typed("8000")}, "8000"},
        {"a sixth digit after moving the cursor", {{kHome}, typed("9")}, "44100"},
        {"signs, spaces and points", {{kEnd, kBackspace}, typed("-. ")}, "4410"},
    };
    for (const auto& c : cases) {
        Form1Harness harness;
        harness.form.Form_Load({});
        QLineEdit* box = harness.form.sampleRateBox()->lineEdit();
        ASSERT_EQ(box->text().toStdString(), "44100");
        for (const std::vector<Key>& group : c.keys) {
            for (const Key& key : group) press(box, key);
        }
        EXPECT_EQ(box->text().toStdString(), c.expected) << c.name;
    }
}
