// Several tests switch the interface language to check a Turkish message, and
// the language is a user setting. ctest runs the tests side by side, each in
// a process of its own, so each process keeps its settings in a folder of its
// own, made before any test runs and removed when it ends: no test changes the
// language another reads, nor the settings of whoever runs the suite.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct PrivateSettings {
    std::string folder;
    PrivateSettings() {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/lumbra-settings-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~PrivateSettings() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

const PrivateSettings privateSettings;

}  // namespace
