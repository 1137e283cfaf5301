#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ivra {

/// Finds an executable by file name. Nothing is cached and no shell is used.
class IvraBinaryLocator {
public:
    IvraBinaryLocator() = delete;

    /// The folder that stands in for the app's bundle resources: the folder of
    /// the running executable (from /proc/self/exe); absent when unknown.
    static std::optional<std::filesystem::path> mainBundleDirectory();

    /// The first executable regular file among, in order: `bundle`/bin/`name`,
    /// `bundle`/`name`, each extra folder, /usr/local/bin, /usr/bin, /bin, and
    /// each non-empty entry of $PATH. A name that is empty, "." or "..", or that
    /// holds a "/", is not a file name and finds nothing.
    static std::optional<std::filesystem::path> locate(
        std::string_view name, const std::optional<std::filesystem::path>& bundle = mainBundleDirectory(),
        const std::vector<std::filesystem::path>& extraSearchDirectories = {});
};

}  // namespace ivra
