#pragma once
// The local snapshots card of the drives and snapshots tab: its header, the
// snapshots found at the last refresh (placeholders while they load, a text
// when there are none), each with a read-only mount and the command to copy;
// the two folders to compare with "Find Deleted Diff"; and the first 30
// differences, each with "Restore". Everything it shows lives in the view model.

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;
class RescueSectionHeader;
class RescueFileRowView;

class SnapshotSectionView : public RescueCardFrame {
public:
    explicit SnapshotSectionView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    RescueSectionHeader* header() const { return header_; }
    SnapshotArea area() const { return area_; }
    QWidget* placeholders() const { return placeholders_; }
    QLabel* emptyText() const { return empty_; }
    /// The mount and copy buttons of each snapshot row, in order.
    const std::vector<ivra::ui::IvraLabelButton*>& mountButtons() const { return mountButtons_; }
    const std::vector<ivra::ui::IvraLabelButton*>& copyButtons() const { return copyButtons_; }
    QLineEdit* mountedPathField() const { return mountedPath_; }
    QLineEdit* livePathField() const { return livePath_; }
    ivra::ui::IvraLabelButton* diffButton() const { return diff_; }
    const std::vector<RescueFileRowView*>& diffRows() const { return diffRows_; }

private:
    void reread();
    void rebuildSnapshotRows(ivra::IvraLanguage language);
    void rebuildDiffRows(ivra::IvraLanguage language);

    RescueStudioViewModel& viewModel_;
    RescueSectionHeader* header_;
    QWidget* placeholders_;
    QWidget* snapshotRows_;
    QVBoxLayout* snapshotRowsLayout_;
    QLabel* empty_;
    QLineEdit* mountedPath_;
    QLineEdit* livePath_;
    ivra::ui::IvraLabelButton* diff_;
    QWidget* diffRowsHost_;
    QVBoxLayout* diffRowsLayout_;
    SnapshotArea area_ = SnapshotArea::placeholders;
    std::vector<ivra::ui::IvraLabelButton*> mountButtons_;
    std::vector<ivra::ui::IvraLabelButton*> copyButtons_;
    std::vector<RescueFileRowView*> diffRows_;
    std::optional<std::pair<std::vector<APFSSnapshotInfo>, int>> shownSnapshots_;
    std::optional<std::pair<std::vector<SnapshotDiffEntry>, int>> shownDiff_;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
