/*
 * Keeps a tray icon in step with the scan state and opens a popover beside it. Changes in the
 * observed view model fields lead to updateTitle, which redraws the icon and tooltip when the
 * title text differs from the one last shown. A click on the tray item goes to togglePopover,
 * which closes a visible popover or builds a new one placed by popoverFrame. The tray item has to
 * exist before the view model is observed, and tearDown undoes both.
 */
#include "LumbraApp/Controllers/MenuBarRescueController.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>

#include "IvraKit/UI/Emblems/IvraEmblemRenderer.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/App/StudioShellRules.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shell/MenuBarRescuePopoverView.hpp"

namespace lumbra::app {

QIcon trayIconWithBadge(const std::string& title, int pixelSize) {
    // The template emblem is a mask; trays here are drawn dark, so it is tinted light.
    const auto emblem = ivra::ui::IvraEmblemRenderer::image(ivra::IvraAppIdentity::lumbra, 16, 2, true);
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QImage tinted = emblem->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter tint(&tinted);
        // SourceIn keeps the emblem's alpha and replaces its colour, so the shape and its smooth
        // edges survive the tint.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), QColor(0xF2, 0xF2, 0xF2));
    }
    painter.drawImage(QRect(0, 0, pixelSize, pixelSize), tinted);
    QString badge = QString::fromStdString(title).trimmed();
    if (!badge.isEmpty()) {
        QFont font = ivra::ui::ivraFont(pixelSize * 0.36, ivra::ui::IvraFontWeight::bold);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const qreal height = pixelSize * 0.46;
        // The pill is at least as wide as it is high, so one digit gives a circle, and at most as
        // wide as the icon. At 32 pixels the height is 14.72 and the text gets 7.36 of padding: a
        // 10 pixel text makes a pill 17.36 wide.
        const qreal width = std::min<qreal>(pixelSize, std::max(height, metrics.horizontalAdvance(badge) + height * 0.5));
        const QRectF box(pixelSize - width, pixelSize - height, width, height);
        QPainterPath pill;
        pill.addRoundedRect(box, height / 2, height / 2);
        painter.fillPath(pill, QColor(0xE5, 0x3E, 0x4F));
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, badge);
    }
    // The painter must let go of the image before the image is converted to a pixmap.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

// For a 24x24 icon at (1800, 0), a 300x400 popover and a 1920x1080 screen, the centre x is 1811,
// so the frame starts at (1661, 24). Its right edge, 1960, passes 1919, and the frame moves left
// to x 1620.
QRect popoverFrame(const QRect& trayIcon, const QPoint& cursor, const QRect& screen, const QSize& size) {
    QRect frame(QPoint(0, 0), size);
    if (trayIcon.isValid() && !trayIcon.isEmpty()) {
        frame.moveTopLeft(QPoint(trayIcon.center().x() - size.width() / 2, trayIcon.bottom() + 1));
        if (frame.bottom() > screen.bottom()) frame.moveBottom(trayIcon.top() - 1);
    } else {
        frame.moveTopLeft(cursor);
    }
    // Left and top are corrected last, so a popover larger than the screen keeps its top left
    // corner visible.
    if (frame.right() > screen.right()) frame.moveRight(screen.right());
    if (frame.bottom() > screen.bottom()) frame.moveBottom(screen.bottom());
    if (frame.left() < screen.left()) frame.moveLeft(screen.left());
    if (frame.top() < screen.top()) frame.moveTop(screen.top());
    return frame;
}

MenuBarRescueController::MenuBarRescueController(RescueStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                                                 QObject* parent)
    : QObject(parent), viewModel_(viewModel), onOpenStudio_(std::move(onOpenStudio)) {
    // This order matters: updateTitle returns early while there is no tray item.
    setupStatusItem();
    observeViewModel();
}

MenuBarRescueController::~MenuBarRescueController() { tearDown(); }

void MenuBarRescueController::setupStatusItem() {
    auto* item = new QSystemTrayIcon(trayIconWithBadge(""), this);
    item->setObjectName("lumbraTrayItem");
    item->setToolTip("Lumbra");
    connect(item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) togglePopover();
    });
    item->show();
    statusItem_ = item;
}

void MenuBarRescueController::observeViewModel() {
    binding_ = std::make_unique<ivra::ui::ViewBinding>(this, [this] { updateTitle(); });
    binding_->observe(viewModel_.isCarving);
    binding_->observe(viewModel_.carveProgress);
    binding_->observe(viewModel_.carvedItems);
    binding_->rereadNow();
}

void MenuBarRescueController::updateTitle() {
    if (!statusItem_) return;
    const std::string title = lumbra::app::statusTitle(viewModel_.isCarving.get(), viewModel_.carveProgress.get(),
                                                       viewModel_.carvedItems->size());
    // Progress can change without changing the text; this skips redrawing the icon then. The first
    // title_ is empty, which matches the icon made in setupStatusItem.
    if (title == title_) return;
    title_ = title;
    statusItem_->setIcon(trayIconWithBadge(title_));
    // The title brings its own leading space, so " 13%" gives "Lumbra 13%".
    statusItem_->setToolTip(title_.empty() ? QStringLiteral("Lumbra") : QStringLiteral("Lumbra") + QString::fromStdString(title_));
}

void MenuBarRescueController::togglePopover() {
    if (!statusItem_) return;
    if (popover_ && popover_->isVisible()) {
        popover_->close();
        return;
    }
    if (std::chrono::steady_clock::now() - lastClosed_ < std::chrono::milliseconds(300)) return;
    // A closed popover is deleted later by the event loop, so a hidden one may still be here.
    // Calling deleteLater twice on it is harmless.
    if (popover_) popover_->deleteLater();
    // The popover can outlive the controller by a moment, so its callback checks a guarded pointer
    // instead of using this directly.
    QPointer<MenuBarRescueController> self(this);
    auto* view = new MenuBarRescuePopoverView(viewModel_, [self] {
        if (!self) return;
        if (self->popover_) self->popover_->close();
        if (self->onOpenStudio_) self->onOpenStudio_();
    });
    view->setWindowFlags(Qt::Popup);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setFixedSize(MenuBarRescuePopoverView::contentWidth, MenuBarRescuePopoverView::contentHeight);
    const QPoint cursor = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(cursor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    view->setGeometry(popoverFrame(statusItem_->geometry(), cursor, available, view->size()));
    // With this as context, the connection ends with the controller, and a popover destroyed
    // afterwards does not write to lastClosed_.
    connect(view, &QObject::destroyed, this, [this] { lastClosed_ = std::chrono::steady_clock::now(); });
    popover_ = view;
    view->show();
    view->activateWindow();
}

// The binding goes first so that no title update reaches a tray item being removed. The pointers
// are cleared, so the destructor may run this again after an explicit call.
void MenuBarRescueController::tearDown() {
    binding_.reset();
    if (popover_) {
        popover_->close();
        popover_ = nullptr;
    }
    if (statusItem_) {
        statusItem_->hide();
        delete statusItem_.data();
        statusItem_ = nullptr;
    }
}

}  // namespace lumbra::app
