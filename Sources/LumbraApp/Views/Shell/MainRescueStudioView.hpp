#pragma once
// The whole content of the studio window: the ground, the header row (brand,
// version capsule, SSD health chip, Demo Scan, refresh, language), the
// sidebar, the active tab's page, the toast and the drop target. It reads
// and drives the one studio view model and decides only layout, the routing
// of dropped files and the look of the chip and the toast.

#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/ViewModels/StudioEnums.hpp"

class QLabel;
class QStackedLayout;
class QVariantAnimation;

namespace ivra::ui {
class IvraHeaderBar;
class IvraLabelButton;
class IvraLanguageMenuButton;
class IvraStudioToast;
class IvraVersionBadgeButton;
class IvraGroundBackground;
}  // namespace ivra::ui

namespace lumbra::app {

class RescueStudioViewModel;
class RescueSidebarView;

// MARK: rules

enum class RescueDropAction { selectFolderForScan, selectCarveDevice, setRepairInput };

struct RescueDropRoute {
    RescueDropAction action;
    std::string path;
    RescueStudioTab tab;
    friend bool operator==(const RescueDropRoute&, const RescueDropRoute&) = default;
};

/// Where a dropped path goes: an existing folder (a bundle or a folder named
/// "x.dmg" too) is the deep-carve folder source; a disk image by its extension,
/// in any case, is the carve source; anything else, a missing path included,
/// is the repair input.
RescueDropRoute rescueDropRoute(const std::string& path);
/// The path of the first dropped item when it is a local file URL; none otherwise.
std::optional<std::string> rescueFirstDroppedPath(const QList<QUrl>& urls);
/// Carries out a route: selects the source or sets the repair input, then switches the tab. Never starts a scan.
void applyRescueDropRoute(RescueStudioViewModel& viewModel, const RescueDropRoute& route);

struct RescueHealthChip {
    QString text;  ///< "SSD 97%"
    QColor dot;    ///< warning below 80, else success
};
/// The header's chip for a health score; none without a report.
std::optional<RescueHealthChip> rescueHealthChip(std::optional<int> healthScore);

/// The first control of `page` that Tab reaches, in the window's tab order; none when it has none.
/// The carver's is its first drive chip or else its source field (DeepCarveView::firstControl).
QWidget* rescueFirstFocusableControl(QWidget* page);

// MARK: view

class MainRescueStudioView : public QWidget {
public:
    explicit MainRescueStudioView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);
    ~MainRescueStudioView() override;

    /// Puts a tab's view in place of its page (the view takes ownership); the
    /// previous page is deleted. Until a tab gets its view it shows an empty page.
    void setTabPage(RescueStudioTab tab, QWidget* page);
    QWidget* tabPage(RescueStudioTab tab) const;
    QWidget* currentPage() const;

    RescueSidebarView* sidebar() const { return sidebar_; }
    ivra::ui::IvraLabelButton* demoButton() const { return demo_; }
    ivra::ui::IvraLabelButton* refreshButton() const { return refresh_; }
    ivra::ui::IvraLanguageMenuButton* languageButton() const { return language_; }
    ivra::ui::IvraVersionBadgeButton* versionBadge() const { return version_; }
    QWidget* healthChip() const { return chip_; }
    QWidget* headerRow() const { return headerRow_; }
    ivra::ui::IvraStudioToast* toast() const { return toast_; }
    QWidget* dropOverlay() const { return dropOverlay_; }
    bool isDropTargeted() const { return isDropTargeted_; }
    /// Shows or hides the drop overlay as a hovering drag would.
    void setDropTargeted(bool targeted);
    /// Accepts dropped URLs as a drop would: false when the first is not a local file.
    bool handleDrop(const QList<QUrl>& urls);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildHeader();
    void attachHeaderToWindow();
    void reread();
    /// Shows the page of the active tab, handing it the focus when the focus was on the page it replaces.
    void showPage(QWidget* page);
    void updateToast();
    void placeToast();
    void closeToast();

    RescueStudioViewModel& viewModel_;
    ivra::ui::IvraGroundBackground* ground_;
    ivra::ui::IvraHeaderBar* ownHeader_;
    QWidget* headerRow_;
    QLabel* productName_;
    ivra::ui::IvraVersionBadgeButton* version_;
    QWidget* chip_;
    ivra::ui::IvraLabelButton* demo_;
    ivra::ui::IvraLabelButton* refresh_;
    ivra::ui::IvraLanguageMenuButton* language_;
    RescueSidebarView* sidebar_;
    QWidget* contentArea_;
    QStackedLayout* pages_;
    std::array<QWidget*, 6> tabPages_{};
    ivra::ui::IvraStudioToast* toast_;
    QVariantAnimation* toastAnimation_;
    qreal toastProgress_ = 0;  // 0 hidden above the content, 1 in place
    QWidget* dropOverlay_;
    bool isDropTargeted_ = false;
    QPointer<QWidget> attachedWindow_;
    QPointer<QWidget> headerRowGuard_;
    QPointer<QWidget> dropOverlayGuard_;  // the row may die with the window's header first
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
