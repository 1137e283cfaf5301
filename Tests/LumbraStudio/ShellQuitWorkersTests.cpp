// The clean-up at quit leaves no worker thread running: after it the process's
// static objects are destroyed (at once when Qt ends the program because the X
// server went away), and a worker still inside a read or a digest would use
// them while they go.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LumbraApp/App/LumbraAppDelegate.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "ShellTestSupport.hpp"

namespace lumbra::app::testing {
namespace {

using namespace std::chrono_literals;

TEST(ShellQuitWorkers, TheCleanUpReturnsOnlyAfterACancelledScanHasReturned) {
    std::atomic<bool> scanning = false;
    std::atomic<bool> returned = false;
    StudioHarness harness([&](StudioEnvironment& environment) {
        // Real threads, the app's own: the delegate brings them when none is given.
        environment.executor = nullptr;
        environment.deepScan = [&](const DeepScanPipeline::Options&, const DeepScanPipeline::ShouldCancel& cancelled,
                                   const DeepScanPipeline::OnItemFound&, const DeepScanPipeline::OnProgress&) {
            scanning = true;
            while (!cancelled()) std::this_thread::sleep_for(1ms);
            // The cancel finds the scan inside a long digest, which it finishes first.
            std::this_thread::sleep_for(300ms);
            returned = true;
            return DeepScanPipeline::Result{};
        };
    });
    LumbraAppDelegate delegate({}, nullptr, harness.environment);
    RescueStudioViewModel& model = delegate.viewModel();
    const std::string image = harness.path("tmp/card.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    model.selectCarveDevice(image);
    model.startDeepCarveScan();
    // The source opens on a worker, then the main thread starts the scan.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!scanning && std::chrono::steady_clock::now() < deadline) {
        harness.drainMain();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(scanning) << "the scan did not start";

    delegate.applicationWillTerminate();
    EXPECT_TRUE(returned) << "the clean-up ended while the scan's thread was still running";
    EXPECT_TRUE(model.activeRawSessions.get().empty());
}

}  // namespace
}  // namespace lumbra::app::testing
