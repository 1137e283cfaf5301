/*
 * Answers questions about a fixed table of apps by looking at the machine at the time of the call:
 * desktop entries, the session bus, the process table and the tool folders. An app's raw name
 * yields its bundle identifier, which is both its bus name and the stem of its desktop file. The
 * desktop entry is then read for the program it starts, and the process check and the tool search
 * build on that program. Whether an app runs is asked of the bus first and of the process table
 * second. The one piece of changeable shared state is the process root override, kept behind its
 * own mutex.
 */
#include "IvraKit/System/IvraSuiteApp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <mutex>
#include <thread>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "Platform/Bus/SessionBus.hpp"
#include "Platform/Devices/SmallFiles.hpp"

namespace ivra::suiteapp {

namespace fs = std::filesystem;

namespace {

// Two tools carry a fixed list: kelvash answers to a short alias first,
// morvant's tool is the plain name before the "-cli" one.
const std::vector<IvraSuiteAppInfo>& catalogue() {
    // The rows must stand in the enum's order, because info() uses the enum value as the index:
    // lumbra is row 0 and nessaly row 48. Moving a row without moving its enum member would give
    // one app the name and tools of another.
    static const std::vector<IvraSuiteAppInfo> rows = {
        {IvraSuiteApp::lumbra, "Lumbra", "externaldrive.badge.timemachine", {"lumbra-cli", "lumbra"}},
        {IvraSuiteApp::tessul, "Tessul", "externaldrive.fill.badge.checkmark", {"tessul-cli", "tessul"}},
        {IvraSuiteApp::pellix, "Pellix", "memorychip.fill", {"pellix-cli", "pellix"}},
        {IvraSuiteApp::dravin, "Dravin", "waveform.path.ecg", {"dravin-cli", "dravin"}},
        {IvraSuiteApp::zantro, "Zantro", "xmark.octagon.fill", {"zantro-cli", "zantro"}},
        {IvraSuiteApp::ostrel, "Ostrel", "timer", {"ostrel-cli", "ostrel"}},
        {IvraSuiteApp::fennick, "Fennick", "slider.horizontal.3", {"fennick-cli", "fennick"}},
        {IvraSuiteApp::tavelo, "Tavelo", "music.note.list", {"tavelo-cli", "tavelo"}},
        {IvraSuiteApp::sarkon, "Sarkon", "checklist.checked", {"sarkon-cli", "sarkon"}},
        {IvraSuiteApp::elvanti, "Elvanti", "brain.head.profile", {"elvanti-cli", "elvanti"}},
        {IvraSuiteApp::arvessa, "Arvessa", "camera.viewfinder", {"arvessa-cli", "arvessa"}},
        {IvraSuiteApp::belquin, "Belquin", "doc.text.magnifyingglass", {"belquin-cli", "belquin"}},
        {IvraSuiteApp::corvane, "Corvane", "network", {"corvane-cli", "corvane"}},
        {IvraSuiteApp::delmiro, "Delmiro", "lock.shield.fill", {"delmiro-cli", "delmiro"}},
        {IvraSuiteApp::esvalt, "Esvalt", "battery.100.bolt", {"esvalt-cli", "esvalt"}},
        {IvraSuiteApp::farnel, "Farnel", "folder.badge.gearshape", {"farnel-cli", "farnel"}},
        {IvraSuiteApp::gildora, "Gildora", "photo.on.rectangle.angled", {"gildora-cli", "gildora"}},
        {IvraSuiteApp::harvell, "Harvell", "keyboard", {"harvell-cli", "harvell"}},
        {IvraSuiteApp::istren, "Istren", "wifi", {"istren-cli", "istren"}},
        {IvraSuiteApp::joralt, "Joralt", "calendar", {"joralt-cli", "joralt"}},
        {IvraSuiteApp::kelvash, "Kelvash", "terminal.fill", {"kv", "kelvash-cli", "kelvash"}},
        {IvraSuiteApp::lorimel, "Lorimel", "paintpalette.fill", {"lorimel-cli", "lorimel"}},
        {IvraSuiteApp::mirvane, "Mirvane", "display.2", {"mirvane-cli", "mirvane"}},
        {IvraSuiteApp::norvish, "Norvish", "archivebox.fill", {"norvish-cli", "norvish"}},
        {IvraSuiteApp::orlanta, "Orlanta", "globe", {"orlanta-cli", "orlanta"}},
        {IvraSuiteApp::pravel, "Pravel", "text.cursor", {"pravel-cli", "pravel"}},
        {IvraSuiteApp::quessin, "Quessin", "magnifyingglass.circle.fill", {"quessin-cli", "quessin"}},
        {IvraSuiteApp::rolvane, "Rolvane", "arrow.triangle.2.circlepath", {"rolvane-cli", "rolvane"}},
        {IvraSuiteApp::sendril, "Sendril", "paperplane.fill", {"sendril-cli", "sendril"}},
        {IvraSuiteApp::tirnavel, "Tirnavel", "cpu.fill", {"tirnavel-cli", "tirnavel"}},
        {IvraSuiteApp::ulmera, "Ulmera", "thermometer.medium", {"ulmera-cli", "ulmera"}},
        {IvraSuiteApp::valdrin, "Valdrin", "hammer.fill", {"valdrin-cli", "valdrin"}},
        {IvraSuiteApp::wesmora, "Wesmora", "cloud.fill", {"wesmora-cli", "wesmora"}},
        {IvraSuiteApp::xandrel, "Xandrel", "square.grid.3x3.fill", {"xandrel-cli", "xandrel"}},
        {IvraSuiteApp::yorvell, "Yorvell", "clipboard.fill", {"yorvell-cli", "yorvell"}},
        {IvraSuiteApp::zelmira, "Zelmira", "eye.fill", {"zelmira-cli", "zelmira"}},
        {IvraSuiteApp::amberth, "Amberth", "speaker.wave.3.fill", {"amberth-cli", "amberth"}},
        {IvraSuiteApp::brevant, "Brevant", "trash.fill", {"brevant-cli", "brevant"}},
        {IvraSuiteApp::cindral, "Cindral", "bell.badge.fill", {"cindral-cli", "cindral"}},
        {IvraSuiteApp::doravel, "Doravel", "rectangle.3.group.fill", {"doravel-cli", "doravel"}},
        {IvraSuiteApp::everlin, "Everlin", "externaldrive.connected.to.line.below", {"everlin-cli", "everlin"}},
        {IvraSuiteApp::fyrnel, "Fyrnel", "flame.fill", {"fyrnel-cli", "fyrnel"}},
        {IvraSuiteApp::grelvin, "Grelvin", "leaf.fill", {"grelvin-cli", "grelvin"}},
        {IvraSuiteApp::holvane, "Holvane", "house.fill", {"holvane-cli", "holvane"}},
        {IvraSuiteApp::irvessa, "Irvessa", "key.fill", {"irvessa-cli", "irvessa"}},
        {IvraSuiteApp::kastrel, "Kastrel", "scissors", {"kastrel-cli", "kastrel"}},
        {IvraSuiteApp::lunvera, "Lunvera", "moon.stars.fill", {"lunvera-cli", "lunvera"}},
        {IvraSuiteApp::morvant, "Morvant", "gauge.with.dots.needle.67percent", {"morvant", "morvant-cli"}},
        {IvraSuiteApp::nessaly, "Nessaly", "bookmark.fill", {"nessaly-cli", "nessaly"}},
    };
    return rows;
}

// The index is not checked, so `app` must be a declared member. A new member needs its row at the
// same position and a higher appCount.
const IvraSuiteAppInfo& info(IvraSuiteApp app) { return catalogue()[static_cast<std::size_t>(app)]; }


// Guards procRootOverride, which may be set on one thread while another scans processes.
std::mutex procRootMutex;
std::optional<fs::path> procRootOverride;

// Returns a copy, so the mutex is not held during the walk over the process table.
fs::path procRoot() {
    std::lock_guard lock(procRootMutex);
    return procRootOverride.value_or("/proc");
}

bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    // stat follows symlinks, so a link to a program counts. The regular-file test is needed
    // because a folder usually has the execute bit as well and would pass access().
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string baseName(std::string_view path) {
    // "/usr/bin/foo" gives "foo", a name without a slash comes back whole, and a trailing slash
    // gives an empty name.
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// The value of `key` in the [Desktop Entry] group.
std::optional<std::string> desktopEntryValue(const fs::path& entry, std::string_view key) {
    const auto text = platform::readSmallFile(entry, 1024 * 1024);
    if (!text) return std::nullopt;
    std::istringstream stream(*text);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(stream, line)) {
        // getline splits at LF alone; with CR LF line ends the leftover CR would keep the group
        // header from matching and would end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            // Each group header sets the flag anew, so an Exec line under "[Desktop Action New]"
            // is not taken for the app's own.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || !line.starts_with(key)) continue;
        std::string_view rest(line);
        rest.remove_prefix(key.size());
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // Just spaces may stand between the key and "=". This turns away longer keys that share
        // the prefix: for "Exec", a line "ExecOther=x" leaves "Other=x" here and is skipped. The
        // first line that fits wins.
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return std::string(rest);
    }
    return std::nullopt;
}

/// The program of an Exec line: its first word, unquoted. An entry that starts
/// its program through `env` (to set variables) names it after `env`'s options
/// and assignments; taking `env` itself would make every process started
/// through `env` look like the app.
std::string firstWord(std::string_view value) {
    // Cuts words off the front of `value`, which it captures by reference, so each call goes on
    // where the last one stopped. A quote counts just at the start of a word, and backslashes are
    // kept as they are. An empty result is how the loop below sees the end of the line.
    const auto nextWord = [&value]() -> std::string {
        while (value.starts_with(' ')) value.remove_prefix(1);
        std::string word;
        if (value.starts_with('"')) {
            const auto close = value.find('"', 1);
            // `close` counts the opening quote, hence the minus one: for "ab" in quotes it is 3,
            // the word is the 2 characters from index 1, and 4 characters are consumed. Without a
            // closing quote the rest of the line is the word.
            word = std::string(value.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            value.remove_prefix(close == std::string_view::npos ? value.size() : close + 1);
        } else {
            const auto end = std::min(value.find(' '), value.size());
            word = std::string(value.substr(0, end));
            value.remove_prefix(end);
        }
        return word;
    };
    std::string word = nextWord();
    // Comparing the file name catches "env" and "/usr/bin/env" alike.
    if (fs::path(word).filename() != "env") return word;
    for (std::string next = nextWord(); !next.empty(); next = nextWord()) {
        // These options take their argument as a separate word. Without the extra step, "env -u
        // LANG app" would give LANG as the program. The joined form "--unset=LANG" is a single
        // word and falls under the dash test below.
        if (next == "-u" || next == "-C" || next == "--unset" || next == "--chdir") {
            nextWord();  // the option's own argument
            continue;
        }
        // For "env LANG=C /opt/x/run %U", LANG=C is passed over for its "=" and /opt/x/run is
        // returned.
        if (!next.starts_with('-') && next.find('=') == std::string::npos) return next;
    }
    // No program followed, so the first word stands.
    return word;
}

/// The programs the app's desktop entry starts (TryExec, then Exec's program),
/// leaving out any that is named like the app's own command-line tool: the
/// tool runs without the app, and a command handed to it as if to the app
/// would be reported delivered and then lost.
std::vector<fs::path> appPrograms(IvraSuiteApp app, const fs::path& entry) {
    std::vector<fs::path> programs;
    const auto toolNames = cliBinaryNames(app);
    for (std::string_view key : {"TryExec", "Exec"}) {
        const auto value = desktopEntryValue(entry, key);
        if (!value) continue;
        const fs::path program = firstWord(*value);
        const std::string name = program.filename().string();
        // A value that is empty or ends in a slash names no program.
        if (name.empty()) continue;
        // The comparison ignores ASCII case and looks at the file name alone. For lumbra,
        // "/opt/lumbra/Lumbra" equals the tool name "lumbra" and is left out, while
        // "/opt/lumbra/lumbra-app" stays.
        const bool namesTheTool = std::any_of(toolNames.begin(), toolNames.end(), [&](const std::string& tool) {
            return asciiLowercased(tool) == asciiLowercased(name);
        });
        if (!namesTheTool) programs.push_back(program);
    }
    return programs;
}

/// A process of this user that runs one of the app's programs: its executable
/// is the program's absolute path, or its argv[0] names the program.
bool hasRunningProcess(IvraSuiteApp app) {
    const auto entry = installedURL(app);
    if (!entry) return false;
    const auto programs = appPrograms(app, *entry);
    // With no program left there is nothing to compare, and the bus name remains the one sign that
    // the app runs.
    if (programs.empty()) return false;
    std::error_code error;
    const uid_t me = getuid();
    // The error_code forms end the loop on a failure instead of throwing. A process may exit
    // between being listed and being examined; the reads below then fail and it is passed over.
    for (fs::directory_iterator it(procRoot(), error), end; !error && it != end; it.increment(error)) {
        const std::string pidText = it->path().filename().string();
        // The process root also holds entries that are not processes, such as "self" and
        // "meminfo"; a process folder has a name made of digits.
        if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        struct stat info {};
        // The owner of the folder stands for the owner of the process, so the same app run by
        // another user does not count.
        if (stat(it->path().c_str(), &info) != 0 || info.st_uid != me) continue;
        std::error_code linkError;
        // The link can be unreadable or already gone. linkError then rules out the executable
        // test, and argv[0] alone decides.
        const fs::path executable = fs::read_symlink(it->path() / "exe", linkError);
        const std::string commandLine = platform::readSmallFile(it->path() / "cmdline").value_or("");
        const std::string programName(commandLine.c_str());  // argv[0] ends at the first NUL
        for (const auto& program : programs) {
            // An absolute program must equal the whole executable path; a bare one, such as "foo",
            // is compared with the file name, so /usr/bin/foo matches.
            if (!linkError && (program.is_absolute() ? executable == program : executable.filename() == program)) {
                return true;
            }
            // The link gives the resolved file, so an absolute program that is itself a symlink
            // fails the test above, but can still match here by the name it was started with. For
            // an absolute program argv[0] must be the same full text; the base name counts just
            // for a bare one.
            if (!programName.empty() && (programName == program.string() ||
                                         (!program.is_absolute() && baseName(programName) == program.string()))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

const std::array<IvraSuiteApp, appCount>& allCases() {
    static const auto cases = [] {
        std::array<IvraSuiteApp, appCount> result{};
        // Casting 0 to 48 yields the members because the enum gives none of them an explicit
        // value.
        for (std::size_t index = 0; index < appCount; ++index) result[index] = static_cast<IvraSuiteApp>(index);
        return result;
    }();
    return cases;
}

std::string_view rawValue(IvraSuiteApp app) { return info(app).rawValue; }

std::optional<IvraSuiteApp> fromRawValue(std::string_view text) {
    for (const auto& row : catalogue()) {
        // An exact comparison: "Lumbra" is found, "lumbra" is not.
        if (row.rawValue == text) return row.app;
    }
    return std::nullopt;
}

// Used unchanged as the bus name and, with ".desktop" added, as the entry's file name, so a change
// here moves both.
std::string bundleIdentifier(IvraSuiteApp app) { return "com.velloro." + lowercasedName(app); }
std::string_view symbolName(IvraSuiteApp app) { return info(app).symbolName; }
std::string lowercasedName(IvraSuiteApp app) { return asciiLowercased(rawValue(app)); }

std::vector<std::string> cliBinaryNames(IvraSuiteApp app) {
    const auto& names = info(app).cliBinaryNames;
    return {names.begin(), names.end()};
}

std::optional<fs::path> installedURL(IvraSuiteApp app) {
    const std::string file = bundleIdentifier(app) + ".desktop";
    // The user's own folder goes first, so an entry there hides one of the same name in the system
    // folders.
    std::vector<fs::path> folders{paths::applicationSupportDirectory("applications")};
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // A variable that is set but empty counts as unset.
    std::string_view list = dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        // Empty and relative pieces are passed over: "share::/opt/share" adds just
        // /opt/share/applications.
        if (!entry.empty() && entry.front() == '/') folders.push_back(fs::path(entry) / "applications");
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    for (const auto& folder : folders) {
        std::error_code error;
        // With the error_code form a folder that cannot be examined counts as one without the
        // entry, and the search goes on.
        if (fs::exists(folder / file, error)) return folder / file;
    }
    return std::nullopt;
}

bool isInstalled(IvraSuiteApp app) { return installedURL(app).has_value(); }

bool isRunning(IvraSuiteApp app) {
    // The bus answers with one question; the walk over the process table is left for an app that
    // owns no name there.
    if (platform::SessionBus::shared()->isNameOwned(bundleIdentifier(app))) return true;
    return hasRunningProcess(app);
}

bool launch(IvraSuiteApp app) {
    const auto bus = platform::SessionBus::shared();
    // Asked ahead of the process check because an app with a bus name can be activated, while one
    // found by its process alone cannot.
    if (bus->isNameOwned(bundleIdentifier(app))) {
        bus->activate(bundleIdentifier(app));
        return true;
    }
    // A running process without a bus name offers nothing to raise it by.
    if (hasRunningProcess(app)) return true;
    const auto entry = installedURL(app);
    if (!entry) return false;
    const auto gio = IvraBinaryLocator::locate("gio", std::nullopt);
    if (!gio) return true;
    // Not awaited: the thread only reaps gio when it is done.
    std::thread([program = *gio, path = entry->string()] {
        try {
            IvraProcessRunner::run(program, {"launch", path});
        } catch (...) {
        }
    }).detach();
    return true;
}

std::optional<fs::path> bundleToolDirectory(IvraSuiteApp app) {
    const auto entry = installedURL(app);
    if (!entry) return std::nullopt;
    for (std::string_view key : {"TryExec", "Exec"}) {
        const auto value = desktopEntryValue(*entry, key);
        if (!value) continue;
        const fs::path program = firstWord(*value);
        // The first absolute program wins. With TryExec=lumbra and Exec=/opt/lumbra/bin/lumbra the
        // bare name is passed over and /opt/lumbra/bin is returned. A program named like the tool
        // is welcome here, unlike in appPrograms, since just its folder matters.
        if (program.is_absolute()) return program.parent_path();
    }
    return std::nullopt;
}

std::optional<fs::path> cliExecutableURL(IvraSuiteApp app, const std::vector<fs::path>& extraSearchDirectories) {
    const auto names = cliBinaryNames(app);
    // The caller's folders lead, so a tool found there wins over an installed one.
    std::vector<fs::path> folders(extraSearchDirectories);
    if (auto tools = bundleToolDirectory(app)) folders.push_back(*tools);
    folders.push_back(paths::homeDirectory() / ".local" / "bin");
    for (const auto& folder : folders) {
        // The folder outranks the name: "lumbra" in the first folder is taken before "lumbra-cli"
        // in the second.
        for (const auto& name : names) {
            if (isExecutableFile(folder / name)) return folder / name;
        }
    }
    // Reached when none of the folders above has the tool; from here on the order of the names
    // alone decides.
    for (const auto& name : names) {
        if (auto found = IvraBinaryLocator::locate(name, IvraBinaryLocator::mainBundleDirectory())) return found;
    }
    return std::nullopt;
}

bool isCLIAvailable(IvraSuiteApp app) { return cliExecutableURL(app).has_value(); }

// Passing nullopt brings back /proc.
void setProcRootForTesting(std::optional<fs::path> procRoot) {
    std::lock_guard lock(procRootMutex);
    procRootOverride = std::move(procRoot);
}

}  // namespace ivra::suiteapp
