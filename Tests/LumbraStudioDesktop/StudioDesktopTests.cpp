// The real lumbra-studio on a private X server with a tray host: its window
// and tray icon, the global hot key, one instance per session and the
// lumbra: URL through the installed desktop entry.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sys/wait.h>

#include "StudioDesktopSession.hpp"

namespace lumbra::app::testing {
namespace {

class StudioDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.start()) GTEST_SKIP() << session.skipReason();
    }

    /// The visible studio windows.
    std::vector<std::string> visibleStudioWindows() {
        std::vector<std::string> ids;
        std::istringstream lines(session.capture({"xdotool", "search", "--onlyvisible", "--name", windowTitle}));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) ids.push_back(line);
        return ids;
    }
    void startStudio(const std::vector<std::string>& arguments = {}) {
        session.launchStudio(arguments);
        ASSERT_TRUE(StudioDesktopSession::waitUntil([this] { return visibleStudioWindows().size() == 1; }))
            << "no studio window was mapped";
    }
    bool stateContains(const std::string& text) { return session.state().find(text) != std::string::npos; }

    StudioDesktopSession session;
};

TEST_F(StudioDesktop, StartsWithItsWindowAndItsTrayIcon) {
    startStudio();
    const std::string geometry = session.capture({"xdotool", "getwindowgeometry", visibleStudioWindows().at(0)});
    EXPECT_NE(geometry.find("Geometry: 1280x820"), std::string::npos) << geometry;
    // The tray icon is a small window of the program embedded in the tray host's panel.
    const bool embedded = StudioDesktopSession::waitUntil([this] {
        const std::string tree = session.capture({"xwininfo", "-root", "-tree"});
        return std::regex_search(tree, std::regex(R"re("Lumbra": \("lumbra-studio" "Lumbra"\)\s+(1\d|2\d|3\d)x(1\d|2\d|3\d)\+)re"));
    });
    EXPECT_TRUE(embedded) << session.capture({"xwininfo", "-root", "-tree"});
}

