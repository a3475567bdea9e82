/*
 * Replaces Qt's accessibility object for combo boxes with one that takes the name from the widget
 * or its label and the value from the current text. install() registers a factory, which Qt calls
 * when it needs the interface of a widget. The child methods share one numbering, and what is not
 * handled here goes to QAccessibleWidget.
 */
#include "platform/qt/AccessibleComboBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object) {
    // Null leaves other classes to the remaining factories. Qt also tries the base class names of
    // an object, so subclasses of QComboBox arrive here too.
    if (className != QLatin1String("QComboBox")) return nullptr;
    auto* box = qobject_cast<QComboBox*>(object);
    return box ? new AccessibleComboBox(box) : nullptr;
}

// The text of the label that names widget: one of its siblings whose buddy it is.
QString buddyText(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (!parent) return {};
    for (const QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        // The ampersand only marks the shortcut key: "Sample&rate" is read as "Samplerate".
        if (label->buddy() == widget) return QString(label->text()).remove(QLatin1Char('&'));
    }
    return {};
}

}  // namespace

AccessibleComboBox::AccessibleComboBox(QComboBox* box)
    : QAccessibleWidget(box, QAccessible::ComboBox) {}

void AccessibleComboBox::install() {
    // A static initialiser runs once, so repeated calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(comboBoxFactory);
        return true;
    }();
    (void)installed;
}

QComboBox* AccessibleComboBox::comboBox() const { return static_cast<QComboBox*>(widget()); }

QString AccessibleComboBox::text(QAccessible::Text t) const {
    switch (t) {
        case QAccessible::Name: {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? buddyText(widget()) : name;
        }
        case QAccessible::Value:
            return comboBox()->currentText();
        default:
            return QAccessibleWidget::text(t);
    }
}

// Index 0 is the list and 1 the line edit; child() and indexOfChild() must keep to the same order.
int AccessibleComboBox::childCount() const { return comboBox()->isEditable() ? 2 : 1; }

QAccessibleInterface* AccessibleComboBox::child(int index) const {
    if (index == 0) return QAccessible::queryAccessibleInterface(comboBox()->view());
    if (index == 1 && comboBox()->isEditable())
        return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
    return nullptr;
}

int AccessibleComboBox::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) return -1;
    if (child->object() == comboBox()->view()) return 0;
    if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit()) return 1;
    return -1;
}

QStringList AccessibleComboBox::actionNames() const {
    return QStringList(showMenuAction()) << QAccessibleWidget::actionNames();
}

void AccessibleComboBox::doAction(const QString& actionName) {
    // Pressing does the same as showing the menu: both open the list.
    if (actionName == showMenuAction() || actionName == pressAction()) {
        comboBox()->showPopup();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}
