#pragma once
// Starting the app when the user logs in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<desktop id>.desktop, that runs this program.

#include <filesystem>
#include <string>
#include <string_view>

namespace ivra {

struct IvraLaunchAtLogin {
    IvraLaunchAtLogin() = delete;

    static constexpr std::string_view defaultDesktopId = "org.velloro.lumbra";
    static constexpr std::string_view defaultAppName = "Lumbra";

    /// True when the entry exists and the desktop would start it: not
    /// "Hidden=true", not "X-GNOME-Autostart-enabled=false".
    static bool isEnabled(std::string_view desktopId = defaultDesktopId);
    /// Writes the entry for the running program (/proc/self/exe), or removes
    /// it. False when that fails; a removal of an entry that is not there succeeds.
    static bool setEnabled(bool enabled, std::string_view desktopId = defaultDesktopId,
                           std::string_view appName = defaultAppName);

    /// The program the entry starts: `running` itself, unless the command-line
    /// tool ("lumbra-cli" or "lumbra") writes it while the desktop program
    /// `desktopProgram` lies beside it: a login starts the desktop app, not the tool.
    static std::filesystem::path loginProgram(const std::filesystem::path& running,
                                              std::string_view desktopProgram = "lumbra-studio");
    /// Where the entry lives; empty for an id that is not a plain file name.
    static std::filesystem::path autostartFile(std::string_view desktopId);
    /// The entry's text for `program`, with Exec quoted by the Desktop Entry rules.
    static std::string desktopEntry(const std::filesystem::path& program, std::string_view appName);
    /// One Exec argument: quoted, "\\", "\"", "`" and "$" escaped, "%" doubled,
    /// then escaped as a string value.
    static std::string quotedExecArgument(std::string_view argument);
};

}  // namespace ivra
