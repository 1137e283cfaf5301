/*
 * A button that paints nothing itself and takes its size from the layout of parts placed in it,
 * while it keeps an expanded flag and the matching state word. setExpanded stores both and then
 * notifies assistive technology, which reads them back through the accessible interface defined
 * here. That interface turns its press action into a click, as a mouse would; the click leaves the
 * flag alone until the owner calls setExpanded.
 */
#include "IvraKit/UI/Components/IvraDisclosureButton.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLayout>

#include "IvraKit/Localization/IvraText.hpp"

namespace ivra::ui {

namespace {

/// A button, expandable, expanded or collapsed, that Press toggles (as item
/// views report their folder rows).
class AccessibleDisclosureButton final : public QAccessibleWidget {
public:
    explicit AccessibleDisclosureButton(IvraDisclosureButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Description) return header()->stateText();
        return QAccessibleWidget::text(kind);
    }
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
    // The cast holds because the constructor accepts nothing but an IvraDisclosureButton.
    IvraDisclosureButton* header() const { return static_cast<IvraDisclosureButton*>(widget()); }
};

QAccessibleInterface* disclosureButtonFactory(const QString&, QObject* object) {
    // The class declares no Q_OBJECT, so the class name Qt passes in does not identify it and the
    // run-time type is tested instead. Returning null leaves other objects to the remaining
    // factories.
    auto* button = dynamic_cast<IvraDisclosureButton*>(object);
    return button != nullptr ? new AccessibleDisclosureButton(button) : nullptr;
}

}  // namespace

std::string ivraDisclosureStateText(bool expanded, IvraLanguage language) {
    return expanded ? ivraText("Expanded", "Genişletildi", std::nullopt, language)
                    : ivraText("Collapsed", "Daraltıldı", std::nullopt, language);
}

IvraDisclosureButton::IvraDisclosureButton(QSizePolicy::Policy horizontal, QWidget* parent) : QAbstractButton(parent) {
    static const bool accessibilityInstalled = [] {
        // Runs once, when the first button is built, however many follow.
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

void IvraDisclosureButton::setExpanded(bool expanded, IvraLanguage language) {
    const QString stateText = QString::fromStdString(ivraDisclosureStateText(expanded, language));
    const bool changed = expanded != expanded_;
    const bool described = stateText != stateText_;
    // Both fields are stored before any event goes out, since a listener may query the button
    // while it handles one.
    expanded_ = expanded;
    stateText_ = stateText;
    if (changed) {
        QAccessible::State states;
        // These flags name which states changed, not their new values, so both are set whether the
        // button opened or closed.
        states.expanded = true;
        states.collapsed = true;
        QAccessibleStateChangeEvent event(this, states);
        QAccessible::updateAccessibility(&event);
    }
    // Tested apart from the flag: switching the language of an open header changes only the word,
    // and then only this event is sent.
    if (described) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void IvraDisclosureButton::paintEvent(QPaintEvent*) {}

}  // namespace ivra::ui
