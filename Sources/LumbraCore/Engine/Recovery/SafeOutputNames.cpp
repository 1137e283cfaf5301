#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "IvraKit/Foundation/Uuid.hpp"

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
    std::string safe;
    safe.reserve(name.size() + 1);
    for (char c : name) {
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

bool refusesWindowsNames(int directoryFD) {
    constexpr long msdosMagic = 0x4d44;
    constexpr long exfatMagic = 0x2011BAB0;
    constexpr long ntfsMagic = 0x5346544e;   // the older ntfs driver
    constexpr long ntfs3Magic = 0x7366746e;  // the kernel's ntfs3 driver
    struct statfs info {};
    if (fstatfs(directoryFD, &info) != 0) return false;
    const auto type = static_cast<long>(info.f_type);
    return type == msdosMagic || type == exfatMagic || type == ntfsMagic || type == ntfs3Magic;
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

}  // namespace lumbra::SafeOutputNames
