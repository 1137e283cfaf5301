#pragma once
// One drive card of the drives and snapshots tab, for a physical disk or a
// disk image: the kind icon, title and bus badge; the device line with the
// read-only badge while a raw session is open; up to three volume chips; the
// usage bar of the first volume with a size; and either the system-disk note
// or the buttons that hand the disk to the carver or the cloner. The frame's
// stroke turns green while the disk is unlocked.

#include <QWidget>

#include <optional>

#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"

class QLabel;
class QVBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;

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
    /// Rebuilds the content only when the disk, its flags or the language changed.
    void setDisk(const tessul::PhysicalDiskInfo& disk, const DriveCardFlags& flags, ivra::IvraLanguage language);

    const tessul::PhysicalDiskInfo& disk() const { return disk_; }
    const DriveCardFlags& flags() const { return flags_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* deviceLabel() const { return device_; }
    QWidget* unlockedBadge() const { return unlocked_; }
    int chipCount() const { return chipCount_; }
    DriveUsageBar* usageBar() const { return usageBar_; }
    QWidget* systemNote() const { return note_; }
    ivra::ui::IvraLabelButton* rawCarveButton() const { return rawCarve_; }
    ivra::ui::IvraLabelButton* cloneButton() const { return clone_; }

private:
    void rebuild();

    RescueStudioViewModel& viewModel_;
    tessul::PhysicalDiskInfo disk_;
    DriveCardFlags flags_;
    std::optional<int> language_;
    QVBoxLayout* column_;
    QLabel* title_ = nullptr;
    QLabel* device_ = nullptr;
    QWidget* unlocked_ = nullptr;
    int chipCount_ = 0;
    DriveUsageBar* usageBar_ = nullptr;
    QWidget* note_ = nullptr;
    ivra::ui::IvraLabelButton* rawCarve_ = nullptr;
    ivra::ui::IvraLabelButton* clone_ = nullptr;
};

}  // namespace lumbra::app
