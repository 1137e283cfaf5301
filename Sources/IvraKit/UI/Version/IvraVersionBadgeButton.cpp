#include "IvraKit/UI/Version/IvraVersionBadgeButton.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Version/IvraFeedbackButton.hpp"
#include "IvraKit/UI/Version/IvraVersionAndLogsView.hpp"
#include "IvraKit/UI/Version/IvraVersionBadge.hpp"

namespace ivra::ui {

namespace {

/// A plain button around the badge: no chrome of its own.
class BadgeCapsule : public QAbstractButton {
public:
    BadgeCapsule(const IvraAppVersion& version, bool showBuild, QWidget* parent) : QAbstractButton(parent) {
        badge_ = new IvraVersionBadge(version, showBuild, this);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setText(badge_->text());
    }
    QSize sizeHint() const override { return badge_->sizeHint(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {}
    void resizeEvent(QResizeEvent*) override { badge_->setGeometry(rect()); }

private:
    IvraVersionBadge* badge_;
};

}  // namespace

std::string ivraVersionBadgeTooltip(const IvraAppVersion& version, IvraLanguage language) {
    const std::string detailed = version.detailedDisplay();
    return ivraText("Version " + detailed + " — Click to view Release History & Logs",
                    "Sürüm " + detailed + " — Sürüm Geçmişi ve Logları görmek için tıklayın", std::nullopt, language);
}

IvraVersionBadgeButton::IvraVersionBadgeButton(std::string appName, IvraAppVersion version,
                                               std::shared_ptr<IvraAppLogger> logger, IvraProductPalette palette,
                                               IvraLanguage language, bool showBuild, bool showFeedbackButton,
                                               std::function<void()> onOpenFeedback, QWidget* parent)
    : QWidget(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      logger_(logger ? std::move(logger) : IvraAppLogger::shared(appName_)),
      palette_(palette),
      language_(language),
      onOpenFeedback_(std::move(onOpenFeedback)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    capsule_ = new BadgeCapsule(version_, showBuild, this);
    capsule_->setToolTip(QString::fromStdString(ivraVersionBadgeTooltip(version_, language_)));
    ivraSetAccessibleName(capsule_, capsule_->toolTip());
    capsule_->setObjectName(QStringLiteral("ivraVersionCapsule"));
    connect(capsule_, &QAbstractButton::clicked, this, [this] { presentSheet(); });
    row->addWidget(capsule_, 0, Qt::AlignVCenter);
    if (showFeedbackButton) {
        feedback_ = new IvraFeedbackButton(language_, IvraFeedbackButtonStyle::compactIcon, onOpenFeedback_, this);
        row->addWidget(feedback_, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IvraVersionBadgeButton::setLanguage(IvraLanguage language) {
    if (language == language_) return;
    language_ = language;
    capsule_->setToolTip(QString::fromStdString(ivraVersionBadgeTooltip(version_, language_)));
    ivraSetAccessibleName(capsule_, capsule_->toolTip());
    if (feedback_ != nullptr) feedback_->setLanguage(language_);
}

void IvraVersionBadgeButton::presentSheet() {
    if (sheet_ != nullptr) return;
    // Each presentation is a new page with fresh state: it reloads on showing.
    auto* dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumSize(720, 560);
    dialog->setWindowTitle(ivraPlainWindowTitle(QString::fromStdString(appName_)));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    IvraVersionAndLogsOptions options;
    options.appName = appName_;
    options.version = version_;
    options.logger = logger_;
    options.palette = palette_;
    options.language = language_;
    options.onClose = [this] { closeSheet(); };
    options.onOpenFeedback = onOpenFeedback_;
    sheetView_ = new IvraVersionAndLogsView(std::move(options), dialog);
    layout->addWidget(sheetView_);
    // The keyboard goes back where it was when the sheet opened (the capsule
    // that opened it), in the window the sheet belongs to: without a window
    // manager to hand the window its focus again, the next Tab would leave the
    // remembered control for the one after it.
    QWidget* focused = window()->focusWidget();
    const QPointer<QWidget> opener = focused != nullptr && focused != window() ? focused : capsule_;
    // Escape rejects the dialog, which closes it like the close button.
    connect(dialog, &QDialog::finished, this, [this, opener] {
        sheet_ = nullptr;
        sheetView_ = nullptr;
        QWidget* back = opener != nullptr && opener->isVisible() && opener->isEnabled() ? opener.data() : capsule_;
        window()->activateWindow();
        back->setFocus(Qt::OtherFocusReason);
    });
    sheet_ = dialog;
    // Roomier than the minimum, so the log toolbar fits on one line.
    dialog->resize(800, 640);
    dialog->show();
}

void IvraVersionBadgeButton::closeSheet() {
    if (sheet_ != nullptr) sheet_->reject();
}

}  // namespace ivra::ui
