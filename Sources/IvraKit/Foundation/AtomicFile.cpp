/*
 * Replaces files as a whole and reads regular files within a size limit. For a write,
 * AtomicFileWriter makes a temporary file beside the target, the caller writes to its descriptor,
 * and commit() flushes, closes and renames it. writeFileAtomically() runs that sequence for one
 * block of contents, and writeBytesAtomically() adds folder creation and an exception. For a read,
 * readWholeFile() turns the result codes of readRegularFileUpTo() into messages. In the writer,
 * fd_ at -1 and an empty temporaryName_ mean there is nothing left to close or remove.
 */
#include "IvraKit/Foundation/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace ivra {

namespace {

std::string errnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A bare file name has no parent, and an empty path cannot be opened, so the current folder stands
// for it.
std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// FAT keeps no modes: kernel vfat refuses a change it cannot hold (EPERM),
// user-space drivers may not offer the call at all. The file is still ours
// and new, so its bytes land all the same.
bool modesAreNotKeptThere(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

// Whole mebibytes are shown as MiB and other sizes in bytes: 2097152 gives "2 MiB", 1500000 gives
// "1500000 bytes".
std::string limitText(std::uint64_t bytes) {
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string atomicTemporaryPrefix(const std::filesystem::path& target) {
    constexpr std::size_t added = 12;  // "." before, ".tmp-" and six random characters after
    const long folderLimit = pathconf(folderOf(target).c_str(), _PC_NAME_MAX);
    // pathconf gives -1 on failure or when there is no limit, and 255 is used then. Asking for
    // more than 12 also keeps the subtractions below from wrapping.
    const std::size_t nameMax = folderLimit > static_cast<long>(added) ? static_cast<std::size_t>(folderLimit) : 255;
    std::string name = target.filename().string();
    if (name.size() > nameMax - added) {
        // With a limit of 255, at most 243 bytes of the name stay. name[cut] is the first byte
        // dropped: if it continues a character, the cut would split that character and moves back,
        // by three bytes at most because a UTF-8 character has no more than four.
        std::size_t cut = nameMax - added;
        // Never half a UTF-8 character: back off over continuation bytes.
        for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++step)
            --cut;
        name.resize(cut);
    }
    return "." + name + ".tmp-";
}

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& path, unsigned mode) : path_(path) {
    const std::filesystem::path folder = folderOf(path);
    std::string pattern = (folder / (atomicTemporaryPrefix(path) + "XXXXXX")).string();
    // mkostemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        errorNumber_ = errno;
        error_ = errnoText("cannot create a temporary file in " + folder.string(), errorNumber_);
        return;
    }
    temporaryName_ = name.data();
    // mkostemp creates the file with mode 0600, so the wanted mode is set here. Unlike a mode
    // given to open, this one is not reduced by the umask.
    if (fchmod(fd_, static_cast<mode_t>(mode)) != 0 && !modesAreNotKeptThere(errno)) {
        const int saved = errno;
        errorNumber_ = saved;
        error_ = errnoText("cannot set the mode of " + path.string(), saved);
        close(fd_);
        fd_ = -1;
        unlink(temporaryName_.c_str());
        temporaryName_.clear();
        errno = saved;
    }
}

// After a successful commit both fields are already cleared and nothing happens here. Otherwise
// the temporary file goes, and errno is kept so that the caller can still read the cause of an
// earlier failure.
AtomicFileWriter::~AtomicFileWriter() {
    const int saved = errno;
    if (fd_ >= 0) close(fd_);
    if (!temporaryName_.empty()) unlink(temporaryName_.c_str());
    errno = saved;
}

std::string AtomicFileWriter::commit() {
    // After a failed constructor this repeats its error. A second commit also finds fd_ at -1 and
    // reports that there is nothing to commit.
    if (fd_ < 0) return error_.empty() ? "nothing to commit for " + path_.string() : error_;
    auto fail = [&](const std::string& what) {
        // close and unlink may overwrite errno, so it is read before either runs.
        const int saved = errno;
        errorNumber_ = saved;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        unlink(temporaryName_.c_str());
        temporaryName_.clear();
        errno = saved;
        return errnoText(what, saved);
    };
    // The bytes must be on disk before the rename; otherwise a crash could leave the target's name
    // on a file with missing contents.
    if (fsync(fd_) != 0) return fail("cannot flush " + path_.string());
    const int fd = fd_;
    // Cleared before close, because Linux releases the descriptor even when close reports an
    // error, and fail() must not close that number again.
    fd_ = -1;
    if (close(fd) != 0) return fail("cannot close " + path_.string());
    if (rename(temporaryName_.c_str(), path_.c_str()) != 0) return fail("cannot replace " + path_.string());
    // The rename has used up the temporary name, so the destructor has nothing to unlink.
    temporaryName_.clear();
    const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    // Flushing the folder makes the rename itself durable. The target is already replaced at this
    // point, so the outcome here does not change the result.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return {};
}

