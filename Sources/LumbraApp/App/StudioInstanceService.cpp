#include "LumbraApp/App/StudioInstanceService.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <systemd/sd-bus.h>

namespace lumbra::app {

namespace {

constexpr const char* applicationInterface = "org.freedesktop.Application";
constexpr std::uint64_t handOverTimeoutMicroseconds = 10'000'000;

std::string errorText(int code) { return std::strerror(code < 0 ? -code : code); }

}  // namespace

struct StudioInstanceCalls {
    static int activate(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StudioInstanceService*>(userdata);
        if (self->onActivate) self->onActivate();
        return sd_bus_reply_method_return(message, "");
    }

    static int open(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StudioInstanceService*>(userdata);
        char** uris = nullptr;
        const int read = sd_bus_message_read_strv(message, &uris);
        if (read < 0) return read;
        std::vector<std::string> arguments;
        for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
            arguments.emplace_back(*uri);
            free(*uri);
        }
        free(uris);
        if (self->onOpen) self->onOpen(arguments);
        else if (self->onActivate) self->onActivate();
        return sd_bus_reply_method_return(message, "");
    }

    static int activateAction(sd_bus_message* message, void* userdata, sd_bus_error*) {
        // The app publishes no actions: any named action just brings the studio forward.
        auto* self = static_cast<StudioInstanceService*>(userdata);
        if (self->onActivate) self->onActivate();
        return sd_bus_reply_method_return(message, "");
    }
};

namespace {

const sd_bus_vtable applicationVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "a{sv}", "", &StudioInstanceCalls::activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Open", "asa{sv}", "", &StudioInstanceCalls::open, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ActivateAction", "sava{sv}", "", &StudioInstanceCalls::activateAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int handOver(sd_bus* bus, const std::vector<std::string>& arguments, std::string& failure) {
    const std::string name(StudioInstanceService::busName);
    const std::string path(StudioInstanceService::objectPath);
    sd_bus_message* call = nullptr;
    int result = sd_bus_message_new_method_call(bus, &call, name.c_str(), path.c_str(), applicationInterface,
                                                arguments.empty() ? "Activate" : "Open");
    if (result >= 0 && !arguments.empty()) {
        std::vector<char*> list;
        for (const std::string& argument : arguments) list.push_back(const_cast<char*>(argument.c_str()));
        list.push_back(nullptr);
        result = sd_bus_message_append_strv(call, list.data());
    }
    if (result >= 0) result = sd_bus_message_append(call, "a{sv}", 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (result >= 0) result = sd_bus_call(bus, call, handOverTimeoutMicroseconds, &error, nullptr);
    if (result < 0) failure = error.message != nullptr ? error.message : errorText(result);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return result;
}

}  // namespace

std::unique_ptr<StudioInstanceService> StudioInstanceService::claim(const std::vector<std::string>& arguments,
                                                                    Outcome& outcome, std::string& failure) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 || bus == nullptr) {
        outcome = Outcome::noBus;
        return nullptr;
    }
    std::unique_ptr<StudioInstanceService> service(new StudioInstanceService());
    service->bus_ = bus;
    // The object is in place before the name is owned, so no early call finds nothing.
    const std::string path(objectPath);
    int result = sd_bus_add_object_vtable(bus, &service->slot_, path.c_str(), applicationInterface, applicationVTable,
                                          service.get());
    if (result < 0) {
        failure = errorText(result);
        outcome = Outcome::noBus;
        return nullptr;
    }
    const std::string name(busName);
    result = sd_bus_request_name(bus, name.c_str(), 0);
    if (result >= 0) {
        outcome = Outcome::primary;
        return service;
    }
    if (result != -EEXIST && result != -EALREADY) {
        failure = errorText(result);
        outcome = Outcome::noBus;
        return nullptr;
    }
    outcome = handOver(bus, arguments, failure) >= 0 ? Outcome::handedOver : Outcome::failed;
    return nullptr;
}

StudioInstanceService::~StudioInstanceService() {
    delete notifier_;
    if (slot_ != nullptr) sd_bus_slot_unref(slot_);
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

void StudioInstanceService::attachToEventLoop() {
    if (bus_ == nullptr || notifier_ != nullptr) return;
    const int fd = sd_bus_get_fd(bus_);
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { process(); });
    // Calls read while the name was requested wait in the connection's queue already.
    QTimer::singleShot(0, notifier_, [this] { process(); });
}

void StudioInstanceService::process() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    sd_bus_flush(bus_);
}

}  // namespace lumbra::app
