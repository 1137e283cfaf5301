#pragma once
// The content of two studio tabs in one view: with `showCloner` false the
// media repair lab (damaged file and reference clip, the seven repair buttons,
// the reports with their hand-off to a sibling app), with it true the forensic
// cloner (drive picker, source and destination, banners, start / resume /
// cancel, progress and the result block). Everything shown lives in the view
// model, so leaving the tab loses nothing; every action is the view model's.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/RepairClone/RepairClonePresentation.hpp"
#include "LumbraApp/Views/Shared/RescueQuestionBox.hpp"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
class IvraCompactProgressBar;
}  // namespace ivra::ui

namespace lumbra::app {

class RescueStudioViewModel;
class RescueConnectedDrivePickerBar;

class MediaRepairAndCloneView : public QWidget {
public:
    /// Sends a report's output to its sibling app; the default goes through the suite command bus.
    using HandOffSender = std::function<void(const RepairHandOff& handOff, const std::string& outputPath)>;

    MediaRepairAndCloneView(RescueStudioViewModel& viewModel, bool showCloner, QWidget* parent = nullptr);

    bool showCloner() const { return showCloner_; }
    void setHandOffSender(HandOffSender sender) { handOff_ = std::move(sender); }
    int rereadCount() const { return binding_.rereadCount(); }

    // The repair lab.
    QLabel* sectionTitle() const { return title_; }
    QLineEdit* repairInputField() const { return repairInput_; }
    QLineEdit* repairReferenceField() const { return repairReference_; }
    ivra::ui::IvraLabelButton* chooseFileButton() const { return chooseFile_; }
    ivra::ui::IvraLabelButton* chooseReferenceButton() const { return chooseReference_; }
    /// The batch button first, then the single-file buttons in `repairButtons()` order.
    const std::vector<ivra::ui::IvraLabelButton*>& repairButtonWidgets() const { return repairButtons_; }
    /// One frame per report, newest first.
    std::vector<QWidget*> reportRows() const;
    /// The hand-off button of a report row, or null for a failed report.
    static ivra::ui::IvraLabelButton* handOffButton(QWidget* row);
    static QLabel* reportSummary(QWidget* row);
    static std::vector<QLabel*> reportDiagnostics(QWidget* row);

    // The forensic cloner.
    RescueConnectedDrivePickerBar* drivePicker() const { return picker_; }
    QLineEdit* cloneSourceField() const { return cloneSource_; }
    QLineEdit* cloneDestinationField() const { return cloneDestination_; }
    ivra::ui::IvraLabelButton* browseSourceButton() const { return browseSource_; }
    ivra::ui::IvraLabelButton* saveAsButton() const { return saveAs_; }
    QWidget* authorizationBanner() const { return authorization_; }
    QWidget* errorBanner() const { return errorBanner_; }
    QLabel* errorText() const { return errorText_; }
    ivra::ui::IvraLabelButton* errorDismissButton() const { return errorDismiss_; }
    QWidget* privacyButtons() const { return privacyRow_; }
    ivra::ui::IvraLabelButton* startButton() const { return start_; }
    ivra::ui::IvraLabelButton* resumeButton() const { return resume_; }
    ivra::ui::IvraLabelButton* cancelButton() const { return cancel_; }
    QWidget* progressBlock() const { return progress_; }
    ivra::ui::IvraCompactProgressBar* progressBar() const { return progressBar_; }
    QLabel* passLabel() const { return pass_; }
    QLabel* progressLine() const { return progressLine_; }
    QWidget* resultBlock() const { return result_; }
    QLabel* resultLine() const { return resultLine_; }
    QLabel* digestLine() const { return digest_; }
    QLabel* verifyMessage() const { return verifyMessage_; }
    ivra::ui::IvraLabelButton* scanInCarverButton() const { return scanInCarver_; }
    ivra::ui::IvraLabelButton* verifyButton() const { return verify_; }
    /// The question of a Start over an existing image, while it is open.
    ivra::ui::IvraQuestionBox* destinationQuestion() const { return destinationQuestion_.box(); }

private:
    void buildRepairSection(QVBoxLayout* section);
    void buildClonerSection(QVBoxLayout* section);
    void reread();
    void rereadRepair();
    void rereadReports();
    void rereadCloner();
    void rereadDestinationQuestion();

    RescueStudioViewModel& viewModel_;
    bool showCloner_;
    HandOffSender handOff_;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;

    QLineEdit* repairInput_ = nullptr;
    QLineEdit* repairReference_ = nullptr;
    ivra::ui::IvraLabelButton* chooseFile_ = nullptr;
    ivra::ui::IvraLabelButton* chooseReference_ = nullptr;
    std::vector<ivra::ui::IvraLabelButton*> repairButtons_;
    QWidget* reports_ = nullptr;
    QVBoxLayout* reportLayout_ = nullptr;
    struct ReportsKey {
        std::vector<MediaRepairReport> reports;
        int language = -1;
        friend bool operator==(const ReportsKey&, const ReportsKey&) = default;
    };
    std::optional<ReportsKey> shownReports_;

    RescueConnectedDrivePickerBar* picker_ = nullptr;
    QLineEdit* cloneSource_ = nullptr;
    QLineEdit* cloneDestination_ = nullptr;
    ivra::ui::IvraLabelButton* browseSource_ = nullptr;
    ivra::ui::IvraLabelButton* saveAs_ = nullptr;
    QWidget* authorization_ = nullptr;
    QLabel* authorizationText_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorText_ = nullptr;
    ivra::ui::IvraLabelButton* errorDismiss_ = nullptr;
    QWidget* privacyRow_ = nullptr;
    ivra::ui::IvraLabelButton* diskAccess_ = nullptr;
    ivra::ui::IvraLabelButton* removableDrives_ = nullptr;
    ivra::ui::IvraLabelButton* start_ = nullptr;
    ivra::ui::IvraLabelButton* resume_ = nullptr;
    ivra::ui::IvraLabelButton* cancel_ = nullptr;
    QWidget* progress_ = nullptr;
    ivra::ui::IvraCompactProgressBar* progressBar_ = nullptr;
    QLabel* pass_ = nullptr;
    QLabel* progressLine_ = nullptr;
    QWidget* result_ = nullptr;
    QLabel* resultLine_ = nullptr;
    QLabel* digest_ = nullptr;
    QLabel* verifyMessage_ = nullptr;
    ivra::ui::IvraLabelButton* scanInCarver_ = nullptr;
    ivra::ui::IvraLabelButton* verify_ = nullptr;
    std::optional<PendingCloneDestination> askedAbout_;
    RescueQuestionBox destinationQuestion_;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
