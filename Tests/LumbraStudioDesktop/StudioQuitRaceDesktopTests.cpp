// A logout during a deep scan: the studio gets SIGTERM and loses its X server
// at the same moment, in either order, round after round. Each round must end
// without a crash and through the clean-up, which cancels the scan, waits for
// its thread and removes the scan's live tile; a tile left behind means the
// program ended without it.
//
// The program's own main (LumbraMain::main) runs in a child of this program on
// a private display, with a thread beside it that starts the scan through the
// view model. LUMBRA_QUIT_RACE_ROUNDS sets the number of rounds
// (Benchmarks/Studio/quit-race.sh runs many).

#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LumbraApp/App/LumbraMain.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "StudioDesktopSession.hpp"

extern char** environ;

namespace lumbra::app::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* imageVariable = "LUMBRA_QUIT_RACE_IMAGE";
constexpr const char* readyVariable = "LUMBRA_QUIT_RACE_READY";

/// An image the carver keeps finding, digesting and reporting items in for
/// far longer than a round lasts: the demo card, over and over.
void writeLongScanImage(const std::string& path) {
    const std::string card = path + ".card";
    FileCarvingEngine::createSyntheticDemoImage(card);
    const std::string bytes = contents(card);
    std::filesystem::remove(card);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < (512u << 20); written += bytes.size()) out << bytes;
}

TEST(StudioQuitRace, ASignalAndTheDisplaysEndTogetherDuringAScanEndThroughTheCleanUp) {
    const char* roundsText = std::getenv("LUMBRA_QUIT_RACE_ROUNDS");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 8;

    char pattern[] = "/tmp/lumbra-quit-race-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string scratch = pattern;
    const std::string image = scratch + "/card.img";
    writeLongScanImage(image);

    int clean = 0, crashes = 0, withoutCleanUp = 0, hangs = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool signalFirst = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round + 1) +
                     (signalFirst ? ": SIGTERM, then the display ends" : ": the display ends, then SIGTERM"));
        StudioDesktopSession desktop;
        if (!desktop.start()) GTEST_SKIP() << desktop.skipReason();
        const std::string ready = desktop.home() + "/scanning";
        const std::string tile = desktop.home() + "/XDG_DATA_HOME/Velloro/SuiteTelemetry/LiveTiles/lumbra.json";
        const std::string output = scratch + "/round-" + std::to_string(round + 1) + ".txt";
        setenv(imageVariable, image.c_str(), 1);
        setenv(readyVariable, ready.c_str(), 1);
        const pid_t studio = spawnWithOutput({"/proc/self/exe", "--gtest_filter=StudioQuitRaceStudio.*"}, output);
        unsetenv(imageVariable);
        ASSERT_GT(studio, 0) << "the studio could not be started";
        const bool scanning = StudioDesktopSession::waitUntil(
            [&] { return std::filesystem::exists(ready) && std::filesystem::exists(tile); }, 60s);
        if (!scanning) {
            kill(studio, SIGKILL);
            waitpid(studio, nullptr, 0);
            FAIL() << "the scan did not start; the studio said:\n" << contents(output);
        }

        if (signalFirst) {
            kill(studio, SIGTERM);
            desktop.endDisplay(SIGKILL);
        } else {
            desktop.endDisplay(SIGKILL);
            kill(studio, SIGTERM);
        }
        const int status = waitFor(studio, 30s);
        if (status == -1) {
            ++hangs;
            kill(studio, SIGKILL);
            waitpid(studio, nullptr, 0);
            ADD_FAILURE() << "the studio did not end; it said:\n" << contents(output);
        } else if (WIFSIGNALED(status)) {
            ++crashes;
            ADD_FAILURE() << "ended by signal " << WTERMSIG(status) << "; it said:\n" << contents(output);
        } else if (std::filesystem::exists(tile)) {
            ++withoutCleanUp;
            ADD_FAILURE() << "exited with status " << WEXITSTATUS(status)
                          << " and left the scan's live tile: the clean-up did not run; it said:\n"
                          << contents(output);
        } else {
            ++clean;
        }
    }
    std::filesystem::remove_all(scratch);
    std::cout << "[          ] quit race, " << rounds << " rounds: " << clean << " clean ends, " << crashes
              << " crashes, " << withoutCleanUp << " exits without clean-up, " << hangs << " hangs\n";
}

/// The child's half: the program, and a thread that starts the scan once the
/// window is up. Skipped unless the race above started it.
TEST(StudioQuitRaceStudio, ScansUntilTheSessionEnds) {
    const char* image = std::getenv(imageVariable);
    if (image == nullptr) GTEST_SKIP() << "runs only inside StudioQuitRace";
    const std::string source = image;
    const std::string ready = std::getenv(readyVariable);

    std::thread driver([source, ready] {
        if (!studioWindowShown()) {
            ADD_FAILURE() << "the studio showed no window";
            return;
        }
        const auto onMain = [](const std::function<void()>& work) {
            QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
        };
        onMain([&] {
            RescueStudioViewModel& model = LumbraMain::strongDelegate->viewModel();
            model.selectCarveDevice(source);
            model.startDeepCarveScan();
        });
        // Under way: the carver has read and reported part of the image.
        const bool underWay = StudioDesktopSession::waitUntil([&] {
            bool reported = false;
            onMain([&] {
                const RescueStudioViewModel& model = LumbraMain::strongDelegate->viewModel();
                reported = model.isCarving.get() && model.carveProgress.get() &&
                           model.carveProgress.get()->hitsFound > 0;
            });
            return reported;
        });
        if (underWay) std::ofstream(ready) << "scanning\n";
        else ADD_FAILURE() << "the scan did not get under way";
    });
    char program[] = "lumbra-studio";
    char* argv[] = {program, nullptr};
    const int status = LumbraMain::main(1, argv);
    driver.join();
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace lumbra::app::testing
