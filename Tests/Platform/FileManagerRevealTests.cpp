#include <gtest/gtest.h>

#include "Platform/FileManagerReveal.hpp"

namespace {

TEST(FileManagerReveal, FileUriPercentEncodesEverythingThatCouldEndAnArgument) {
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/user/logs/lumbra.log", "file:///home/user/logs/lumbra.log"},
        {"/tmp/My Logs/a,b'c\"d", "file:///tmp/My%20Logs/a%2Cb%27c%22d"},
        {"/tmp/çay/x]y", "file:///tmp/%C3%A7ay/x%5Dy"},
        {"/tmp/a/../b", "file:///tmp/b"},
    };
    for (const auto& example : cases) EXPECT_EQ(platform::fileUri(example.path), example.uri) << example.path;
}

TEST(FileManagerReveal, FallsBackFromGdbusToDbusSendToOpeningTheFolder) {
    for (const int answeringTool : {0, 1, 2}) {
        std::vector<std::vector<std::string>> launched;
        platform::DesktopFileManagerReveal reveal([&](const std::vector<std::string>& argv, bool) {
            launched.push_back(argv);
            return static_cast<int>(launched.size()) - 1 == answeringTool ? 0 : 1;
        });
        reveal.revealFile("/data/logs/app log.log");
        ASSERT_EQ(launched.size(), static_cast<std::size_t>(answeringTool + 1));
        EXPECT_EQ(launched[0][0], "gdbus");
        EXPECT_EQ(launched[0].end()[-2], "['file:///data/logs/app%20log.log']");
        if (answeringTool >= 1) {
            EXPECT_EQ(launched[1][0], "dbus-send");
            EXPECT_EQ(launched[1].end()[-2], "array:string:file:///data/logs/app%20log.log");
        }
        if (answeringTool == 2) {
            EXPECT_EQ(launched[2], (std::vector<std::string>{"xdg-open", "file:///data/logs"}));
        }
    }
}

TEST(FileManagerReveal, LaunchReportsTheExitStatusOrThatTheToolIsMissing) {
    EXPECT_EQ(platform::launchCommand({"sh", "-c", "exit 4"}, true), 4);
    EXPECT_EQ(platform::launchCommand({"ivra-no-such-opener"}, true), 127);
}

}  // namespace
