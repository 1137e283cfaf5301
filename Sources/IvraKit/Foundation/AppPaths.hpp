#pragma once
// Where the system keeps its data on Linux. The app and the command-line tool
// compute every location through these functions, so they share the vault,
// the forensic maps, the settings and the logs.

#include <filesystem>
#include <string_view>

namespace ivra::paths {

/// The user's home folder ($HOME, else the password database).
std::filesystem::path homeDirectory();
/// "Application Support/<app>": $XDG_DATA_HOME/<app> (default ~/.local/share/<app>).
std::filesystem::path applicationSupportDirectory(std::string_view appName);
/// $XDG_CACHE_HOME/<app> (default ~/.cache/<app>).
std::filesystem::path cacheDirectory(std::string_view appName);
/// $XDG_CONFIG_HOME (default ~/.config).
std::filesystem::path configHome();
/// The JSON object that holds the reverse-DNS user-defaults keys:
/// $XDG_CONFIG_HOME/Velloro/defaults.json.
std::filesystem::path defaultsFile();
/// A private 0700 temporary folder of the user's: $XDG_RUNTIME_DIR/lumbra when
/// that is usable, else one made once per process with mkdtemp under $TMPDIR
/// (or /tmp), which is removed at exit when it is empty. Never a fixed name in
/// a shared folder. Throws std::runtime_error when no such folder can be made.
std::filesystem::path privateTemporaryDirectory();

}  // namespace ivra::paths
