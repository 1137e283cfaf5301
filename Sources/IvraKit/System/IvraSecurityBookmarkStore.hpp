#pragma once
// Files and folders the user has chosen, remembered across launches. A
// bookmark is a small versioned record of the path and the file's device and
// inode numbers; the store keeps them in the user defaults under one key, as a
// map from the standardized path to the record in base64. Linux has no
// per-file sandbox grant, so scoped access only runs the work it brackets.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "IvraKit/Foundation/DefaultsStore.hpp"

namespace ivra {

class IvraSecurityBookmarkStore {
public:
    IvraSecurityBookmarkStore(std::string storageKey, DefaultsStore defaults = DefaultsStore::standard());

    /// Bookmarks the file or folder under its standardized path, replacing an
    /// older bookmark of that path. Throws std::system_error when the item
    /// cannot be bookmarked (it does not exist, it cannot be examined) and
    /// std::runtime_error when the defaults cannot be written; nothing is
    /// stored then.
    void saveBookmark(const std::filesystem::path& url);
    /// The bookmarked items that still exist, sorted by path text (byte order).
    /// A bookmark whose item is gone is left out but stays stored.
    std::vector<std::filesystem::path> resolveAllBookmarks() const;
    /// Drops the entry whose key is exactly `path` (not standardized) and writes the map back.
    void removeBookmark(std::string_view path);

    /// Runs `body` and returns its result or passes its exception on.
    template <typename Body>
    auto withScopedAccess(const std::filesystem::path& /*url*/, Body&& body) -> std::invoke_result_t<Body> {
        return std::forward<Body>(body)();
    }

    /// The path made absolute, "." and ".." resolved, without a trailing "/".
    static std::filesystem::path standardizedPath(const std::filesystem::path& url);
    /// The bookmark record of an existing item. Throws std::system_error.
    static std::vector<std::uint8_t> bookmarkData(const std::filesystem::path& standardized);
    /// The record's path when the record is well formed and the item exists.
    static std::optional<std::filesystem::path> resolveBookmarkData(std::span<const std::uint8_t> data);

private:
    /// The stored map; empty when missing or when any entry is not base64 text.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> readMap() const;

    std::string storageKey_;
    DefaultsStore defaults_;
    mutable std::mutex lock_;
};

}  // namespace ivra
