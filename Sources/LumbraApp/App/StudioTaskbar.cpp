/*
 * Takes a window out of the taskbar and pager, or puts it back, through X11 window manager state;
 * on other platforms the call returns with no effect. The atoms are looked up by name on each
 * call, and the window's visibility then picks the route: a hidden window has its state property
 * written or deleted directly, while a visible one sends a request to the root window. Both routes
 * end with a flush.
 */
#include "LumbraApp/App/StudioTaskbar.hpp"

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace lumbra::app {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // The 0 lets the server create a missing atom, so XCB_ATOM_NONE results when no reply arrives.
    // The reply is heap memory that the caller must free.
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    free(reply);
    return result;
}

}  // namespace

void setSkipTaskbar(QWidget& window, bool skip) {
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return;
    // winId() creates the native window if there is none yet, so a window that was not shown
    // before still has an id to carry the property.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = atom(connection, "_NET_WM_STATE_SKIP_PAGER");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;
    if (!window.isVisible()) {
        // Before mapping the window manager reads the property itself.
        if (skip) {
            const xcb_atom_t atoms[] = {skipTaskbar, skipPager};
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 2, atoms);
        } else {
            xcb_delete_property(connection, id, state);
        }
        // xcb buffers requests; without the flush the change could stay in the client while the
        // window is being mapped.
        xcb_flush(connection);
        return;
    }
    // A mapped window asks the window manager (EWMH client message to the root).
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = state;
    message.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    message.data.data32[1] = skipTaskbar;
    message.data.data32[2] = skipPager;
    message.data.data32[3] = 1;  // a normal application
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

}  // namespace lumbra::app
