/*
 * Plays the disk daemon in memory, recording calls and answering with fixed values or with a
 * failure set beforehand. Calls pass through answer(), which does the recording and picks the
 * outcome under the mutex. No sequence is enforced: an unlock succeeds without an earlier format.
 * The one real resource is a duplicate of the last file given to loopSetup, which format hands to
 * the registered writer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Udisks/UdisksClient.hpp"

namespace platform {

FakeUdisksClient::~FakeUdisksClient() {
    if (backingFd_ >= 0) ::close(backingFd_);
}

// Takes the mutex itself, so it must be called without holding it. A failing call is recorded too,
// and when a method was registered twice the first error wins.
UdisksReply FakeUdisksClient::answer(Call call, std::string value) {
    std::lock_guard lock(mutex_);
    // Copied before the call is moved into the list, as the failure lookup still needs it.
    const std::string method = call.method;
    calls_.push_back(std::move(call));
    for (const auto& [failing, error] : failures_)
        if (failing == method) return UdisksReply::failure(error);
    return UdisksReply::success(std::move(value));
}

UdisksReply FakeUdisksClient::loopSetup(int fd, bool readOnly) {
    Call call{"loopSetup", {}, {readOnly ? "read-only" : "read-write"}};
    struct stat info {};
    // If fstat fails, device and inode stay 0 in the record.
    if (::fstat(fd, &info) == 0) {
        call.fileDevice = info.st_dev;
        call.fileInode = info.st_ino;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // The access mode is a masked field of the flags, so it is compared as a whole instead of
    // tested as a bit.
    call.fdReadWrite = flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
    auto reply = answer(std::move(call), loopObject);
    if (reply.ok) {
        // Like the daemon's loop device, the fake keeps the file open.
        std::lock_guard lock(mutex_);
        if (backingFd_ >= 0) ::close(backingFd_);
        // The duplicate belongs to this object, so the caller may close its own descriptor. If
        // duplicating fails, the -1 makes format skip the writer.
        backingFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    return reply;
}

UdisksReply FakeUdisksClient::format(const std::string& blockObject, const std::string& type,
                                     const std::string& label, const std::string& passphrase) {
    auto reply = answer({"format", blockObject, {type, label, passphrase}}, {});
    std::function<void(int)> writer;
    int backingFd = -1;
    {
        // Writer and descriptor are copied under the lock, and the writer runs after it is
        // released: it may call this client again without a deadlock.
        std::lock_guard lock(mutex_);
        writer = formatWriter_;
        backingFd = backingFd_;
    }
    // The descriptor is only lent to the writer, which must not close it.
    if (reply.ok && writer && backingFd >= 0) writer(backingFd);
    return reply;
}

UdisksReply FakeUdisksClient::unlock(const std::string& blockObject, const std::string& passphrase) {
    return answer({"unlock", blockObject, {passphrase}}, cleartextObject);
}

UdisksReply FakeUdisksClient::lock(const std::string& blockObject) { return answer({"lock", blockObject, {}}, {}); }

UdisksReply FakeUdisksClient::mount(const std::string& blockObject) {
    return answer({"mount", blockObject, {}}, mountPoint);
}

UdisksReply FakeUdisksClient::unmount(const std::string& blockObject) {
    return answer({"unmount", blockObject, {}}, {});
}

UdisksReply FakeUdisksClient::deleteLoop(const std::string& loopObject) {
    return answer({"deleteLoop", loopObject, {}}, {});
}

// Only the two object paths handed out by loopSetup and unlock have a device; another path still
// succeeds, with "/dev/unknown".
UdisksReply FakeUdisksClient::deviceFile(const std::string& blockObject) {
    std::string device = "/dev/unknown";
    if (blockObject == loopObject) device = "/dev/loop7";
    else if (blockObject == cleartextObject) device = "/dev/dm-3";
    return answer({"deviceFile", blockObject, {}}, device);
}

void FakeUdisksClient::failMethod(const std::string& method, const std::string& error) {
    std::lock_guard lock(mutex_);
    failures_.emplace_back(method, error);
}

void FakeUdisksClient::onFormat(std::function<void(int backingFd)> writer) {
    std::lock_guard lock(mutex_);
    formatWriter_ = std::move(writer);
}

// Returns a copy, so the caller can go through it while other threads make calls.
std::vector<FakeUdisksClient::Call> FakeUdisksClient::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeUdisksClient::methods() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_) names.push_back(call.method);
    return names;
}

}  // namespace platform
