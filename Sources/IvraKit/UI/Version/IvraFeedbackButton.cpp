/*
 * Wraps one of two button kinds in a fixed-size widget that runs the caller's action on a click.
 * The style is settled at construction and decides which button is made; after that applyLanguage
 * is the one place that writes its texts, both for the constructor and for setLanguage.
 */
#include "IvraKit/UI/Version/IvraFeedbackButton.hpp"

#include <QHBoxLayout>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"

namespace ivra::ui {

namespace {
constexpr const char* feedbackSymbol = "bubble.left.and.exclamationmark.bubble.right";
}

std::string ivraFeedbackTooltip(IvraLanguage language) {
    return ivraText("Listening to you — Report a bug or share an idea", "Sizi dinliyoruz — Hata bildir veya fikir paylaş",
                    std::nullopt, language);
}

std::string ivraFeedbackLabel(IvraLanguage language) {
    return ivraText("Send Feedback & Ideas", "Geri Bildirim & Fikir Gönder", std::nullopt, language);
}

IvraFeedbackButton::IvraFeedbackButton(IvraLanguage language, IvraFeedbackButtonStyle style,
                                       std::function<void()> onOpenFeedback, QWidget* parent)
    : QWidget(parent), style_(style) {
    if (style == IvraFeedbackButtonStyle::labeledPill) {
        button_ = new IvraGlassSymbolButton(feedbackSymbol, QString(), ivraFont(IvraTextStyle::caption, IvraFontWeight::medium), this);
    } else {
        button_ = new IvraSymbolCapsuleButton(feedbackSymbol, 10, 6.5, 3, this);
    }
    // Called directly and not through setLanguage, which returns early when the language equals
    // language_. That field starts as English, so an English button would end up without texts.
    // button_ and style_ must be set by now.
    applyLanguage(language);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The action is moved into the connection, and an empty one is allowed: the click then does
    // nothing.
    connect(button_, &QAbstractButton::clicked, this, [action = std::move(onOpenFeedback)] {
        if (action) action();
    });
}

void IvraFeedbackButton::applyLanguage(IvraLanguage language) {
    language_ = language;
    const QString tooltip = QString::fromStdString(ivraFeedbackTooltip(language));
    if (style_ == IvraFeedbackButtonStyle::labeledPill) {
        // The pill is named by its visible label; the capsule shows no text, so its tooltip
        // becomes the accessible name.
        button_->setText(QString::fromStdString(ivraFeedbackLabel(language)));
        // The pill's width follows its label, so a new language means a new measure.
        button_->updateGeometry();
        ivraSetAccessibleName(button_, button_->text());
    } else {
        ivraSetAccessibleName(button_, tooltip);
    }
    button_->setToolTip(tooltip);
}

void IvraFeedbackButton::setLanguage(IvraLanguage language) {
    if (language == language_) return;
    applyLanguage(language);
}

}  // namespace ivra::ui
