// Showing a panel on every desktop: the EWMH hints, set on the X11 window
// before it is mapped. Only X11 window managers read them.

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <array>
#include <string_view>

#include "IvraKit/UI/Panels/IvraFloatingPanels.hpp"

namespace ivra::ui {

namespace {

// Looks an atom up by name and blocks until the server replies. The 0 is only_if_exists, so an
// unknown name is created instead of refused; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    // The reply is malloc'd by xcb and owned by the caller, so the value is copied out before it
    // is freed.
    free(reply);
    return value;
}

}  // namespace

bool ivraMakeStickyOnAllDesktops(QWidget& window) {
    // The X11 interface is null on other platforms such as Wayland, and then nothing is changed
    // and the result is false.
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return false;
    xcb_connection_t* connection = x11->connection();
    // winId() creates the native window if there is none yet, so the properties have a target
    // before the first show.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const std::uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                        32, 1, &allDesktops);
    const std::array<xcb_atom_t, 3> states{atom(connection, "_NET_WM_STATE_STICKY"),
                                           atom(connection, "_NET_WM_STATE_ABOVE"),
                                           atom(connection, "_NET_WM_STATE_SKIP_TASKBAR")};
    // Replace mode overwrites the whole state list, so any state set earlier is lost unless it is
    // listed here.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(connection);
    return true;
}

}  // namespace ivra::ui
