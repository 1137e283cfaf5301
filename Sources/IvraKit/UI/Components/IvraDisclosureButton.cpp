#include "IvraKit/UI/Components/IvraDisclosureButton.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLayout>

namespace ivra::ui {

namespace {

/// A button, expandable, expanded or collapsed, that Press toggles (as item
/// views report their folder rows).
class AccessibleDisclosureButton final : public QAccessibleWidget {
public:
    explicit AccessibleDisclosureButton(IvraDisclosureButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = header()->isExpanded();
        state.collapsed = !header()->isExpanded();
        return state;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction()) header()->click();
        else QAccessibleWidget::doAction(action);
    }

private:
    IvraDisclosureButton* header() const { return static_cast<IvraDisclosureButton*>(widget()); }
};

QAccessibleInterface* disclosureButtonFactory(const QString&, QObject* object) {
    auto* button = dynamic_cast<IvraDisclosureButton*>(object);
    return button != nullptr ? new AccessibleDisclosureButton(button) : nullptr;
}

}  // namespace

IvraDisclosureButton::IvraDisclosureButton(QSizePolicy::Policy horizontal, QWidget* parent) : QAbstractButton(parent) {
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(&disclosureButtonFactory);
        return true;
    }();
    (void)accessibilityInstalled;
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(horizontal, QSizePolicy::Fixed);
}

QSize IvraDisclosureButton::sizeHint() const { return layout() != nullptr ? layout()->sizeHint() : QSize(); }

QSize IvraDisclosureButton::minimumSizeHint() const {
    if (layout() == nullptr) return {};
    // One as wide as its parts keeps them whole; one across its card may narrow down to its layout's minimum.
    return sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ? layout()->sizeHint() : layout()->minimumSize();
}

void IvraDisclosureButton::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void IvraDisclosureButton::paintEvent(QPaintEvent*) {}

}  // namespace ivra::ui
