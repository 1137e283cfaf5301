// The autostart entry in a private XDG_CONFIG_HOME, checked by
// desktop-file-validate, and the permission answers per display session.

#include <gtest/gtest.h>

#include <fstream>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/IvraLaunchAtLogin.hpp"
#include "IvraKit/System/IvraPermissionCenter.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

// Points XDG_CONFIG_HOME at a scratch folder for the length of each test, so switching autostart
// on and off does not touch the user's own entries.
class LaunchAtLoginTest : public ::testing::Test {
protected:
    /// desktop-file-validate's verdict: empty when the file is valid.
    std::string validationProblems(const std::filesystem::path& file) {
        const auto validator = IvraBinaryLocator::locate("desktop-file-validate");
        // A missing validator also gives the empty string, so callers look for the tool first and
        // do not take that answer for a valid file.
        if (!validator) return "";
        const auto result = IvraProcessRunner::run(*validator, {file.string()}, std::nullopt, std::nullopt, true);
        // Output counts even when the exit code is 0, so a mere warning or hint makes a comparison
        // with "" fail too.
        return result.exitCode == 0 ? result.stdoutString() : "exit " + std::to_string(result.exitCode) + ": " +
                                                                   result.stdoutString() + result.stderrString();
    }

    ivra::testing::ScratchFolder folder;
    // Declared after folder, so it is destroyed first: the variable is restored before the scratch
    // folder goes away.
    ivra::testing::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder / "config").string()};
    std::filesystem::path entry = folder / "config" / "autostart" / "org.velloro.lumbra.desktop";
};

