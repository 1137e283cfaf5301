// Each root helper's installed path is configured once: the code that starts
// it and the polkit policy that authorizes it must name the same file, below
// the configured install prefix.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "LumbraBuildInfo.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"
#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace {

// Takes the paths compiled into the build and looks for each in the policy generated under the
// build folder, so a path changed on one side alone fails here. No installation is needed for this
// comparison.
TEST(InstallPaths, EachPolicyNamesItsHelperWhereTheBuildInstallsIt) {
    struct Case {
        std::string helper;
        const char* fileName;
        const char* policy;
    };
    const Case cases[] = {
        {lumbra::buildinfo::helperInstallPath, "lumbra-open-helper", "org.velloro.lumbra.open-helper.policy"},
        {lumbra::buildinfo::snapshotHelperInstallPath, "lumbra-snapshot-helper",
         "org.velloro.lumbra.snapshot-helper.policy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        // With a start position of 0, rfind can match only at index 0, which makes this a
        // starts-with test. The added slash matters: with a prefix of /usr/local, a path below
        // /usr/local2 does not pass.
        EXPECT_EQ(c.helper.rfind(std::string(lumbra::buildinfo::installPrefix) + "/", 0), 0u) << c.helper;
        EXPECT_TRUE(c.helper.ends_with(std::string("/lumbra/") + c.fileName)) << c.helper;

        const auto policy = std::filesystem::path(LUMBRA_BINARY_DIR) / "generated" / "polkit" / c.policy;
        std::ifstream file(policy);
        // An ASSERT, because every later check reads this text. It leaves the whole test, so a
        // missing first policy means the second one is not looked at.
        ASSERT_TRUE(file) << policy;
        std::stringstream text;
        text << file.rdbuf();
        // The path is matched together with both tags, so a longer path, a different prefix or
        // stray blanks around it fail. pkexec picks an action by comparing this annotation with
        // the program it is asked to run.
        EXPECT_NE(text.str().find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + c.helper + "</annotate>"),
                  std::string::npos)
            << text.str();
        // Looks for the bare character, not for a placeholder's name, so the templates cannot
        // carry an @ for any other purpose, such as a mail address.
        EXPECT_EQ(text.str().find('@'), std::string::npos) << "a placeholder was left unfilled";
        // polkitd's XML parser drops the whole file for a "--" inside a comment.
        for (std::size_t open = text.str().find("<!--"); open != std::string::npos;
             open = text.str().find("<!--", open + 4)) {
            // Both searches start four characters after the opening mark, the length of "<!--". In
            // "<!-- a -- b -->" the text examined is " a -- b ", which holds the forbidden pair,
            // while the marks themselves are left out.
            const std::size_t close = text.str().find("-->", open + 4);
            ASSERT_NE(close, std::string::npos);
            EXPECT_EQ(text.str().substr(open + 4, close - open - 4).find("--"), std::string::npos)
                << text.str().substr(open, close - open);
        }
    }
}

