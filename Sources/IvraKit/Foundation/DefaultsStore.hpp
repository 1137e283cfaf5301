#pragma once
// The user defaults: reverse-DNS keys ("com.velloro.preferredLanguage") in one
// JSON object on disk, shared by the app and the command-line tool. Every read
// goes to the file, so a change made by the other program is seen at once;
// every change is a locked read-modify-write followed by an atomic replace.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra {

class DefaultsStore {
public:
    explicit DefaultsStore(std::filesystem::path file) : file_(std::move(file)) {}

    /// The store at `paths::defaultsFile()` (computed now, so it follows $XDG_CONFIG_HOME).
    static DefaultsStore standard();

    const std::filesystem::path& file() const { return file_; }

    /// The value under `key`; none when the key, the file or a readable object is missing.
    std::optional<json::Value> value(std::string_view key) const;
    /// The value under `key` when it is a string.
    std::optional<std::string> string(std::string_view key) const;
    /// The whole object (empty when the file is missing or unreadable).
    json::Value all() const;

    /// Stores `value` under `key`. Returns an empty string on success, else what failed.
    /// A file that does not hold a JSON object is kept beside as "<name>.corrupt"
    /// before a fresh object replaces it, so nothing the user had is destroyed.
    std::string setValue(std::string_view key, const json::Value& value);
    std::string setString(std::string_view key, std::string_view value) { return setValue(key, json::Value(value)); }
    /// Removes `key`; success when it was not there.
    std::string removeValue(std::string_view key);

private:
    std::string update(std::string_view key, const std::optional<json::Value>& value);

    std::filesystem::path file_;
};

}  // namespace ivra
