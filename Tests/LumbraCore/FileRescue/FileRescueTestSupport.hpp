#pragma once
// A private home for the file-level finders: HOME and the XDG folders point
// into a scratch tree for the life of the fixture (the real home is never
// read or written), with its own temporary folder and mount folder.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileRescue/RescueLocations.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace lumbra::testing {

class FixtureHome {
public:
    FixtureHome() {
        root_ = scratch_.path().string();
        home_ = root_ + "/home/al";
        for (const auto& [name, value] : std::map<std::string, std::string>{
                 {"HOME", home_},
                 {"XDG_DATA_HOME", home_ + "/.local/share"},
                 {"XDG_CONFIG_HOME", home_ + "/.config"},
                 {"XDG_CACHE_HOME", home_ + "/.cache"}}) {
            if (const char* old = std::getenv(name.c_str())) saved_[name] = old;
            else saved_[name] = std::nullopt;
            setenv(name.c_str(), value.c_str(), 1);
            environment_[name] = value;
            std::filesystem::create_directories(value);
        }
        std::filesystem::create_directories(temporaryFolder());
        std::filesystem::create_directories(mountParent());
    }
    ~FixtureHome() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    std::string dataHome() const { return home_ + "/.local/share"; }
    std::string configHome() const { return home_ + "/.config"; }
    std::string temporaryFolder() const { return root_ + "/tmp"; }
    std::string mountParent() const { return root_ + "/media"; }
    /// The variables set, for child processes.
    const std::map<std::string, std::string>& environment() const { return environment_; }

    /// The running user's places, with this fixture's temporary and mount folders.
    RescueLocations locations() const {
        RescueLocations locations = RescueLocations::current();
        locations.temporaryFolder = temporaryFolder();
        locations.mountParents = {mountParent()};
        return locations;
    }

private:
    ScratchFolder scratch_;
    std::string root_;
    std::string home_;
    std::map<std::string, std::optional<std::string>> saved_;
    std::map<std::string, std::string> environment_;
};

/// Writes `bytes` to `path`, making its folders first.
inline void plant(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, bytes);
}

/// Sets a file's modification time to `secondsSince1970`.
inline void setModified(const std::string& path, std::int64_t secondsSince1970) {
    const timespec times[2] = {{secondsSince1970, 0}, {secondsSince1970, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// The display names of found items.
inline std::set<std::string> names(const std::vector<RecoverableFileItem>& items) {
    std::set<std::string> found;
    for (const auto& item : items) found.insert(item.displayName);
    return found;
}

inline bool runningAsRoot() { return geteuid() == 0; }

}  // namespace lumbra::testing
