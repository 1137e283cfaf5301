// CPU use of the studio window, side by side: the window idle (nothing
// animating), then the same window with a page of loading placeholders
// shimmering at 30 frames a second. Prints the process CPU time over each
// interval as a share of one core.
//
// Built as its own program, `lumbra-studio-shimmer-bench`, which links the studio's Qt library.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QVBoxLayout>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"

namespace {

// The process CPU clock adds up the time of all threads, so work on background threads counts as
// well as the main thread's.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The growth of each figure over one `measure` call, not running totals; `frames` counts ticks of
// the shared shimmer clock.
struct Sample {
    double cpuSeconds;
    double wallSeconds;
    long long frames;
};

// Runs the event loop for about `milliseconds` and returns what was used meanwhile. `main` also
// calls it just to let the window settle, dropping the result. It needs the QApplication to exist.
Sample measure(int milliseconds) {
    const long long ticksBefore = lumbra::app::RescueShimmerClock::shared().ticks();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // A real event loop that sleeps between events, as the running app's does.
    QEventLoop loop;
    // Queued before `exec`, which would otherwise not return; the quit arrives as an event once
    // the loop runs.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    // Braces evaluate left to right, so the CPU clock is read first. The wall time is measured,
    // not taken from `milliseconds`, because the timer can fire late and the share is divided by
    // it.
    return {processCpuSeconds() - cpuBefore, static_cast<double>(wall.nsecsElapsed()) / 1e9,
            lumbra::app::RescueShimmerClock::shared().ticks() - ticksBefore};
}

// Builds the page without a parent; `main` hands it to the view. The layouts give the skeleton
// widgets `page` as parent, so they are deleted with it.
QWidget* placeholderPage() {
    using namespace lumbra::app;
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* chips = new QHBoxLayout();
    for (int index = 0; index < 3; ++index) chips->addWidget(new RescueDiskChipSkeleton());
    // The stretch takes the spare width, so the chips stay together at the left.
    chips->addStretch(1);
    column->addLayout(chips);
    auto* cards = new QHBoxLayout();
    for (int index = 0; index < 3; ++index) cards->addWidget(new RescueDiskCardSkeleton());
    column->addLayout(cards);
    for (int index = 0; index < 5; ++index) column->addWidget(new RescueListRowSkeleton());
    column->addStretch(1);
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    // This has to precede the QApplication, which picks its platform plugin when constructed. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // `atoi` gives 0 for text that is no number, so "abc" and "-5" both become 1 second; no
    // argument means 10.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QApplication application(argc, argv);
    const auto queue = ivra::QtMainQueue::installForApplication();

    // A view model over fakes: nothing is scanned or refreshed while measuring.
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("lumbra-shimmer-bench-" + std::to_string(::getpid()));
    // Creates `scratch` too, as the parent of `tmp`.
    std::filesystem::create_directories(scratch / "tmp");
    lumbra::app::StudioEnvironment environment;
    environment.mainQueue = queue;
    environment.clock = std::make_shared<ivra::FakeClock>();
    environment.executor = std::make_shared<lumbra::app::ManualExecutor>();
    environment.panels = std::make_shared<lumbra::app::ScriptedStudioPanels>();
    environment.clipboard = std::make_shared<lumbra::app::InMemoryClipboard>();
    environment.workspace = std::make_shared<lumbra::app::FakeStudioWorkspace>();
    environment.liveTiles = std::make_shared<lumbra::app::RecordingLiveTileSink>();
    environment.settingsDirectory = scratch / "settings";
    environment.vaultDirectory = scratch / "vault";
    environment.language = ivra::IvraLanguage(ivra::IvraLanguage::en);
    // Captures the path by value, so the function does not depend on the local variable.
    environment.temporaryDirectory = [scratch] { return scratch / "tmp"; };
    environment.listDisks = [] { return std::vector<tessul::PhysicalDiskInfo>{}; };
    environment.readPrimaryHealthReport = [] { return std::optional<tessul::NVMeSmartReport>{}; };
    environment.listBootSnapshots = [] { return std::vector<lumbra::APFSSnapshotInfo>{}; };
    environment.scavenge = [] { return std::vector<lumbra::RecoverableFileItem>{}; };
    environment.probeFullDiskAccess = [] { return true; };
    auto model = std::make_unique<lumbra::app::RescueStudioViewModel>(environment);

    int result = 0;
    {
        // The window lives in this inner block so that it and the view, which was given a
        // reference to the model, are gone before `model.reset()`.
        ivra::ui::IvraStudioWindow window;
        auto* menuBar = new QMenuBar();
        // Keeps the menu bar inside the window, even on platforms that would show it in a global
        // one.
        menuBar->setNativeMenuBar(false);
        for (const char* title : {"Lumbra", "File", "Edit", "Window", "Help"}) menuBar->addMenu(QString::fromLatin1(title));
        window.setMenuBar(menuBar);
        auto* view = new lumbra::app::MainRescueStudioView(*model);
        window.setContent(view);
        window.resize(1280, 820);
        model->isLoadingDisks = false;
        window.show();
        measure(1000);  // settle: first paint, layout, fonts

        // Idle comes first, before the placeholder page exists, so its frame count shows whether
        // the shimmer clock ticked without it.
        const Sample idle = measure(seconds * 1000);
        view->setTabPage(lumbra::app::RescueStudioTab::snapshots, placeholderPage());
        // Going by way of another tab makes the later switch to `snapshots` a real change of
        // value, whichever tab was active before.
        model->activeTab = lumbra::app::RescueStudioTab::recoveryVault;
        measure(200);
        model->activeTab = lumbra::app::RescueStudioTab::snapshots;
        // Keeps the cost of opening the page out of the shimmer sample.
        measure(500);
        const std::size_t blocks = lumbra::app::RescueShimmerClock::shared().visibleBlocks();
        const Sample shimmer = measure(seconds * 1000);
        model->activeTab = lumbra::app::RescueStudioTab::settings;
        measure(200);
        // Read 200 ms after the tab change, which gives the event loop time to act on it.
        const bool stopped = !lumbra::app::RescueShimmerClock::shared().isRunning();

        std::printf("platform: %s, window 1280x820, %d s per case\n", qPrintable(QGuiApplication::platformName()), seconds);
        std::printf("%-34s %10s %12s %8s\n", "case", "cpu s", "% of a core", "frames");
        // With 0.25 CPU seconds over 10 wall seconds this prints 2.50%; several busy threads can
        // pass 100%.
        std::printf("%-34s %10.3f %11.2f%% %8lld\n", "window idle", idle.cpuSeconds, 100 * idle.cpuSeconds / idle.wallSeconds,
                    idle.frames);
        std::printf("%-34s %10.3f %11.2f%% %8lld\n", ("placeholders shimmering (" + std::to_string(blocks) + " blocks)").c_str(),
                    shimmer.cpuSeconds, 100 * shimmer.cpuSeconds / shimmer.wallSeconds, shimmer.frames);
        std::printf("frames per second while shimmering: %.1f; clock stopped after leaving the tab: %s\n",
                    static_cast<double>(shimmer.frames) / shimmer.wallSeconds, stopped ? "yes" : "no");
        // Only the clock still running fails the program; the CPU figures do not affect the exit
        // status.
        result = stopped ? 0 : 1;
    }
    // The model goes before the settings and vault folders it was given are removed.
    model.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}
