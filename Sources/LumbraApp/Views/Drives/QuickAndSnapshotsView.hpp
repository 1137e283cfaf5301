#pragma once
// The drives and snapshots tab: one scrolling column of the connected drives
// (a card per physical disk, the collapsible list of disk images, the NVMe
// health card) and the three rescue sections (folder shortcuts, local Btrfs
// snapshots, quick scavenger). It reads and writes only the view model and
// starts no work of its own; both disclosure flags live in the view model.

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "IvraKit/UI/Components/IvraDisclosureButton.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace ivra::ui {
class IvraDisclosureAnimator;
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;
class RescueSectionHeader;
class RescueCardFrame;
class DriveCardView;
class NVMeHealthCardView;
class SnapshotSectionView;
class ScavengerSectionView;

class QuickAndSnapshotsView : public QWidget {
public:
    /// Drive cards are at least this wide; a row holds as many as fit.
    static constexpr qreal diskGridMinimumColumnWidth = 270;
    /// The disk-image list opens and closes over this time.
    static constexpr int imagesDisclosureMilliseconds = 180;
    /// Placeholders, empty card and drive grid fade into one another over this time.
    static constexpr int drivesAreaFadeMilliseconds = 220;

    explicit QuickAndSnapshotsView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return scroll_; }
    RescueSectionHeader* drivesHeader() const { return drivesHeader_; }
    ivra::ui::IvraLabelButton* releaseButton() const { return release_; }
    DrivesArea drivesAreaShown() const { return drivesArea_; }
    QWidget* placeholderGrid() const { return placeholderGrid_; }
    /// What fades the placeholders, the empty card or the drive grid in and out.
    ivra::ui::IvraDisclosureAnimator* drivesAreaFade(DrivesArea area) const;
    RescueCardFrame* emptyCard() const { return emptyCard_; }
    ivra::ui::IvraLabelButton* refreshButton() const { return refresh_; }
    const std::vector<DriveCardView*>& driveCards() const { return driveCards_; }
    QWidget* imageBlock() const { return imageBlock_; }
    ivra::ui::IvraDisclosureButton* imageToggle() const { return imageToggle_; }
    QLabel* imageToggleText() const { return imageToggleText_; }
    QWidget* imageGrid() const { return imageGrid_; }
    ivra::ui::IvraDisclosureAnimator* imagesDisclosure() const { return imagesReveal_; }
    const std::vector<DriveCardView*>& imageCards() const { return imageCards_; }
    NVMeHealthCardView* nvmeCard() const { return nvmeCard_; }
    RescueCardFrame* folderCard() const { return folderCard_; }
    RescueSectionHeader* folderHeader() const { return folderHeader_; }
    const std::vector<ivra::ui::IvraLabelButton*>& folderButtons() const { return folderButtons_; }
    SnapshotSectionView* snapshotSection() const { return snapshots_; }
    ScavengerSectionView* scavengerSection() const { return scavenger_; }

private:
    void buildDrives(QWidget* column);
    void buildFolderCard(QWidget* column);
    void reread();
    /// Brings the grid's cards up to `disks` and puts their buttons after
    /// `before` in the Tab order. A disk still listed keeps its card, moved to
    /// its place, and a button of it the focus; a card built again for its
    /// disk gives the focus to the same button; with its disk gone it goes to `fallback`, or,
    /// when none is given, to the card now in its place, or when that card
    /// has no buttons to the control after the grid.
    void rereadCards(std::vector<DriveCardView*>& cards, QWidget* grid,
                     const std::vector<tessul::PhysicalDiskInfo>& disks, ivra::IvraLanguage language, QWidget* before,
                     QWidget* fallback);
    void runFolderShortcut(const std::string& folder);

    RescueStudioViewModel& viewModel_;
    QScrollArea* scroll_;
    RescueSectionHeader* drivesHeader_ = nullptr;
    ivra::ui::IvraLabelButton* release_ = nullptr;
    DrivesArea drivesArea_ = DrivesArea::placeholders;
    QWidget* placeholderGrid_ = nullptr;
    RescueCardFrame* emptyCard_ = nullptr;
    QLabel* emptyText_ = nullptr;
    ivra::ui::IvraLabelButton* refresh_ = nullptr;
    QWidget* driveGrid_ = nullptr;
    ivra::ui::IvraDisclosureAnimator* placeholderFade_ = nullptr;
    ivra::ui::IvraDisclosureAnimator* emptyFade_ = nullptr;
    ivra::ui::IvraDisclosureAnimator* driveGridFade_ = nullptr;
    std::vector<DriveCardView*> driveCards_;
    QWidget* imageBlock_ = nullptr;
    ivra::ui::IvraDisclosureButton* imageToggle_ = nullptr;
    QLabel* imageChevron_ = nullptr;
    QLabel* imageToggleText_ = nullptr;
    QWidget* imageGrid_ = nullptr;
    ivra::ui::IvraDisclosureAnimator* imagesReveal_ = nullptr;
    std::vector<DriveCardView*> imageCards_;
    NVMeHealthCardView* nvmeCard_ = nullptr;
    RescueCardFrame* folderCard_ = nullptr;
    RescueSectionHeader* folderHeader_ = nullptr;
    std::vector<ivra::ui::IvraLabelButton*> folderButtons_;
    SnapshotSectionView* snapshots_ = nullptr;
    ScavengerSectionView* scavenger_ = nullptr;
    std::optional<bool> shownImagesExpanded_;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
