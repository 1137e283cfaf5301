#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include <dirent.h>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "Platform/Devices/DiskToolAdapter.hpp"
#include "Platform/Devices/MountTable.hpp"

namespace lumbra::SafeOutputNames {

namespace {

// Splits "name.ext" at its last dot; a leading dot alone ("..x", ".bashrc")
// does not start an extension.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// The longest prefix of `text` of at most `bytes` bytes that does not cut a
// UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// stem + suffix + "." + extension within the byte limit, shortening the stem first.
std::string joinWithinLimit(std::string_view stem, std::string_view suffix, std::string_view extension) {
    const std::size_t tail = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
    std::string name;
    if (tail >= maximumComponentBytes) {
        // An absurdly long extension: keep what fits of the whole name.
        std::string whole = std::string(stem) + std::string(suffix);
        if (!extension.empty()) whole += "." + std::string(extension);
        return std::string(utf8Prefix(whole, maximumComponentBytes));
    }
    name = std::string(utf8Prefix(stem, maximumComponentBytes - tail));
    name += suffix;
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
}

}  // namespace

std::string safeComponent(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        cleaned.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    // "" becomes "_", "." and ".." as many underscores as they have dots.
    if (cleaned.empty() || cleaned == "." || cleaned == "..")
        return std::string(std::max<std::size_t>(1, cleaned.size()), '_');
    if (cleaned.size() <= maximumComponentBytes) return cleaned;
    const auto [stem, extension] = splitExtension(cleaned);
    return joinWithinLimit(stem, {}, extension);
}

std::optional<RelativePath> sanitizeRelativePath(std::string_view path) {
    std::string unified;
    for (char c : path) {
        if (c == '\0') continue;
        unified.push_back(c == '\\' ? '/' : c);
    }
    std::vector<std::string> pieces;
    // A Windows path's drive letter names no folder of the tree.
    const std::size_t firstPiece = std::min(unified.find_first_not_of('/'), unified.size());
    std::size_t begin = 0;
    while (begin <= unified.size()) {
        std::size_t slash = unified.find('/', begin);
        if (slash == std::string::npos) slash = unified.size();
        const std::string piece = unified.substr(begin, slash - begin);
        const bool drive = pieces.empty() && begin == firstPiece && piece.size() == 2 && piece[1] == ':' &&
                           std::isalpha(static_cast<unsigned char>(piece[0]));
        if (!piece.empty() && piece != "." && piece != ".." && !drive) pieces.push_back(safeComponent(piece));
        begin = slash + 1;
    }
    if (pieces.empty()) return std::nullopt;
    RelativePath result;
    result.fileName = pieces.back();
    pieces.pop_back();
    result.directoryComponents = std::move(pieces);
    return result;
}

std::string alternativeName(std::string_view preferredName, int n, std::string_view infix) {
    if (n <= 0) return std::string(preferredName);
    const auto [stem, extension] = splitExtension(preferredName);
    return joinWithinLimit(stem, std::string(infix) + std::to_string(n), extension);
}

CreatedFile createUniqueFile(int directoryFD, std::string_view preferredName, std::string_view infix) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    auto attempt = [&](const std::string& name) -> std::optional<CreatedFile> {
        const int fd = openat(directoryFD, name.c_str(), flags, 0644);
        if (fd >= 0) return CreatedFile{fd, name};
        if (errno == EEXIST) return std::nullopt;
        return CreatedFile{-1, name};
    };
    for (int n = 0; n <= 9999; ++n)
        if (auto created = attempt(alternativeName(preferredName, n, infix))) return *created;
    const auto extension = splitExtension(preferredName).second;
    std::string fallback = ivra::Uuid::random().string();
    if (!extension.empty()) fallback = joinWithinLimit(fallback, {}, extension);
    if (auto created = attempt(fallback)) return *created;
    errno = EEXIST;
    return CreatedFile{-1, fallback};
}

