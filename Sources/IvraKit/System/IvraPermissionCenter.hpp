#pragma once
// Honest answers about what the desktop lets this app do. An X11 server lets
// any client grab keys and read the screen; Wayland compositors allow neither
// to ordinary clients, and there is no permission to ask for. Nobody is
// prompted, and there are no settings panes to open.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/FileManagerReveal.hpp"

namespace ivra {

enum class IvraSystemPermissionKind { accessibility, screenRecording, systemAudio };

inline constexpr std::array<IvraSystemPermissionKind, 3> allIvraSystemPermissionKinds = {
    IvraSystemPermissionKind::accessibility, IvraSystemPermissionKind::screenRecording,
    IvraSystemPermissionKind::systemAudio};

std::string_view rawValue(IvraSystemPermissionKind kind);  ///< "accessibility", "screenRecording", "systemAudio"
std::optional<IvraSystemPermissionKind> ivraSystemPermissionKindFromRawValue(std::string_view text);
/// The stored address of the kind's privacy pane (kept as the product wrote it).
std::optional<std::string> settingsURL(IvraSystemPermissionKind kind);

struct IvraPermissionCenter {
    IvraPermissionCenter() = delete;

    enum class DisplaySession { x11, wayland, none };
    /// $XDG_SESSION_TYPE, else $WAYLAND_DISPLAY, else $DISPLAY.
    static DisplaySession currentDisplaySession();

    /// True only in an X11 session; `prompt` is accepted and ignored: there is
    /// no dialog to show.
    static bool isAccessibilityGranted(bool prompt);
    static bool isScreenRecordingGranted();
    /// Opens nothing: no desktop has these panes. The launcher is never called.
    static void openSystemSettings(IvraSystemPermissionKind kind,
                                   const platform::CommandLauncher& launcher = platform::launchCommand);
};

}  // namespace ivra
