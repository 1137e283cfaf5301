#pragma once
// The version capsule of a window header: a click opens the Version & Logs
// sheet (a window-modal dialog of at least 720 x 560), and an optional compact
// feedback button follows it.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "IvraKit/DesignTokens/IvraProductPalette.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/Logging/AppLogger.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"

class QAbstractButton;

namespace ivra::ui {

class IvraFeedbackButton;
class IvraVersionAndLogsView;

/// "Version v2.4.0 (318) — Click to view Release History & Logs", in `language`.
std::string ivraVersionBadgeTooltip(const IvraAppVersion& version, IvraLanguage language);

class IvraVersionBadgeButton : public QWidget {
public:
    /// Without a logger the badge takes the shared logger of `appName`.
    IvraVersionBadgeButton(std::string appName, IvraAppVersion version, std::shared_ptr<IvraAppLogger> logger,
                           IvraProductPalette palette, IvraLanguage language, bool showBuild, bool showFeedbackButton,
                           std::function<void()> onOpenFeedback, QWidget* parent = nullptr);

    QAbstractButton* capsule() const { return capsule_; }
    IvraFeedbackButton* feedbackButton() const { return feedback_; }
    const std::shared_ptr<IvraAppLogger>& logger() const { return logger_; }

    bool isSheetPresented() const { return sheet_ != nullptr; }
    /// The open sheet, or none.
    QDialog* sheet() const { return sheet_; }
    IvraVersionAndLogsView* sheetView() const { return sheetView_; }
    IvraLanguage language() const { return language_; }
    /// Follows a language chosen elsewhere: the tooltips change in place, and a
    /// sheet opened afterwards is in the new language.
    void setLanguage(IvraLanguage language);
    void presentSheet();
    void closeSheet();

private:
    std::string appName_;
    IvraAppVersion version_;
    std::shared_ptr<IvraAppLogger> logger_;
    IvraProductPalette palette_;
    IvraLanguage language_;
    std::function<void()> onOpenFeedback_;
    QAbstractButton* capsule_;
    IvraFeedbackButton* feedback_ = nullptr;
    QPointer<QDialog> sheet_;
    IvraVersionAndLogsView* sheetView_ = nullptr;
};

}  // namespace ivra::ui
