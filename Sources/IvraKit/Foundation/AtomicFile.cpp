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

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& path, unsigned mode) : path_(path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errnoText("cannot create a temporary file in " + folder.string(), errno);
        return;
    }
    temporaryName_ = name.data();
    if (fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        const int saved = errno;
        error_ = errnoText("cannot set the mode of " + path.string(), saved);
        close(fd_);
        fd_ = -1;
        unlink(temporaryName_.c_str());
        temporaryName_.clear();
        errno = saved;
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    const int saved = errno;
    if (fd_ >= 0) close(fd_);
    if (!temporaryName_.empty()) unlink(temporaryName_.c_str());
    errno = saved;
}

std::string AtomicFileWriter::commit() {
    if (fd_ < 0) return error_.empty() ? "nothing to commit for " + path_.string() : error_;
    auto fail = [&](const std::string& what) {
        const int saved = errno;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        unlink(temporaryName_.c_str());
        temporaryName_.clear();
        errno = saved;
        return errnoText(what, saved);
    };
    if (fsync(fd_) != 0) return fail("cannot flush " + path_.string());
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return fail("cannot close " + path_.string());
    if (rename(temporaryName_.c_str(), path_.c_str()) != 0) return fail("cannot replace " + path_.string());
    temporaryName_.clear();
    const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return {};
}

std::string writeFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
    AtomicFileWriter writer(path, mode);
    if (!writer.error().empty()) return writer.error();
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = write(writer.fd(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoText("cannot write " + path.string(), errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return writer.commit();
}

std::filesystem::path writeBytesAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    errno = 0;
    const std::string failure =
        writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!failure.empty())
        throw std::filesystem::filesystem_error(failure, path, std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    return path;
}

bool readWholeFile(const std::filesystem::path& path, std::string& contents, std::string* error) {
    std::string reason;
    switch (readRegularFileUpTo(path, std::numeric_limits<std::uint64_t>::max(), contents, &reason)) {
    case BoundedReadResult::read: return true;
    case BoundedReadResult::notRegularFile: reason = "not a regular file: " + path.string(); break;
    case BoundedReadResult::failed:
    case BoundedReadResult::tooLarge: break;
    }
    if (error) *error = reason;
    return false;
}

BoundedReadResult readRegularFileUpTo(const std::filesystem::path& path, std::uint64_t byteLimit,
                                      std::string& contents, std::string* error) {
    contents.clear();
    // O_NONBLOCK so that a FIFO at the path cannot hang the caller in open();
    // it is refused below as not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = errnoText("cannot open " + path.string(), errno);
        return BoundedReadResult::failed;
    }
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        if (error) *error = errnoText("cannot inspect " + path.string(), errno);
        return BoundedReadResult::failed;
    }
    if (!S_ISREG(info.st_mode)) return BoundedReadResult::notRegularFile;
    if (static_cast<std::uint64_t>(info.st_size) > byteLimit) return BoundedReadResult::tooLarge;
    contents.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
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
