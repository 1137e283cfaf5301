// The forensic clone from the studio, side by side with `lumbra-cli clone` of
// the same image: wall time of each, alternating which goes first, and how
// long the main thread went without turning its event loop while the clone's
// progress reports arrived (a 2 ms timer measures the largest gap).
//
//   lumbra-studio-clone-bench [GiB = 2] [rounds = 3] [scratch folder = $TMPDIR]
//
// Built as its own program, `lumbra-studio-clone-bench`, beside lumbra-cli.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/RepairClone/MediaRepairAndCloneView.hpp"

namespace fs = std::filesystem;

namespace {

// The fixed seed gives the same image for the same size on every run. Only the last write is cut
// short: 0.01 GiB is 10,737,418 bytes, so ten full blocks are followed by one of 251,658 bytes.
void writeSource(const fs::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(2026);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t written = 0; written < bytes; written += sizeof(std::uint64_t) * block.size()) {
        // The block is filled afresh each time, so the image is not one repeated mebibyte.
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(bytes - written, sizeof(std::uint64_t) * block.size())));
    }
}

// The first field of /proc/loadavg is the one-minute average. The text stays empty if the file
// cannot be read.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string first;
    file >> first;
    return first;
}

// Removes the image together with the map file named after it, so that neither clone meets output
// from an earlier run. Errors are ignored because on the first run there is nothing to remove.
void removeOutput(const fs::path& image) {
    std::error_code ignored;
    fs::remove(image, ignored);
    fs::remove(fs::path(image.string() + ".lumbra.map.json"), ignored);
}

// The time covers the whole life of the process, from launch to exit, but not the removal of the
// old output. No event loop turns while this waits, so the studio does nothing in the meantime.
double cliSeconds(const QString& cli, const fs::path& source, const fs::path& image) {
    removeOutput(image);
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // The tool's error output goes straight to this program's own, so its messages show up beside
    // the round's results.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(cli, {QStringLiteral("clone"), QString::fromStdString(source.string()),
                        QString::fromStdString(image.string())});
    // -1 switches off the default 30-second limit, which a clone of a large image could exceed.
    process.waitForFinished(-1);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (process.exitCode() != 0) std::fprintf(stderr, "lumbra-cli clone failed: %d\n", process.exitCode());
    return seconds;
}

// What one studio clone yields; main folds these into its totals round by round.
struct AppRun {
    double seconds = 0;
    // Time between two probe ticks beyond the 2 ms interval, so an undisturbed loop stays near 0.
    double largestStallMs = 0;
    int progressReports = 0;
    bool succeeded = false;
};

// Drives one clone through the real start button: sets the paths on the model, clicks, and turns
// an event loop until the model says that cloning has ended. Two timers run in that loop: one
// measures stalls, the other watches for the end.
AppRun appRun(lumbra::app::RescueStudioViewModel& model, lumbra::app::MediaRepairAndCloneView& cloner,
              const fs::path& source, const fs::path& image) {
    removeOutput(image);
    // Cleared first, because success is read from this value at the end; a map left by the
    // previous round would make a failed clone look successful.
    model.lastForensicMap = std::nullopt;
    model.cloneSourcePath = source.string();
    model.cloneDestinationPath = image.string();
    // Lets the event loop run for 200 ms so that work queued by the changes above is done before
    // the clock starts.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    AppRun run;
    auto reports = model.cloneProgress.subscribe([&run](const auto&) { ++run.progressReports; });
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // A tick that comes 37 ms after the previous one counts as a stall of 35 ms. The timer can
        // only fire when the main thread returns to its loop, so whatever blocks that thread shows
        // up here.
        run.largestStallMs = std::max(run.largestStallMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 2.0);
        sinceTick.restart();
    });
    QEventLoop loop;
    QTimer finished;
    finished.setInterval(1);
    // Cloning may not have begun when the first tick comes. Without this flag, a false isCloning
    // at that point would end the loop before the clone had run.
    bool started = false;
    QObject::connect(&finished, &QTimer::timeout, [&] {
        if (model.isCloning.get()) started = true;
        if (started && !model.isCloning.get()) loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    // Must be running before the probe's first tick reads it. Started before the click, it also
    // counts the time spent in the button's handler as part of the first gap.
    sinceTick.start();
    probe.start();
    finished.start();
    // click() runs the connected handlers before it returns, so their time is inside the measured
    // total.
    cloner.startButton()->click();
    loop.exec();
    // The end is noticed by a 1 ms poll, so the total can include about that much waiting.
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    run.succeeded = model.lastForensicMap->has_value();
    return run;
}

/// The largest event-loop gap with nothing running: what the machine's own load costs the probe.
double idleStallMs(int milliseconds) {
    double largest = 0;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Same interval and same subtraction as in appRun, so the two figures can be compared
        // directly.
        largest = std::max(largest, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 2.0);
        sinceTick.restart();
    });
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    sinceTick.start();
    probe.start();
    loop.exec();
    return largest;
}

