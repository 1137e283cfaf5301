// The view model on real threads, work that outlives it, and a cancel that
// reaches an open still waiting for authorization.

#include <atomic>

#include "LumbraApp/StudioHarness.hpp"
#include "LumbraCore/Engine/Access/RawDeviceAccessError.hpp"

namespace lumbra::app {
namespace {

using namespace std::chrono_literals;
using testing::StudioHarness;

TEST(StudioThreads, TheDemoScanRunsOnRealThreadsAndPublishesOnTheMainQueue) {
    StudioHarness studio([](StudioEnvironment& environment) {
        environment.executor = std::make_shared<ThreadExecutor>();
        environment.clock = ivra::Clock::steady();
    });
    auto& model = *studio.model;
    bool ended = false;
    model.runSyntheticDemoScan([&] { ended = true; });
    ASSERT_TRUE(studio.queue->runUntil([&] { return ended; }, 60s));
    EXPECT_EQ(model.carvedItems->size(), 6u);
    EXPECT_EQ(studio.toast(), "Scan complete: 6 recoverable files found.");
}

TEST(StudioThreads, WorkThatOutlivesTheViewModelPublishesNothing) {
    StudioHarness studio;
    studio.model->runSyntheticDemoScan();
    ASSERT_TRUE(studio.executor->runNext());  // the open
    studio.drainMain();                       // the scan task is queued
    ASSERT_EQ(studio.executor->pendingCount(), 1u);
    studio.model.reset();
    studio.settle();  // the scan runs to its end; what it posts finds no view model
    EXPECT_EQ(studio.queue->pendingCount(), 0u);
    EXPECT_EQ(studio.tiles->clearCount(), 1u);  // the tile is cleared all the same
}

TEST(StudioThreads, CancelReachesAnOpenWaitingForAuthorization) {
    StudioHarness studio([](StudioEnvironment& environment) {
        environment.openRawSource = [](const std::string&, const std::set<std::string>&, bool,
                                       const std::function<bool()>& shouldCancel) -> std::shared_ptr<OpenedRawSource> {
            if (shouldCancel()) throw RawDeviceAccessError::userCancelled();
            throw RawDeviceAccessError::elevationFailed("not cancelled");
        };
    });
    auto& model = *studio.model;
    model.selectCarveDevice("/dev/sdz");
    model.startDeepCarveScan();
    EXPECT_TRUE(model.isUnlockingRawDevice.get());
    model.cancelActiveWork();
    EXPECT_FALSE(model.isUnlockingRawDevice.get());  // Stop ends the wait at once; the open ends on its own
    studio.settle();
    EXPECT_FALSE(model.isUnlockingRawDevice.get());
    EXPECT_EQ(studio.toast(), "Administrator authorization was cancelled.");
    EXPECT_FALSE(model.toastIsError.get());
    EXPECT_FALSE(model.lastActionError->has_value());
    EXPECT_FALSE(model.isCarving.get());
}

}  // namespace
}  // namespace lumbra::app

namespace lumbra::app {
namespace {

TEST(StudioThreads, TheFileManagerRevealRunsOffTheCallersThread) {
    // The reveal waits on the session bus; the caller (the main thread) only hands it over.
    auto executor = std::make_shared<ManualExecutor>();
    auto reveal = std::make_shared<platform::FakeFileManagerReveal>();
    DesktopStudioWorkspace workspace({}, executor, reveal);
    workspace.revealInFileManager("/media/backup/Recovered/photo.jpg");
    workspace.revealInFileManager("/home/user/Vault");
    EXPECT_TRUE(reveal->revealedFiles.empty());
    ASSERT_EQ(executor->pendingCount(), 2u);
    while (executor->runNext()) {
    }
    EXPECT_EQ(reveal->revealedFiles, (std::vector<std::filesystem::path>{"/media/backup/Recovered/photo.jpg",
                                                                         "/home/user/Vault"}));
}

}  // namespace
}  // namespace lumbra::app