std::string writeFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode,
                                int* errorNumber) {
    AtomicFileWriter writer(path, mode);
    const auto failed = [&](std::string what, int cause) {
        if (errorNumber) *errorNumber = cause;
        return what;
    };
    if (!writer.error().empty()) return failed(writer.error(), writer.errorNumber());
    std::size_t written = 0;
    // write may take fewer bytes than asked, so each round goes on from what is written. A return
    // on error leaves the writer uncommitted, and its destructor removes the temporary file.
    while (written < contents.size()) {
        const ssize_t n = write(writer.fd(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int cause = errno;
            return failed(errnoText("cannot write " + path.string(), cause), cause);
        }
        written += static_cast<std::size_t>(n);
    }
    std::string failure = writer.commit();
    if (!failure.empty()) return failed(std::move(failure), writer.errorNumber());
    return {};
}

std::filesystem::path writeBytesAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    int cause = 0;
    const std::string failure = writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644, &cause);
    // An error code of zero would mean success, so EIO is used when no cause is known.
    if (!failure.empty())
        throw std::filesystem::filesystem_error(failure, path, std::error_code(cause != 0 ? cause : EIO, std::generic_category()));
    return path;
}

bool readWholeFile(const std::filesystem::path& path, std::uint64_t byteLimit, std::string& contents,
                   std::string* error) {
    std::string reason;
    // Only `failed` comes with its reason filled in; the other two refusals get theirs here.
    switch (readRegularFileUpTo(path, byteLimit, contents, &reason)) {
    case BoundedReadResult::read: return true;
    case BoundedReadResult::notRegularFile: reason = "not a regular file: " + path.string(); break;
    case BoundedReadResult::tooLarge: reason = "larger than " + limitText(byteLimit) + ": " + path.string(); break;
    case BoundedReadResult::failed: break;
    }
    if (error) *error = reason;
    return false;
}

BoundedReadResult readRegularFileUpTo(const std::filesystem::path& path, std::uint64_t byteLimit,
                                      std::string& contents, std::string* error) {
    contents.clear();
    struct Close {
        int fd;
        ~Close() {
            if (fd >= 0) close(fd);
        }
    };
    // A path-only descriptor first: what it reaches is not opened, so a
    // device's driver never runs its open and a FIFO never waits for a writer.
    // Links are followed, as a plain open would; the kind is judged on what
    // they lead to.
    const Close where{open(path.c_str(), O_PATH | O_CLOEXEC)};
    if (where.fd < 0) {
        if (error) *error = errnoText("cannot open " + path.string(), errno);
        return BoundedReadResult::failed;
    }
    struct stat info {};
    if (fstat(where.fd, &info) != 0) {
        if (error) *error = errnoText("cannot inspect " + path.string(), errno);
        return BoundedReadResult::failed;
    }
    if (!S_ISREG(info.st_mode)) return BoundedReadResult::notRegularFile;
    if (static_cast<std::uint64_t>(info.st_size) > byteLimit) return BoundedReadResult::tooLarge;
    // The very object just looked at, not whatever the path names by now.
    const std::string sameObject = "/proc/self/fd/" + std::to_string(where.fd);
    // A path-only descriptor cannot be read from, so the object is opened anew through its link in
    // /proc, which must be mounted.
    const Close closer{open(sameObject.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    const int fd = closer.fd;
    if (fd < 0) {
        if (error) *error = errnoText("cannot open " + path.string(), errno);
        return BoundedReadResult::failed;
    }
    struct stat opened {};
    // Device and inode number together identify a file, so equal pairs show that both descriptors
    // refer to the same one.
    if (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino ||
        !S_ISREG(opened.st_mode)) {
        if (error) *error = "cannot open " + path.string() + ": it changed while it was opened";
        return BoundedReadResult::failed;
    }
    // The size was checked against byteLimit above, so the reservation stays within the limit.
    contents.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    // contents never holds more than byteLimit, so the subtraction in the loop cannot wrap. With a
    // limit of 100 and 90 bytes held, a read of 11 is refused.
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errnoText("cannot read " + path.string(), errno);
            contents.clear();
            return BoundedReadResult::failed;
        }
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (static_cast<std::uint64_t>(n) > byteLimit - contents.size()) {
            contents.clear();
            contents.shrink_to_fit();
            return BoundedReadResult::tooLarge;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    return BoundedReadResult::read;
}

}  // namespace ivra
