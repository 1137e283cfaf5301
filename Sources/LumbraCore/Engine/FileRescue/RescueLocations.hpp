#pragma once
// Where the file-level finders look: the user's home and XDG folders, the
// shared temporary folder, and the folders under which removable volumes are
// mounted. Everything is a plain value, so tests point the finders at a
// private tree instead of the real home.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

struct RescueLocations {
    std::string home;
    std::string dataHome;                   ///< $XDG_DATA_HOME (default ~/.local/share)
    std::string configHome;                 ///< $XDG_CONFIG_HOME (default ~/.config)
    std::string temporaryFolder = "/tmp";   ///< where Blender leaves its autosaves
    std::vector<std::string> mountParents;  ///< /media/$USER, /run/media/$USER, /mnt
    uid_t userID = 0;

    /// The running user's places, read from the environment now.
    static RescueLocations current();

    /// The user's trash: dataHome + "/Trash/files" (never its "info" folder).
    std::string userTrash() const;

    /// The trash folders of the volume mounted at `mountRoot` that belong to
    /// the user, in the order "<mount>/.Trash/<uid>/files" then
    /// "<mount>/.Trash-<uid>/files". A shared ".Trash" counts only with its
    /// sticky bit; every folder on the way must be a folder (not a link) and
    /// the per-user one owned by the user.
    std::vector<std::string> volumeTrashes(const std::string& mountRoot) const;
};

/// True when `path` is `folder` or lies below it, compared by whole
/// components ("/home/al" holds neither "/home/alice" nor "/home/alice/x").
/// Both must be standardized absolute paths.
bool isSameOrInside(std::string_view path, std::string_view folder);

/// The absolute form of `path` with "." and ".." removed and no trailing "/"
/// (symbolic links are not resolved); relative paths are taken from the
/// current folder.
std::string standardizedPath(std::string_view path);

/// The extension of a file name (after its last ".", none for ".profile"),
/// lower-cased.
std::string lowercasedExtension(std::string_view fileName);

/// The last component of a path.
std::string lastComponent(std::string_view path);

}  // namespace lumbra
