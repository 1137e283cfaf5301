/*
 * Connects to the accessibility bus through the session bus and gathers object events on a thread
 * of its own, while the caller's thread makes blocking D-Bus calls. `start()` builds the
 * connection, the subscription, the loop and the thread in that order, then registers with the
 * AT-SPI registry. `heard` appends on the listener thread and `events()` copies on the caller's,
 * so the vector they share is guarded by the mutex. The destructor takes down whatever part of
 * this `start()` got to build.
 */
#include "AtSpiListener.hpp"

#include <gio/gio.h>

#include <mutex>
#include <thread>

namespace lumbra::app::testing {

namespace {

// Serves as both the bus name and the interface name in the `RegisterEvent` call.
constexpr const char* registry = "org.a11y.atspi.Registry";
constexpr const char* registryPath = "/org/a11y/atspi/registry";
// The object events a screen reader follows on a focused control.
constexpr const char* listenedEvents[] = {"object:state-changed", "object:property-change"};

// Takes ownership of `error` and frees it, so the caller's pointer dangles afterwards; each caller
// returns without using it again. Null gives "unknown error".
std::string takeError(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
}

}  // namespace

// `context`, `loop`, `bus` and `subscription` are set before the thread starts, so only `events`
// needs the mutex. The callback and the thread hold this object's raw address, so it must outlive
// both.
struct AtSpiListener::State {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Event> events;

    static void heard(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* member,
                      GVariant* parameters, gpointer data) {
        auto* state = static_cast<State*>(data);
        // An empty kind and a detail of 0 stand when the parameters have another shape, so such an
        // event is still kept. With ("expanded", 1, ...) the event gets kind "expanded" and detail
        // 1.
        Event event{sender != nullptr ? sender : "", path != nullptr ? path : "", member != nullptr ? member : "", {}, 0};
        // (kind, detail1, detail2, any data, application): the first two tell what changed.
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(parameters) >= 2) {
            // Each child comes with a reference of its own, released below; the string belongs to
            // `kind` and is copied into the event before that.
            GVariant* kind = g_variant_get_child_value(parameters, 0);
            GVariant* detail = g_variant_get_child_value(parameters, 1);
            if (g_variant_is_of_type(kind, G_VARIANT_TYPE_STRING)) event.kind = g_variant_get_string(kind, nullptr);
            if (g_variant_is_of_type(detail, G_VARIANT_TYPE_INT32)) event.detail = g_variant_get_int32(detail);
            g_variant_unref(kind);
            g_variant_unref(detail);
        }
        // Locked only for the append, so parsing does not hold up a reader in `events()`.
        std::lock_guard lock(state->mutex);
        state->events.push_back(std::move(event));
    }
};

AtSpiListener::AtSpiListener() : state_(std::make_unique<State>()) {}

AtSpiListener::~AtSpiListener() {
    // The loop is ended and its thread joined first, so no `heard` is running while the connection
    // and the state go away. Each null check covers a `start()` that was not called or gave up
    // early.
    if (state_->loop != nullptr) {
        g_main_loop_quit(state_->loop);
        if (state_->thread.joinable()) state_->thread.join();
        g_main_loop_unref(state_->loop);
    }
    if (state_->bus != nullptr) {
        if (state_->subscription != 0) g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
        g_dbus_connection_close_sync(state_->bus, nullptr, nullptr);
        g_object_unref(state_->bus);
    }
    if (state_->context != nullptr) g_main_context_unref(state_->context);
}

// Blocks the caller: each of the four method calls may wait 20 s, so about 80 s together at worst.
// Once the thread runs, a second call would end the program, because it assigns over a joinable
// `std::thread`.
bool AtSpiListener::start() {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) {
        failure_ = "no session bus: " + takeError(error);
        return false;
    }
    // GIO's shared session connection raises SIGTERM when the bus goes away;
    // a listener in a test must not take the test down with it.
    g_dbus_connection_set_exit_on_close(session, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
                                                  &error);
    if (reply == nullptr) {
        g_object_unref(session);
        failure_ = "the accessibility bus did not start (at-spi2-core): " + takeError(error);
        return false;
    }
    // As a screen reader does when it starts.
    GVariant* enabled = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "ScreenReaderEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    g_object_unref(session);
    if (enabled == nullptr) {
        // The address reply is still held here and has to be released on this way out too.
        g_variant_unref(reply);
        failure_ = "the accessibility bus took no screen reader: " + takeError(error);
        return false;
    }
    g_variant_unref(enabled);
    const gchar* address = nullptr;
    // `&s` borrows the string from `reply`, which is therefore released only after the connection
    // attempt has used `address`.
    g_variant_get(reply, "(&s)", &address);
    state_->bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_variant_unref(reply);
    if (state_->bus == nullptr) {
        failure_ = "no connection to the accessibility bus: " + takeError(error);
        return false;
    }
    // Signals are delivered in the context that is the thread's default when subscribing.
    state_->context = g_main_context_new();
    g_main_context_push_thread_default(state_->context);
    // The null sender, member, path and first argument match everything, so each signal of this
    // interface reaches `heard`, whichever application sends it.
    state_->subscription = g_dbus_connection_signal_subscribe(state_->bus, nullptr, "org.a11y.atspi.Event.Object",
                                                              nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                              &State::heard, state_.get(), nullptr);
    g_main_context_pop_thread_default(state_->context);
    state_->loop = g_main_loop_new(state_->context, FALSE);
    state_->thread = std::thread([state = state_.get()] {
        g_main_context_push_thread_default(state->context);
        g_main_loop_run(state->loop);
        g_main_context_pop_thread_default(state->context);
    });
    // A refusal leaves the thread running and the connection open; the destructor ends them.
    for (const char* event : listenedEvents) {
        GVariant* registered = g_dbus_connection_call_sync(state_->bus, registry, registryPath, registry, "RegisterEvent",
                                                           g_variant_new("(s)", event), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                           20000, nullptr, &error);
        if (registered == nullptr) {
            failure_ = std::string("the AT-SPI registry took no listener for ") + event + ": " + takeError(error);
            return false;
        }
        g_variant_unref(registered);
    }
    return true;
}

// Returns a copy. Events are only appended, so an earlier copy's size marks where later ones
// begin: after 12 events, index 12 is the first new one.
std::vector<AtSpiListener::Event> AtSpiListener::events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

std::string AtSpiListener::textProperty(const std::string& sender, const std::string& path,
                                        const std::string& property) const {
    if (state_->bus == nullptr) return {};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        state_->bus, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.atspi.Accessible", property.c_str()), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    // A failed call comes back as text in parentheses, so a test's comparison prints the reason;
    // an empty result means no connection, an empty property or a value that is not a string.
    if (reply == nullptr) return "(no answer: " + takeError(error) + ")";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

}  // namespace lumbra::app::testing
