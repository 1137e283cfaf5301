/*
 * Answers what the display session lets an ordinary client do, working it out from environment
 * variables at each call and storing nothing. Both permission checks come down to the session
 * being X11, so Wayland and no display at all give false. Beside that, permission kinds are mapped
 * to fixed texts and back.
 */
#include "IvraKit/System/IvraPermissionCenter.hpp"

#include <cstdlib>

namespace ivra {

namespace {

// Folds an unset variable into an empty string, as a std::string must not be built from a null
// pointer; callers therefore treat unset and empty alike.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::string_view rawValue(IvraSystemPermissionKind kind) {
    switch (kind) {
        case IvraSystemPermissionKind::accessibility: return "accessibility";
        case IvraSystemPermissionKind::screenRecording: return "screenRecording";
        case IvraSystemPermissionKind::systemAudio: return "systemAudio";
    }
    return "accessibility";
}

std::optional<IvraSystemPermissionKind> ivraSystemPermissionKindFromRawValue(std::string_view text) {
    // Searching through rawValue keeps the texts in one place. The match is exact, so
    // "Accessibility" finds nothing.
    for (auto kind : allIvraSystemPermissionKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

std::optional<std::string> settingsURL(IvraSystemPermissionKind kind) {
    switch (kind) {
        case IvraSystemPermissionKind::accessibility:
            return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
        case IvraSystemPermissionKind::screenRecording:
            return "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
        case IvraSystemPermissionKind::systemAudio:
            return "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";
    }
    return std::nullopt;
}

IvraPermissionCenter::DisplaySession IvraPermissionCenter::currentDisplaySession() {
    const std::string type = environmentValue("XDG_SESSION_TYPE");
    if (type == "x11") return DisplaySession::x11;
    if (type == "wayland") return DisplaySession::wayland;
    // Reached for any other session type, such as "tty" or unset. Wayland is tested first because
    // XWayland sets DISPLAY inside Wayland sessions too; the reverse order would report those as
    // X11.
    if (!environmentValue("WAYLAND_DISPLAY").empty()) return DisplaySession::wayland;
    if (!environmentValue("DISPLAY").empty()) return DisplaySession::x11;
    return DisplaySession::none;
}

bool IvraPermissionCenter::isAccessibilityGranted(bool /*prompt*/) {
    return currentDisplaySession() == DisplaySession::x11;
}

bool IvraPermissionCenter::isScreenRecordingGranted() { return currentDisplaySession() == DisplaySession::x11; }

void IvraPermissionCenter::openSystemSettings(IvraSystemPermissionKind /*kind*/,
                                              const platform::CommandLauncher& /*launcher*/) {}

}  // namespace ivra
