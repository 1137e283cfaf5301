/*
 * Turns system-wide key presses into calls of registered actions. On construction the manager
 * picks a backend: X11 grabs when Qt offers an X connection, otherwise one that refuses. A
 * registration goes through the registry to the backend under a numeric id. A press comes back the
 * other way, from the native event filter through `postPress` to the registry, which runs the
 * action in a later turn of the event loop. The registry refers to the backend, so the backend
 * must be built before it and destroyed after it.
 */
#include "IvraKit/UI/HotKeys/IvraGlobalHotkeyManager.hpp"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>

#include <map>
#include <vector>

// Xlib's macros (None, Bool, KeyPress ...) would clash with Qt's names: it comes last.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace ivra::ui {

namespace {

/// Where global keys cannot be had: every grab is refused.
class UnavailableBackend : public IvraHotkeyBackend {
public:
    bool isAvailable() const override { return false; }
    bool grab(std::uint32_t, const IvraHotkeyDescriptor&) override { return false; }
    void ungrab(std::uint32_t) override {}
};

/// Grabs on the root window through Qt's own X connection, so the key events
/// arrive in Qt's native event stream.
class X11Backend : public IvraHotkeyBackend, public QAbstractNativeEventFilter {
public:
    X11Backend(Display* display, xcb_connection_t* connection, IvraGlobalHotkeyManager& manager)
        : display_(display), connection_(connection), manager_(&manager) {
        // The iterator starts at the first screen, so the grabs are made on that screen's root
        // window.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Read once, before any grab: `grab` and the event filter must use the same mask, or
        // presses would not match.
        numLockMask_ = findNumLockMask();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11Backend() override {
        // The application object may already be gone at shutdown. The filter goes first, so no
        // event is matched while the grabs are being released.
        if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
        for (const auto& [id, grab] : grabs_) release(grab);
        xcb_flush(connection_);
    }

    bool isAvailable() const override { return true; }

    bool grab(std::uint32_t id, const IvraHotkeyDescriptor& descriptor) override {
        const auto keysym = ivraKeysymForKeyCode(descriptor.keyCode);
        if (!keysym) return false;
        // Gives 0 when no key of the current keyboard mapping produces the keysym.
        const KeyCode keycode = XKeysymToKeycode(display_, *keysym);
        if (keycode == 0) return false;
        Grab grab{keycode, ivraX11Modifiers(descriptor.carbonModifiers), {}};
        // X compares a grab's modifiers exactly, so a single grab would miss presses made with
        // CapsLock or NumLock on. Every variant must succeed, or the whole registration is
        // refused.
        for (const std::uint16_t modifiers : ivraX11ModifierVariants(grab.modifiers, numLockMask_)) {
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode,
                                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waits for the server's answer; null means the grab was granted.
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                // Another client holds the combination: give back what was taken.
                free(error);
                release(grab);
                xcb_flush(connection_);
                return false;
            }
            // Noted only once granted, so that `release` gives back just what was taken.
            grab.variants.push_back(modifiers);
        }
        grabs_[id] = grab;
        return true;
    }

    void ungrab(std::uint32_t id) override {
        const auto found = grabs_.find(id);
        if (found == grabs_.end()) return;
        release(found->second);
        grabs_.erase(found);
        xcb_flush(connection_);
    }

    // Returning true keeps the press from Qt's own handling; false lets the event pass on.
    // `manager_` turns null by itself when the manager is destroyed.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || manager_ == nullptr) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client and is masked off: 0x82 becomes 2, a key
        // press.
        if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        const std::uint16_t modifiers = ivraX11CleanModifiers(press->state, numLockMask_);
        // The lock bits were removed from the state, so one comparison covers all variants. Should
        // two ids match, the lower one gets the press.
        for (const auto& [id, grab] : grabs_) {
            if (grab.keycode == press->detail && grab.modifiers == modifiers) {
                manager_->postPress(id);
                return true;
            }
        }
        return false;
    }

private:
    // `modifiers` is the mask without lock bits that a press is compared with; `variants` are the
    // masks actually grabbed.
    struct Grab {
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
        std::vector<std::uint16_t> variants;
    };

