// The real lumbra-studio on a private X server: the menu's demo-scan shortcut
// (Ctrl+Shift+D, typed through xdotool) runs a scan whose found items show in
// a screenshot of the screen, read back with text recognition.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "StudioDesktopSession.hpp"

namespace lumbra::app::testing {
namespace {

TEST(StudioDesktopDemoScan, CtrlShiftDShowsTheFoundItemsOnScreen) {
    StudioDesktopSession session;
    if (!session.start()) GTEST_SKIP() << session.skipReason();
    for (const char* tool : {"import", "tesseract"})
        if (session.run({"sh", "-c", std::string("command -v ") + tool}) != 0)
            GTEST_SKIP() << tool << " missing (imagemagick, tesseract-ocr)";

    session.launchStudio();
    std::string window;
    ASSERT_TRUE(StudioDesktopSession::waitUntil([&] {
        std::istringstream lines(session.capture({"xdotool", "search", "--onlyvisible", "--name", windowTitle}));
        return static_cast<bool>(std::getline(lines, window)) && !window.empty();
    })) << "no studio window was mapped";
    session.run({"xdotool", "windowactivate", "--sync", window});
    session.run({"xdotool", "windowfocus", "--sync", window});

    const std::string shot = session.home() + "/window.png";
    const std::string corner = session.home() + "/corner.png";
    const auto readRecoveryBar = [&] {
        TextReading reading;
        if (session.run({"import", "-window", window, shot}) != 0) {
            reading.failure = "the window could not be captured (import)";
            return reading;
        }
        // The button stands 14 points from the window's right and bottom edges.
        if (session.run({"convert", shot, "-gravity", "SouthEast", "-crop", "300x56+0+0", "+repage", "-resize", "300%",
                         corner}) != 0) {
            reading.failure = "the bar's corner could not be cut out (convert)";
            return reading;
        }
        return session.readText(corner, {"--psm", "7"});
    };
    // Before the shortcut the window shows its first tab, without the bar: the reading is not a lucky guess.
    const TextReading before = readRecoveryBar();
    ASSERT_TRUE(before.outcome == TextReading::Outcome::read) << "before the shortcut: " << before.describe();
    ASSERT_FALSE(before.contains("Recover Selected")) << before.describe();

    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(session.run({"xdotool", "key", "--clearmodifiers", "ctrl+shift+d"}), 0);

    // The window as a person sees it, taken until its recovery bar counts the
    // demo card's six files. Text recognition reads the bar's corner only: the
    // whole screen takes it far longer than the scan.
    const std::string sixFound = "Recover Selected (6)";
    std::vector<TextReading> readings;
    const bool found = StudioDesktopSession::waitUntil([&] {
        readings.push_back(readRecoveryBar());
        return readings.back().contains(sixFound);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string kept = std::string(LUMBRA_BINARY_DIR) + "/rendered/LumbraStudioDesktop";
    std::filesystem::create_directories(kept);
    std::error_code ignored;
    std::filesystem::copy_file(shot, kept + "/demo-scan-window.png", std::filesystem::copy_options::overwrite_existing,
                               ignored);
    if (!found) {
        std::ostringstream shots;
        for (std::size_t index = 0; index < readings.size(); ++index)
            shots << "\n  screenshot " << index + 1 << ": " << readings[index].describe();
        FAIL() << "no screenshot read \"" << sixFound << "\" within " << seconds << " s after Ctrl+Shift+D:"
               << shots.str();
    }
    EXPECT_TRUE(session.state().find("\"activeTab\" : \"deepCarve\"") != std::string::npos) << session.state();
    std::cout << "[          ] found items on screen " << seconds << " s after Ctrl+Shift+D (" << readings.size()
              << " screenshot(s), the last read in " << readings.back().seconds << " s)\n";
}

}  // namespace
}  // namespace lumbra::app::testing
