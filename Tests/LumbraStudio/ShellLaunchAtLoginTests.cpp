// The login entry starts the desktop program, whichever of the suite's
// programs wrote it.

#include <gtest/gtest.h>

#include <fstream>

#include "IvraKit/System/IvraLaunchAtLogin.hpp"
#include "LumbraApp/StudioHarness.hpp"

namespace {

TEST(ShellLaunchAtLogin, TheEntryStartsTheDesktopProgram) {
    lumbra::testing::ScratchFolder folder;
    const std::filesystem::path bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "lumbra-cli") << "";
    // Without the desktop program beside it, the running program is all there is.
    EXPECT_EQ(ivra::IvraLaunchAtLogin::loginProgram(bin / "lumbra-cli"), bin / "lumbra-cli");
    std::ofstream(bin / "lumbra-studio") << "";
    EXPECT_EQ(ivra::IvraLaunchAtLogin::loginProgram(bin / "lumbra-cli"), bin / "lumbra-studio");
    EXPECT_EQ(ivra::IvraLaunchAtLogin::loginProgram(bin / "lumbra"), bin / "lumbra-studio");
    EXPECT_EQ(ivra::IvraLaunchAtLogin::loginProgram(bin / "lumbra-studio"), bin / "lumbra-studio");
    EXPECT_EQ(ivra::IvraLaunchAtLogin::loginProgram(bin / "other-app"), bin / "other-app");
    EXPECT_NE(ivra::IvraLaunchAtLogin::desktopEntry(bin / "lumbra-studio", "Lumbra").find("lumbra-studio\"\n"),
              std::string::npos);
}

}  // namespace