    /// Waits for the server: once this returns, another program may take the combination.
    void release(const Grab& grab) {
        for (const std::uint16_t modifiers : grab.variants) {
            // The check returns null on success, which `free` accepts; an error is dropped.
            free(xcb_request_check(connection_, xcb_ungrab_key_checked(connection_, grab.keycode, root_, modifiers)));
        }
    }

    /// The modifier bit that NumLock sets in this keymap (usually Mod2).
    std::uint16_t findNumLockMask() const {
        const KeyCode numLock = XKeysymToKeycode(display_, 0xFF7F);  // Num_Lock
        if (numLock == 0) return 0;
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (map == nullptr) return 0;
        std::uint16_t mask = 0;
        // The map has one row of `max_keypermod` keycodes for each of the eight modifiers. With 4
        // keys a row, a match at index 17 lies in row 4, so the mask is 1 << 4 = 16, which is
        // Mod2.
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int key = 0; key < map->max_keypermod; ++key) {
                if (map->modifiermap[modifier * map->max_keypermod + key] == numLock) mask = static_cast<std::uint16_t>(1u << modifier);
            }
        }
        XFreeModifiermap(map);
        return mask;
    }

    // Both come from Qt and are not closed here.
    Display* display_;
    xcb_connection_t* connection_;
    QPointer<IvraGlobalHotkeyManager> manager_;
    xcb_window_t root_;
    std::uint16_t numLockMask_;
    std::map<std::uint32_t, Grab> grabs_;
};

}  // namespace

std::string ivraGlobalHotkeysUnavailableMessage(const std::string& platformName) {
    if (platformName.starts_with("wayland")) {
        return "Global hot keys are unavailable under Wayland: the compositor does not let programs grab keys.";
    }
    return "Global hot keys are unavailable: they need an X11 session (the display platform is \"" + platformName + "\").";
}

namespace {

std::unique_ptr<IvraHotkeyBackend> platformBackend(IvraGlobalHotkeyManager& manager) {
    // Null without an application object or when Qt does not run on X11; both cases end in the
    // refusing backend.
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 != nullptr && x11->display() != nullptr && x11->connection() != nullptr) {
        return std::make_unique<X11Backend>(x11->display(), x11->connection(), manager);
    }
    return std::make_unique<UnavailableBackend>();
}

}  // namespace

// The QObject base is already built when `*this` is handed over, and the backend only keeps a
// pointer to it during construction.
IvraGlobalHotkeyManager::IvraGlobalHotkeyManager(QObject* parent)
    : QObject(parent), backend_(platformBackend(*this)), registry_(*backend_) {}

// `backend` must not be null, since the registry takes a reference to what it points to.
IvraGlobalHotkeyManager::IvraGlobalHotkeyManager(std::unique_ptr<IvraHotkeyBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), registry_(*backend_) {}

// Runs while registry and backend are both still alive, so each grab is given back through
// `ungrab`.
IvraGlobalHotkeyManager::~IvraGlobalHotkeyManager() { unregisterAll(); }

bool IvraGlobalHotkeyManager::isAvailable() const { return backend_->isAvailable(); }

std::optional<std::uint32_t> IvraGlobalHotkeyManager::registerHotkey(const IvraHotkeyDescriptor& descriptor,
                                                                     std::function<void()> action) {
    // Cleared first, so after a successful registration `lastError` is empty.
    lastError_.clear();
    const auto id = registry_.registerHotkey(descriptor, std::move(action));
    if (!id) {
        lastError_ = backend_->isAvailable()
                         ? "The key combination could not be registered: another program holds it, or the key is not on this keyboard."
                         : ivraGlobalHotkeysUnavailableMessage(QGuiApplication::platformName().toStdString());
    }
    return id;
}

void IvraGlobalHotkeyManager::unregister(std::uint32_t id) { registry_.unregister(id); }

void IvraGlobalHotkeyManager::unregisterAll() { registry_.unregisterAll(); }

void IvraGlobalHotkeyManager::postPress(std::uint32_t id) {
    // Queued so that the action does not run inside the event filter. The id is looked up only
    // when the call is delivered: a press whose id was unregistered meanwhile does nothing, and Qt
    // drops the call if the manager is gone.
    QMetaObject::invokeMethod(this, [this, id] { registry_.fire(id); }, Qt::QueuedConnection);
}

}  // namespace ivra::ui
