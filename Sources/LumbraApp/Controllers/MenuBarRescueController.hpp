#pragma once
// The app's tray item: the emblem with the scan's progress or the number of
// found items as its tooltip and a small badge, and the popover that a click
// opens under it (a fresh one each time).

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/Views/Shell/MenuBarRescuePopoverView.hpp"

class QIcon;
#include <QSystemTrayIcon>

namespace lumbra::app {

class RescueStudioViewModel;

/// The tray icon for a status title: the emblem, with the title drawn as a badge when not empty.
QIcon trayIconWithBadge(const std::string& title, int pixelSize = 32);

/// Where the popover goes: centred under the tray icon's rectangle when the
/// tray gives one (above it when there is no room below), else at the cursor;
/// always kept inside the screen's available area.
QRect popoverFrame(const QRect& trayIcon, const QPoint& cursor, const QRect& screen, const QSize& size);

class MenuBarRescueController : public QObject {
public:
    /// Installs the tray item at once (when the desktop has a tray).
    MenuBarRescueController(RescueStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                            QObject* parent = nullptr);
    ~MenuBarRescueController() override;

    /// The tray item's click: closes an open popover, else opens a new one.
    void togglePopover();
    /// Removes the subscription, the popover and the tray item.
    void tearDown();

    QSystemTrayIcon* statusItem() const { return statusItem_; }
    MenuBarRescuePopoverView* popover() const { return popover_; }
    /// The title last shown (tooltip and badge).
    const std::string& statusTitle() const { return title_; }

private:
    void setupStatusItem();
    void observeViewModel();
    void updateTitle();

    RescueStudioViewModel& viewModel_;
    std::function<void()> onOpenStudio_;
    QPointer<QSystemTrayIcon> statusItem_;
    QPointer<MenuBarRescuePopoverView> popover_;
    std::unique_ptr<ivra::ui::ViewBinding> binding_;
    std::string title_;
    /// When the last popover closed: a click on the tray icon closes an open
    /// popup first (as a click outside it), and must not then open a new one.
    std::chrono::steady_clock::time_point lastClosed_{};
};

}  // namespace lumbra::app