int openOrCreateFolder(int directoryFD, const std::string& name) {
    if (mkdirat(directoryFD, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    return openat(directoryFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

bool isReservedDeviceName(std::string_view name) {
    // Windows reserves these names whatever follows the first dot.
    const std::string_view stem = name.substr(0, name.find('.'));
    std::string upper;
    for (char c : stem) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    while (!upper.empty() && upper.back() == ' ') upper.pop_back();
    static constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

std::string windowsSafeComponent(std::string_view name) {
    // Such names are stored as UTF-16: a byte that is no UTF-8 has no form there.
    const std::string text = ivra::sanitizeUtf8(name);
    std::string safe;
    safe.reserve(text.size() + 1);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool refused =
            byte < 0x20 || byte == 0x7F || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
        safe.push_back(refused ? '_' : c);
    }
    for (std::size_t end = safe.size(); end > 0 && (safe[end - 1] == '.' || safe[end - 1] == ' '); --end)
        safe[end - 1] = '_';
    if (safe.empty()) safe = "_";
    if (isReservedDeviceName(safe)) safe.insert(safe.begin(), '_');
    return safeComponent(safe);
}

namespace {

// A FUSE mount of a FAT, exFAT or NTFS volume. Its type is "fuse" or "fuseblk",
// with the driver's subtype after a dot when it gives one; without one the
// volume its source holds tells (only a block device or an image file is
// read, and only its superblock).
bool fuseMountHoldsWindowsVolume(const platform::MountEntry& mount) {
    const std::string_view type = mount.fileSystemType;
    const std::size_t dot = type.find('.');
    const std::string_view base = type.substr(0, dot);
    if (base != "fuse" && base != "fuseblk") return false;
    auto isWindowsVolume = [](std::string_view name) {
        return name.find("ntfs") != std::string_view::npos || name.find("exfat") != std::string_view::npos ||
               name == "vfat" || name == "msdos" || name == "fat";
    };
    if (dot != std::string_view::npos) return isWindowsVolume(type.substr(dot + 1));
    struct stat info {};
    if (mount.source.empty() || mount.source.front() != '/' || stat(mount.source.c_str(), &info) != 0 ||
        !(S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)))
        return false;
    if (const auto probe = platform::probeFileSystem(mount.source)) return isWindowsVolume(probe->type);
    // A device the user may not read (a disk mounted for them): udev's record
    // of what the device holds, which anyone may read.
    if (!S_ISBLK(info.st_mode)) return false;
    std::string record;
    const std::string recordPath = "/run/udev/data/b" + std::to_string(major(info.st_rdev)) + ":" +
                                   std::to_string(minor(info.st_rdev));
    if (ivra::readRegularFileUpTo(recordPath, 1024 * 1024, record) != ivra::BoundedReadResult::read) return false;
    constexpr std::string_view key = "E:ID_FS_TYPE=";
    const std::size_t at = record.find(key);
    if (at == std::string::npos || (at > 0 && record[at - 1] != '\n')) return false;
    const std::size_t end = record.find('\n', at);
    return isWindowsVolume(std::string_view(record).substr(at + key.size(), end - at - key.size()));
}

}  // namespace

bool refusesWindowsNames(int directoryFD) {
    constexpr long msdosMagic = 0x4d44;
    constexpr long exfatMagic = 0x2011BAB0;
    constexpr long ntfsMagic = 0x5346544e;   // the older ntfs driver
    constexpr long ntfs3Magic = 0x7366746e;  // the kernel's ntfs3 driver
    constexpr long fuseMagic = 0x65735546;
    struct statfs info {};
    if (fstatfs(directoryFD, &info) != 0) return false;
    const auto type = static_cast<long>(info.f_type);
    if (type == msdosMagic || type == exfatMagic || type == ntfsMagic || type == ntfs3Magic) return true;
    if (type != fuseMagic) return false;
    struct stat folder {};
    if (fstat(directoryFD, &folder) != 0) return false;
    // The folder's device number is its mount's: the last entry with it is the one on top.
    const std::vector<platform::MountEntry> mounts = platform::readMountTable();
    for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount)
        if (mount->major == major(folder.st_dev) && mount->minor == minor(folder.st_dev))
            return fuseMountHoldsWindowsVolume(*mount);
    return false;
}

bool isRefusedNameError(int error) { return error == EINVAL || error == ENOENT || error == EILSEQ; }

CreatedFile createUniqueFileAdapted(int directoryFD, std::string_view preferredName, bool windowsNames) {
    const std::string safe = windowsSafeComponent(preferredName);
    if (windowsNames) return createUniqueFile(directoryFD, safe);
    CreatedFile created = createUniqueFile(directoryFD, preferredName);
    if (created.fd < 0 && isRefusedNameError(errno) && safe != preferredName)
        created = createUniqueFile(directoryFD, safe);
    return created;
}

int openOrCreateFolderAdapted(int directoryFD, const std::string& name, bool windowsNames, std::string& usedName) {
    const std::string safe = windowsSafeComponent(name);
    usedName = windowsNames ? safe : name;
    int fd = openOrCreateFolder(directoryFD, usedName);
    if (fd < 0 && !windowsNames && isRefusedNameError(errno) && safe != name) {
        usedName = safe;
        fd = openOrCreateFolder(directoryFD, usedName);
    }
    return fd;
}

namespace {

constexpr std::size_t incompleteDigits = 16;

std::string randomHex(std::size_t digits) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t k = 0; k < digits; ++k) text.push_back(hex[generator() & 0xF]);
    return text;
}

std::optional<std::string> publishAs(int directoryFD, const std::string& temporaryName, std::string_view name) {
    for (int n = 0; n <= 9999; ++n) {
        std::string candidate = alternativeName(name, n);
        if (moveWithoutReplacing(directoryFD, temporaryName, candidate) == 0) return candidate;
        if (errno != EEXIST) return std::nullopt;
    }
    const auto extension = splitExtension(name).second;
    std::string fallback = ivra::Uuid::random().string();
    if (!extension.empty()) fallback = joinWithinLimit(fallback, {}, extension);
    if (moveWithoutReplacing(directoryFD, temporaryName, fallback) == 0) return fallback;
    return std::nullopt;
}

}  // namespace

