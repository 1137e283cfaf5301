/*
 * Checks how a read-only device descriptor is handed to a listener over a Unix socket, and how the
 * sudo command line offered for a scan is built. In the descriptor tests a python3 process binds
 * the socket and reports what reaches it; the test waits until it is ready, runs the server in its
 * own process, and compares both the returned status and the report. The test of refused paths
 * binds its own sockets, since it needs to know only whether a connection came. The command line
 * tests mostly work on an invented device tree and mount table.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LumbraCore/Access/AccessTestSupport.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/FakeSysfs.hpp"
#include "Platform/Process/InstalledPrograms.hpp"

namespace {

namespace access = lumbra::PrivilegedRawDeviceAccess;
using testsupport::TemporaryFolder;

// A python3 listener that says "listening" once it accepts connections, takes
// one and prints what arrived: the data bytes in hex, then for the first
// descriptor its kind and access mode.
constexpr const char* listenerScript = R"(import os, socket, stat, sys, fcntl
path = sys.argv[1]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(1)
print("listening", flush=True)
server.settimeout(120)
try:
    connection, _ = server.accept()
except socket.timeout:
    print("no-connection"); sys.exit(0)
message, fds, flags, _ = socket.recv_fds(connection, 1024, 4)
report = message.hex() + " fds=" + str(len(fds))
for fd in fds[:1]:
    mode = os.fstat(fd).st_mode
    access = fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_ACCMODE
    report += " block=" + str(stat.S_ISBLK(mode)) + " readonly=" + str(access == os.O_RDONLY)
print(report)
)";

// Owns the python3 process and the reading end of its output pipe. The constructor returns when
// the listener is ready or has failed, so ready() must be checked before the server is run;
// result() comes after the server and reads the rest of the pipe.
class Listener {
public:
    Listener(const std::filesystem::path& folder, const std::string& socketPath, bool asNobody = false)
        : socketPath_(socketPath) {
        testsupport::writeScript(folder / "listener.py", listenerScript);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> arguments = {(folder / "listener.py").string(), socketPath};
        std::string program = "/usr/bin/python3";
        if (asNobody) {
            // The python3 path has to go into the arguments before the program is replaced by
            // setpriv, which drops to uid and gid 65534 and then starts what follows its options.
            arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        // The parent closes its own writing end right after the start. While it stayed open, the
        // end of the child would not show as the end of the pipe, and the reads would wait without
        // end.
        child_ = std::make_unique<platform::ChildProcess>(program, arguments, out[1]);
        ::close(out[1]);
        output_ = out[0];
        // The socket file appears at bind(), before listen(): a connection in between is refused. The
        // listener's own word is waited for instead, however long a loaded machine takes to start it;
        // its end (python3 or setpriv failing) closes the pipe.
        std::string line;
        for (char c = 0;;) {
            // Reading one byte at a time stops exactly at the newline, so the report printed later
            // is still in the pipe for result(). A read of 0 means that the listener ended before
            // it said anything.
            const ssize_t got = ::read(output_, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1 || c == '\n') break;
            line.push_back(c);
        }
        // An error at the start, or a line cut short, also leaves the loop but does not match, so
        // the listener counts as not ready.
        ready_ = line == "listening";
    }
    ~Listener() { ::close(output_); }
    bool ready() const { return ready_; }
    /// What the listener printed; ends it first when it still waits.
    std::string result(bool expectConnection = true) {
        // The listener accepts one connection. If the server did connect and close again, that one
        // came first and is what gets reported, and the connection made here changes nothing.
        if (!expectConnection) {
            // Nothing is coming: connect once ourselves so accept() returns.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The structure starts out zeroed and at most its size less one is copied, so the path
            // keeps its closing zero byte.
            std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::close(fd);
        }
        // Waiting before reading cannot block the listener: it takes at most 1024 bytes, so its
        // report in hex is a little over 2048 characters and fits in the pipe.
        child_->waitForExit();
        std::string text;
        char buffer[1024];
        ssize_t got;
        while ((got = ::read(output_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
        // Trimming drops the newline of print, and also the leading space when no data came: "
        // fds=0" becomes "fds=0".
        return platform::trimmed(text);
    }

private:
    std::string socketPath_;
    std::unique_ptr<platform::ChildProcess> child_;
    int output_ = -1;
    bool ready_ = false;
};

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Writes two small letters or digits per byte, as Python's bytes.hex() does. The bytes are
    // taken as unsigned, since a negative char from 0x80 upwards would index before the table.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool canRunListener() { return platform::isExecutableFile("/usr/bin/python3"); }

TEST(DescriptorServer, TheListenerReceivesTheReportBytesAndAReadOnlyDescriptor) {
    if (!canRunListener()) GTEST_SKIP() << "python3 is not installed";
    if (!testsupport::canUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    TemporaryFolder folder;
    testsupport::writeImage(folder / "disk.img", 1 << 20);
    testsupport::LoopDevice loop((folder / "disk.img").string());
    ASSERT_FALSE(loop.device().empty());
    const std::string socketPath = (folder / "grant.sock").string();
    Listener listener(folder.path(), socketPath);
    ASSERT_TRUE(listener.ready());
    EXPECT_EQ(access::serveGrantReadOnlyFD(loop.device(), socketPath, std::nullopt), 0);
    // A grant starts with two zero bytes and has no text after them, whereas the failures in the
    // next test start with 01 00 and a message. The descriptor must refer to the block device and
    // be open for reading only.
    EXPECT_EQ(listener.result(), "0000 fds=1 block=True readonly=True");
}

TEST(DescriptorServer, FailuresAreReportedWithTheirCodeAndText) {
    if (!canRunListener()) GTEST_SKIP() << "python3 is not installed";
    TemporaryFolder folder;
    const std::string socketPath = (folder / "grant.sock").string();
    struct Case {
        const char* device;
        int status;
        std::string bytes;
    };
    // The length of 2 keeps the zero byte, at which a plain C string would end. The first two
    // names are refused by their form with status 2. The third is well formed, so it gets as far
    // as being opened and fails there with 4 and the system's own text.
    const Case cases[] = {
        {"/dev/rdisk4", 2, std::string("\x01\x00", 2) + "Invalid device path"},
        {"/dev/sda;x", 2, std::string("\x01\x00", 2) + "Invalid device path"},
        {"/dev/sdzz9", 4, std::string("\x01\x00", 2) + "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // The socket file of the previous case is still there after its listener has ended, and
        // bind() fails on a path that exists.
        std::filesystem::remove(socketPath);
        Listener listener(folder.path(), socketPath);
        ASSERT_TRUE(listener.ready());
        EXPECT_EQ(access::serveGrantReadOnlyFD(c.device, socketPath, std::nullopt), c.status);
        EXPECT_EQ(listener.result(), hex(c.bytes) + " fds=0");
    }
}

TEST(DescriptorServer, AListenerOfAnotherUserGetsNothing) {
    if (!canRunListener() || !platform::isExecutableFile("/usr/bin/setpriv")) GTEST_SKIP() << "needs python3 and setpriv";
    if (!testsupport::canUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    TemporaryFolder folder;
    testsupport::writeImage(folder / "disk.img", 1 << 20);
    testsupport::LoopDevice loop((folder / "disk.img").string());
    ASSERT_FALSE(loop.device().empty());
    // The temporary folder is closed to other users at first. The listener, running as uid 65534,
    // has to pass through it to read its script and to reach its socket.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    const auto sockets = folder / "sockets";
    std::filesystem::create_directories(sockets);
    // Creating the socket file needs write permission in its folder, so the listener's user is
    // made the owner of this one.
    ASSERT_EQ(::chown(sockets.c_str(), 65534, 65534), 0);
    const std::string socketPath = (sockets / "grant.sock").string();
    Listener listener(folder.path(), socketPath, true);
    if (!listener.ready()) GTEST_SKIP() << "the listener could not run as uid 65534";
    // The server was started by uid 4242 through sudo: the listener's user differs.
    ::setenv("SUDO_UID", "4242", 1);
    const int status = access::serveGrantReadOnlyFD(loop.device(), socketPath, std::nullopt);
    ::unsetenv("SUDO_UID");
    EXPECT_EQ(status, 5);
    // A connection may or may not have been made before the server gave up; result(false) makes
    // one itself so that the listener ends in both cases.
    const std::string received = listener.result(false);
    EXPECT_EQ(received, "fds=0") << "the connection closed without data or descriptor";
}

TEST(DescriptorServer, UnsafeSocketPathsAreNotUsed) {
    if (!testsupport::canUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    TemporaryFolder folder;
    testsupport::writeImage(folder / "disk.img", 1 << 20);
    testsupport::LoopDevice loop((folder / "disk.img").string());
    ASSERT_FALSE(loop.device().empty());

    // A real socket that counts connections, reached through the refused paths.
    const auto bindSocket = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        ::listen(fd, 4);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    };
    // The socket does not block, so accept4 fails at once when nobody has connected. A connection
    // that was made stays queued until it is accepted, which lets this be asked after the server
    // has returned. Each call takes one connection from the queue.
    const auto connected = [](int fd) {
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) ::close(connection);
        return connection >= 0;
    };
    const int real = bindSocket((folder / "real.sock").string());
    std::filesystem::create_symlink(folder / "real.sock", folder / "link.sock");
    // The link leads to a socket that is really listening, so connecting through it would work.
    // Status 5 therefore comes from the server's own check of the path.
    EXPECT_EQ(access::serveGrantReadOnlyFD(loop.device(), (folder / "link.sock").string(), std::nullopt), 5);
    EXPECT_FALSE(connected(real)) << "a symbolic link to a socket is refused";

    const auto open = folder / "open";
    std::filesystem::create_directories(open);
    // The permissions are set separately because those given at creation are reduced by the umask,
    // which could leave the folder closed to others.
    std::filesystem::permissions(open, std::filesystem::perms::all);
    const int shared = bindSocket((open / "s.sock").string());
    EXPECT_EQ(access::serveGrantReadOnlyFD(loop.device(), (open / "s.sock").string(), std::nullopt), 5);
    EXPECT_FALSE(connected(shared)) << "a folder anyone may write, without the sticky bit";
    std::filesystem::permissions(open, std::filesystem::perms::sticky_bit, std::filesystem::perm_options::add);
    // The socket and the folder are the same as before and only the sticky bit is new, so the
    // change from 5 to 0 rests on that bit alone.
    EXPECT_EQ(access::serveGrantReadOnlyFD(loop.device(), (open / "s.sock").string(), std::nullopt), 0);
    EXPECT_TRUE(connected(shared)) << "with the sticky bit, only the owner can replace the socket";

    std::string longPath = folder.path().string() + "/";
    // Fills the path up to 104 characters in all: the folder and its slash take 26, so 78 letters
    // follow.
    longPath += std::string(104 - longPath.size(), 'x');
    EXPECT_EQ(access::serveGrantReadOnlyFD(loop.device(), longPath, std::nullopt), 5);
    ::close(real);
    ::close(shared);
}

TEST(TerminalCommand, PathsQuotedAndADevicesDiskUnmountedFirst) {
    // The invented disk sdq has two partitions, both mounted in the table below; sdt is mounted at
    // /boot and listed as protected. The numbers such as 8:65 are what ties a line of the table to
    // its device.
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("sdq", "8:64");
    sysfs.addPartition("sdq", "sdq1", "8:65");
    sysfs.addPartition("sdq", "sdq2", "8:66");
    sysfs.addDisk("sdt", "8:112");
    lumbra::RawDeviceAccessSetup setup;
    setup.protectedDisks = [] { return std::set<std::string>{"sdt"}; };
    setup.disks.environment = [&] {
        return platform::DeviceEnvironment{
            platform::BlockTopology(sysfs.root()),
            platform::parseMountInfo("2 1 8:65 / /media/ana/it's\\040mine rw - vfat /dev/sdq1 rw\n"
                                     "3 1 8:66 / /media/ana/B rw - ext4 /dev/sdq2 rw\n"
                                     "4 1 8:112 / /boot rw - ext4 /dev/sdt rw\n"),
            nullptr};
    };
    setup.commandLineTool = [] { return std::optional<std::string>("/usr/bin/lumbra-cli"); };
    const std::string program = "'/usr/bin/lumbra-cli'";
    // Asking for one partition unmounts both that are mounted from its disk. Inside single quotes
    // a quote cannot be escaped, so the string is closed, an escaped quote added and the string
    // opened again: 'it'\''s mine'. The output folder stays unquoted so that the user's shell
    // expands the tilde.
    EXPECT_EQ(access::buildTerminalScanCommand("/dev/sdq2", setup),
              "sudo umount '/media/ana/B' '/media/ana/it'\\''s mine' && sudo " + program +
                  " scan '/dev/sdq2' --out ~/Desktop/Lumbra-Recovered");
    // The disk is mounted at /boot, but because it is protected the line contains no umount for
    // it.
    EXPECT_EQ(access::buildTerminalScanCommand("/dev/sdt", setup),
              "sudo " + program + " scan '/dev/sdt' --out ~/Desktop/Lumbra-Recovered");
    // sdu is not in the invented tree, so there is no mount to undo and the scan stands alone.
    EXPECT_EQ(access::buildTerminalScanCommand("/dev/sdu", setup),
              "sudo " + program + " scan '/dev/sdu' --out ~/Desktop/Lumbra-Recovered");
    // An image file needs no unmount; a quote in its name is escaped like any other.
    EXPECT_EQ(access::buildTerminalScanCommand("/tmp/card.img", setup),
              "sudo " + program + " scan '/tmp/card.img' --out ~/Desktop/Lumbra-Recovered");
    EXPECT_EQ(access::buildTerminalScanCommand("/tmp/ana's card.img", setup),
              "sudo " + program + " scan '/tmp/ana'\\''s card.img' --out ~/Desktop/Lumbra-Recovered");
    // Under /dev a name with a quote, a space or a step upwards is refused and not escaped, unlike
    // the image file above. The empty string as a result means that there is no command to offer.
    for (const char* refused : {"/dev/sdq1'; rm -rf ~; '", "/dev/sdq1 ", "/dev/../tmp/card.img", ""})
        EXPECT_EQ(access::buildTerminalScanCommand(refused, setup), "") << refused;

    // The line runs with sudo: without an installed tool there is no line,
    // never one that names a file in the user's home.
    setup.commandLineTool = [] { return std::optional<std::string>(); };
    // The same two paths gave a command above, so the empty result comes from the missing tool
    // alone.
    EXPECT_EQ(access::buildTerminalScanCommand("/dev/sdq2", setup), "");
    EXPECT_EQ(access::buildTerminalScanCommand("/tmp/card.img", setup), "");
}

TEST(TerminalCommand, TheToolIsFoundOnlyWhereNoUserCanReplaceIt) {
    // Whatever this machine has installed, the answer is an absolute path that
    // is root's all the way up, never ~/.local/bin nor this build folder.
    const auto cli = access::locateHelperCLI();
    // Without an installed tool there is nothing to check, and the test passes.
    if (!cli) return;
    EXPECT_TRUE(platform::isRootControlledProgram(*cli)) << *cli;
    EXPECT_FALSE(cli->starts_with(std::string(LUMBRA_BINARY_DIR) + "/")) << *cli;
    EXPECT_EQ(cli->find("/.local/"), std::string::npos) << *cli;
}

}  // namespace
