#pragma once
// The "CONNECTED DRIVES" strip the carver and the cloner share: a chip per
// external disk and per volume, the host's source marked, open raw sessions
// marked, one button that releases them all. It never changes a source itself:
// the host decides what a picked chip means.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/Views/Carver/DeepCarvePresentation.hpp"

class QHBoxLayout;
class QLabel;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;

/// A chip of two lines on a rounded rectangle: an optional symbol or leading
/// badge, the title with a trailing badge (and an open lock), the subtitle.
class RescueTwoLineChip : public QAbstractButton {
public:
    struct Look {
        std::string symbol;                 ///< empty: none
        QColor symbolColor;
        QString leadingBadge;               ///< empty: none
        QColor leadingBadgeFill;
        QString title;
        QString trailingBadge;              ///< empty: none
        bool showLock = false;
        QString subtitle;
        bool selected = false;
        qreal radius = 10;
        qreal horizontalInset = 10;
        qreal verticalInset = 7;
        qreal selectedFillOpacity = 0.24;
        qreal selectedBorder = 1.2;
        qreal plainBorder = 0.8;
        bool monospacedSubtitle = true;
        friend bool operator==(const Look&, const Look&) = default;
    };

    explicit RescueTwoLineChip(QWidget* parent = nullptr);
    void setLook(const Look& look);
    const Look& look() const { return look_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

class RescueConnectedDrivePickerBar : public QWidget {
public:
    using SelectDevicePath =
        std::function<void(const std::string& path, const tessul::PhysicalDiskInfo& disk,
                           const std::optional<tessul::DiskVolumeInfo>& volume)>;

    RescueConnectedDrivePickerBar(RescueStudioViewModel& viewModel, SelectDevicePath onSelectDevicePath,
                                  QWidget* parent = nullptr);
    /// The host's current source; a chip with exactly this path is drawn selected.
    void setSelectedPath(const std::string& path);

    const std::vector<ConnectedDriveChip>& chips() const { return chips_; }
    std::vector<RescueTwoLineChip*> chipButtons() const;
    int skeletonCount() const;
    bool showsEmptyRow() const;
    ivra::ui::IvraLabelButton* releaseButton() const { return release_; }
    QLabel* loadingLabel() const { return loading_; }

private:
    void reread();
    void rebuildChips();

    RescueStudioViewModel& viewModel_;
    SelectDevicePath onSelect_;
    std::string selectedPath_;
    QLabel* title_;
    QLabel* loading_;
    ivra::ui::IvraLabelButton* release_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    QWidget* emptyRow_ = nullptr;
    QLabel* emptyText_ = nullptr;
    std::vector<ConnectedDriveChip> chips_;
    std::vector<tessul::PhysicalDiskInfo> disks_;
    bool shownLoading_ = false;
    bool built_ = false;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
