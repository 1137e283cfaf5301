#pragma once
// The kit's feedback composer: a host shows it (in a dialog or a window of its
// own) so the user can send a bug report, a wish, an app idea or a general note
// with up to five screenshots to the maker, and then sees the receipt with its
// reference. The sheet keeps its own state; the host gives name, version,
// palette, language, an optional feedback-site address and an optional close
// action. Right-to-left languages mirror the whole sheet.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/DesignTokens/IvraProductPalette.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "IvraKit/UI/Feedback/IvraFeedbackSheetState.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QHBoxLayout;

namespace ivra::ui {

class IvraLabelButton;
class IvraSpinner;

namespace feedbacksheet {

/// The header's subtitle, built around the app name before it is looked up.
std::string headerSubtitle(const std::string& appName, IvraLanguage language);
/// The footer's "<app> v<version>".
std::string versionText(const std::string& appName, const IvraAppVersion& version);
std::string sendButtonTitle(bool isSubmitting, IvraLanguage language);
/// "Reference: <code>".
std::string referenceText(const std::string& referenceCode, IvraLanguage language);
/// "📷 2" for attachments, empty for none.
std::string attachmentsText(std::int64_t attachmentsCount);

}  // namespace feedbacksheet

/// What the sheet reaches outside itself; tests and the gallery put fakes in.
struct IvraFeedbackSheetServices {
    /// The session the form is posted with; none means the process's shared one.
    std::shared_ptr<platform::HttpSession> session;
    /// The clipboard's screenshot, read at once; none means the clipboard's picture is
    /// taken and made ready off the UI thread.
    feedbacksheet::ClipboardReader readClipboard;
    /// The files the user picked (empty when cancelled); none means a file dialog.
    std::function<std::vector<std::filesystem::path>(QWidget* parent)> chooseFiles;
    /// Opens the web form; none means the service's browser opener.
    std::function<void(const std::string& appName, const IvraAppVersion& version, IvraFeedbackKind kind,
                       IvraLanguage language, const std::optional<std::string>& baseURL)>
        openInBrowser;
    /// Where a submission's outcome is handed back; none means `MainQueue::shared()`.
    std::shared_ptr<MainQueue> mainQueue;
    /// Where a pasted picture is made ready; none means `CountedThreads::shared()`,
    /// which the program's quit waits on.
    std::shared_ptr<CountedThreads> background;
};

class IvraFeedbackSheet : public QWidget {
public:
    IvraFeedbackSheet(std::string appName, IvraAppVersion version, IvraProductPalette palette, IvraLanguage language,
                      std::optional<std::string> baseURL = std::nullopt, std::function<void()> onClose = {},
                      QWidget* parent = nullptr, IvraFeedbackSheetServices services = {});
    ~IvraFeedbackSheet() override;

    /// The sheet's own state (tests and the gallery set and read it).
    IvraFeedbackSheetState& uiState() { return *state_; }

    void pasteFromClipboard();
    void pickScreenshotsFromDisk();
    void submitFeedback();
    void openInBrowser();
    /// Re-reads the state now instead of on the next turn of the event loop.
    void rereadNow() { binding_.rereadNow(); }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string t(std::string_view en, std::string_view tr) const;
    QWidget* buildHeader();
    QWidget* buildKindCard();
    QWidget* buildContactCard();
    QWidget* buildScreenshotCard();
    QWidget* buildErrorRow();
    QWidget* buildFooter();
    QWidget* buildReceiptCard();
    void reread();
    void rebuildThumbnails();
    void alignForRightToLeft();
    void fitContent();

    std::string appName_;
    IvraAppVersion version_;
    IvraProductPalette palette_;
    IvraLanguage language_;
    std::optional<std::string> baseURL_;
    std::function<void()> onClose_;
    IvraFeedbackSheetServices services_;
    // Shared with a submission in flight, which may outlive this view.
    std::shared_ptr<IvraFeedbackSheetState> state_ = std::make_shared<IvraFeedbackSheetState>();
    /// A pasted picture is being made ready; another click waits for it.
    std::shared_ptr<bool> pasting_ = std::make_shared<bool>(false);
    ViewBinding binding_;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* form_ = nullptr;
    std::vector<QAbstractButton*> kindChips_;
    QLineEdit* emailField_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* subjectField_ = nullptr;
    QPlainTextEdit* messageEditor_ = nullptr;
    QLabel* statusHint_ = nullptr;
    QScrollArea* thumbnailStrip_ = nullptr;
    QHBoxLayout* thumbnailRow_ = nullptr;
    std::vector<Uuid> shownThumbnails_;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    IvraSpinner* sendSpinner_ = nullptr;
    QWidget* receiptCard_ = nullptr;
    QLabel* receiptMessage_ = nullptr;
    QLabel* referenceChip_ = nullptr;
    QLabel* attachmentsLabel_ = nullptr;
};

}  // namespace ivra::ui
