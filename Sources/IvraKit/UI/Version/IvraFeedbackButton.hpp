#pragma once
// The one-click way to the web feedback page: an icon capsule beside the
// version capsule, or a labelled glass pill. What a click opens is the
// caller's: it hands in the action (the app opens the feedback page).

#include <QWidget>

#include <functional>
#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"

class QAbstractButton;

namespace ivra::ui {

enum class IvraFeedbackButtonStyle { compactIcon, labeledPill };

/// "Listening to you — Report a bug or share an idea", in `language`.
std::string ivraFeedbackTooltip(IvraLanguage language);
/// "Send Feedback & Ideas", in `language`.
std::string ivraFeedbackLabel(IvraLanguage language);

class IvraFeedbackButton : public QWidget {
public:
    /// `onOpenFeedback` runs once per click, on the main thread.
    IvraFeedbackButton(IvraLanguage language, IvraFeedbackButtonStyle style, std::function<void()> onOpenFeedback,
                       QWidget* parent = nullptr);
    IvraFeedbackButtonStyle style() const { return style_; }
    QAbstractButton* button() const { return button_; }
    /// Follows a language chosen elsewhere: label, tooltip and accessible name change in place.
    void setLanguage(IvraLanguage language);

private:
    void applyLanguage(IvraLanguage language);
    IvraFeedbackButtonStyle style_;
    IvraLanguage language_ = IvraLanguage::en;
    QAbstractButton* button_;
};

}  // namespace ivra::ui
