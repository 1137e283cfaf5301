// Side-by-side measure of the carver tab's cost during a scan: the same image
// scanned by the view model alone and with the tab drawing its progress line
// and sector map, plus the longest main-thread turn. Prints numbers and asserts
// no timing; run on demand:
//   LumbraStudioTests --gtest_also_run_disabled_tests --gtest_filter='CarverBench*'
// LUMBRA_CARVER_BENCH_MIB sets the image size (default 2048).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/DeepCarveView.hpp"
#include "LumbraApp/Views/SectorHeatmapCanvas.hpp"
#include "StudioViewHarness.hpp"

using namespace lumbra::app;
using namespace lumbra::app::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct RunResult {
    double seconds = 0;
    double longestTurnMs = 0;
    int rereads = 0;
    int paints = 0;
};

RunResult scan(const std::string& source, bool withView, bool demo) {
    StudioHarness harness([](StudioEnvironment& environment) {
        environment.executor = std::make_shared<ThreadExecutor>();
        environment.clock = ivra::Clock::steady();
    });
    std::unique_ptr<DeepCarveView> view;
    if (withView) {
        view = std::make_unique<DeepCarveView>(*harness.model);
        view->resize(1100, 760);
        view->show();
        processEvents();
    }
    bool ended = false;
    const auto start = Clock::now();
    if (demo) {
        harness.model->runSyntheticDemoScan([&] { ended = true; });
    } else {
        harness.model->selectedCarveSourcePath = source;
        harness.model->startDeepCarveScan([&] { ended = true; });
    }
    RunResult result;
    auto turnStart = Clock::now();
    while (!ended) {
        harness.queue->drain();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto now = Clock::now();
        result.longestTurnMs =
            std::max(result.longestTurnMs, std::chrono::duration<double, std::milli>(now - turnStart).count());
        turnStart = now;
        if (now - start > std::chrono::minutes(10)) break;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (view) {
        result.rereads = view->rereadCount();
        result.paints = view->heatmap()->paintCount();
    }
    EXPECT_TRUE(ended);
    return result;
}

void report(const char* what, const RunResult& bare, const RunResult& drawn) {
    std::printf("%s: view model alone %.3f s (longest turn %.1f ms); with the carver tab %.3f s (longest turn %.1f ms, "
                "%d re-reads, %d map paints); ratio %.3f\n",
                what, bare.seconds, bare.longestTurnMs, drawn.seconds, drawn.longestTurnMs, drawn.rereads, drawn.paints,
                drawn.seconds / bare.seconds);
}

TEST(CarverBench, DISABLED_DemoScanAndALargeImageSideBySide) {
    RunResult bareDemo, drawnDemo;
    for (int round = 0; round < 3; ++round) {
        const auto bare = scan({}, false, true);
        const auto drawn = scan({}, true, true);
        if (round == 0 || bare.seconds < bareDemo.seconds) bareDemo = bare;
        if (round == 0 || drawn.seconds < drawnDemo.seconds) drawnDemo = drawn;
    }
    report("demo scan (best of 3)", bareDemo, drawnDemo);

    const long mib = std::getenv("LUMBRA_CARVER_BENCH_MIB") ? std::atol(std::getenv("LUMBRA_CARVER_BENCH_MIB")) : 2048;
    const std::string image = "/var/tmp/lumbra-carver-bench.img";
    {
        std::string block(1 << 20, '\0');
        for (std::size_t offset = 0; offset < block.size(); ++offset)
            block[offset] = static_cast<char>((offset * 2654435761u) >> 13);
        for (std::size_t offset = 0; offset + 8192 <= block.size(); offset += 262144) {
            const char jpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00";
            std::copy(jpeg, jpeg + 11, block.begin() + static_cast<long>(offset));
            block[offset + 8000] = '\xFF';
            block[offset + 8001] = '\xD9';
        }
        std::FILE* out = std::fopen(image.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        for (long index = 0; index < mib; ++index) std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    scan(image, false, false);  // warms the page cache for both sides
    const auto bare = scan(image, false, false);
    const auto drawn = scan(image, true, false);
    const auto bare2 = scan(image, false, false);
    const auto drawn2 = scan(image, true, false);
    std::printf("image %ld MiB\n", mib);
    report("image run 1", bare, drawn);
    report("image run 2", bare2, drawn2);
    std::remove(image.c_str());
}

}  // namespace
