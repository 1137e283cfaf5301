/*
 * Lets Return and Enter click the focused push-style button through one application-wide event
 * filter. The filter picks out key presses on the focus widget, asks ivraReturnPressesButton
 * whether key and button qualify, and consumes those that do.
 */
#include "IvraKit/UI/Theme/IvraReturnPressesButtons.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>

namespace ivra::ui {

namespace {

class ReturnKeyFilter final : public QObject {
public:
    explicit ReturnKeyFilter(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Key presses go to the focus widget first; the filter sees each once there.
        if (event->type() != QEvent::KeyPress || watched != QApplication::focusWidget()) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button == nullptr || !ivraReturnPressesButton(button, *static_cast<QKeyEvent*>(event))) return false;
        // A held key presses once, as Space does.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) button->click();
        // Auto-repeats are consumed as well, so a held key reaches neither the button nor its
        // parents.
        return true;
    }
};

}  // namespace

bool ivraReturnPressesButton(const QWidget* focused, const QKeyEvent& key) {
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) return false;
    // Enter on the numeric keypad carries KeypadModifier, so only that flag is ignored.
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    const auto* button = qobject_cast<const QAbstractButton*>(focused);
    if (button == nullptr || !button->isEnabled() || !button->isVisible()) return false;
    return qobject_cast<const QCheckBox*>(button) == nullptr && qobject_cast<const QRadioButton*>(button) == nullptr;
}

void ivraInstallReturnPressesButtons() {
    // The pointer clears itself when qApp deletes the filter, so a later application gets a new
    // one.
    static QPointer<QObject> installed;
    if (installed) return;
    installed = new ReturnKeyFilter(qApp);
}

}  // namespace ivra::ui
