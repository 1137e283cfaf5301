// Which programs may be started as root: the helpers pkexec starts and the
// command-line tool the Terminal command runs with sudo.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Process/InstalledPrograms.hpp"

namespace {

namespace fs = std::filesystem;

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

}  // namespace
