/*
 * Talks to the UDisks2 daemon over sd-bus, one blocking request at a time. A connection is opened
 * first, set to allow interactive authorisation and probed by reading a property; only then is a
 * client handed out. Its methods mostly describe their request to call(), which builds the
 * message, sends it and turns the answer into a UdisksReply, while property reads go to sd-bus
 * directly. All of them share one connection behind one mutex, so a request that waits for the
 * user holds up the others.
 */
#include "Platform/Udisks/UdisksClient.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>

namespace platform {

namespace {

constexpr const char* managerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* managerInterface = "org.freedesktop.UDisks2.Manager";
// The interfaces from here on belong to block objects, whose paths the caller passes in; only the
// manager has a fixed path.
constexpr const char* blockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* encryptedInterface = "org.freedesktop.UDisks2.Encrypted";
constexpr const char* filesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* loopInterface = "org.freedesktop.UDisks2.Loop";
// A call may wait for the user to answer polkit's password dialog, and a
// format runs the key derivation and mkfs: far beyond sd-bus's 25 s default.
constexpr std::uint64_t callTimeoutMicroseconds = 15ULL * 60ULL * 1000000ULL;

using Appender = std::function<int(sd_bus_message*)>;

// sd-bus returns errors as negative errno values, strerror wants them positive: -ENOENT is looked
// up as ENOENT.
std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

/// The options dictionary most calls take; UDisks2 reads the keys it knows.
int appendNoOptions(sd_bus_message* message) { return sd_bus_message_append(message, "a{sv}", 0); }

// Owns the bus connection it is given. An sd-bus connection must not be used by several threads at
// once, so each request holds mutex_ from building the message to reading the reply.
class SdUdisksClient final : public UdisksClient {
public:
    explicit SdUdisksClient(sd_bus* bus) : bus_(bus) {}
    ~SdUdisksClient() override { sd_bus_flush_close_unref(bus_); }

    /// Whether the daemon answers: its Version property is read.
    bool reachable() {
        std::lock_guard lock(mutex_);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* version = nullptr;
        const int result =
            sd_bus_get_property_string(bus_, serviceName, managerPath, managerInterface, "Version", &error, &version);
        // The string is allocated by sd-bus and belongs to the caller. On failure the pointer is
        // still null, which free accepts.
        std::free(version);
        sd_bus_error_free(&error);
        return result >= 0;
    }

    UdisksReply loopSetup(int fd, bool readOnly) override {
        // The answer type 'o' makes call() read the new loop device's object path.
        return call(managerPath, managerInterface, "LoopSetup", false, 'o', [&](sd_bus_message* message) {
            // "h": sd-bus sends a duplicate of the descriptor along with the message.
            int result = sd_bus_message_append(message, "h", fd);
            // The 1 counts the entries; each consists of a key, the type of its value and the
            // value.
            if (result >= 0) result = sd_bus_message_append(message, "a{sv}", 1, "read-only", "b", readOnly ? 1 : 0);
            return result;
        });
    }

    UdisksReply format(const std::string& blockObject, const std::string& type, const std::string& label,
                       const std::string& passphrase) override {
        // Checked before a message exists, so a refused passphrase never reaches the bus.
        if (const auto refused = refusePassphrase(passphrase)) return *refused;
        // An empty passphrase means a plain file system: no encryption keys are sent and the
        // message is not marked sensitive.
        const bool encrypt = !passphrase.empty();
        return call(blockObject.c_str(), blockInterface, "Format", encrypt, 0, [&](sd_bus_message* message) {
            int result = sd_bus_message_append(message, "s", type.c_str());
            if (result < 0) return result;
            if (encrypt) {
                // The count has to match the key, type and value groups that follow. These are
                // variable arguments, so the compiler does not notice a wrong count, and sd-bus
                // would read past the end of the list.
                result = sd_bus_message_append(message, "a{sv}", 4, "label", "s", label.c_str(), "take-ownership", "b",
                                               1, "encrypt.passphrase", "s", passphrase.c_str(), "encrypt.type",
                                               "s", "luks2");
            } else {
                result = sd_bus_message_append(message, "a{sv}", 2, "label", "s", label.c_str(), "take-ownership",
                                               "b", 1);
            }
            return result;
        });
    }

    // Always marked sensitive. Unlike in format, an empty passphrase has no special meaning here
    // and is sent as it is.
    UdisksReply unlock(const std::string& blockObject, const std::string& passphrase) override {
        if (const auto refused = refusePassphrase(passphrase)) return *refused;
        return call(blockObject.c_str(), encryptedInterface, "Unlock", true, 'o', [&](sd_bus_message* message) {
            const int result = sd_bus_message_append(message, "s", passphrase.c_str());
            return result < 0 ? result : appendNoOptions(message);
        });
    }

    UdisksReply lock(const std::string& blockObject) override {
        return call(blockObject.c_str(), encryptedInterface, "Lock", false, 0, appendNoOptions);
    }

    // Mount answers with a plain string, a folder in the file system, hence 's' where unlock reads
    // an object path.
    UdisksReply mount(const std::string& blockObject) override {
        return call(blockObject.c_str(), filesystemInterface, "Mount", false, 's', appendNoOptions);
    }

