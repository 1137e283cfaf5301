/*
 * Turns start at login on and off by writing or deleting one autostart file per desktop id, and
 * reads that file back to tell whether it is in force. The file is the only state, so an edit made
 * elsewhere shows at the next isEnabled. Switching on takes the running executable's path, lets
 * loginProgram choose what to start, builds the text with desktopEntry and writes it atomically.
 * An empty path from autostartFile means the id was refused, and both isEnabled and setEnabled
 * then return false.
 */
#include "IvraKit/System/IvraLaunchAtLogin.hpp"

#include <algorithm>
#include <sstream>
#include <system_error>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

namespace {

/// A value of type string: backslash and the control characters escaped.
std::string escapedStringValue(std::string_view text) {
    std::string result;
    for (char c : text) {
        switch (c) {
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\t': result += "\\t"; break;
            case '\r': result += "\\r"; break;
            default: result += c;
        }
    }
    return result;
}

// The id becomes a file name, so a slash is refused, and a leading dot too, which rules out ".."
// and hidden files.
bool isDesktopId(std::string_view id) {
    return !id.empty() && id.front() != '.' && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

}  // namespace

std::filesystem::path IvraLaunchAtLogin::autostartFile(std::string_view desktopId) {
    if (!isDesktopId(desktopId)) return {};
    return paths::configHome() / "autostart" / (std::string(desktopId) + ".desktop");
}

std::string IvraLaunchAtLogin::quotedExecArgument(std::string_view argument) {
    // The path a$5% becomes "a\$5%%" in this loop and "a\\$5%%" in the file; a single backslash in
    // a path ends up as four.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    // The string escapes apply before the quoting rules, so each backslash doubles again.
    return escapedStringValue(quoted);
}

std::filesystem::path IvraLaunchAtLogin::loginProgram(const std::filesystem::path& running,
                                                      std::string_view desktopProgram) {
    // Only the command-line tool (under either of its names) hands over to the desktop program.
    const std::string name = running.filename().string();
    if (name != "lumbra-cli" && name != "lumbra") return running;
    const auto beside = running.parent_path() / desktopProgram;
    // With the error code overload a sibling that is missing or cannot be examined does not throw;
    // the tool's own path is used instead.
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error)) return beside;
    return running;
}

std::string IvraLaunchAtLogin::desktopEntry(const std::filesystem::path& program, std::string_view appName) {
    // Escaping keeps a line break in the name from ending the Name line and starting a key of its
    // own.
    std::string name = escapedStringValue(appName);
    if (name.empty()) name = std::string(defaultAppName);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + name + "\n"
           "Exec=" + quotedExecArgument(program.native()) + "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool IvraLaunchAtLogin::isEnabled(std::string_view desktopId) {
    const auto file = autostartFile(desktopId);
    std::error_code error;
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) return false;
    std::string text;
    if (!readWholeFile(file, 1024 * 1024, text)) return false;  // a desktop entry is a few lines
    std::istringstream lines(text);
    // Keys count only under [Desktop Entry], so Hidden=true in another group changes nothing. A
    // commented line such as "#Hidden=true" yields the key "#Hidden" and matches neither test.
    bool inMainGroup = false;
    for (std::string line; std::getline(lines, line);) {
        line = platform::trimmed(line);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) continue;
        const std::string key = platform::trimmed(line.substr(0, equals));
        const std::string value = platform::trimmed(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return true;
}

bool IvraLaunchAtLogin::setEnabled(bool enabled, std::string_view desktopId, std::string_view appName) {
    const auto file = autostartFile(desktopId);
    if (file.empty()) return false;
    std::error_code error;
    if (!enabled) {
        // Removing a missing file returns false but leaves the error clear, so the error decides
        // the result and not the return value.
        std::filesystem::remove(file, error);
        return !error;
    }
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return false;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return false;
    // An empty result from the writer counts as success.
    return writeFileAtomically(file, desktopEntry(loginProgram(program), appName)).empty();
}

}  // namespace ivra
