/*
 * Works out the user's folders and the trash folders of mounted volumes, and supplies path helpers
 * for the finders. current() stores the home, data and config folders in standardized form, which
 * suits isSameOrInside because that compares text alone. volumeTrashes looks at the disk on each
 * call, so it sees the volume as it is at that moment.
 */
#include "LumbraCore/Engine/FileRescue/RescueLocations.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "Platform/Files/FileStatus.hpp"

namespace lumbra {

namespace {

// The account database is asked first and USER is only the fallback; with neither, the result is
// empty and current() leaves out the two per-user mount folders.
std::string userName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
    if (const char* name = std::getenv("USER"); name != nullptr) return name;
    return {};
}

bool isRealFolder(const std::optional<platform::FileStatus>& status) { return status && status->isDirectory(); }

}  // namespace

RescueLocations RescueLocations::current() {
    RescueLocations locations;
    locations.home = standardizedPath(ivra::paths::homeDirectory().string());
    locations.dataHome = standardizedPath(ivra::paths::applicationSupportDirectory("").string());
    locations.configHome = standardizedPath(ivra::paths::configHome().string());
    locations.userID = ::getuid();
    const std::string name = userName(locations.userID);
    // A name with "/" or a dot-name would leave the mount folders.
    if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos) {
        locations.mountParents.push_back("/media/" + name);
        locations.mountParents.push_back("/run/media/" + name);
    }
    locations.mountParents.push_back("/mnt");
    return locations;
}

std::string RescueLocations::userTrash() const { return dataHome + "/Trash/files"; }

std::vector<std::string> RescueLocations::volumeTrashes(const std::string& mountRoot) const {
    std::vector<std::string> found;
    const std::string uid = std::to_string(userID);
    const auto ownFolder = [&](const std::string& path) {
        const auto status = platform::linkStatus(path);
        return isRealFolder(status) && status->owner == userID;
    };

    const std::string shared = mountRoot + "/.Trash";
    // Without the sticky bit, others who can write to the shared folder could rename or replace
    // the user's own folder in it.
    if (const auto status = platform::linkStatus(shared); isRealFolder(status) && status->hasStickyBit()) {
        const std::string own = shared + "/" + uid;
        if (ownFolder(own) && isRealFolder(platform::linkStatus(own + "/files"))) found.push_back(own + "/files");
    }
    const std::string own = mountRoot + "/.Trash-" + uid;
    if (ownFolder(own) && isRealFolder(platform::linkStatus(own + "/files"))) found.push_back(own + "/files");
    return found;
}

bool isSameOrInside(std::string_view path, std::string_view folder) {
    // The root already ends in "/", so the general test below would look for a second slash and
    // reject "/home".
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (!path.starts_with(folder)) return false;
    // For the folder "/home/al", the character at index 8 of "/home/alice" is "i", not "/", so
    // that path is rejected. The size test comes first so that the index stays within the path.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string standardizedPath(std::string_view path) {
    std::filesystem::path full(path);
    if (full.is_relative()) {
        std::error_code error;
        full = std::filesystem::current_path(error) / full;
    }
    // "/a/b/../c/" becomes "/a/c/" here and "/a/c" after the loop, which leaves a lone "/" as it
    // is.
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string lowercasedExtension(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view extension = fileName.substr(dot + 1);
    for (const char c : extension) {
        // char may be signed; without the cast, bytes from 0x80 up would then be negative and miss
        // the Unicode branch.
        if (static_cast<unsigned char>(c) >= 0x80) return ivra::unicode::lowercased(extension);
    }
    return ivra::asciiLowercased(extension);
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace lumbra
