/*
 * Turns filesystem paths into small binary records and keeps them, as base64 text, in one JSON
 * object of the defaults store. Saving standardizes the path, checks its text and examines the
 * item before it takes the lock, then reads the map, sets one entry and writes the map back whole.
 * Resolving copies the map under the lock and looks at the filesystem after letting go of it. The
 * lock belongs to one store object, so it orders just the calls made through that object.
 */
#include "IvraKit/System/IvraSecurityBookmarkStore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "IvraKit/Foundation/Base64.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"

namespace ivra {

namespace {

constexpr std::string_view recordMagic = "IVBM";
constexpr std::uint8_t recordVersion = 1;
// 4 + 1 + 8 + 8 = 21 bytes, so the path text starts at offset 21.
constexpr std::size_t recordHeaderSize = recordMagic.size() + 1 + 8 + 8;

// Shifting fixes the byte order whatever the machine's own: 0x0102 is written as 02 01 and six
// zero bytes.
void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

IvraSecurityBookmarkStore::IvraSecurityBookmarkStore(std::string storageKey, DefaultsStore defaults)
    : storageKey_(std::move(storageKey)), defaults_(std::move(defaults)) {}

std::filesystem::path IvraSecurityBookmarkStore::standardizedPath(const std::filesystem::path& url) {
    // Works on the text alone, so a symlink and its target keep separate entries. From /home/u,
    // "docs/../a/" becomes "/home/u/a/" and the loop below drops the slash.
    std::string text = std::filesystem::absolute(url).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::vector<std::uint8_t> IvraSecurityBookmarkStore::bookmarkData(const std::filesystem::path& standardized) {
    struct stat status {};
    if (stat(standardized.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot bookmark " + standardized.string());
    }
    // Layout: "IVBM", version, st_dev and st_ino (64-bit little-endian), then the path's bytes.
    std::vector<std::uint8_t> bytes(recordMagic.begin(), recordMagic.end());
    bytes.push_back(recordVersion);
    appendLittleEndian(bytes, static_cast<std::uint64_t>(status.st_dev));
    appendLittleEndian(bytes, static_cast<std::uint64_t>(status.st_ino));
    const std::string& path = standardized.native();
    bytes.insert(bytes.end(), path.begin(), path.end());
    return bytes;
}

std::optional<std::filesystem::path> IvraSecurityBookmarkStore::resolveBookmarkData(
    std::span<const std::uint8_t> data) {
    // The size test has to come first, as it guards the reads of the magic and the version byte. A
    // bare header is refused too, which gives path.front() below a character to read.
    if (data.size() <= recordHeaderSize || !std::equal(recordMagic.begin(), recordMagic.end(), data.begin()) ||
        data[recordMagic.size()] != recordVersion) {
        return std::nullopt;
    }
    const std::string path(data.begin() + recordHeaderSize, data.end());
    // stat stops at the first NUL and would examine a shorter path than the one returned.
    if (path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    // An item replaced at the same path (another inode) still resolves: the
    // bookmark is stale, which is not refreshed and not reported.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return std::filesystem::path(path);
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> IvraSecurityBookmarkStore::readMap() const {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
    const auto value = defaults_.value(storageKey_);
    if (!value || !value->is_object()) return {};
    for (const auto& [path, encoded] : value->items()) {
        // One unusable entry gives up the whole map, including the entries gathered so far.
        if (!encoded.is_string()) return {};
        auto bytes = base64::decode(encoded.get<std::string>());
        if (!bytes) return {};
        entries.emplace_back(path, std::move(*bytes));
    }
    return entries;
}

void IvraSecurityBookmarkStore::saveBookmark(const std::filesystem::path& url) {
    const std::filesystem::path path = standardizedPath(url);
    if (!isValidUtf8(path.native())) {
        throw std::runtime_error("cannot bookmark a path that is not UTF-8 text: " + sanitizeUtf8(path.native()));
    }
    // Made before the map is touched, so a missing item throws with the stored map unchanged.
    const std::vector<std::uint8_t> data = bookmarkData(path);
    std::lock_guard guard(lock_);
    json::Value map = json::Value::object();
    for (const auto& [key, bytes] : readMap()) map[key] = base64::encode(bytes);
    map[path.native()] = base64::encode(data);
    if (const std::string error = defaults_.setValue(storageKey_, map); !error.empty()) {
        throw std::runtime_error(error);
    }
}

std::vector<std::filesystem::path> IvraSecurityBookmarkStore::resolveAllBookmarks() const {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
    {
        std::lock_guard guard(lock_);
        entries = readMap();
    }
    std::vector<std::filesystem::path> resolved;
    for (const auto& [key, bytes] : entries) {
        if (auto path = resolveBookmarkData(bytes)) resolved.push_back(std::move(*path));
    }
    // Compares the raw text because path's own operator< goes component by component: here "/a-b"
    // comes before "/a/b", there it would come after.
    std::stable_sort(resolved.begin(), resolved.end(),
                     [](const auto& a, const auto& b) { return a.native() < b.native(); });
    return resolved;
}

void IvraSecurityBookmarkStore::removeBookmark(std::string_view path) {
    std::lock_guard guard(lock_);
    json::Value map = json::Value::object();
    for (const auto& [key, bytes] : readMap()) {
        if (key != path) map[key] = base64::encode(bytes);
    }
    // Written back also when nothing was dropped; a failed write has no one to tell.
    (void)defaults_.setValue(storageKey_, map);
}

}  // namespace ivra
