#include "IvraKit/Foundation/AppPaths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ivra::paths {

namespace {

std::filesystem::path environmentFolder(const char* variable, const std::filesystem::path& fallback) {
    const char* value = std::getenv(variable);
    // XDG says relative values are invalid and must be ignored.
    if (value != nullptr && value[0] == '/') return value;
    return fallback;
}

// The folder this process made with mkdtemp, if any. At exit it is removed
// when it is empty, so that short runs (a command, a test) leave no trail of
// empty folders in /tmp; anything left inside it is kept.
// A forked child that calls exit() must not remove its parent's folder.
std::string madeByThisProcess;
pid_t makerProcess = 0;

void removeMadeFolderIfEmpty() {
    if (!madeByThisProcess.empty() && getpid() == makerProcess) rmdir(madeByThisProcess.c_str());
}

bool isPrivateFolderOfOurs(const std::filesystem::path& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0077) == 0;
}

}  // namespace

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

std::filesystem::path applicationSupportDirectory(std::string_view appName) {
    return environmentFolder("XDG_DATA_HOME", homeDirectory() / ".local" / "share") / std::string(appName);
}

std::filesystem::path cacheDirectory(std::string_view appName) {
    return environmentFolder("XDG_CACHE_HOME", homeDirectory() / ".cache") / std::string(appName);
}

std::filesystem::path configHome() { return environmentFolder("XDG_CONFIG_HOME", homeDirectory() / ".config"); }

std::filesystem::path defaultsFile() { return configHome() / "Velloro" / "defaults.json"; }

std::filesystem::path privateTemporaryDirectory() {
    static std::mutex lock;
    static std::filesystem::path made;
    std::lock_guard guard(lock);
    if (!made.empty() && isPrivateFolderOfOurs(made)) return made;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        const std::filesystem::path folder = std::filesystem::path(runtime) / "lumbra";
        mkdir(folder.c_str(), 0700);
        if (isPrivateFolderOfOurs(folder)) return made = folder;
    }
    std::filesystem::path base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
    std::string pattern = (base / "lumbra-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a private temporary folder under " + base.string());
    }
    made = std::filesystem::path(name.data());
    if (madeByThisProcess.empty()) std::atexit(removeMadeFolderIfEmpty);
    madeByThisProcess = made.string();
    makerProcess = getpid();
    return made;
}

}  // namespace ivra::paths