// Takes a copy, so the caller's order of rounds is kept. The list must not be empty, which main
// ensures with at least one round. For an even count it picks the upper middle value: 1, 2, 3, 4
// gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Exit status: 0 when every studio clone succeeded, 1 when one did not, 2 when lumbra-cli is not
// there, 3 when the clone tab cannot be found.
int main(int argc, char** argv) {
    // Has to be set before the QApplication is made, since that is when Qt picks its platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Text that is not a number reads as 0 and is raised to the floor of 0.01 GiB; the round count
    // below is raised to 1 in the same way.
    const double gib = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 2.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The process id keeps runs at the same time apart. It also means that the cleanup at the end
    // deletes this subfolder alone and not the scratch folder given by the user.
    const fs::path folder = (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) /
                            ("lumbra-clone-bench-" + std::to_string(::getpid()));
    QApplication application(argc, argv);
    // applicationDirPath needs the application object, so this cannot move above it.
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/lumbra-cli");
    if (!QFileInfo::exists(cli)) {
        std::fprintf(stderr, "no %s: build the lumbra-cli target first\n", qPrintable(cli));
        return 2;
    }
    const auto queue = ivra::QtMainQueue::installForApplication();
    fs::create_directories(folder / "tmp");
    const fs::path source = folder / "source.img";
    const auto bytes = static_cast<std::uint64_t>(gib * 1024 * 1024 * 1024);
    writeSource(source, bytes);

    // The real view model and engines on the app's own executor; panels and
    // the file manager are stand-ins, nothing else is refreshed.
    lumbra::app::StudioEnvironment environment;
    environment.mainQueue = queue;
    environment.panels = std::make_shared<lumbra::app::ScriptedStudioPanels>();
    environment.workspace = std::make_shared<lumbra::app::FakeStudioWorkspace>();
    environment.liveTiles = std::make_shared<lumbra::app::RecordingLiveTileSink>();
    // Settings and vault sit inside the benchmark's folder and are deleted with it.
    environment.settingsDirectory = folder / "settings";
    environment.vaultDirectory = folder / "vault";
    environment.language = ivra::IvraLanguage(ivra::IvraLanguage::en);
    environment.temporaryDirectory = [folder] { return folder / "tmp"; };
    environment.listDisks = [] { return std::vector<tessul::PhysicalDiskInfo>{}; };
    environment.readPrimaryHealthReport = [] { return std::optional<tessul::NVMeSmartReport>{}; };
    environment.listBootSnapshots = [] { return std::vector<lumbra::APFSSnapshotInfo>{}; };
    environment.scavenge = [] { return std::vector<lumbra::RecoverableFileItem>{}; };
    environment.probeFullDiskAccess = [] { return true; };
    // Declared outside the block below so that it outlives the window, whose view holds a
    // reference to it.
    auto model = std::make_unique<lumbra::app::RescueStudioViewModel>(environment);

    int result = 0;
    {
        ivra::ui::IvraStudioWindow window;
        auto* menuBar = new QMenuBar();
        menuBar->setNativeMenuBar(false);
        window.setMenuBar(menuBar);
        auto* view = new lumbra::app::MainRescueStudioView(*model);
        window.setContent(view);
        window.resize(1280, 820);
        model->isLoadingDisks = false;
        model->activeTab = lumbra::app::RescueStudioTab::forensicClone;
        window.show();
        auto* cloner = dynamic_cast<lumbra::app::MediaRepairAndCloneView*>(
            view->tabPage(lumbra::app::RescueStudioTab::forensicClone));
        if (cloner == nullptr) return 3;

        const fs::path cliImage = folder / "cli.img";
        const fs::path appImage = folder / "app.img";
        cliSeconds(cli, source, cliImage);  // warm the page cache for both alike
        const double idleStall = idleStallMs(5000);
        std::vector<double> cliTimes, appTimes;
        double largestStall = 0;
        int reports = 0;
        bool allSucceeded = true;
        for (int round = 0; round < rounds; ++round) {
            AppRun app;
            // Even rounds start with the command line tool, odd ones with the studio, so that
            // neither gains steadily from going second.
            if (round % 2 == 0) {
                cliTimes.push_back(cliSeconds(cli, source, cliImage));
                app = appRun(*model, *cloner, source, appImage);
            } else {
                app = appRun(*model, *cloner, source, appImage);
                cliTimes.push_back(cliSeconds(cli, source, cliImage));
            }
            appTimes.push_back(app.seconds);
            largestStall = std::max(largestStall, app.largestStallMs);
            reports += app.progressReports;
            allSucceeded = allSucceeded && app.succeeded;
            std::printf("round %d: lumbra-cli clone %.2f s, studio %.2f s (%d progress reports, largest main-thread "
                        "stall %.1f ms)\n",
                        round + 1, cliTimes.back(), app.seconds, app.progressReports, app.largestStallMs);
        }
        // A ratio of the two medians, not a median of each round's ratio: 4.10 s against 4.00 s
        // gives 1.025.
        const double ratio = median(appTimes) / median(cliTimes);
        std::printf("image %.2f GiB, %d rounds, platform %s\n", gib, rounds, qPrintable(QGuiApplication::platformName()));
        std::printf("median: lumbra-cli clone %.2f s, studio %.2f s, ratio %.3f (target <= 1.05)\n", median(cliTimes),
                    median(appTimes), ratio);
        std::printf("largest main-thread stall while cloning: %.1f ms over %d progress reports (target <= 50 ms)\n",
                    largestStall, reports);
        std::printf("largest gap of the same probe over 5 s with nothing running: %.1f ms (load average %s)\n", idleStall,
                    loadAverage().c_str());
        // The printed targets do not affect the result; only the studio clones' success does.
        result = allSucceeded ? 0 : 1;
    }
    // The model goes before its settings, vault and temporary folders are deleted.
    model.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return result;
}
