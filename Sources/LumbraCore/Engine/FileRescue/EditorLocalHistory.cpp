// Copies of the scanned folder's files kept outside it: code editors' local
// history, and the trash of the folder's volume or of the user.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"
#include "LumbraCore/Engine/FileRescue/QuickScavengerEngine.hpp"
#include "Platform/Files/FileStatus.hpp"

namespace lumbra {

namespace {

struct EditorRoot {
    const char* folder;  ///< below the configuration folder
    const char* label;
};

constexpr EditorRoot editorRoots[] = {
    {"Antigravity/User/History", "Antigravity History"},
    {"Antigravity IDE/User/History", "Antigravity IDE History"},
    {"Code/User/History", "VS Code History"},
    {"Code - Insiders/User/History", "VS Code Insiders History"},
    {"Cursor/User/History", "Cursor History"},
    {"Windsurf/User/History", "Windsurf History"},
    {"VSCodium/User/History", "VSCodium History"},
};

// Editors keep small manifests; anything larger is not one.
constexpr std::size_t maximumManifestBytes = 16 << 20;

struct EditorHistoryManifest {
    struct Entry {
        std::string id;
        std::optional<double> timestamp;  ///< milliseconds since 1970
    };
    std::optional<std::string> resource;
    std::optional<std::vector<Entry>> entries;
};

// Strict: a wrong type anywhere, or an entry without "id", makes the whole
// manifest unreadable.
std::optional<EditorHistoryManifest> decodeManifest(const std::string& text) {
    try {
        const ivra::json::Value document = ivra::json::parse(text);
        ivra::json::requireObject(document, "entries.json");
        EditorHistoryManifest manifest;
        manifest.resource = ivra::json::optionalString(document, "resource");
        if (const auto found = document.find("entries"); found != document.end() && !found->is_null()) {
            if (!found->is_array()) return std::nullopt;
            std::vector<EditorHistoryManifest::Entry> entries;
            for (const auto& element : *found) {
                ivra::json::requireObject(element, "entry");
                entries.push_back({ivra::json::requireString(element, "id"),
                                   ivra::json::optionalDouble(element, "timestamp")});
            }
            manifest.entries = std::move(entries);
        }
        return manifest;
    } catch (const ivra::json::JsonError&) {
        return std::nullopt;
    }
}

// The path of a "file" URL (percent escapes decoded, "." and ".." removed);
// absent for another scheme, a remote host or a malformed text.
std::optional<std::string> filePathOfUrl(const std::string& text) {
    constexpr std::string_view prefix = "file://";
    if (text.size() < prefix.size() || ivra::asciiLowercased(text.substr(0, prefix.size())) != prefix)
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && ivra::asciiLowercased(host) != "localhost") return std::nullopt;
    rest = rest.substr(slash);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto decoded = ivra::url::percentDecode(rest);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    return standardizedPath(*decoded);
}

// A saved copy's name must stay inside its history folder.
bool isOneComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<Date> dateFromMilliseconds(double milliseconds) {
    // Beyond what the clock can hold (about ±292 years) the date is unknown.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 9.0e12) return std::nullopt;
    // Whole milliseconds exactly; only a fraction goes through floating point.
    const double whole = std::floor(milliseconds);
    const auto since = std::chrono::milliseconds(static_cast<std::int64_t>(whole)) +
                       std::chrono::nanoseconds(std::llround((milliseconds - whole) * 1e6));
    return Date(std::chrono::duration_cast<Date::duration>(since));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The item of one history sub-folder, when it holds a usable newest copy of a
// file below `folderPrefix` (NFC, ending in "/").
std::optional<RecoverableFileItem> historyItem(const std::string& subfolder, const std::string& folderPrefix,
                                               const char* label) {
    const Descriptor folder(::open(subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (folder.get() < 0) return std::nullopt;
    const auto text = platform::readRegularFileAt(folder.get(), "entries.json", maximumManifestBytes);
    if (!text) return std::nullopt;
    const auto manifest = decodeManifest(*text);
    if (!manifest || !manifest->resource) return std::nullopt;
    const auto resourcePath = filePathOfUrl(*manifest->resource);
    if (!resourcePath) return std::nullopt;
    const std::string composed = ivra::unicode::nfc(*resourcePath);
    if (!composed.starts_with(folderPrefix)) return std::nullopt;
    const std::string relativePath = composed.substr(folderPrefix.size());
    const bool stillExists = platform::linkStatus(*resourcePath).has_value();

    std::vector<EditorHistoryManifest::Entry> entries = manifest->entries.value_or(std::vector<EditorHistoryManifest::Entry>{});
    if (entries.empty()) return std::nullopt;
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.timestamp.value_or(0) > b.timestamp.value_or(0);
    });
    const EditorHistoryManifest::Entry& newest = entries.front();
    // A planted manifest must not name a file outside its own folder, and a
    // link there must not pass for a saved copy.
    if (!isOneComponent(newest.id)) return std::nullopt;
    const auto copy = platform::linkStatusAt(folder.get(), newest.id.c_str());
    if (!copy || !copy->isRegular() || copy->size <= 0) return std::nullopt;

    const std::string name = lastComponent(*resourcePath);
    std::string extension = lowercasedExtension(name);
    const RescueFileCategory category = FileSignatureCatalog::category(extension);
    const std::string status = stillExists ? ivra::ivraText("Previous snapshot", "Önceki sürüm")
                                           : ivra::ivraText("Deleted from folder", "Klasörden silinmiş");
    return RecoverableFileItem(Uuid::random(), name, std::move(extension), category,
                               RescueSourceKind::documentRevisions, subfolder + "/" + newest.id, relativePath, 0,
                               copy->size, std::nullopt, RescueIntegrity::excellent, std::nullopt,
                               newest.timestamp ? dateFromMilliseconds(*newest.timestamp) : std::nullopt,
                               std::string(label) + " · " + status);
}

// The names of the real folders directly inside `folder` (links left out), in
// listing order; none when it cannot be listed or is itself a link.
std::vector<std::string> subfolderNames(const std::string& folder) {
    std::vector<std::string> names;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return names;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const auto status = platform::linkStatusAt(::dirfd(listing), entry->d_name);
        if (status && status->isDirectory()) names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace

std::vector<RecoverableFileItem> FolderRescueScanner::scanEditorLocalHistory(const std::string& matchingFolderPath,
                                                                             std::int64_t maxItems,
                                                                             const RescueLocations& locations) {
    std::vector<RecoverableFileItem> items;
    if (maxItems < 1) return items;
    std::string prefix = ivra::unicode::nfc(standardizedPath(matchingFolderPath));
    if (!prefix.ends_with('/')) prefix += '/';
    for (const EditorRoot& root : editorRoots) {
        const std::string rootPath = locations.configHome + "/" + root.folder;
        for (const std::string& name : subfolderNames(rootPath)) {
            if (static_cast<std::int64_t>(items.size()) >= maxItems) return items;
            if (auto item = historyItem(rootPath + "/" + name, prefix, root.label)) items.push_back(std::move(*item));
        }
    }
    return items;
}

std::vector<RecoverableFileItem> FolderRescueScanner::scanVolumeTrashAndAutoSave(const std::string& forFolderPath,
                                                                                 std::int64_t maxItems,
                                                                                 const RescueLocations& locations) {
    if (maxItems <= 0) return {};
    const std::string folder = standardizedPath(forFolderPath);
    for (const std::string& parent : locations.mountParents) {
        if (folder == parent || !isSameOrInside(folder, parent)) continue;
        const std::string rest = folder.substr(parent == "/" ? 1 : parent.size() + 1);
        const std::string name = rest.substr(0, rest.find('/'));
        // Only this volume's own trash is walked, so that a full trash elsewhere
        // cannot use up the limit before this one is reached.
        std::vector<QuickScavengerEngine::Root> roots;
        for (std::string& trash : locations.volumeTrashes(parent + "/" + name))
            roots.push_back({std::move(trash), RescueSourceKind::trashScavenge, "External Trash (" + name + ")"});
        if (roots.empty()) return {};
        return QuickScavengerEngine::scavengeRoots(roots, maxItems);
    }
    if (isSameOrInside(folder, locations.home)) {
        std::vector<std::string> additionalRoots;
        const std::string cloudTrash = locations.home + "/Library/Mobile Documents/com~apple~CloudDocs/.Trash";
        if (platform::linkStatus(cloudTrash)) additionalRoots.push_back(cloudTrash);
        return QuickScavengerEngine(locations).scavenge(additionalRoots, std::min<std::int64_t>(maxItems, 500));
    }
    return {};
}

}  // namespace lumbra