    UdisksReply unmount(const std::string& blockObject) override {
        return call(blockObject.c_str(), filesystemInterface, "Unmount", false, 0, appendNoOptions);
    }

    UdisksReply deleteLoop(const std::string& loopObject) override {
        return call(loopObject.c_str(), loopInterface, "Delete", false, 0, appendNoOptions);
    }

    // Reads a property holding a byte array, which call() cannot fetch, so locking and cleanup are
    // repeated here.
    UdisksReply deviceFile(const std::string& blockObject) override {
        std::lock_guard lock(mutex_);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int result = sd_bus_get_property(bus_, serviceName, blockObject.c_str(), blockInterface, "Device", &error,
                                         &reply, "ay");
        UdisksReply answer;
        if (result < 0) {
            answer = UdisksReply::failure(errorText(error, result));
        } else {
            const void* bytes = nullptr;
            std::size_t size = 0;
            // `bytes` points into the reply message, so the text is copied into `device` before
            // the reply is released below.
            result = sd_bus_message_read_array(reply, 'y', &bytes, &size);
            if (result < 0) {
                answer = UdisksReply::failure(errnoText(result));
            } else {
                // A D-Bus byte string ends in the NUL of its C string.
                std::string device(static_cast<const char*>(bytes), size);
                while (!device.empty() && device.back() == '\0') device.pop_back();
                answer = UdisksReply::success(std::move(device));
            }
        }
        // Reached on success and failure alike; sd-bus accepts a null message here, which is what
        // a failed read leaves.
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return answer;
    }

private:
    // Prefers the most specific text: the error's message, then its D-Bus name, and the errno text
    // when the error structure was not filled.
    static std::string errorText(const sd_bus_error& error, int result) {
        if (error.message != nullptr && *error.message != '\0') return error.message;
        if (error.name != nullptr && *error.name != '\0') return error.name;
        return errnoText(result);
    }

    /// D-Bus strings are NUL-terminated UTF-8: a passphrase with a NUL byte
    /// would arrive cut short, so it is refused rather than changed.
    static std::optional<UdisksReply> refusePassphrase(const std::string& passphrase) {
        if (passphrase.find('\0') == std::string::npos) return std::nullopt;
        return UdisksReply::failure("A passphrase with a NUL byte cannot be passed to the disk daemon.");
    }

    /// One method call; `replyType` 'o' or 's' reads the answer, 0 ignores it.
    /// A message with a secret is marked sensitive, so sd-bus wipes it when freed.
    UdisksReply call(const char* path, const char* interface, const char* member, bool sensitive, char replyType,
                     const Appender& append) {
        std::lock_guard lock(mutex_);
        sd_bus_message* message = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        UdisksReply answer;
        int result = sd_bus_message_new_method_call(bus_, &message, serviceName, path, interface, member);
        // Set before append() puts the secret into the message. Each building step runs only if
        // the one before succeeded, so the first error is the one reported.
        if (result >= 0 && sensitive) result = sd_bus_message_sensitive(message);
        if (result >= 0) result = append(message);
        if (result < 0) {
            answer = UdisksReply::failure(std::string("The call to the disk daemon could not be built: ") +
                                          errnoText(result));
        } else {
            // Blocks with the mutex held until the daemon answers or the timeout ends the wait.
            result = sd_bus_call(bus_, message, callTimeoutMicroseconds, &error, &reply);
            if (result < 0) {
                answer = UdisksReply::failure(errorText(error, result));
            } else if (replyType == 0) {
                answer = UdisksReply::success();
            } else {
                const char* text = nullptr;
                // sd-bus expects the type as a string, so the single character gets a terminating
                // NUL.
                const char type[2] = {replyType, '\0'};
                result = sd_bus_message_read(reply, type, &text);
                // A reply without content can read as 0, not as an error, and leave text null;
                // that case is reported as EBADMSG. On success the text is copied into the reply
                // object before the message it points into is released.
                answer = result < 0 || text == nullptr ? UdisksReply::failure(errnoText(result < 0 ? result : -EBADMSG))
                                                       : UdisksReply::success(text);
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_message_unref(message);
        sd_bus_error_free(&error);
        return answer;
    }

    std::mutex mutex_;
    // Owned: the destructor sends what is still queued, closes the connection and drops the
    // reference.
    sd_bus* bus_;
};

// Takes over `bus` in every case. If the daemon does not answer, the client is destroyed on return
// and closes the connection with it.
std::shared_ptr<UdisksClient> reachableClient(sd_bus* bus) {
    // polkit may ask the user for a password before it authorises a call.
    sd_bus_set_allow_interactive_authorization(bus, 1);
    auto client = std::make_shared<SdUdisksClient>(bus);
    if (!client->reachable()) return nullptr;
    return client;
}

}  // namespace

std::shared_ptr<UdisksClient> UdisksClient::connectSystem() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    return reachableClient(bus);
}

// Sets up by hand what sd_bus_open_system does for the system bus. Address, bus client mode and
// descriptor passing have to be set before sd_bus_start; loopSetup needs the last of them to send
// its file.
std::shared_ptr<UdisksClient> UdisksClient::connectAddress(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        // The connection has no client to own it yet, so it is released here.
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return reachableClient(bus);
}

}  // namespace platform
