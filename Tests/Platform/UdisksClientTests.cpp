// The disk daemon's client: the in-memory fake, and the sd-bus client talking
// to a stand-in daemon that owns the daemon's name on a private bus (ctest
// runs the *BusLive* tests inside dbus-run-session). The stand-in checks what
// travels on the wire: the descriptor, the option dictionaries, the passphrase.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Udisks/UdisksClient.hpp"

namespace platform {
namespace {

// Holds letters outside ASCII, so the comparisons below also show that multi-byte UTF-8 text
// crosses the bus unchanged.
const std::string passphrase = "Gizli parola ğüşİıç";

/// What the stand-in daemon received for one call.
struct Received {
    std::string interface;
    std::string member;
    std::string path;
    std::vector<std::string> arguments;  ///< plain arguments, then "key=value" per option, sorted
    ino_t fileInode = 0;
    // The O_ACCMODE part of the descriptor's flags; -1 when the call brought no descriptor. Like
    // the inode, it is filled in for LoopSetup alone.
    int fileAccess = -1;
};

/// Owns org.freedesktop.UDisks2 on the session bus and answers the calls the
/// client makes, on a thread of its own.
class StandInDaemon {
public:
    // Returns only after the thread has either taken the bus name or given up, so a client that
    // connects afterwards does not race the start. A failed start does not throw; tests have to
    // check ready().
    StandInDaemon() {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::starting; });
    }
    // The thread uses the members below, so it must be joined before they are destroyed. It
    // notices the flag within about one 50 ms wait.
    ~StandInDaemon() {
        stopping_ = true;
        thread_.join();
    }
    bool ready() {
        std::lock_guard lock(mutex_);
        return state_ == State::serving;
    }
    // Makes each later call of this member answer with an error carrying the message. The call is
    // still recorded in received(), and property reads are not affected.
    void failMember(const std::string& member, const std::string& message) {
        std::lock_guard lock(mutex_);
        failures_[member] = message;
    }
    // Hands out a copy, so a test can walk through it while the service thread goes on recording.
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    enum class State { starting, serving, failed };

    // The connection is opened, served and closed on this one thread, because an sd-bus connection
    // must not be used from several threads at once.
    void serve() {
        sd_bus* bus = nullptr;
        sd_bus_slot* filter = nullptr;
        // The filter goes in before the name is requested, so the first call sent to the name
        // already finds it. Any failing step skips the rest and leaves started false.
        const bool started = sd_bus_open_user(&bus) >= 0 &&
                             sd_bus_add_filter(bus, &filter, &StandInDaemon::onMessage, this) >= 0 &&
                             sd_bus_request_name(bus, UdisksClient::serviceName, 0) >= 0;
        {
            // Changed under the lock the constructor waits with; otherwise the wake-up could fall
            // between its check and its sleep and be lost.
            std::lock_guard lock(mutex_);
            state_ = started ? State::serving : State::failed;
        }
        changed_.notify_all();
        while (started && !stopping_) {
            // A positive result means there may be more to do, so the queue is emptied before the
            // thread goes to sleep.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            // The limit is in microseconds, so 50 ms: without it an idle bus would keep the loop
            // from seeing stopping_.
            sd_bus_wait(bus, 50000);
        }
        sd_bus_slot_unref(filter);
        sd_bus_flush_close_unref(bus);
    }

    /// Reads an a{sv} of booleans and strings as sorted "key=value" texts.
    static void readOptions(sd_bus_message* message, std::vector<std::string>& into) {
        std::vector<std::string> options;
        // Reading moves a cursor through the message, so the plain arguments must have been read
        // before this. If no a{sv} comes next, nothing is added.
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return;
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            char type = 0;
            // Receives the signature inside the variant, which picks the matching read below.
            // Other types are skipped and shown as "?", so the cursor stays in step.
            const char* contents = nullptr;
            sd_bus_message_read(message, "s", &key);
            sd_bus_message_peek_type(message, &type, &contents);
            std::string value = "?";
            if (contents != nullptr && std::string(contents) == "b") {
                // sd-bus writes a boolean as an int; a C++ bool would be too small for it.
                int flag = 0;
                sd_bus_message_read(message, "v", "b", &flag);
                value = flag ? "true" : "false";
            } else if (contents != nullptr && std::string(contents) == "s") {
                const char* text = nullptr;
                sd_bus_message_read(message, "v", "s", &text);
                value = text;
            } else {
                sd_bus_message_skip(message, "v");
            }
            options.push_back(std::string(key) + "=" + value);
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        // Sorting makes the expected lists independent of the order in which the client adds its
        // options.
        std::sort(options.begin(), options.end());
        into.insert(into.end(), options.begin(), options.end());
    }