int moveWithoutReplacing(int directoryFD, const std::string& from, const std::string& to) {
    if (renameat2(directoryFD, from.c_str(), directoryFD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // Drivers without that flag (FUSE drivers built on the older library
    // among them): a second link is made only where the name is free.
    if (linkat(directoryFD, from.c_str(), directoryFD, to.c_str(), 0) == 0) {
        unlinkat(directoryFD, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) return -1;
    // Neither (FAT, exFAT keep no links): the name is taken when it exists.
    struct stat existing {};
    if (fstatat(directoryFD, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return renameat(directoryFD, from.c_str(), directoryFD, to.c_str());
}

bool isIncompleteFileName(std::string_view name) {
    if (!name.starts_with(incompletePrefix) || name.size() != incompletePrefix.size() + incompleteDigits)
        return false;
    const std::string_view digits = name.substr(incompletePrefix.size());
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

CreatedFile createIncompleteFile(int directoryFD) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(incompletePrefix) + randomHex(incompleteDigits);
        const int fd = openat(directoryFD, name.c_str(), flags, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return CreatedFile{-1, std::move(name)};
        // Held until the file is closed, whether it was finished or the writer died.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
        }
        return CreatedFile{fd, std::move(name)};
    }
    errno = EEXIST;
    return CreatedFile{-1, {}};
}

std::optional<std::string> publishUnderFreeName(int directoryFD, const std::string& temporaryName,
                                                std::string_view preferredName, bool windowsNames) {
    const std::string safe = windowsSafeComponent(preferredName);
    if (windowsNames) return publishAs(directoryFD, temporaryName, safe);
    auto published = publishAs(directoryFD, temporaryName, preferredName);
    if (!published && isRefusedNameError(errno) && safe != preferredName)
        published = publishAs(directoryFD, temporaryName, safe);
    return published;
}

int removeAbandonedIncompleteFiles(int directoryFD) {
    const int listing = openat(directoryFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return 0;
    DIR* folder = fdopendir(listing);
    if (folder == nullptr) {
        close(listing);
        return 0;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = readdir(folder))
        if (isIncompleteFileName(entry->d_name)) candidates.emplace_back(entry->d_name);
    closedir(folder);
    int removed = 0;
    for (const std::string& name : candidates) {
        const int fd = openat(directoryFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        // A writer that is alive still holds its exclusive lock, which a shared
        // one conflicts with; a shared lock is what a read-only descriptor may
        // ask for everywhere (NFS and CIFS refuse it an exclusive one). A file
        // that cannot be asked is left alone.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_SH | LOCK_NB) == 0 &&
            unlinkat(directoryFD, name.c_str(), 0) == 0)
            ++removed;
        close(fd);
    }
    return removed;
}

}  // namespace lumbra::SafeOutputNames
