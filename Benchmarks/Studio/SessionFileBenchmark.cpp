// "Load Saved Session…" and "Save Session" with the carver tab shown: the
// time to save and to load 100,000 and 500,000 items (the largest session
// that fits the 256 MiB limit), the longest main-thread turn from the click
// until the toast, and for files that
// are no session (a 1 GiB disk image, a FIFO nobody writes to) the growth of
// the process's peak memory and whether the refusal names the file.
//
//   lumbra-studio-session-bench [--benchmark_filter=…]
//
// The refusals run first, so that the peak memory they report is not that of
// the large sessions.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "StudioBenchmarkItems.hpp"

using namespace lumbra;
using namespace lumbra::app;
namespace fs = std::filesystem;

namespace {

fs::path scratchFolder() {
    static const fs::path folder = [] {
        const auto path = fs::temp_directory_path() / ("lumbra-session-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

using bench::scanItems;

struct Studio {
    std::shared_ptr<ScriptedStudioPanels> panels = std::make_shared<ScriptedStudioPanels>();
    std::unique_ptr<RescueStudioViewModel> model;
    std::unique_ptr<DeepCarveView> view;

    Studio() {
        StudioEnvironment environment;
        environment.mainQueue = ivra::MainQueue::shared();
        environment.panels = panels;
        environment.settingsDirectory = scratchFolder() / "settings";
        environment.vaultDirectory = scratchFolder() / "vault";
        environment.temporaryDirectory = [] { return scratchFolder(); };
        environment.language = ivra::IvraLanguage(ivra::IvraLanguage::en);
        environment.listDisks = [] { return std::vector<tessul::PhysicalDiskInfo>{}; };
        environment.readPrimaryHealthReport = [] { return std::optional<tessul::NVMeSmartReport>{}; };
        environment.listBootSnapshots = [] { return std::vector<APFSSnapshotInfo>{}; };
        environment.scavenge = [] { return std::vector<RecoverableFileItem>{}; };
        environment.probeFullDiskAccess = [] { return true; };
        model = std::make_unique<RescueStudioViewModel>(environment);
        view = std::make_unique<DeepCarveView>(*model);
        view->resize(1280, 820);
        view->show();
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
    }

    /// Runs `action` (the click) and then the event loop until the action
    /// ends; the longest single turn, the click's own included, in ms.
    double longestTurnMs(const std::function<void(RescueStudioViewModel::Done)>& action) {
        bool ended = false;
        QElapsedTimer turn;
        turn.start();
        action([&] { ended = true; });
        double longest = static_cast<double>(turn.nsecsElapsed()) / 1e6;
        while (!ended) {
            turn.restart();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        }
        // The turns that take the result: the view re-reads once after the change.
        for (int round = 0; round < 3; ++round) {
            turn.restart();
            QApplication::processEvents();
            longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        }
        return longest;
    }
};

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

/// A chosen file that is no session: refused by name, the window turning all along.
void refuse(benchmark::State& state, const fs::path& path) {
    Studio studio;
    const long residentBefore = statusKilobytes("VmRSS");
    double longest = 0;
    bool namesFile = true;
    for (auto _ : state) {
        studio.panels->answers.push_back(path.string());
        longest = std::max(longest, studio.longestTurnMs([&](auto done) { studio.model->loadSavedScanSession(done); }));
        const std::string toast = studio.model->toastMessage->value_or("");
        namesFile = namesFile && studio.model->toastIsError.get() && toast.find(path.string()) != std::string::npos;
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["peak_growth_MiB"] = static_cast<double>(statusKilobytes("VmHWM") - residentBefore) / 1024.0;
    state.counters["error_names_file"] = namesFile ? 1 : 0;
}

void BM_LoadA1GiBDiskImage(benchmark::State& state) {
    const fs::path image = scratchFolder() / "card.img";
    {
        std::ofstream create(image, std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(image, 1ULL << 30);  // sparse: 1 GiB of zeros
    refuse(state, image);
    fs::remove(image);
}
BENCHMARK(BM_LoadA1GiBDiskImage)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadAFifo(benchmark::State& state) {
    const fs::path fifo = scratchFolder() / "pipe.lumbra-session.json";
    ::mkfifo(fifo.c_str(), 0600);
    refuse(state, fifo);
    fs::remove(fifo);
}
BENCHMARK(BM_LoadAFifo)->Unit(benchmark::kMillisecond)->Iterations(5);

/// A save of `state.range(0)` items, then a load of that file into a fresh window.
void BM_SaveAndLoadItems(benchmark::State& state) {
    const auto itemCount = static_cast<int>(state.range(0));
    const fs::path file = scratchFolder() / "Lumbra-Session.lumbra-session.json";
    const std::string source = (scratchFolder() / "card.img").string();
    double saveLongest = 0;
    double loadLongest = 0;
    double saveSeconds = 0;
    double loadSeconds = 0;
    bool loadedAll = true;
    for (auto _ : state) {
        state.PauseTiming();
        Studio saving;
        saving.model->selectCarveDevice(source);
        saving.model->carvedItems = scanItems(itemCount, 0, source);
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        saving.panels->answers.push_back(file.string());
        // A file already there would be asked about first.
        fs::remove(file);
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        saveLongest = std::max(saveLongest, saving.longestTurnMs([&](auto done) { saving.model->saveCurrentScanSession(done); }));
        saveSeconds += static_cast<double>(wall.nsecsElapsed()) / 1e9;

        state.PauseTiming();
        Studio loading;
        loading.panels->answers.push_back(file.string());
        state.ResumeTiming();
        wall.restart();
        loadLongest = std::max(loadLongest, loading.longestTurnMs([&](auto done) { loading.model->loadSavedScanSession(done); }));
        loadSeconds += static_cast<double>(wall.nsecsElapsed()) / 1e9;
        loadedAll = loadedAll && loading.model->carvedItems->size() == static_cast<std::size_t>(itemCount);
    }
    state.counters["save_longest_turn_ms"] = saveLongest;
    state.counters["load_longest_turn_ms"] = loadLongest;
    state.counters["save_s"] = benchmark::Counter(saveSeconds, benchmark::Counter::kAvgIterations);
    state.counters["load_s"] = benchmark::Counter(loadSeconds, benchmark::Counter::kAvgIterations);
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(file)) / 1048576.0;
    state.counters["loaded_all"] = loadedAll ? 1 : 0;
}
BENCHMARK(BM_SaveAndLoadItems)->Arg(100'000)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ivra::QtMainQueue::installForApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratchFolder(), ignored);
    return 0;
}
