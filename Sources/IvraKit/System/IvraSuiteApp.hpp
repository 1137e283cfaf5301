#pragma once
// The closed catalogue of the suite's apps, and what this machine knows of
// each: whether it is installed (a desktop entry), whether it runs (its bus
// name, else a process of ours by that name), how to bring it up, and where
// its command-line tool lives. Nothing is cached.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ivra {

enum class IvraSuiteApp : unsigned char {
    lumbra, tessul, pellix, dravin, zantro, ostrel, fennick, tavelo,
    sarkon, elvanti, arvessa, belquin, corvane, delmiro, esvalt, farnel,
    gildora, harvell, istren, joralt, kelvash, lorimel, mirvane, norvish,
    orlanta, pravel, quessin, rolvane, sendril, tirnavel, ulmera, valdrin,
    wesmora, xandrel, yorvell, zelmira, amberth, brevant, cindral, doravel,
    everlin, fyrnel, grelvin, holvane, irvessa, kastrel, lunvera, morvant,
    nessaly,
};

struct IvraSuiteAppInfo {
    IvraSuiteApp app;
    std::string_view rawValue;
    std::string_view symbolName;
    std::vector<std::string_view> cliBinaryNames;
};

namespace suiteapp {

inline constexpr std::size_t appCount = 49;

/// The 49 apps in declaration order.
const std::array<IvraSuiteApp, appCount>& allCases();
/// "Lumbra" for lumbra: the member name with its first letter upper-cased.
std::string_view rawValue(IvraSuiteApp app);
/// The exact (case-sensitive) raw value's member.
std::optional<IvraSuiteApp> fromRawValue(std::string_view text);
/// "com.velloro." + raw value lower-cased.
std::string bundleIdentifier(IvraSuiteApp app);
std::string_view symbolName(IvraSuiteApp app);
/// The raw value lower-cased (file names, notification names).
std::string lowercasedName(IvraSuiteApp app);
/// The tool's executable names in the order they are tried.
std::vector<std::string> cliBinaryNames(IvraSuiteApp app);

/// The app's desktop entry, "<bundleIdentifier>.desktop" in
/// $XDG_DATA_HOME/applications, then in each folder of $XDG_DATA_DIRS
/// (default /usr/local/share:/usr/share) + "/applications". Only existence counts.
std::optional<std::filesystem::path> installedURL(IvraSuiteApp app);
bool isInstalled(IvraSuiteApp app);
/// The session bus name `bundleIdentifier` is owned, or else a process of this
/// user runs the program of the app's desktop entry (its executable is that
/// absolute path, or its argv[0] is the program as the entry names it). The
/// app's command-line tool never counts, whatever its name.
bool isRunning(IvraSuiteApp app);
/// A running app is activated (org.freedesktop.Application.Activate); an
/// installed one is started with `gio launch <entry>`, not awaited. False only
/// when it is neither running nor installed.
bool launch(IvraSuiteApp app);
/// The folder of the desktop entry's absolute TryExec, else Exec program: where
/// the app's tools live. Absent without an entry or an absolute program.
std::optional<std::filesystem::path> bundleToolDirectory(IvraSuiteApp app);
/// The app's command-line tool: each extra folder, the bundle tool folder and
/// ~/.local/bin, name by name within each folder; then `IvraBinaryLocator`.
std::optional<std::filesystem::path> cliExecutableURL(
    IvraSuiteApp app, const std::vector<std::filesystem::path>& extraSearchDirectories = {});
bool isCLIAvailable(IvraSuiteApp app);

/// /proc, replaceable by tests that stage a process table.
void setProcRootForTesting(std::optional<std::filesystem::path> procRoot);

}  // namespace suiteapp

/// The app's raw value in the suite's JSON records (found by the suite coders).
inline std::string_view suiteRawValue(IvraSuiteApp app) { return suiteapp::rawValue(app); }
inline bool suiteFromRawValue(std::string_view text, IvraSuiteApp& app) {
    const auto found = suiteapp::fromRawValue(text);
    if (found) app = *found;
    return found.has_value();
}

}  // namespace ivra
