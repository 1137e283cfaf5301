#pragma once
// The disk daemon on the system bus (UDisks2), for what an ordinary user may do
// with a disk image once polkit agrees: attach it to a loop device, format it
// as a LUKS container with a file system inside, unlock, mount, unmount, lock
// and detach it. Each call is one synchronous method call; interactive
// authorisation is allowed, so a call may wait while polkit asks the user.
//
// A passphrase goes into the method call only: it is never part of a reply,
// an error text or anything recorded by the real client.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

/// The outcome of one call: `value` holds the object path or mount point the
/// daemon answered with; on failure `error` holds its message (or the bus's).
struct UdisksReply {
    bool ok = false;
    std::string value;
    std::string error;

    static UdisksReply success(std::string value = {}) { return {true, std::move(value), {}}; }
    static UdisksReply failure(std::string error) { return {false, {}, std::move(error)}; }
};

class UdisksClient {
public:
    static constexpr const char* serviceName = "org.freedesktop.UDisks2";

    virtual ~UdisksClient() = default;

    /// Manager.LoopSetup with the open file `fd` (the daemon gets its own
    /// duplicate); answers the loop block object's path.
    virtual UdisksReply loopSetup(int fd, bool readOnly) = 0;
    /// Block.Format of `blockObject` with a file system of `type` labelled
    /// `label`, inside a new LUKS2 container when `passphrase` is not empty.
    /// The new file system's root belongs to the caller. The daemon leaves a
    /// new container unlocked.
    virtual UdisksReply format(const std::string& blockObject, const std::string& type, const std::string& label,
                               const std::string& passphrase) = 0;
    /// Encrypted.Unlock; answers the cleartext block object's path.
    virtual UdisksReply unlock(const std::string& blockObject, const std::string& passphrase) = 0;
    /// Encrypted.Lock.
    virtual UdisksReply lock(const std::string& blockObject) = 0;
    /// Filesystem.Mount; answers the mount point.
    virtual UdisksReply mount(const std::string& blockObject) = 0;
    /// Filesystem.Unmount.
    virtual UdisksReply unmount(const std::string& blockObject) = 0;
    /// Loop.Delete.
    virtual UdisksReply deleteLoop(const std::string& loopObject) = 0;
    /// The Block.Device property: the device file ("/dev/loop3").
    virtual UdisksReply deviceFile(const std::string& blockObject) = 0;

    /// A client on the system bus when UDisks2 answers there; null otherwise.
    static std::shared_ptr<UdisksClient> connectSystem();
    /// A client on the bus at `address` (tests run a stand-in daemon on a
    /// private bus); null when that bus cannot be reached.
    static std::shared_ptr<UdisksClient> connectAddress(const std::string& address);
};

/// A daemon that lives in memory: it records every call and answers with
/// made-up object paths, or with the failure set for a method.
class FakeUdisksClient final : public UdisksClient {
public:
    FakeUdisksClient() = default;
    FakeUdisksClient(const FakeUdisksClient&) = delete;
    FakeUdisksClient& operator=(const FakeUdisksClient&) = delete;
    ~FakeUdisksClient() override;

    struct Call {
        std::string method;
        std::string object;
        /// The call's other arguments, in order (a passphrase included).
        std::vector<std::string> arguments;
        /// For loopSetup: the device and inode of the file behind the fd and
        /// whether it was open for reading and writing.
        unsigned long long fileDevice = 0;
        unsigned long long fileInode = 0;
        bool fdReadWrite = false;
    };

    UdisksReply loopSetup(int fd, bool readOnly) override;
    UdisksReply format(const std::string& blockObject, const std::string& type, const std::string& label,
                       const std::string& passphrase) override;
    UdisksReply unlock(const std::string& blockObject, const std::string& passphrase) override;
    UdisksReply lock(const std::string& blockObject) override;
    UdisksReply mount(const std::string& blockObject) override;
    UdisksReply unmount(const std::string& blockObject) override;
    UdisksReply deleteLoop(const std::string& loopObject) override;
    UdisksReply deviceFile(const std::string& blockObject) override;

    /// Every later call of `method` ("loopSetup", "format", ...) fails with `error`.
    void failMethod(const std::string& method, const std::string& error);
    /// What a successful format writes: called with the file behind the last
    /// loop device set up, as the daemon would write through that device.
    void onFormat(std::function<void(int backingFd)> writer);
    std::vector<Call> calls() const;
    /// The method names called so far, in order.
    std::vector<std::string> methods() const;

    static constexpr const char* loopObject = "/org/freedesktop/UDisks2/block_devices/loop7";
    static constexpr const char* cleartextObject = "/org/freedesktop/UDisks2/block_devices/dm_2d3";
    static constexpr const char* mountPoint = "/media/user/Vault";

private:
    UdisksReply answer(Call call, std::string value);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::function<void(int)> formatWriter_;
    int backingFd_ = -1;
};

}  // namespace platform