    // Sees every message that arrives on the connection, on the service thread. Returning 0 passes
    // a message on to the normal handling, and 1 marks it as answered here.
    static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StandInDaemon*>(userdata);
        std::uint8_t type = 0;
        if (sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
        const char* destination = sd_bus_message_get_destination(message);
        const char* interface = sd_bus_message_get_interface(message);
        if (destination == nullptr || std::string(destination) != UdisksClient::serviceName || interface == nullptr)
            return 0;
        Received call{interface, sd_bus_message_get_member(message), sd_bus_message_get_path(message), {}};
        const std::string& member = call.member;
        // Property reads are answered before the recording step, so they do not appear in
        // received().
        if (call.interface == "org.freedesktop.DBus.Properties" && member == "Get") {
            const char* propertyInterface = nullptr;
            const char* property = nullptr;
            sd_bus_message_read(message, "ss", &propertyInterface, &property);
            sd_bus_message* reply = nullptr;
            sd_bus_message_new_method_return(message, &reply);
            if (std::string(property) == "Version") {
                sd_bus_message_append(reply, "v", "s", "2.9.4");
            } else {
                // In the object path "_2d" is the escaped hyphen (hex 2d), so dm_2d0 stands for
                // dm-0.
                const std::string device = call.path.ends_with("dm_2d0") ? "/dev/dm-0" : "/dev/loop9";
                sd_bus_message_open_container(reply, 'v', "ay");
                // The extra byte sends the terminating NUL along, which the client is expected to
                // strip from the device path.
                sd_bus_message_append_array(reply, 'y', device.c_str(), device.size() + 1);
                sd_bus_message_close_container(reply);
            }
            sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return 1;
        }
        if (member == "LoopSetup") {
            // The descriptor belongs to the message and closes with it, so its inode and access
            // mode are noted now instead of keeping the number.
            int fd = -1;
            sd_bus_message_read(message, "h", &fd);
            struct stat info {};
            if (fd >= 0 && fstat(fd, &info) == 0) call.fileInode = info.st_ino;
            call.fileAccess = fd >= 0 ? (fcntl(fd, F_GETFL) & O_ACCMODE) : -1;
        } else if (member == "Format" || member == "Unlock") {
            const char* text = nullptr;
            sd_bus_message_read(message, "s", &text);
            call.arguments.emplace_back(text);
        }
        readOptions(message, call.arguments);
        std::string failure;
        {
            std::lock_guard lock(self->mutex_);
            // Recorded before any reply goes out, so once the client's call has returned,
            // received() already contains it.
            self->received_.push_back(call);
            if (const auto found = self->failures_.find(member); found != self->failures_.end()) failure = found->second;
        }
        if (!failure.empty())
            return sd_bus_reply_method_errorf(message, "org.freedesktop.UDisks2.Error.Failed", "%s", failure.c_str()), 1;
        // The reply type follows the member: an object path for LoopSetup and Unlock, a string for
        // Mount, and an empty reply for the rest.
        if (member == "LoopSetup") sd_bus_reply_method_return(message, "o", "/org/freedesktop/UDisks2/block_devices/loop9");
        else if (member == "Unlock") sd_bus_reply_method_return(message, "o", "/org/freedesktop/UDisks2/block_devices/dm_2d0");
        else if (member == "Mount") sd_bus_reply_method_return(message, "s", "/media/user/Vault");
        else sd_bus_reply_method_return(message, "");
        return 1;
    }

    std::thread thread_;
    // Atomic because the destructor sets it without taking the mutex.
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::starting;
    std::map<std::string, std::string> failures_;
    std::vector<Received> received_;
};

// Skipping inside SetUp keeps the test body from running, so no test here touches a bus that was
// not set up for it.
class UdisksClientBusLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("IVRA_TEST_PRIVATE_SESSION_BUS") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs a private session bus: ctest runs this inside dbus-run-session";
        address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    }
    std::string address;
};

