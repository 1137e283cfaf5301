// The atomic writer's temporary name and its mode change on destinations that
// keep no modes, and the bounded reader's look before it opens anything.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/TestSupport.hpp"

namespace {

// Set by a test to have every fchmod of this program refused with that errno,
// as a FAT destination refuses it.
std::atomic<int> refuseModeChangesWith{0};

}  // namespace

// This definition takes the place of the C library's fchmod for the test program, which lets a
// test play a file system without modes while writing to an ordinary folder. With the switch at
// zero it does what the real one does.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
    if (const int refused = refuseModeChangesWith.load()) {
        errno = refused;
        return -1;
    }
    // The kernel is asked directly, since calling fchmod by name would come straight back into
    // this function.
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

namespace ivra {
namespace {

using testing::ScratchFolder;

// The iterator leaves out only "." and "..", so hidden files show up too, and a temporary name
// with its leading dot can't go unnoticed. The order of the names is unspecified.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

TEST(AtomicFile, AnyNameTheFolderTakesIsWrittenThroughATemporaryNameThatFits) {
    struct Case {
        const char* what;
        std::string name;
    };
    // The loop stops at 254 bytes, 127 two-byte characters, and the final x brings the name to
    // 255.
    std::string accented;
    while (accented.size() < 254) accented += "\xC3\xA9";  // é: the cut falls inside one
    accented += "x";
    const std::vector<Case> cases = {
        {"short", "state.json"},
        {"243 bytes, the longest the old name took", std::string(238, 'a') + ".json"},
        {"245 bytes", std::string(240, 'b') + ".json"},
        {"255 bytes", std::string(250, 'c') + ".json"},
        {"255 bytes of two-byte characters", accented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        const auto target = scratch / c.name;
        const std::string prefix = atomicTemporaryPrefix(target);
        // Six more bytes follow the prefix in the temporary name, and 255 bytes is the longest
        // name common Linux file systems take.
        EXPECT_LE(prefix.size() + 6, 255u);
        // The leading dot, ".tmp-" and the six final bytes use 12 of the 255, so 243 bytes of the
        // name would fit. That is odd, and for the accented name a cut there would leave half a
        // character; the prefix has to stop earlier.
        EXPECT_TRUE(isValidUtf8(prefix)) << prefix;
        // The 6 here is the dot plus the five bytes of ".tmp-". For state.json the prefix has 16
        // bytes, so the first 10 bytes of the name must follow the dot.
        EXPECT_TRUE(prefix.starts_with("." + c.name.substr(0, prefix.size() - 6))) << prefix;
        {
            AtomicFileWriter writer(target);
            ASSERT_EQ(writer.error(), "");
            // Before the commit the folder holds the temporary file alone; the target must not
            // appear until its contents are complete.
            const std::vector<std::string> during = namesIn(scratch.path());
            ASSERT_EQ(during.size(), 1u);
            EXPECT_TRUE(during.front().starts_with(prefix)) << during.front();
            EXPECT_EQ(during.front().size(), prefix.size() + 6);
            ASSERT_EQ(::write(writer.fd(), "kept", 4), 4);
            ASSERT_EQ(writer.commit(), "");
        }
        std::string contents;
        ASSERT_TRUE(readWholeFile(target, 1024, contents));
        EXPECT_EQ(contents, "kept");
        EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{c.name}) << "no temporary file left";
    }
    // The form sweepers of interrupted writes look for.
    EXPECT_EQ(atomicTemporaryPrefix("/some/folder/session.json"), ".session.json.tmp-");
}

// Each round refuses every fchmod with one error and runs both writers under it. They report
// differently: writeFileAtomically returns a text and fills in the cause, while
// writeBytesAtomically throws with the errno as the error's code.
TEST(AtomicFile, ARefusedModeChangeOnADestinationThatKeepsNoModesStillWritesTheFile) {
    struct Case {
        int refusal;
        bool lands;
    };
    // EPERM: kernel vfat; ENOSYS and EOPNOTSUPP: user-space FAT drivers.
    // Anything else is a real failure and is reported as itself.
    for (const Case c : {Case{EPERM, true}, Case{ENOSYS, true}, Case{EOPNOTSUPP, true}, Case{EROFS, false}}) {
        SCOPED_TRACE(std::strerror(c.refusal));
        ScratchFolder scratch;
        const auto target = scratch / "Lumbra-Manifest.csv";
        // The switch acts on the whole program, so it is turned off again before the first check
        // that can leave the test early.
        refuseModeChangesWith = c.refusal;
        int cause = 0;
        const std::string failure = writeFileAtomically(target, "name,size\n", 0644, &cause);
        std::string thrown;
        int thrownCode = 0;
        try {
            const std::uint8_t bytes[] = {1, 2, 3};
            writeBytesAtomically(scratch / "image.bin", bytes);
        } catch (const std::filesystem::filesystem_error& error) {
            thrown = error.what();
            thrownCode = error.code().value();
        }
        refuseModeChangesWith = 0;
        if (c.lands) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(thrown, "");
            std::string contents;
            ASSERT_TRUE(readWholeFile(target, 1024, contents));
            EXPECT_EQ(contents, "name,size\n");
            // A refused mode change must not leave a temporary file behind even though both writes
            // succeed.
            EXPECT_EQ(namesIn(scratch.path()).size(), 2u) << "the two files and nothing else";
        } else {
            // A failure has to name both the system's reason and the destination, and the errno
            // must reach the caller unchanged by either route.
            EXPECT_NE(failure.find(std::strerror(c.refusal)), std::string::npos) << failure;
            EXPECT_NE(failure.find(target.string()), std::string::npos) << failure;
            EXPECT_EQ(cause, c.refusal);
            EXPECT_EQ(thrownCode, c.refusal) << thrown;
            EXPECT_TRUE(namesIn(scratch.path()).empty()) << "no file and no temporary file";
        }
    }
}

// The results alone can't show whether a node was opened and then rejected, so inotify watches
// each path while the reader runs. Opening matters in itself: a plain open of a fifo for reading
// waits for a writer, and opening a device can have effects of its own.
TEST(AtomicFile, TheBoundedReaderRefusesFifosAndDevicesWithoutOpeningThem) {
    ScratchFolder scratch;
    const auto fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto device = scratch / "null-device";
    // Making a device node takes privileges that an ordinary run lacks. A failure here only drops
    // that case instead of failing the test.
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const auto file = scratch / "notes.txt";
    ASSERT_EQ(writeFileAtomically(file, "notes"), "");
    const auto link = scratch / "link-to-notes";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    // Without IN_NONBLOCK the read that drains the events would wait for ever when nothing was
    // opened, which is just what the refused cases expect.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // Whether anything opened the node since the last look.
    const auto opened = [&](const std::filesystem::path& path) {
        // The watch follows symbolic links, so for link-to-notes it sits on notes.txt itself and
        // sees the open that goes through the link.
        const int watch = ::inotify_add_watch(watcher, path.c_str(), IN_OPEN);
        EXPECT_GE(watch, 0) << path;
        // The watch number is copied because it is a local of the outer lambda, which has returned
        // by the time this one runs.
        return [&, watch] {
            alignas(inotify_event) char buffer[4096];
            bool seen = false;
            for (ssize_t n; (n = ::read(watcher, buffer, sizeof buffer)) > 0;)
                for (char* at = buffer; at < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    // Removing a watch queues one last IN_IGNORED event, which the next case will
                    // read. Comparing both the watch number and the mask passes over it.
                    seen = seen || (event->wd == watch && (event->mask & IN_OPEN) != 0);
                    // Events vary in length: each header is followed by len bytes of name, and one
                    // read can return several of them.
                    at += sizeof(inotify_event) + event->len;
                }
            ::inotify_rm_watch(watcher, watch);
            return seen;
        };
    };
    struct Case {
        std::filesystem::path path;
        BoundedReadResult expected;
        bool opens;
    };
    std::vector<Case> cases = {{fifo, BoundedReadResult::notRegularFile, false},
                               {file, BoundedReadResult::read, true},
                               {link, BoundedReadResult::read, true}};
    if (haveDevice) {
        cases.push_back({device, BoundedReadResult::notRegularFile, false});
    } else {
        std::cout << "[  SKIPPED ] the device node case: mknod needs root\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        // The watch has to be in place before the reader runs, since inotify reports only what
        // happens afterwards.
        const auto wasOpened = opened(c.path);
        std::string contents, error;
        EXPECT_EQ(readRegularFileUpTo(c.path, 1024, contents, &error), c.expected) << error;
        EXPECT_EQ(wasOpened(), c.opens);
        if (c.expected == BoundedReadResult::read) {
            EXPECT_EQ(contents, "notes");
        }
    }
    ::close(watcher);
}

TEST(AtomicFile, AFileOverTheReadersLimitIsRefusedFromItsSizeNamingIt) {
    ScratchFolder scratch;
    const auto huge = scratch / "huge.lumbra.map.json";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Extending an empty file sets its size without storing data, so the reader meets a size
        // of 2^40 bytes at almost no cost in disk space.
        ASSERT_EQ(::ftruncate(fd, 1LL << 40), 0) << "a sparse 1 TiB file";
        ::close(fd);
    }
    // The old text is there to show that a refused read empties the caller's string, so stale
    // contents can't pass for the file's.
    std::string contents = "left over", error;
    EXPECT_FALSE(readWholeFile(huge, 64 << 20, contents, &error));
    // The message gives the limit in the largest fitting unit: 64 << 20 bytes read as 64 MiB,
    // while the limit of 4 further down stays in bytes.
    EXPECT_EQ(error, "larger than 64 MiB: " + huge.string());
    EXPECT_TRUE(contents.empty());
    EXPECT_LT(contents.capacity(), 1u << 20) << "nothing reserved for the file's size";
    EXPECT_EQ(readRegularFileUpTo(huge, 64 << 20, contents), BoundedReadResult::tooLarge);

    // At the limit exactly it is read.
    ASSERT_EQ(writeFileAtomically(scratch / "small", "12345"), "");
    // The limit is inclusive: five bytes pass with a limit of 5 and are refused with a limit of 4.
    EXPECT_TRUE(readWholeFile(scratch / "small", 5, contents, &error)) << error;
    EXPECT_FALSE(readWholeFile(scratch / "small", 4, contents, &error));
    EXPECT_EQ(error, "larger than 4 bytes: " + (scratch / "small").string());
}

}  // namespace
}  // namespace ivra
