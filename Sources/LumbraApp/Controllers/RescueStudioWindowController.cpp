/*
 * Builds the studio window on first demand and carries its position and size from one run to the
 * next. ensureWindow creates the window, attaches the menu bar and content, and then restores the
 * saved frame or centres the window. Close events pass through eventFilter, which asks the close
 * handler and saves the frame if closing goes ahead. The destructor saves it once more.
 */
#include "LumbraApp/Controllers/RescueStudioWindowController.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>

#include "IvraKit/Foundation/DefaultsStore.hpp"

namespace lumbra::app {

RescueStudioWindowController::RescueStudioWindowController(RescueStudioViewModel& viewModel, ContentFactory content,
                                                           QObject* parent)
    : QObject(parent), viewModel_(viewModel), content_(std::move(content)) {}

RescueStudioWindowController::~RescueStudioWindowController() {
    // The window has no parent, so it is deleted here, after its frame has been read.
    if (window_) {
        saveFrame();
        delete window_.data();
    }
}

ivra::ui::IvraStudioWindow* RescueStudioWindowController::ensureWindow() {
    if (window_) return window_;
    auto* window = new ivra::ui::IvraStudioWindow();
    window->setObjectName("studioWindow");
    window->setWindowTitle(QString::fromUtf8(windowTitle.data(), static_cast<int>(windowTitle.size())));
    window->setMinimumSize(minimumWidth, minimumHeight);
    window->resize(contentWidth, contentHeight);
    if (menuBar_) window->setMenuBar(menuBar_);
    window->setContent(content_ ? content_(window) : new QWidget(window));
    window->installEventFilter(this);
    // Set before restoreFrame, which works on window_. The content factory above runs earlier, so
    // window() is still null inside it.
    window_ = window;
    if (!restoreFrame()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    return window;
}

void RescueStudioWindowController::setMenuBar(QMenuBar* menuBar) {
    // Kept even without a window, so that ensureWindow can attach it later.
    menuBar_ = menuBar;
    if (window_ && menuBar) window_->setMenuBar(menuBar);
}

void RescueStudioWindowController::saveFrame() const {
    if (!window_) return;
    // The geometry is binary, so it is stored as Base64 text.
    ivra::DefaultsStore::standard().setString(frameAutosaveName, window_->saveGeometry().toBase64().toStdString());
}

bool RescueStudioWindowController::restoreFrame() {
    const auto saved = ivra::DefaultsStore::standard().string(frameAutosaveName);
    if (!saved || saved->empty()) return false;
    return window_->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
}

bool RescueStudioWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The event type first: reading the window pointer casts the watched object to the window's
    // type, which is undefined while the window is being destroyed and still sends it events.
    if (event->type() == QEvent::Close && watched == window_) {
        auto* close = static_cast<QCloseEvent*>(event);
        if (closeHandler_ && !closeHandler_()) {
            // Returning true also keeps the event from the window, whose own handling could accept
            // the close.
            close->ignore();
            return true;
        }
        saveFrame();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace lumbra::app
