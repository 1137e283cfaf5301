// Which programs may be started as root: the helpers pkexec starts and the
// command-line tool the Terminal command runs with sudo.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "LumbraBuildInfo.hpp"
#include "Platform/Process/InstalledPrograms.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

void makeProgram(const fs::path& path) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

TEST(InstalledPrograms, OnlyAToolThatNoUserCanReplaceIsNamed) {
    // A folder like ~/.local/bin or a build folder: below the world-writable /tmp.
    char pattern[] = "/tmp/lumbra-programs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path userFolder = pattern;
    makeProgram(userFolder / "lumbra-cli");
    EXPECT_FALSE(platform::isRootControlledProgram((userFolder / "lumbra-cli").string()));
    EXPECT_EQ(platform::firstRootControlledProgram({(userFolder / "lumbra-cli").string(), "relative/lumbra-cli"}),
              std::nullopt);
    EXPECT_FALSE(platform::isRootControlledProgram("lumbra-cli"));

    if (::geteuid() == 0) {
        // Root's own folder below root's folders qualifies; a symbolic link to it
        // is named by the resolved path; made writable for the group, it no longer does.
        char runPattern[] = "/run/lumbra-programs-XXXXXX";
        ASSERT_NE(::mkdtemp(runPattern), nullptr);
        const fs::path rootFolder = runPattern;
        fs::permissions(rootFolder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        makeProgram(rootFolder / "lumbra-cli");
        fs::create_symlink(rootFolder / "lumbra-cli", userFolder / "lumbra");
        EXPECT_EQ(platform::firstRootControlledProgram({(userFolder / "lumbra").string()}),
                  (rootFolder / "lumbra-cli").string());
        fs::permissions(rootFolder, fs::perms::group_write, fs::perm_options::add);
        EXPECT_EQ(platform::firstRootControlledProgram({(rootFolder / "lumbra-cli").string()}), std::nullopt);
        fs::remove_all(rootFolder);
    }
    fs::remove_all(userFolder);
}

TEST(InstalledPrograms, AHelperFallsBackToTheBuildFolderOnlyInATestBuild) {
    const std::string missing = "/nonexistent/libexec/lumbra/lumbra-open-helper";
    EXPECT_EQ(platform::helperProgramPath(missing, "lumbra-open-helper", ""), missing);
    EXPECT_EQ(platform::helperProgramPath(missing, "lumbra-open-helper", "/b"), "/b/lumbra-open-helper");
    EXPECT_EQ(platform::helperProgramPath("/bin/sh", "lumbra-open-helper", "/b"), "/bin/sh") << "installed wins";
}

// What a packager builds (LUMBRA_HELPERS_FROM_BUILD_TREE off) carries no path
// into its build folder, so no helper can ever be started from there.
TEST(InstalledPrograms, AProgramBuiltWithoutTheTestFallbackNamesNoBuildFolder) {
    if (*lumbra::buildinfo::helperFallbackDir != '\0')
        GTEST_SKIP() << "this build was configured with LUMBRA_HELPERS_FROM_BUILD_TREE=ON";
    const std::string buildFolder = LUMBRA_BINARY_DIR;
    for (const char* program : {"lumbra-cli", "lumbra-studio"}) {
        const fs::path path = fs::path(buildFolder) / program;
        if (!fs::exists(path)) continue;
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << path;
        for (const std::string& needle :
             {buildFolder + "/lumbra-open-helper", buildFolder + "/lumbra-snapshot-helper", buildFolder + "\0"s})
            EXPECT_EQ(bytes.find(needle), std::string::npos) << program << " holds " << needle;
    }
}

}  // namespace