TEST_F(StudioDesktop, TheHotKeyBringsTheWindowBackAfterItWasClosed) {
    startStudio();
    const std::string window = visibleStudioWindows().at(0);
    session.run({"xdotool", "windowfocus", "--sync", window});
    session.run({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
    ASSERT_TRUE(StudioDesktopSession::waitUntil([this] { return visibleStudioWindows().empty(); }))
        << "Ctrl+W did not close the window";
    session.run({"xdotool", "key", "ctrl+alt+shift+r"});
    EXPECT_TRUE(StudioDesktopSession::waitUntil([this] { return visibleStudioWindows().size() == 1; }))
        << "Ctrl+Alt+Shift+R did not bring the window back";
}

TEST_F(StudioDesktop, ASecondStartHandsItsImageToTheFirstAndEnds) {
    startStudio();
    std::ofstream(session.home() + "/card.img") << "not much";
    // Started from the image's folder with a relative path: the first instance gets it absolute.
    const auto folder = std::filesystem::current_path();
    std::filesystem::current_path(session.home());
    std::string output;
    const int status =
        session.run({std::string(LUMBRA_BINARY_DIR) + "/lumbra-studio", "card.img"}, commandLimit, &output);
    std::filesystem::current_path(folder);
    EXPECT_EQ(status, 0) << output;
    const std::string escaped = std::regex_replace(session.home() + "/card.img", std::regex("/"), "\\/");
    EXPECT_TRUE(StudioDesktopSession::waitUntil([&] {
        return stateContains("\"activeTab\" : \"deepCarve\"") &&
               stateContains("\"selectedCarveSourcePath\" : \"" + escaped + "\"") &&
               stateContains("\"sourceIsImageFile\" : true");
    })) << session.state();
    EXPECT_EQ(visibleStudioWindows().size(), 1u) << "the second start made no window of its own";
}

TEST(StudioDesktopQuit, SignalsQuitWithoutAskingWhateverOrderTheDisplayEndsIn) {
    struct Case {
        const char* name;
        int signal;
        int displayEnds;  ///< 0: stays; 1: ends just before the signal; 2: just after
    };
    std::vector<Case> cases{{"SIGTERM", SIGTERM, 0}, {"SIGHUP", SIGHUP, 0}, {"Ctrl+C", SIGINT, 0}};
    // A logout: the signal and the X server's end at the same moment, in either order, several times.
    for (int round = 0; round < 4; ++round) {
        cases.push_back({"SIGTERM, then the display ends", SIGTERM, 2});
        cases.push_back({"the display ends, then SIGTERM", SIGTERM, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioDesktopSession desktop;
        if (!desktop.start()) GTEST_SKIP() << desktop.skipReason();
        const pid_t studio = desktop.launchStudio();
        ASSERT_TRUE(StudioDesktopSession::waitUntil([&] {
            return !desktop.capture({"xdotool", "search", "--onlyvisible", "--name", windowTitle}).empty();
        })) << "no studio window was mapped";
        if (c.displayEnds == 1) desktop.endDisplay();
        kill(studio, c.signal);
        if (c.displayEnds == 2) desktop.endDisplay();
        const int status = desktop.waitForStudio(studio, reactionLimit);
        ASSERT_NE(status, -1) << "the studio did not quit: a question waits for somebody";
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                       << "; it said:\n" << desktop.studioErrors(studio);
        // Without its display Qt ends the program with status 1; with it the quit is clean.
        if (c.displayEnds == 0 && WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

TEST_F(StudioDesktop, ALumbraURLOpenedThroughTheInstalledEntryReachesItsTab) {
    // The entry as `cmake --install` puts it, in the private XDG_DATA_HOME.
    const std::filesystem::path applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(applications);
    std::filesystem::copy_file(std::string(LUMBRA_SOURCE_DIR) + "/Resources/desktop/org.velloro.lumbra.desktop",
                               applications / "org.velloro.lumbra.desktop");
    ASSERT_EQ(session.run({"xdg-mime", "default", "org.velloro.lumbra.desktop", "x-scheme-handler/lumbra"}), 0);
    EXPECT_EQ(session.capture({"xdg-mime", "query", "default", "x-scheme-handler/lumbra"}),
              "org.velloro.lumbra.desktop\n");
    startStudio();
    EXPECT_EQ(session.run({"xdg-open", "lumbra://repair?file=/home/me/clip.mov"}), 0);
    EXPECT_TRUE(StudioDesktopSession::waitUntil([&] {
        return stateContains("\"activeTab\" : \"mediaRepair\"") &&
               stateContains("\"repairInputPath\" : \"\\/home\\/me\\/clip.mov\"");
    })) << session.state();
    EXPECT_EQ(visibleStudioWindows().size(), 1u);
}

}  // namespace
}  // namespace lumbra::app::testing

namespace lumbra::app::testing {
namespace {

TEST(StudioDesktopEntry, TheInstalledEntryValidates) {
    StudioDesktopSession tools;
    std::string output;
    const std::string entry = std::string(LUMBRA_SOURCE_DIR) + "/Resources/desktop/org.velloro.lumbra.desktop";
    if (tools.run({"sh", "-c", "command -v desktop-file-validate"}) != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils, scripts/deps/studiodesktop.txt)";
    EXPECT_EQ(tools.run({"desktop-file-validate", entry}, commandLimit, &output), 0) << output;
    EXPECT_EQ(output, "") << "no hints or warnings either";
}

/// The types of the files the studio opens (folders, disk images, media),
/// each of which a file manager should offer it for.
const std::vector<std::string> openedFileTypes{
    "inode/directory",      "application/x-raw-disk-image", "application/x-apple-diskimage",
    "application/x-cd-image", "video/mp4",                  "video/quicktime",
    "image/jpeg",           "image/png",                    "image/x-canon-cr2",
    "image/x-canon-cr3",    "image/x-sony-arw",             "image/x-nikon-nef",
    "image/x-adobe-dng",    "image/x-panasonic-rw"};

TEST(StudioDesktopEntry, FileManagersOfferTheAppForTheFilesItOpens) {
    StudioDesktopSession tools;
    for (const char* tool : {"xdg-mime", "update-desktop-database"}) {
        if (tools.run({"sh", "-c", std::string("command -v ") + tool}) != 0)
            GTEST_SKIP() << tool << " is not installed (xdg-utils, desktop-file-utils: scripts/deps/studiodesktop.txt)";
    }
    // The entry installed as `cmake --install` puts it, in private data and config folders
    // with no system-wide defaults behind them.
    char pattern[] = "/tmp/lumbra-entry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path home(pattern);
    const std::filesystem::path applications = home / "data/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "empty");
    std::filesystem::copy_file(std::string(LUMBRA_SOURCE_DIR) + "/Resources/desktop/org.velloro.lumbra.desktop",
                               applications / "org.velloro.lumbra.desktop");
    // The environment as it was comes back at the end, for the tests that follow in this program.
    struct Restore {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        Restore() {
            for (const char* name : {"PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                     "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
                const char* value = std::getenv(name);
                saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            }
        }
        ~Restore() {
            for (const auto& [name, value] : saved) {
                if (value) setenv(name.c_str(), value->c_str(), 1);
                else unsetenv(name.c_str());
            }
        }
    } restore;
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(LUMBRA_BINARY_DIR) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (home / "empty").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home / "empty").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DESKTOP_SESSION");

    // Declared: the desktop's cache of the entries lists the app for each type.
    ASSERT_EQ(tools.run({"update-desktop-database", applications.string()}), 0);
    for (const std::string& type : openedFileTypes) {
        EXPECT_EQ(tools.capture({"xdg-mime", "query", "default", type}), "org.velloro.lumbra.desktop\n") << type;
    }
    // Chosen as the default: the desktop answers with the entry.
    for (const std::string& type : {std::string("application/x-raw-disk-image"), std::string("inode/directory")}) {
        ASSERT_EQ(tools.run({"xdg-mime", "default", "org.velloro.lumbra.desktop", type}), 0);
        EXPECT_EQ(tools.capture({"xdg-mime", "query", "default", type}), "org.velloro.lumbra.desktop\n") << type;
    }
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace lumbra::app::testing
