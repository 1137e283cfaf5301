/*
 * Finds files that still exist in trash folders and application autosave places, reading directory
 * entries and file status but no contents. gatherRoots turns the configured locations into an
 * ordered list of roots; scavengeRoots visits them in that order, makes items of non-empty regular
 * files, and sorts at the end. Because the item limit applies during the walk and the sort comes
 * after it, root order decides which files are kept and date decides only how they are listed.
 */
#include "LumbraCore/Engine/FileRescue/QuickScavengerEngine.hpp"

#include <dirent.h>

#include <algorithm>

#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "Platform/Files/DirectoryWalk.hpp"

namespace lumbra {

namespace {

// The names directly inside `folder`, in listing order; none when it cannot be listed.
std::vector<std::string> listNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        // The name is copied at once, since the next readdir call may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// The status is that of the link itself, so a symbolic link counts as present here even when its
// target is gone; scavengeRoots later skips a root that is a link.
bool exists(const std::string& path) { return platform::linkStatus(path).has_value(); }

RecoverableFileItem makeItem(const std::string& path, const platform::FileStatus& status,
                             const QuickScavengerEngine::Root& root) {
    const std::string name = lastComponent(path);
    std::string extension = lowercasedExtension(name);
    // The category is looked up before the constructor call below moves the extension away.
    const RescueFileCategory category = FileSignatureCatalog::category(extension);
    // The item covers the whole file: offset 0, full size, no extents and no fingerprint. The root
    // supplies only the source kind and the notes.
    return RecoverableFileItem(Uuid::random(), name, std::move(extension), category, root.kind, path, name, 0,
                               status.size, std::nullopt, RescueIntegrity::excellent, std::nullopt, status.modifiedAt,
                               root.label);
}

}  // namespace

QuickScavengerEngine::QuickScavengerEngine() : locations_(RescueLocations::current()) {}

QuickScavengerEngine::QuickScavengerEngine(RescueLocations locations) : locations_(std::move(locations)) {}

std::vector<QuickScavengerEngine::Root> QuickScavengerEngine::gatherRoots(
    const std::vector<std::string>& additionalRoots) const {
    const std::string& home = locations_.home;
    const std::string containers = home + "/Library/Containers/com.microsoft.";
    const std::string autoRecovery = "/Data/Library/Preferences/AutoRecovery";
    std::vector<Root> roots = {
        {locations_.userTrash(), RescueSourceKind::trashScavenge, "Trash"},
        {home + "/Library/Mobile Documents/com~apple~CloudDocs/.Trash", RescueSourceKind::trashScavenge,
         "iCloud Drive Trash"},
        {containers + "Word" + autoRecovery, RescueSourceKind::autoSaveCache, "Word AutoRecovery"},
        {containers + "Excel" + autoRecovery, RescueSourceKind::autoSaveCache, "Excel AutoRecovery"},
        {containers + "Powerpoint" + autoRecovery, RescueSourceKind::autoSaveCache, "PowerPoint AutoRecovery"},
        {home + "/Library/Autosave Information", RescueSourceKind::autoSaveCache, "macOS Autosave Information"},
        {locations_.configHome + "/libreoffice/4/user/backup", RescueSourceKind::autoSaveCache,
         "LibreOffice AutoBackup"},
        {home + "/Movies/Final Cut Backups", RescueSourceKind::autoSaveCache, "Final Cut Pro Backups"},
        {locations_.configHome + "/sublime-text/Local", RescueSourceKind::autoSaveCache,
         "Sublime Text Unsaved Session"},
    };

    const std::string adobe = home + "/Library/Application Support/Adobe";
    for (const std::string& name : listNames(adobe)) {
        // The trailing space is part of the test: "Adobe Premiere Pro" passes, a folder named just
        // "Adobe" does not.
        if (!name.starts_with("Adobe ")) continue;
        for (const char* sub : {"AutoRecover", "Adobe Premiere Pro Auto-Save", "AutoSave"}) {
            const std::string path = adobe + "/" + name + "/" + sub;
            if (exists(path)) roots.push_back({path, RescueSourceKind::autoSaveCache, name + " AutoRecover"});
        }
    }

    // Anyone may create names in the temporary folder: only the user's own
    // entries count, and a link (perhaps to a file the user can read but did
    // not save there) never does.
    for (const std::string& name : listNames(locations_.temporaryFolder)) {
        if (!name.ends_with(".blend") && !name.ends_with(".blend1")) continue;
        const std::string path = locations_.temporaryFolder + "/" + name;
        const auto status = platform::linkStatus(path);
        if (!status || status->type == platform::FileType::symbolicLink || status->owner != locations_.userID) continue;
        roots.push_back({path, RescueSourceKind::autoSaveCache, "Blender AutoSave"});
    }

    for (const std::string& parent : locations_.mountParents) {
        for (const std::string& name : listNames(parent)) {
            // One volume can yield two trash folders, which then share a label; volumeTrashes has
            // already checked that they are folders and not links.
            for (std::string& trash : locations_.volumeTrashes(parent + "/" + name))
                roots.push_back({std::move(trash), RescueSourceKind::trashScavenge, "External Trash (" + name + ")"});
        }
    }

    // The caller's roots come last, so under a tight limit their folders get only the room the
    // others left.
    for (const std::string& path : additionalRoots) roots.push_back({path, RescueSourceKind::trashScavenge, "Custom Folder"});
    return roots;
}

std::vector<RecoverableFileItem> QuickScavengerEngine::scavenge(const std::vector<std::string>& additionalRoots,
                                                                std::int64_t maxItems) const {
    return scavengeRoots(gatherRoots(additionalRoots), maxItems);
}

std::vector<RecoverableFileItem> QuickScavengerEngine::scavengeRoots(const std::vector<Root>& roots,
                                                                     std::int64_t maxItems) {
    std::vector<RecoverableFileItem> items;
    // With a limit of 3 and five files in the first folder, that folder gives three items, later
    // folders give none, and a later single-file root still adds a fourth. A limit of 0 or less
    // keeps folder roots empty from the start.
    const auto full = [&] { return static_cast<std::int64_t>(items.size()) >= maxItems; };
    for (const Root& root : roots) {
        const auto status = platform::linkStatus(root.path);
        if (!status) continue;
        if (status->isDirectory()) {
            platform::walkFolderTree(root.path, platform::WalkRoot::noLink, [&](const platform::WalkEntry& entry) {
                if (full()) return platform::WalkDecision::stop;
                // An entry without a status, a folder, a link or an empty file yields no item, but
                // the walk goes on.
                if (entry.status && entry.status->isRegular() && entry.status->size >= 1)
                    items.push_back(makeItem(entry.path, *entry.status, root));
                return platform::WalkDecision::proceed;
            });
        } else if (status->isRegular() && status->size >= 1) {
            items.push_back(makeItem(root.path, *status, root));
        }
    }
    sortNewestFirst(items);
    return items;
}

bool isNewer(const RecoverableFileItem& a, const RecoverableFileItem& b) {
    // Two undated items compare false both ways, as the sort's ordering requires, so they count as
    // equal and keep their walk order.
    if (!b.modifiedAt) return a.modifiedAt.has_value();
    return a.modifiedAt && *a.modifiedAt > *b.modifiedAt;
}

void sortNewestFirst(std::vector<RecoverableFileItem>& items) { std::stable_sort(items.begin(), items.end(), isNewer); }

}  // namespace lumbra
