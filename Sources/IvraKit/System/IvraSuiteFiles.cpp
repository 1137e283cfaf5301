/*
 * Provides the file, process and number helpers for the suite's shared records. Writing first
 * makes sure of a private folder, while reading opens a file once and makes its checks on that
 * descriptor. File failures come back as false or an absent value, without a reason. Freshness
 * combines an age limit with a check that the sender still runs.
 */
#include "IvraKit/System/IvraSuiteFiles.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"

namespace ivra::suite {

namespace fs = std::filesystem;

fs::path defaultSuiteDirectory() { return paths::applicationSupportDirectory("Velloro") / "SuiteTelemetry"; }

bool makePrivateFolder(const fs::path& folder) {
    // A bare file name has an empty parent path, so writeSuiteFile refuses it here.
    if (folder.empty()) return false;
    std::vector<fs::path> missing;
    // Climbs to the first level that exists, then creates the missing ones from the top down: with
    // only /a present, /a/b/c is collected as /a/b/c, /a/b and made in reverse.
    for (fs::path level = folder; !level.empty(); level = level.parent_path()) {
        struct stat info {};
        if (lstat(level.c_str(), &info) == 0) {
            // lstat does not follow links, so a symbolic link at this level is refused like a
            // plain file.
            if (!S_ISDIR(info.st_mode)) return false;
            break;
        }
        missing.push_back(level);
        if (level == level.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may create the same level first, so EEXIST is accepted and the check
        // below settles whether the folder is a real directory.
        if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // A folder an earlier version made with the umask's bits is tightened; one
    // owned by someone else is left as it is.
    if (info.st_uid == geteuid() && (info.st_mode & 077) != 0) chmod(folder.c_str(), 0700);
    return true;
}

std::optional<std::string> readSuiteFile(const fs::path& path) {
    // O_NOFOLLOW refuses a link as the last component, O_NONBLOCK keeps a FIFO without a writer
    // from hanging the open, and O_CLOEXEC keeps the descriptor out of tools this process starts.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> result;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) <= maxSuiteFileBytes) {
        std::string contents;
        char buffer[16384];
        bool failed = false;
        while (true) {
            const ssize_t count = read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                failed = true;
                break;
            }
            if (count == 0) break;
            contents.append(buffer, static_cast<std::size_t>(count));
            // The file may grow after fstat; the bound holds for what is read.
            if (contents.size() > maxSuiteFileBytes) {
                failed = true;
                break;
            }
        }
        // A partial read is never returned; an empty file gives an empty string, not an absent
        // value.
        if (!failed) result = std::move(contents);
    }
    close(fd);
    return result;
}

bool writeSuiteFile(const fs::path& path, std::string_view contents) {
    if (!makePrivateFolder(path.parent_path())) return false;
    return writeFileAtomically(path, contents, 0600).empty();
}

bool removeSuiteFile(const fs::path& path) { return unlink(path.c_str()) == 0; }

bool isProcessAlive(std::int32_t pid) {
    // kill treats zero and negative values as process groups, so they must not reach it.
    if (pid <= 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // EPERM means that the process exists but may not be signalled by this user.
    return errno == EPERM;
}

bool isFreshRecord(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds) {
    const double age = std::chrono::duration<double>(now - timestamp).count();
    if (!(std::fabs(age) <= maxAgeSeconds)) return false;
    return isProcessAlive(senderPID);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Addition overflows only when both signs agree, so b gives the direction: max + 1 stays max,
    // min + (-1) stays min.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    // Here the direction is reversed: 0 - min gives max, and min - 1 stays min.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::string trimmed(std::string_view text) {
    auto isSpaceAt = [&](std::size_t index, bool fromEnd, std::size_t& width) {
        // ASCII white space, NEL (C2 85), U+2028/U+2029 (E2 80 A8/A9), no-break space (C2 A0).
        const auto byte = static_cast<unsigned char>(fromEnd ? text[index - 1] : text[index]);
        if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
            width = 1;
            return true;
        }
        const std::string_view rest = fromEnd ? text.substr(0, index) : text.substr(index);
        // Whole sequences are compared because a lone byte is ambiguous: "à" is C3 A0 and must not
        // lose its A0.
        for (std::string_view sequence : {std::string_view("\xC2\x85"), std::string_view("\xC2\xA0"),
                                          std::string_view("\xE2\x80\xA8"), std::string_view("\xE2\x80\xA9")}) {
            if (fromEnd ? rest.ends_with(sequence) : rest.starts_with(sequence)) {
                width = sequence.size();
                return true;
            }
        }
        return false;
    };
    // For the bytes C2 A0 20 61 20, begin moves 0, 2, 3 and end moves 5, 4, leaving "a". All-space
    // text ends with begin equal to end and gives an empty string.
    std::size_t begin = 0;
    std::size_t end = text.size();
    std::size_t width = 0;
    while (begin < end && isSpaceAt(begin, false, width)) begin += width;
    while (end > begin && isSpaceAt(end, true, width)) end -= width;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace ivra::suite