// The kept authorization mounts only what the caller could reach; pkexec picks
// the action that asks every time by the helper's first argument.
TEST(InstallPaths, ASnapshotBeyondTheUsersReachHasAnActionThatAsksEveryTime) {
    const auto path = std::filesystem::path(LUMBRA_BINARY_DIR) / "generated" / "polkit" /
                      "org.velloro.lumbra.snapshot-helper.policy";
    std::ifstream file(path);
    std::stringstream read;
    read << file.rdbuf();
    const std::string text = read.str();
    const auto restricted = text.find("<action id=\"org.velloro.lumbra.mount-restricted-snapshot-read-only\">");
    ASSERT_NE(restricted, std::string::npos) << text;
    // Cuts out the one action, from its opening tag up to its closing tag, so that a string found
    // below belongs to it and not to a neighbour in the same policy.
    const std::string action = text.substr(restricted, text.find("</action>", restricted) - restricted);
    // auth_admin asks for an administrator each time, whereas auth_admin_keep remembers the answer
    // for a while. The last two entries are the ends of the English and the Turkish message, both
    // of which must show the command line.
    for (const char* wanted : {"<allow_any>auth_admin</allow_any>", "<allow_inactive>auth_admin</allow_inactive>",
                               "<allow_active>auth_admin</allow_active>",
                               "<annotate key=\"org.freedesktop.policykit.exec.argv1\">mount-restricted</annotate>",
                               "(read-only): $(command_line)</message>", "gerektirir: $(command_line)</message>"})
        EXPECT_NE(action.find(wanted), std::string::npos) << wanted;
    // Everything in front of the restricted action counts as the kept one. The policy must
    // therefore list the restricted action after it; in the opposite order the checks below would
    // search the wrong text.
    const std::string kept = text.substr(0, restricted);
    EXPECT_NE(kept.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);
    EXPECT_EQ(kept.find("exec.argv1"), std::string::npos) << "the kept action serves mount and unmount";
    EXPECT_NE(kept.find("xml:lang=\"tr\">Yerel bir snapshot'ı kurtarma için bağlamak (salt-okunur) yönetici "
                        "doğrulaması gerektirir: $(command_line)</message>"),
              std::string::npos);
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string instead of an exception, so a caller that
// searches for a message fails on that search.
std::string policyText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The folder a pkg-config variable of `package` names, else `fallback`.
std::string folderNamedBy(const std::string& package, const std::string& variable, const std::string& fallback) {
    // For a variable the package does not define, pkg-config prints an empty line and still exits
    // with 0. The status alone is therefore not enough, and an answer that trims to nothing also
    // leads to the fallback.
    const auto reported = lumbra::testing::runProgram({"pkg-config", "--variable=" + variable, package});
    return reported.exitCode == 0 && !platform::trimmed(reported.out).empty() ? platform::trimmed(reported.out)
                                                                              : fallback;
}

// `cmake --install` of this build into `destination`: its output when it fails.
std::optional<std::string> installInto(const std::filesystem::path& destination) {
    // DESTDIR is put in front of the absolute install paths, so a file meant for /usr/share lands
    // in usr/share below the destination and the running system stays untouched. A returned value
    // means failure even if the output is empty, so callers test the optional and not the text.
    const auto installed =
        lumbra::testing::runProgram({"cmake", "--install", LUMBRA_BINARY_DIR}, {{"DESTDIR", destination.string()}});
    if (installed.exitCode == 0) return std::nullopt;
    return installed.out;
}

// `cmake --install` with the configured (default /usr/local) prefix puts both
// policies into the folder polkit reads, whatever that prefix; where polkit's
// authority answers, pkaction shows both actions with their messages.
TEST(InstallPaths, ThePoliciesGoWherePolkitReadsThem) {
    namespace fs = std::filesystem;
    using lumbra::testing::runProgram;
    // The folder is asked for again here and compared with the one compiled in. Where pkg-config
    // has no answer, the fallback given here has to equal the folder the build chose.
    const std::string polkitFolder = folderNamedBy("polkit-gobject-1", "policydir", "/usr/share/polkit-1/actions");
    EXPECT_EQ(std::string(lumbra::buildinfo::polkitActionsDir), polkitFolder);

    lumbra::testing::ScratchFolder destination;
    const auto failed = installInto(destination.path());
    ASSERT_FALSE(failed) << *failed;
    const struct {
        const char* file;
        const char* action;
        const char* message;
    } policies[] = {
        {"org.velloro.lumbra.open-helper.policy", "org.velloro.lumbra.open-device-read-only",
         "Authentication is required to read a disk for recovery (read-only). The disk is the last word of: "
         "$(command_line)"},
        {"org.velloro.lumbra.snapshot-helper.policy", "org.velloro.lumbra.mount-snapshot-read-only",
         "Authentication is required to mount a local snapshot for recovery (read-only): $(command_line)"},
        {"org.velloro.lumbra.snapshot-helper.policy", "org.velloro.lumbra.mount-restricted-snapshot-read-only",
         "Authentication is required to mount a local snapshot that lies in folders you cannot open, for recovery "
         "(read-only): $(command_line)"},
    };
    for (const auto& policy : policies) {
        // relative_path() drops the leading slash. Joining an absolute path with the / operator
        // would discard the scratch folder and read the live system's copy instead.
        const fs::path path = destination.path() / fs::path(polkitFolder).relative_path() / policy.file;
        EXPECT_NE(policyText(path).find(std::string("<message>") + policy.message + "</message>"), std::string::npos)
            << path;
        EXPECT_FALSE(fs::exists(destination.path() / fs::path(lumbra::buildinfo::installPrefix).relative_path() /
                                "share/polkit-1/actions" / policy.file))
            << "a copy polkit never reads";
    }

    // Asks about an action that polkit itself ships, so a failure points to the authority and not
    // to these policies. The file checks above have already been counted by the time the test is
    // skipped.
    if (!lumbra::testing::haveProgram("pkaction") ||
        runProgram({"pkaction", "--action-id", "org.freedesktop.policykit.exec"}).exitCode != 0)
        GTEST_SKIP() << "polkit's authority does not answer here (no polkitd on a system bus): pkaction is not asked";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to put the policies where polkitd reads them";
    std::vector<fs::path> placed;
    // Policies already present are neither overwritten nor recorded for removal. The snapshot
    // policy occurs twice in the table; the second time its file exists, so it is copied and
    // recorded once.
    for (const auto& policy : policies) {
        const fs::path live = fs::path(polkitFolder) / policy.file;
        if (fs::exists(live)) continue;
        fs::copy_file(destination.path() / fs::path(polkitFolder).relative_path() / policy.file, live);
        placed.push_back(live);
    }
    for (const auto& policy : policies) {
        std::string shown;
        // polkitd notices new files by itself, but with some delay. The loop pauses for up to 50
        // times 100 ms, about five seconds, and ends as soon as the message appears.
        for (int attempt = 0; attempt < 50 && shown.find(policy.message) == std::string::npos; ++attempt) {
            shown = runProgram({"pkaction", "--action-id", policy.action, "--verbose"}).out;
            if (shown.find(policy.message) == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(shown.find(policy.message), std::string::npos) << shown;
    }
    // Removes just what this test copied. The loop above uses EXPECT so that a wrong message still
    // reaches this cleanup; an ASSERT there would return early and leave the files behind.
    for (const auto& path : placed) fs::remove(path);
}

// `cmake --install` puts the systemd-tmpfiles configuration where systemd
// reads it, and what it makes at boot is the helpers' run-time folder as they
// keep it: they open it and never have to make it in /run, a folder every
// user may list (and so hold the lock of).
TEST(InstallPaths, TheHelpersRunFolderIsMadeAtBootAsTheyKeepIt) {
    namespace fs = std::filesystem;
    using lumbra::testing::runProgram;
    const std::string tmpfilesFolder = folderNamedBy("systemd", "tmpfilesdir", "/usr/lib/tmpfiles.d");
    EXPECT_EQ(std::string(lumbra::buildinfo::tmpfilesDir), tmpfilesFolder);

    lumbra::testing::ScratchFolder destination;
    const auto failed = installInto(destination.path());
    ASSERT_FALSE(failed) << *failed;
    const fs::path configuration = destination.path() / fs::path(tmpfilesFolder).relative_path() / "lumbra.conf";
    ASSERT_TRUE(fs::is_regular_file(configuration)) << configuration;

    if (!lumbra::testing::haveProgram("systemd-tmpfiles")) GTEST_SKIP() << "no systemd-tmpfiles here";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders of root's";
    lumbra::testing::ScratchFolder booted;
    fs::create_directories(booted.path() / "run");
    // With --root the tool works below the scratch folder, so the run folder created above plays
    // the part of /run and the real one is not touched. The configuration used is the installed
    // copy, not the source.
    const auto made = runProgram({"systemd-tmpfiles", "--create", "--root=" + booted.path().string(),
                                  configuration.string()});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const fs::path folder = booted.path() / fs::path(platform::helperRunFolder).relative_path();
    // lstat does not follow a symbolic link, so a link standing where the folder should be fails
    // the type check.
    struct stat seen {};
    ASSERT_EQ(::lstat(folder.c_str(), &seen), 0) << folder;
    EXPECT_TRUE(S_ISDIR(seen.st_mode));
    // The mask 07777 keeps the setuid, setgid and sticky bits along with the nine permission bits,
    // so an extra special bit is a mismatch too.
    EXPECT_EQ(seen.st_mode & 07777, platform::helperRunFolderMode);
    const int run = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(run, 0);
    std::string why;
    // Puts the folder made at boot through the platform code's own opening routine, which gets the
    // parent's descriptor, the bare name and the expected mode. A negative result is reported with
    // the reason left in why.
    const int kept = platform::openRootsFolder(run, folder.filename().c_str(), folder.string(),
                                               platform::helperRunFolderMode, false, why);
    ::close(run);
    EXPECT_GE(kept, 0) << why;
    if (kept >= 0) ::close(kept);
}

}  // namespace

namespace {

// A build configured without LUMBRA_HELPERS_FROM_BUILD_TREE (every build that
// is installed) starts only the installed helpers, even though this build
// folder holds a copy of each: never one a user may have rewritten.
TEST(InstallPaths, OnlyATestBuildStartsTheHelpersOfItsBuildFolder) {
    if (*lumbra::buildinfo::helperFallbackDir != '\0')
        GTEST_SKIP() << "this build was configured with LUMBRA_HELPERS_FROM_BUILD_TREE=ON";
    // The comparison below says something only while the installed helpers are absent: the
    // installed path must be chosen even though nothing is there and the build folder has a copy.
    for (const char* installed : {lumbra::buildinfo::helperInstallPath, lumbra::buildinfo::snapshotHelperInstallPath})
        if (std::filesystem::exists(installed)) GTEST_SKIP() << installed << " is installed here";
    // Makes sure there is a build-folder copy that could have been picked. Without it, the
    // expected path could come back merely for lack of an alternative.
    ASSERT_TRUE(std::filesystem::exists(std::string(LUMBRA_BINARY_DIR) + "/lumbra-open-helper"));
    EXPECT_EQ(lumbra::RawDeviceAccessSetup::defaultHelperPath(), lumbra::buildinfo::helperInstallPath);
    EXPECT_EQ(lumbra::SnapshotEngineSetup::defaultHelperPath(), lumbra::buildinfo::snapshotHelperInstallPath);
}

}  // namespace
