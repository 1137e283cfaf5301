/*
 * Finds the folder of bundled files by testing candidate paths on disk and taking the first that
 * is a directory. File lookup builds on that folder and searches afresh on each call, whereas the
 * kit bundle is searched for once. The checks use the error_code overloads, so a file-system error
 * counts as "not there" instead of throwing.
 */
#include "IvraKit/Foundation/Resources.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "IvraKit/System/BinaryLocator.hpp"
#include "LumbraBuildInfo.hpp"

namespace ivra::resources {

namespace {

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::optional<std::filesystem::path> resourceDirectory() {
    if (auto folder = IvraBinaryLocator::mainBundleDirectory()) {
        // A program folder "/opt/x/bin" gives "/opt/x/share/lumbra".
        const auto installed = folder->parent_path() / "share" / "lumbra";
        if (isFolder(installed)) return installed;
    }
    const std::filesystem::path source = lumbra::buildinfo::sourceResourceDir;
    if (isFolder(source)) return source;
    const auto prefix = std::filesystem::path(lumbra::buildinfo::installPrefix) / "share" / "lumbra";
    if (isFolder(prefix)) return prefix;
    return std::nullopt;
}

std::optional<std::filesystem::path> urlForResource(std::string_view name, std::string_view extension) {
    const auto folder = resourceDirectory();
    if (!folder) return std::nullopt;
    std::string fileName(name);
    if (!extension.empty()) fileName += "." + std::string(extension);
    const auto file = *folder / fileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<std::filesystem::path> kitResourceBundle() {
    // The initializer runs once even when several threads arrive together. A missing bundle is
    // remembered too, so one that appears later is not noticed.
    static const std::optional<std::filesystem::path> bundle = []() -> std::optional<std::filesystem::path> {
        std::vector<std::filesystem::path> candidates;
        if (auto folder = resourceDirectory()) candidates.push_back(*folder);
        if (auto folder = IvraBinaryLocator::mainBundleDirectory()) candidates.push_back(*folder);
        for (const auto& candidate : candidates) {
            const auto path = candidate / "IvraKit_IvraKit.bundle";
            if (isFolder(path)) return path;
        }
        return std::nullopt;
    }();
    return bundle;
}

}  // namespace ivra::resources
