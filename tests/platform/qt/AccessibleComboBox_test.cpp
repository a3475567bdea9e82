#include "platform/qt/AccessibleComboBox.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace {

// A window with a combo box named by its label, editable or not, as the
// main window lays out its device and rate boxes.
struct LabelledBox {
    explicit LabelledBox(bool editable) {
        AccessibleComboBox::install();
        label->setBuddy(box);
        box->setEditable(editable);
        box->addItems({"44100", "22050", "11025"});
        box->setCurrentIndex(1);
    }
    QWidget window;
    QLabel* label = new QLabel("&Samplerate", &window);
    QComboBox* box = new QComboBox(&window);
};

}  // namespace

// A screen reader reaches the focused editor of an editable box and reads it
// as the box's: the editor's parent is the box, which lists it among its
// children at the place it says; a box that cannot be edited has the list alone.
TEST(AccessibleComboBoxTest, TheEditorIsTheBoxsChildAndTheListIsAlwaysThere) {
    for (const bool editable : {true, false}) {
        LabelledBox fixture(editable);
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(fixture.box);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->role(), QAccessible::ComboBox);
        EXPECT_EQ(box->text(QAccessible::Name), "Samplerate") << editable;
        EXPECT_EQ(box->text(QAccessible::Value), "22050") << editable;
        ASSERT_EQ(box->childCount(), editable ? 2 : 1);
        for (int i = 0; i < box->childCount(); ++i) {
            QAccessibleInterface* child = box->child(i);
            ASSERT_NE(child, nullptr) << i;
            EXPECT_EQ(box->indexOfChild(child), i);
            ASSERT_NE(child->parent(), nullptr) << i;
            EXPECT_EQ(child->parent()->object(), fixture.box) << i;
        }
        EXPECT_EQ(box->child(0)->object(), fixture.box->view());
        EXPECT_EQ(box->child(2), nullptr);
        if (editable) {
            QAccessibleInterface* editor =
                QAccessible::queryAccessibleInterface(fixture.box->lineEdit());
            EXPECT_EQ(box->child(1)->object(), fixture.box->lineEdit());
            EXPECT_EQ(box->indexOfChild(editor), 1);
            EXPECT_EQ(editor->parent()->text(QAccessible::Name), "Samplerate");
        } else {
            EXPECT_EQ(box->child(1), nullptr);
        }
        EXPECT_EQ(box->indexOfChild(QAccessible::queryAccessibleInterface(fixture.label)), -1);
    }
}

// A name given to the box is its name, before its label's.
TEST(AccessibleComboBoxTest, AGivenNameComesBeforeTheLabel) {
    LabelledBox fixture(true);
    fixture.box->setAccessibleName("Rate in Hz");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(fixture.box)->text(QAccessible::Name),
              "Rate in Hz");
}
