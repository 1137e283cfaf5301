/*
 * Declares the carver tab's widget: its private half holds the child widgets and the keys of what
 * is shown now, its public half hands those widgets out for reading. The view model comes in by
 * reference and the binding counts the rereads that bring its state into the widgets. No
 * destructor is declared and the widget pointers are raw, so this class frees none of them itself;
 * their lifetime rests on Qt's parent and child ownership.
 */
#pragma once
// The "Deep Raw Carver" tab's upper half and its placeholders: the drive
// picker, the folder shortcuts, the source bar, the notices and the raw-session
// strip, the partition targets, the progress line with the sector map, and the
// scanning / folder report / idle states. Everything shown lives in the view
// model, so leaving the tab loses nothing; the view starts no work of its own.

#include <QElapsedTimer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraCore/Models/FolderScanRecords.hpp"

// Forward declarations are enough for types used here only through pointers and references.
// ViewBinding is held by value and FolderScanReport sits inside an optional, so those two need
// their full headers.
class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
class IvraFlowLayout;
}  // namespace ivra::ui

namespace lumbra::app {

class RescueStudioViewModel;
class RescueConnectedDrivePickerBar;
class RescueTwoLineChip;
class SectorHeatmapCanvas;
class FileInspectorView;
class CarverResultListView;
class CarverResultToolbar;
class CarverCategoryPillRow;

// There is no Q_OBJECT here, so the class cannot declare signals or slots of its own, and
// qobject_cast or a style sheet's type selector cannot pick it out by name.
class DeepCarveView : public QWidget {
public:
    enum class ResultState { list, scanning, folderReport, idle };

    // The view model is kept as a reference, not a copy, so it must outlive the view.
    explicit DeepCarveView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    RescueConnectedDrivePickerBar* drivePicker() const { return picker_; }
    /// Where the focus goes when another view hands it to the carver: the first
    /// drive chip, or the source field while no drive is listed.
    QWidget* firstControl() const;
    // Hands out the member vector itself: the reference is valid only as long as the view, and
    // shows later changes to the list.
    const std::vector<ivra::ui::IvraLabelButton*>& folderChips() const { return folderChips_; }
    QLineEdit* sourceField() const { return source_; }
    ivra::ui::IvraLabelButton* folderButton() const { return folderButton_; }
    ivra::ui::IvraLabelButton* browseImageButton() const { return browseImage_; }
    ivra::ui::IvraLabelButton* lostPartitionsButton() const { return lostPartitions_; }
    /// The button in place now: the primary start button or the glass "Stop".
    ivra::ui::IvraLabelButton* runButton() const;

    QWidget* folderNotice() const { return folderNotice_; }
    QWidget* folderTrashRow() const { return folderTrashRow_; }
    QCheckBox* includeExistingFiles() const { return includeExisting_; }
    QWidget* authorizationStrip() const { return authorization_; }
    QWidget* sessionStrip() const { return session_; }
    QLabel* sessionText() const { return sessionText_; }
    ivra::ui::IvraLabelButton* closeAndRemountButton() const { return closeRemount_; }
    QWidget* errorNotice() const { return errorNotice_; }
    QLabel* errorText() const { return errorText_; }
    ivra::ui::IvraLabelButton* errorCloseButton() const { return errorClose_; }
    ivra::ui::IvraLabelButton* diskAccessButton() const { return diskAccess_; }
    ivra::ui::IvraLabelButton* removableDrivesButton() const { return removableDrives_; }
    ivra::ui::IvraLabelButton* copyCommandButton() const { return copyCommand_; }
    QWidget* partitionsPanel() const { return partitions_; }
    QLabel* partitionsHeader() const { return partitionsHeader_; }
    ivra::ui::IvraLabelButton* scanWholeDiskButton() const { return scanWholeDisk_; }
    // Returned by value, unlike folderChips(), because no member keeps a list of these chips. The
    // caller holds a list made at the time of the call, which does not follow later changes to the
    // row.
    std::vector<RescueTwoLineChip*> partitionChips() const;
    QWidget* progressBlock() const { return progress_; }
    QLabel* phaseLabel() const { return phase_; }
    QLabel* statisticsLabel() const { return statistics_; }
    SectorHeatmapCanvas* heatmap() const { return heatmap_; }

    ResultState resultState() const { return resultState_; }
    QWidget* scanningState() const { return scanning_; }
    QWidget* folderReportCard() const { return report_; }
    QLabel* folderReportTitle() const { return reportTitle_; }
    ivra::ui::IvraLabelButton* showExistingFilesButton() const { return showExisting_; }
    QWidget* idleState() const { return idle_; }
    /// Where the result toolbar, the category pills, the list and the inspector go.
    QWidget* toolbarSlot() const { return toolbarSlot_; }
    QWidget* categoryPillSlot() const { return pillSlot_; }
    QWidget* resultListSlot() const { return listSlot_; }
    QWidget* inspectorSlot() const { return inspectorSlot_; }
    FileInspectorView* inspector() const { return inspector_; }
    CarverResultListView* resultList() const { return resultList_; }
    CarverResultToolbar* resultToolbar() const { return resultToolbar_; }
    CarverCategoryPillRow* categoryPills() const { return categoryPills_; }