TEST_F(UdisksClientBusLive, CallsCarryTheDescriptorOptionsAndPassphrase) {
    EXPECT_EQ(UdisksClient::connectAddress(address), nullptr) << "no daemon owns the name yet";
    StandInDaemon daemon;
    ASSERT_TRUE(daemon.ready());
    const auto client = UdisksClient::connectAddress(address);
    ASSERT_NE(client, nullptr);

    char image[] = "/tmp/lumbra-udisks-XXXXXX";
    const int fd = mkstemp(image);
    ASSERT_GE(fd, 0);
    struct stat info {};
    // Taken while the file is open; the inode is later compared with the one the daemon saw, since
    // descriptor numbers differ between the two ends.
    fstat(fd, &info);
    const std::string loop = "/org/freedesktop/UDisks2/block_devices/loop9";
    const std::string cleartext = "/org/freedesktop/UDisks2/block_devices/dm_2d0";
    EXPECT_EQ(client->loopSetup(fd, false).value, loop);
    close(fd);
    unlink(image);
    EXPECT_TRUE(client->format(loop, "ext4", "Vault", passphrase).ok);
    // An empty passphrase asks for a plain file system: the recorded call must then carry no
    // encrypt options at all.
    EXPECT_TRUE(client->format(loop, "ext4", "Plain", "").ok);
    EXPECT_EQ(client->unlock(loop, passphrase).value, cleartext);
    EXPECT_EQ(client->deviceFile(cleartext).value, "/dev/dm-0") << "the byte string's NUL is dropped";
    EXPECT_EQ(client->mount(cleartext).value, "/media/user/Vault");
    EXPECT_TRUE(client->unmount(cleartext).ok);
    EXPECT_TRUE(client->lock(loop).ok);
    EXPECT_TRUE(client->deleteLoop(loop).ok);

    const auto calls = daemon.received();
    std::vector<std::string> members;
    for (const auto& call : calls)
        if (call.member != "Get") members.push_back(call.interface + "." + call.member + " " + call.path);
    EXPECT_EQ(members, (std::vector<std::string>{
                           "org.freedesktop.UDisks2.Manager.LoopSetup /org/freedesktop/UDisks2/Manager",
                           "org.freedesktop.UDisks2.Block.Format " + loop,
                           "org.freedesktop.UDisks2.Block.Format " + loop,
                           "org.freedesktop.UDisks2.Encrypted.Unlock " + loop,
                           "org.freedesktop.UDisks2.Filesystem.Mount " + cleartext,
                           "org.freedesktop.UDisks2.Filesystem.Unmount " + cleartext,
                           "org.freedesktop.UDisks2.Encrypted.Lock " + loop,
                           "org.freedesktop.UDisks2.Loop.Delete " + loop,
                       }));
    // Returns the nth call of a member, counting from 0. The counter drops only on a matching
    // member, so find("Format", 1) passes over the first Format and returns the second. With no
    // match the result is an empty record, which makes the comparison fail instead of crashing.
    const auto find = [&](const std::string& member, int nth = 0) {
        for (const auto& call : calls)
            if (call.member == member && nth-- == 0) return call;
        return Received{};
    };
    const auto setUp = find("LoopSetup");
    EXPECT_EQ(setUp.fileInode, info.st_ino) << "the daemon received the image's own descriptor";
    // mkstemp opens the image for reading and writing, and that mode has to survive the transfer
    // for a loop device that is not read-only.
    EXPECT_EQ(setUp.fileAccess, O_RDWR);
    EXPECT_EQ(setUp.arguments, std::vector<std::string>{"read-only=false"});
    // The file system type stays in front because only the options after it are sorted.
    EXPECT_EQ(find("Format").arguments,
              (std::vector<std::string>{"ext4", "encrypt.passphrase=" + passphrase, "encrypt.type=luks2", "label=Vault",
                                        "take-ownership=true"}));
    EXPECT_EQ(find("Format", 1).arguments, (std::vector<std::string>{"ext4", "label=Plain", "take-ownership=true"}));
    EXPECT_EQ(find("Unlock").arguments, std::vector<std::string>{passphrase});
}

TEST_F(UdisksClientBusLive, TheDaemonsRefusalIsItsOwnMessage) {
    StandInDaemon daemon;
    ASSERT_TRUE(daemon.ready());
    const auto client = UdisksClient::connectAddress(address);
    ASSERT_NE(client, nullptr);
    // The client must hand this text on unchanged, without a prefix or the D-Bus error name.
    daemon.failMember("Unlock", "Error unlocking /dev/loop9: Failed to activate device: Operation not permitted");
    const auto reply = client->unlock("/org/freedesktop/UDisks2/block_devices/loop9", passphrase);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Error unlocking /dev/loop9: Failed to activate device: Operation not permitted");

    const auto before = daemon.received().size();
    // The explicit length keeps all 7 bytes; built from the literal alone, the string would end
    // after "abc". The client has to refuse it, and its error must not repeat any part of the
    // passphrase.
    const auto refused = client->unlock("/org/freedesktop/UDisks2/block_devices/loop9", std::string("abc\0def", 7));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.find("abc"), std::string::npos);
    EXPECT_EQ(daemon.received().size(), before) << "a passphrase cut short at its NUL is never sent";
}

// A method told to fail is recorded like one that succeeds, and the failure set for mount leaves
// unlock alone.
TEST(FakeUdisksClient, RecordsCallsAndFailsWhatItIsTold) {
    FakeUdisksClient fake;
    fake.failMethod("mount", "busy");
    EXPECT_EQ(fake.unlock("/x", "secret").value, FakeUdisksClient::cleartextObject);
    const auto mounted = fake.mount(FakeUdisksClient::cleartextObject);
    EXPECT_FALSE(mounted.ok);
    EXPECT_EQ(mounted.error, "busy");
    EXPECT_EQ(fake.methods(), (std::vector<std::string>{"unlock", "mount"}));
    EXPECT_EQ(fake.calls()[0].arguments, std::vector<std::string>{"secret"});
}

}  // namespace
}  // namespace platform
