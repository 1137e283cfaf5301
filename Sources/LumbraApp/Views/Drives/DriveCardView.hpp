#pragma once
// One drive card of the drives and snapshots tab, for a physical disk or a
// disk image: the kind icon, title and bus badge; the device line with the
// read-only badge while a raw session is open; up to three volume chips; the
// usage bar of the first volume with a size; and either the system-disk note
// or the buttons that hand the disk to the carver or the cloner. The frame's
// stroke turns green while the disk is unlocked.
//
// A card keeps its widgets while it shows the same disk: a volume mounted or
// unmounted, its free space or the language changes only the texts, chips and
// bar that show them, so the keyboard focus stays on its button and a screen
// reader hears what changed, not the whole card again.

#include <QWidget>

#include <optional>
#include <vector>

#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;
class RescueCapsuleLabel;
class DriveVolumeChip;

/// The bar of a volume's used space: a faint track and a filled capsule.
class DriveUsageBar : public QWidget {
public:
    explicit DriveUsageBar(QWidget* parent = nullptr);
    void setUsage(double fraction, bool isWarning);
    double fraction() const { return fraction_; }
    bool isWarning() const { return warning_; }
    QSize sizeHint() const override { return QSize(120, 4); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
    bool warning_ = false;
};

class DriveCardView : public RescueCardFrame {
public:
    DriveCardView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);
    /// Shows `disk`. The card's widgets are made again only for another disk
    /// (another id) or when the disk becomes or stops being the system disk
    /// (the note takes the buttons' place); otherwise only what differs is written.
    void setDisk(const tessul::PhysicalDiskInfo& disk, const DriveCardFlags& flags, ivra::IvraLanguage language);

    const tessul::PhysicalDiskInfo& disk() const { return disk_; }
    const DriveCardFlags& flags() const { return flags_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* deviceLabel() const { return device_; }
    /// The read-only badge while the disk is unlocked, else none.
    QWidget* unlockedBadge() const { return flags_.isUnlocked ? unlocked_ : nullptr; }
    int chipCount() const { return static_cast<int>(chips_.size()); }
    /// The usage bar while a volume has a size, else none.
    DriveUsageBar* usageBar() const { return usageShown_ ? usageBar_ : nullptr; }
    QWidget* systemNote() const { return note_; }
    ivra::ui::IvraLabelButton* rawCarveButton() const { return rawCarve_; }
    ivra::ui::IvraLabelButton* cloneButton() const { return clone_; }

private:
    /// Makes the card's widgets for its disk, empty; `fill` writes them.
    void build();
    /// Writes into the card's widgets what differs from what they show.
    void fill();

    RescueStudioViewModel& viewModel_;
    tessul::PhysicalDiskInfo disk_;
    DriveCardFlags flags_;
    std::optional<int> language_;
    bool built_ = false;
    QVBoxLayout* column_;
    QLabel* icon_ = nullptr;
    std::optional<DriveKindIcon> shownIcon_;
    QLabel* title_ = nullptr;
    RescueCapsuleLabel* bus_ = nullptr;
    QLabel* device_ = nullptr;
    RescueCapsuleLabel* unlocked_ = nullptr;
    QScrollArea* strip_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    std::vector<DriveVolumeChip*> chips_;
    QWidget* usage_ = nullptr;
    bool usageShown_ = false;
    DriveUsageBar* usageBar_ = nullptr;
    QLabel* used_ = nullptr;
    QLabel* free_ = nullptr;
    QWidget* note_ = nullptr;
    QLabel* noteText_ = nullptr;
    ivra::ui::IvraLabelButton* rawCarve_ = nullptr;
    ivra::ui::IvraLabelButton* clone_ = nullptr;
};

}  // namespace lumbra::app