    // Passes on the binding's own counter; the view keeps no second count that could drift from
    // it.
    int rereadCount() const { return binding_.rereadCount(); }

protected:
    // Qt calls this before a watched object gets its event. Returning true stops the event there,
    // so an event that is only observed must go on with false or the base class result.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTopPanel(QVBoxLayout* panel);
    void buildNotices(QVBoxLayout* panel);
    void buildResults(QHBoxLayout* area);
    void reread();
    void rereadPartitions();
    void rereadReport();

    RescueStudioViewModel& viewModel_;
    // The widget pointers from here on start as null, so an accessor gives null until the widget
    // behind it has been built.
    QScrollArea* page_ = nullptr;
    QWidget* topPanel_ = nullptr;
    RescueConnectedDrivePickerBar* picker_ = nullptr;
    QLabel* foldersLabel_ = nullptr;
    std::vector<ivra::ui::IvraLabelButton*> folderChips_;
    std::vector<std::string> folderChipPaths_;
    QLineEdit* source_ = nullptr;
    ivra::ui::IvraLabelButton* folderButton_ = nullptr;
    ivra::ui::IvraLabelButton* browseImage_ = nullptr;
    ivra::ui::IvraLabelButton* lostPartitions_ = nullptr;
    ivra::ui::IvraLabelButton* run_ = nullptr;
    // A second button beside run_, not a relabelled one. runButton() tells which of the two is in
    // place, so code that needs the current button should ask it instead of keeping either
    // pointer.
    ivra::ui::IvraLabelButton* stop_ = nullptr;
    /// Runs from the moment "Stop" took the focus over from the start button.
    QElapsedTimer stopTookFocus_;
    /// The press that is clicking "Stop" now came from the pointer.
    bool stopPressedByPointer_ = false;

    QWidget* folderNotice_ = nullptr;
    QLabel* folderNoticeText_ = nullptr;
    QCheckBox* includeExisting_ = nullptr;
    QWidget* folderTrashRow_ = nullptr;
    QLabel* folderTrashText_ = nullptr;
    ivra::ui::IvraLabelButton* grantAccess_ = nullptr;
    QWidget* authorization_ = nullptr;
    QLabel* authorizationText_ = nullptr;
    QWidget* session_ = nullptr;
    QLabel* sessionText_ = nullptr;
    ivra::ui::IvraLabelButton* closeRemount_ = nullptr;
    std::string sessionPath_;
    QWidget* errorNotice_ = nullptr;
    QLabel* errorText_ = nullptr;
    ivra::ui::IvraLabelButton* errorClose_ = nullptr;
    QWidget* privacyRow_ = nullptr;
    ivra::ui::IvraLabelButton* diskAccess_ = nullptr;
    ivra::ui::IvraLabelButton* removableDrives_ = nullptr;
    ivra::ui::IvraLabelButton* copyCommand_ = nullptr;
    QWidget* partitions_ = nullptr;
    QLabel* partitionsHeader_ = nullptr;
    ivra::ui::IvraLabelButton* scanWholeDisk_ = nullptr;
    QWidget* partitionRow_ = nullptr;
    QHBoxLayout* partitionLayout_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* phase_ = nullptr;
    QLabel* statistics_ = nullptr;
    SectorHeatmapCanvas* heatmap_ = nullptr;
    QWidget* toolbarSlot_ = nullptr;
    QWidget* pillSlot_ = nullptr;

    QStackedWidget* states_ = nullptr;
    QWidget* listSlot_ = nullptr;
    QWidget* scanning_ = nullptr;
    QLabel* scanningCaption_ = nullptr;
    QWidget* report_ = nullptr;
    QVBoxLayout* reportCard_ = nullptr;
    QLabel* reportTitle_ = nullptr;
    ivra::ui::IvraLabelButton* showExisting_ = nullptr;
    QWidget* idle_ = nullptr;
    QLabel* idleTitle_ = nullptr;
    QLabel* idleText_ = nullptr;
    QWidget* inspectorSlot_ = nullptr;
    FileInspectorView* inspector_ = nullptr;
    CarverResultListView* resultList_ = nullptr;
    CarverResultToolbar* resultToolbar_ = nullptr;
    CarverCategoryPillRow* categoryPills_ = nullptr;
    ResultState resultState_ = ResultState::idle;

    // The inputs a folder report is drawn from, gathered so that one comparison tells whether the
    // shown report is still current. The defaulted equality covers each field and needs
    // FolderScanReport to be comparable. A new input to the drawing belongs here too, or a change
    // in it would go unnoticed.
    struct ReportKey {
        std::optional<FolderScanReport> report;
        bool includeRegularFiles = false;
        std::size_t snapshots = 0;
        int language = -1;
        friend bool operator==(const ReportKey&, const ReportKey&) = default;
    };
    // Empty means no key has been stored, which differs from a key whose report is empty: the two
    // compare unequal, so a first comparison finds a difference even without a report.
    std::optional<ReportKey> shownReport_;
    // Same idea for the partition targets. The ids are compared in order, so {a, b} and {b, a}
    // count as different, and a new target alone also changes the key.
    struct PartitionsKey {
        std::vector<std::string> ids;
        std::optional<std::string> target;
        int language = -1;
        friend bool operator==(const PartitionsKey&, const PartitionsKey&) = default;
    };
    std::optional<PartitionsKey> shownPartitions_;
    // Declared last, so it is built after the other members and destroyed before them: while the
    // binding exists, the keys and vectors above exist too.
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
