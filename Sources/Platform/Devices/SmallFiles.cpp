#include "Platform/Devices/SmallFiles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

// Reads `path` until its end or until more than `limit` bytes are in: the
// text and whether the end was reached. Nothing on an open or read error,
// whose errno `error` keeps.
std::optional<std::pair<std::string, bool>> readUpTo(const std::filesystem::path& path, std::size_t limit,
                                                     int& error) {
    error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string text;
    // /proc tables report no size: large tables are read in large steps.
    std::vector<char> buffer(limit > (1u << 20) ? 1u << 16 : 8192);
    bool ended = false;
    while (text.size() <= limit) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            ended = true;
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return std::make_pair(std::move(text), ended);
}

}  // namespace

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maximumBytes) {
    int error = 0;
    auto read = readUpTo(path, maximumBytes, error);
    if (!read) {
        errno = error;
        return std::nullopt;
    }
    if (read->first.size() > maximumBytes) read->first.resize(maximumBytes);
    return std::move(read->first);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maximumBytes) {
    int error = 0;
    return readWholeFile(path, maximumBytes, error);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maximumBytes, int& error) {
    auto read = readUpTo(path, maximumBytes, error);
    if (!read) return std::nullopt;
    if (!read->second || read->first.size() > maximumBytes) {
        error = EFBIG;
        return std::nullopt;
    }
    return std::move(read->first);
}

}  // namespace platform
