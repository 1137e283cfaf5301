#include "IvraKit/UI/Binding/IvraViewBinding.hpp"

#include <QMetaObject>
#include <QVariant>

namespace ivra::ui {

ViewBinding::ViewBinding(QObject* owner, std::function<void()> reread)
    : owner_(owner), reread_(std::move(reread)) {}

ViewBinding::~ViewBinding() {
    *alive_ = false;
    subscriptions_.clear();
}

void ViewBinding::observe(ChangeSignal& signal) {
    subscriptions_.push_back(signal.subscribe([this] { scheduleReread(); }));
}

void ViewBinding::scheduleReread() {
    if (*pending_ || !owner_) return;
    *pending_ = true;
    // Queued on the owner, so the re-read runs on its thread after the store has stored the value,
    // and never after the owner (or this binding) is gone.
    QMetaObject::invokeMethod(
        owner_.data(),
        [this, pending = pending_, alive = alive_] {
            *pending = false;
            if (*alive) rereadNow();
        },
        Qt::QueuedConnection);
}

void ViewBinding::rereadNow() {
    ++rereadCount_;
    if (reread_) reread_();
}

namespace {

/// Set on a field while setTextIfDifferent writes it.
constexpr const char* writingStoreValue = "ivraWritingStoreValue";

}  // namespace

void setTextIfDifferent(QLineEdit* field, const QString& text) {
    if (!field || field->text() == text) return;
    field->setProperty(writingStoreValue, true);
    field->setText(text);
    field->setProperty(writingStoreValue, false);
}

void followText(QLineEdit* field, QObject* context, std::function<void(const QString&)> onText) {
    QObject::connect(field, &QLineEdit::textChanged, context, [field, onText = std::move(onText)](const QString& text) {
        if (!field->property(writingStoreValue).toBool()) onText(text);
    });
}

void setTextIfDifferent(QPlainTextEdit* field, const QString& text) {
    if (field && field->toPlainText() != text) field->setPlainText(text);
}

}  // namespace ivra::ui
