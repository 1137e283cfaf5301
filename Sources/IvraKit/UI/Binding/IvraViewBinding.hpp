#pragma once
// How a widget follows an observable store (the studio view model, a kit store).
// A `Published` field announces a change before it stores the new value, so a
// view must not read in the announcement: the binding schedules one re-read for
// the next turn of the event loop and folds every announcement until then into it.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/Foundation/Subscription.hpp"

namespace ivra::ui {

class ViewBinding {
public:
    /// `owner` bounds the binding's life: no re-read runs after it is destroyed.
    ViewBinding(QObject* owner, std::function<void()> reread);
    ~ViewBinding();
    ViewBinding(const ViewBinding&) = delete;
    ViewBinding& operator=(const ViewBinding&) = delete;

    /// Re-read after any change the signal announces.
    void observe(ChangeSignal& signal);
    template <typename T>
    void observe(Published<T>& field) {
        subscriptions_.push_back(field.subscribe([this](const T&) { scheduleReread(); }));
    }

    /// Asks for one re-read in the next event-loop turn; repeated calls before it runs fold into one.
    void scheduleReread();
    /// Runs the re-read now (a view's first fill).
    void rereadNow();
    /// Re-reads that ran so far (tests check coalescing with it).
    int rereadCount() const { return rereadCount_; }

private:
    QPointer<QObject> owner_;
    std::function<void()> reread_;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int rereadCount_ = 0;
};

/// Writes `text` only when it differs, so a field being typed in keeps its cursor and selection.
void setTextIfDifferent(QLineEdit* field, const QString& text);
/// Hands `onText` the field's text whenever it changes, however it got there:
/// typing, pasting, an input method or the accessibility interface. A change
/// written by setTextIfDifferent (the store's own value coming back) is not
/// handed on, so a re-read never echoes into the store.
void followText(QLineEdit* field, QObject* context, std::function<void(const QString&)> onText);
void setTextIfDifferent(QPlainTextEdit* field, const QString& text);

}  // namespace ivra::ui