TEST_F(LaunchAtLoginTest, EnablingWritesAValidEntryForThisProgram) {
    if (!IvraBinaryLocator::locate("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    }
    EXPECT_FALSE(IvraLaunchAtLogin::isEnabled());
    ASSERT_TRUE(IvraLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(IvraLaunchAtLogin::isEnabled());
    EXPECT_EQ(validationProblems(entry), "");
    std::string text;
    ASSERT_TRUE(readWholeFile(entry, 1 << 20, text));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The newlines on both sides tie the match to the whole line: the quoted path of the running
    // program with no arguments after it.
    EXPECT_NE(text.find("\nExec=\"" + self + "\"\n"), std::string::npos) << text;

    ASSERT_TRUE(IvraLaunchAtLogin::setEnabled(false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(IvraLaunchAtLogin::isEnabled());
    // Switching off twice still reports success, so callers need not ask isEnabled first.
    EXPECT_TRUE(IvraLaunchAtLogin::setEnabled(false));  // nothing left to remove
}

TEST_F(LaunchAtLoginTest, ExecQuotingFollowsTheDesktopEntryRules) {
    // Two layers of escaping meet in the last row. Inside quotes a backslash goes before each
    // quote, dollar, backtick and backslash; then the desktop file's string rules double every
    // backslash. So a quote ends up behind two backslashes, and a single backslash becomes four. A
    // percent sign is doubled because a single one would start a field code.
    const struct {
        const char *program, *exec;
    } cases[] = {
        {"/opt/Lumbra App/bin/lumbra", R"("/opt/Lumbra App/bin/lumbra")"},
        {"/opt/100% sure/lumbra", R"("/opt/100%% sure/lumbra")"},
        {R"(/opt/a"b$c`d\e/lumbra)", R"("/opt/a\\"b\\$c\\`d\\\\e/lumbra")"},
    };
    const bool canValidate = IvraBinaryLocator::locate("desktop-file-validate").has_value();
    for (const auto& item : cases) {
        const std::string text = IvraLaunchAtLogin::desktopEntry(item.program, "Lumbra");
        EXPECT_NE(text.find(std::string("\nExec=") + item.exec + "\n"), std::string::npos) << text;
        // The text comparison above still counts without the validator; only the second opinion is
        // dropped.
        if (!canValidate) continue;
        const auto file = folder / "check.desktop";
        std::ofstream(file) << text;
        EXPECT_EQ(validationProblems(file), "") << text;
    }
}

TEST_F(LaunchAtLoginTest, DisabledEntriesAndRefusalsReadAsOff) {
    std::filesystem::create_directories(entry.parent_path());
    // Either line alone must make an existing entry read as off, so the file's presence does not
    // decide it.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Lumbra\nExec=lumbra\n" << line << "\n";
        EXPECT_FALSE(IvraLaunchAtLogin::isEnabled()) << line;
    }
    // Hidden=true stands under a different group here, so it must not count: only keys of [Desktop
    // Entry] switch the entry off.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Lumbra\nExec=lumbra\n"
                            "[Desktop Action other]\nHidden=true\n";
    EXPECT_TRUE(IvraLaunchAtLogin::isEnabled());
    // The folder has to go first so that a regular file can take its name.
    std::filesystem::remove_all(entry.parent_path());

    // "autostart" is a regular file: enabling fails and nothing reads as enabled.
    std::ofstream(entry.parent_path()) << "not a folder";
    EXPECT_FALSE(IvraLaunchAtLogin::setEnabled(true));
    EXPECT_FALSE(IvraLaunchAtLogin::isEnabled());
    EXPECT_FALSE(IvraLaunchAtLogin::setEnabled(true, "../escape"));
    // A name with a slash yields an empty path, so it cannot point outside the autostart folder.
    EXPECT_TRUE(IvraLaunchAtLogin::autostartFile("a/b").empty());
}

TEST(IvraPermissionCenter, OnlyAnX11SessionGrantsKeysAndScreen) {
    using Session = IvraPermissionCenter::DisplaySession;
    // The session type decides when it is x11 or wayland. Otherwise the display variables do:
    // "tty" with DISPLAY ":1" reads as X11, and "tty" with neither variable as no session.
    const struct {
        std::optional<std::string> sessionType, waylandDisplay, display;
        Session session;
    } cases[] = {
        {"x11", std::nullopt, ":0", Session::x11},
        {"wayland", "wayland-0", ":0", Session::wayland},  // Xwayland does not make it X11
        {"tty", std::nullopt, ":1", Session::x11},
        {std::nullopt, "wayland-0", std::nullopt, Session::wayland},
        {std::nullopt, std::nullopt, std::nullopt, Session::none},
        {"tty", std::nullopt, std::nullopt, Session::none},
    };
    for (const auto& item : cases) {
        // All three variables are set in every pass and restored at its end, so neither the
        // desktop running the tests nor the previous row affects a result.
        ivra::testing::ScopedEnvironment type("XDG_SESSION_TYPE", item.sessionType);
        ivra::testing::ScopedEnvironment wayland("WAYLAND_DISPLAY", item.waylandDisplay);
        ivra::testing::ScopedEnvironment display("DISPLAY", item.display);
        EXPECT_EQ(IvraPermissionCenter::currentDisplaySession(), item.session);
        const bool granted = item.session == Session::x11;
        // The answer is the same for true and false; the argument changes nothing in any of these
        // sessions.
        EXPECT_EQ(IvraPermissionCenter::isAccessibilityGranted(true), granted);
        EXPECT_EQ(IvraPermissionCenter::isAccessibilityGranted(false), granted);
        EXPECT_EQ(IvraPermissionCenter::isScreenRecordingGranted(), granted);
    }
    int launched = 0;
    for (auto kind : allIvraSystemPermissionKinds) {
        // The launcher passed in only counts its calls. The zero expected below means that no kind
        // of permission starts a program.
        IvraPermissionCenter::openSystemSettings(kind, [&](const std::vector<std::string>&, bool) { return ++launched; });
        EXPECT_EQ(ivraSystemPermissionKindFromRawValue(rawValue(kind)), kind);
    }
    EXPECT_EQ(launched, 0);
    EXPECT_EQ(settingsURL(IvraSystemPermissionKind::systemAudio),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture");
    // An unknown raw value gives an empty optional, not some default kind.
    EXPECT_FALSE(ivraSystemPermissionKindFromRawValue("camera").has_value());
}

}  // namespace
}  // namespace ivra
