#include "LumbraApp/App/StudioInstanceService.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

namespace lumbra::app {

namespace {

constexpr const char* applicationInterface = "org.freedesktop.Application";
constexpr std::uint64_t handOverTimeoutMicroseconds = 10'000'000;

std::string errorText(int code) { return std::strerror(code < 0 ? -code : code); }

// The name may be taken over only from an owner that is ending: its own
// request allows that, and a start takes it only when that is so (below).
constexpr std::uint64_t ownNameFlags = SD_BUS_NAME_ALLOW_REPLACEMENT;

// Whether the process that owns the name is ending: gone, or its main thread
// has exited (a zombie) while another still waits in the kernel, on a device
// that does not answer, keeping its descriptors and connections.
bool ownerIsEnding(sd_bus* bus, const std::string& name) {
    sd_bus_creds* creds = nullptr;
    if (sd_bus_get_name_creds(bus, name.c_str(), SD_BUS_CREDS_PID, &creds) < 0) return false;
    pid_t pid = 0;
    const bool known = sd_bus_creds_get_pid(creds, &pid) >= 0 && pid > 0;
    sd_bus_creds_unref(creds);
    if (!known) return false;
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat seen {};
    if (::stat(folder.c_str(), &seen) != 0) return errno == ENOENT;
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("State:")) continue;
        const auto state = line.find_first_not_of(" \t", 6);
        return state != std::string::npos && (line[state] == 'Z' || line[state] == 'X');
    }
    return false;
}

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
    result = sd_bus_request_name(bus, name.c_str(), ownNameFlags);
    if (result >= 0) {
        outcome = Outcome::primary;
        return service;
    }
    if (result != -EEXIST && result != -EALREADY) {
        failure = errorText(result);
        outcome = Outcome::noBus;
        return nullptr;
    }
    // An owner that is ending answers nothing and will never give the name
    // back while a thread of it waits on a device: this start takes over. It
    // is asked before the hand-over and again after one that failed, since
    // the owner may have begun to end meanwhile.
    const auto takeOver = [&] {
        return ownerIsEnding(bus, name) &&
               sd_bus_request_name(bus, name.c_str(), ownNameFlags | SD_BUS_NAME_REPLACE_EXISTING) >= 0;
    };
    if (takeOver()) {
        outcome = Outcome::primary;
        return service;
    }
    outcome = handOver(bus, arguments, failure) >= 0 ? Outcome::handedOver : Outcome::failed;
    if (outcome == Outcome::failed && takeOver()) {
        failure.clear();
        outcome = Outcome::primary;
        return service;
    }
    return nullptr;
}

void StudioInstanceService::giveUpName() {
    delete notifier_;
    notifier_ = nullptr;
    if (bus_ == nullptr) return;
    // A bus that no longer answers does not hold the quit.
    sd_bus_set_method_call_timeout(bus_, 1'000'000);
    sd_bus_release_name(bus_, std::string(busName).c_str());
    if (slot_ != nullptr) slot_ = sd_bus_slot_unref(slot_);
    bus_ = sd_bus_flush_close_unref(bus_);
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
