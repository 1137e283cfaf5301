#pragma once
// The program's bundled resources (release log, catalogs, the kit's resource
// bundle): "<prefix>/share/lumbra" of an installed program, or "Resources/"
// of the source tree beside a build tree.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ivra::resources {

/// The first existing folder of: "../share/lumbra" beside the running
/// executable, the source tree's "Resources" (for programs run from the build
/// tree) and "<install prefix>/share/lumbra". None when there is none.
std::optional<std::filesystem::path> resourceDirectory();

/// "<name>.<extension>" in the resource folder; none when it is not there.
std::optional<std::filesystem::path> urlForResource(std::string_view name, std::string_view extension);

/// The kit's own resource bundle ("IvraKit_IvraKit.bundle"), looked up once.
/// None when it is missing: the caller reports "not found"; nothing aborts.
std::optional<std::filesystem::path> kitResourceBundle();

}  // namespace ivra::resources
