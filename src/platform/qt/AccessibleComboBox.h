#pragma once

#include <QAccessibleWidget>

class QComboBox;

// What a screen reader is told of a combo box: its name is the accessible
// name given to it or the text of the label whose buddy it is, and its value
// is the current text. (Qt's own combo box on Linux reports the current text
// as the name, so a screen reader announces "44100" instead of "Samplerate".)
class AccessibleComboBox : public QAccessibleWidget {
  public:
    explicit AccessibleComboBox(QComboBox* box);

    // Makes every combo box of the program report itself this way; once is enough.
    static void install();

    QString text(QAccessible::Text t) const override;
    // As Qt's own: the list of entries (whose current one a screen reader
    // reads as the value), and the text of an editable box.
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

  private:
    QComboBox* comboBox() const;
};
