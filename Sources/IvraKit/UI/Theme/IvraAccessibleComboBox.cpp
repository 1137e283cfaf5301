#include "IvraKit/UI/Theme/IvraAccessibleComboBox.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>

#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"

namespace ivra::ui {

namespace {

/// Qt's own combo box interface in all but the name and the focus: the
/// popup's list is its first child, an editable box's field its second, its
/// one action opens or closes the popup, and a screen reader can give it the
/// focus.
class AccessibleComboBox final : public QAccessibleWidget {
public:
    explicit AccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable()) return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        if (child->object() == box()->view()) return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit()) return 1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        if (!box()->isEditable()) return nullptr;
        const QRect field(box()->lineEdit()->mapToGlobal(QPoint(0, 0)), box()->lineEdit()->size());
        return field.contains(x, y) ? child(1) : nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        // An editable box is its field's focus proxy: the field is what has the focus.
        return box()->isEditable() ? QAccessible::queryAccessibleInterface(box()->lineEdit()) : nullptr;
    }

    QString text(QAccessible::Text kind) const override {
        const QString value = box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        switch (kind) {
            case QAccessible::Name: {
                const QString name = box()->accessibleName();
                return name.isEmpty() ? value : name;
            }
            case QAccessible::Value: return value;
            case QAccessible::Accelerator: return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
            default: return QAccessibleWidget::text(kind);
        }
    }

    // Qt's AT-SPI bridge grabs the focus for a screen reader only through the
    // SetFocus action, which a focusable widget lists after the box's own.
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    QString localizedActionDescription(const QString& action) const override {
        if (action == showMenuAction() || action == pressAction()) return QComboBox::tr("Open the combo box selection popup");
        return QAccessibleWidget::localizedActionDescription(action);
    }

    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (box()->view()->isVisible()) box()->hidePopup();
        else box()->showPopup();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

constexpr const char* labelProperty = "ivraAccessibleLabel";

void renameByLabel(QComboBox& box) {
    const QString name = ivraComboBoxAccessibleName(box.property(labelProperty).toString(),
                                                    box.currentIndex() < 0 ? QString() : box.currentText());
    // QWidget announces every name it is given; an unchanged one is not news.
    ivraSetAccessibleName(&box, name);
}

}  // namespace

QString ivraComboBoxAccessibleName(const QString& label, const QString& option) {
    if (option.isEmpty()) return label;
    if (label.isEmpty()) return option;
    return label + QStringLiteral(": ") + option;
}

void ivraLabelComboBox(QComboBox& box, const QString& label) {
    const bool followed = box.property(labelProperty).isValid();
    box.setProperty(labelProperty, label);
    if (!followed) {
        QComboBox* target = &box;
        QObject::connect(&box, &QComboBox::currentIndexChanged, &box, [target] { renameByLabel(*target); });
        QObject::connect(&box, &QComboBox::currentTextChanged, &box, [target] { renameByLabel(*target); });
    }
    renameByLabel(box);
}

QAccessibleInterface* ivraAccessibleComboBoxFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox")) return nullptr;
    auto* box = qobject_cast<QComboBox*>(object);
    return box != nullptr ? new AccessibleComboBox(box) : nullptr;
}

void ivraInstallAccessibleComboBoxes() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&ivraAccessibleComboBoxFactory);
}

}  // namespace ivra::ui
