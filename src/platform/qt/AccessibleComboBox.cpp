#include "platform/qt/AccessibleComboBox.h"

#include <QComboBox>
#include <QLabel>

namespace {

QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox")) return nullptr;
    auto* box = qobject_cast<QComboBox*>(object);
    return box ? new AccessibleComboBox(box) : nullptr;
}

// The text of the label that names widget: one of its siblings whose buddy it is.
QString buddyText(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (!parent) return {};
    for (const QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->buddy() == widget) return QString(label->text()).remove(QLatin1Char('&'));
    }
    return {};
}

}  // namespace

AccessibleComboBox::AccessibleComboBox(QComboBox* box)
    : QAccessibleWidget(box, QAccessible::ComboBox) {}

void AccessibleComboBox::install() {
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

QStringList AccessibleComboBox::actionNames() const {
    return QStringList(showMenuAction()) << QAccessibleWidget::actionNames();
}

void AccessibleComboBox::doAction(const QString& actionName) {
    if (actionName == showMenuAction() || actionName == pressAction()) {
        comboBox()->showPopup();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}
