// The carver's result list with 100,000 found items: applying a filter or a
// sort and regrouping, appending a scan's batch of 1,000 items to the list
// model (flat or grouped by folder), putting 1,000 raw matches in front of the
// list, and the peak memory of the window scrolled through the whole list
// beside that of the view model alone holding the same items.
//
//   lumbra-studio-results-bench                      the timings (Google Benchmark)
//   lumbra-studio-results-bench --memory=viewmodel   peak RSS, view model only
//   lumbra-studio-results-bench --memory=app         peak RSS, the carver tab scrolled end to end

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultListView.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "StudioBenchmarkItems.hpp"

using namespace lumbra;
using namespace lumbra::app;

namespace {

constexpr int itemCount = 100'000;

using bench::scanItems;

std::unique_ptr<RescueStudioViewModel> makeViewModel() {
    StudioEnvironment environment;
    environment.mainQueue = ivra::MainQueue::shared();
    const auto scratch = std::filesystem::temp_directory_path() / ("lumbra-results-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    environment.settingsDirectory = scratch / "settings";
    environment.vaultDirectory = scratch / "vault";
    environment.temporaryDirectory = [scratch] { return scratch; };
    environment.language = ivra::IvraLanguage(ivra::IvraLanguage::en);
    environment.listDisks = [] { return std::vector<tessul::PhysicalDiskInfo>{}; };
    environment.readPrimaryHealthReport = [] { return std::optional<tessul::NVMeSmartReport>{}; };
    environment.listBootSnapshots = [] { return std::vector<APFSSnapshotInfo>{}; };
    environment.scavenge = [] { return std::vector<RecoverableFileItem>{}; };
    environment.probeFullDiskAccess = [] { return true; };
    return std::make_unique<RescueStudioViewModel>(environment);
}

void BM_FilterAndRegroup(benchmark::State& state) {
    auto model = makeViewModel();
    model->carvedItems = scanItems(itemCount);
    model->groupedCarvedIndexes();
    int step = 0;
    for (auto _ : state) {
        switch (step++ % 4) {
            case 0: model->selectedCarveCategory = RescueFileCategory::photo; break;
            case 1: model->carveSortOrder = CarveSortOrder::largestFirst; break;
            case 2: model->selectedCarveCategory = std::nullopt; break;
            case 3: model->carveSortOrder = CarveSortOrder::defaultOrder; break;
        }
        benchmark::DoNotOptimize(model->groupedCarvedIndexes().size());
    }
}
BENCHMARK(BM_FilterAndRegroup)->Unit(benchmark::kMillisecond);

void BM_SearchQueryAndRegroup(benchmark::State& state) {
    auto model = makeViewModel();
    model->carvedItems = scanItems(itemCount);
    int step = 0;
    for (auto _ : state) {
        model->carveSearchQuery = step++ % 2 ? "finance" : "";
        benchmark::DoNotOptimize(model->groupedCarvedIndexes().size());
    }
}
BENCHMARK(BM_SearchQueryAndRegroup)->Unit(benchmark::kMillisecond);

void BM_NameSortAndRegroup(benchmark::State& state) {
    auto model = makeViewModel();
    model->carvedItems = scanItems(itemCount);
    int step = 0;
    for (auto _ : state) {
        model->carveSortOrder = step++ % 2 ? CarveSortOrder::nameAscending : CarveSortOrder::defaultOrder;
        benchmark::DoNotOptimize(model->groupedCarvedIndexes().size());
    }
}
BENCHMARK(BM_NameSortAndRegroup)->Unit(benchmark::kMillisecond);

/// The list's share of a batch: the view model already holds the new items;
/// the list model merges them into its rows and the view lays out and paints
/// (scan order or largest first; flat or grouped by folder). Reports the
/// longest batch of the list model and view together.
void BM_AppendBatchToListModel(benchmark::State& state) {
    auto model = makeViewModel();
    model->carveSortOrder = state.range(0) ? CarveSortOrder::largestFirst : CarveSortOrder::defaultOrder;
    model->carveGroupByFolder = state.range(1) != 0;
    model->carvedItems = scanItems(itemCount);
    CarverResultListView list(*model);
    list.resize(700, 600);
    list.show();
    QApplication::processEvents();
    int number = itemCount;
    double modelSeconds = 0;
    double viewSeconds = 0;
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = scanItems(1000, number);
        number += 1000;
        model->carvedItems.mutate([&](auto& items) { items.insert(items.end(), batch.begin(), batch.end()); });
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        list.refreshNow();
        const double modelMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        // The list's own relayout and repaint of the visible rows, which the event loop runs.
        QApplication::processEvents();
        const double viewMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        modelSeconds += modelMs / 1000;
        viewSeconds += viewMs / 1000;
        longestMs = std::max(longestMs, modelMs + viewMs);
        benchmark::DoNotOptimize(list.model()->rowCount());
    }
    state.counters["resets"] = list.listModel()->resetCount();
    state.counters["model_ms"] = benchmark::Counter(modelSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["view_ms"] = benchmark::Counter(viewSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["longest_ms"] = longestMs;
}
BENCHMARK(BM_AppendBatchToListModel)
    ->ArgNames({"largest_first", "grouped"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

/// "Add All to Recovery List" of 1,000 raw matches beside 100,000 listed items
/// (flat or grouped), with the result list shown: the view model's action,
/// then the list model and the view taking the change.
void BM_AddAllRawMatchesBeside100k(benchmark::State& state) {
    auto model = makeViewModel();
    model->carveGroupByFolder = state.range(0) != 0;
    model->carvedItems = scanItems(itemCount);
    model->selectedCarveSourcePath = "/dev/sdb";
    CarverResultListView list(*model);
    list.resize(700, 600);
    list.show();
    QApplication::processEvents();
    double actionMs = 0;
    double listMs = 0;
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RawPatternMatch> matches(1000);
        for (std::size_t index = 0; index < matches.size(); ++index) {
            auto& match = matches[index];
            match.id = Uuid::random();
            match.matchOffset = 4096 * index + 17;
            match.sectorOffset = 4096 * index;
            match.contextBytes = 4096;
            match.snippetPreview = "…invoice total…";
            match.matchedQuery = "invoice";
        }
        model->rawPatternMatches = std::move(matches);
        QApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        model->addRawPatternMatchesToRecoveryList();
        const double action = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        list.refreshNow();
        QApplication::processEvents();
        const double shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        actionMs += action;
        listMs += shown;
        longestMs = std::max(longestMs, action + shown);
        benchmark::DoNotOptimize(list.model()->rowCount());
    }
    state.counters["resets"] = list.listModel()->resetCount();
    state.counters["action_ms"] = benchmark::Counter(actionMs, benchmark::Counter::kAvgIterations);
    state.counters["list_ms"] = benchmark::Counter(listMs, benchmark::Counter::kAvgIterations);
    state.counters["longest_ms"] = longestMs;
}
BENCHMARK(BM_AddAllRawMatchesBeside100k)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

/// The view model's own share of the same batch (the batch is added to the published list).
void BM_AppendBatchToViewModel(benchmark::State& state) {
    auto model = makeViewModel();
    model->carvedItems = scanItems(itemCount);
    int number = itemCount;
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = scanItems(1000, number);
        number += 1000;
        state.ResumeTiming();
        model->carvedItems.mutate([&](auto& items) { items.insert(items.end(), batch.begin(), batch.end()); });
        benchmark::DoNotOptimize(model->filteredCarvedIndexes().size());
    }
}
BENCHMARK(BM_AppendBatchToViewModel)->Unit(benchmark::kMillisecond)->Iterations(50);

/// A scan that delivers 100,000 items in batches of 1,000 with the carver tab
/// shown (scan order, or Largest First; flat or grouped): each batch is published on the main
/// thread and the tab's views take it on their next turn. Reports the longest
/// such turn, and the publish cost of the last ten batches (near 100,000 items).
void BM_ScanOf100kInBatchesWithTheCarverTab(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto model = makeViewModel();
        model->carveSortOrder = state.range(0) ? CarveSortOrder::largestFirst : CarveSortOrder::defaultOrder;
        model->carveGroupByFolder = state.range(1) != 0;
        DeepCarveView view(*model);
        view.resize(1280, 820);
        view.show();
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        std::vector<std::vector<RecoverableFileItem>> batches;
        for (int first = 0; first < itemCount; first += 1000) batches.push_back(scanItems(1000, first));
        state.ResumeTiming();
        double longestTurnMs = 0;
        double lastPublishMs = 0;
        double lastListMs = 0;
        for (std::size_t index = 0; index < batches.size(); ++index) {
            QElapsedTimer timer;
            timer.start();
            const auto& batch = batches[index];
            model->carvedItems.mutate([&](auto& items) { items.insert(items.end(), batch.begin(), batch.end()); });
            const double publishMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            QElapsedTimer list;
            list.start();
            view.resultList()->refreshNow();
            const double listMs = static_cast<double>(list.nsecsElapsed()) / 1e6;
            QApplication::processEvents();
            longestTurnMs = std::max(longestTurnMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
            if (index + 10 >= batches.size()) {
                lastPublishMs += publishMs / 10;
                lastListMs += listMs / 10;
            }
        }
        state.counters["longest_turn_ms"] = longestTurnMs;
        state.counters["publish_ms_at_100k"] = lastPublishMs;
        state.counters["list_model_ms_at_100k"] = lastListMs;
        state.counters["resets"] = view.resultList()->listModel()->resetCount();
    }
}
BENCHMARK(BM_ScanOf100kInBatchesWithTheCarverTab)
    ->ArgNames({"largest_first", "grouped"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

long peakRSSKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int measureMemory(const std::string& mode, int argc, char** argv) {
    if (mode == "viewmodel") {
        auto model = makeViewModel();
        model->carvedItems = scanItems(itemCount);
        model->groupedCarvedIndexes();
        std::printf("peak RSS, view model alone with %d items: %ld KiB\n", itemCount, peakRSSKilobytes());
        return 0;
    }
    QApplication application(argc, argv);
    ivra::QtMainQueue::installForApplication();
    auto model = makeViewModel();
    model->carvedItems = scanItems(itemCount);
    DeepCarveView view(*model);
    view.resize(1280, 820);
    view.show();
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
    // Scroll from top to bottom a page at a time, painting each page, flat and then grouped.
    for (const bool grouped : {false, true}) {
        model->carveGroupByFolder = grouped;
        QApplication::processEvents();
        auto* list = view.resultList();
        auto* bar = list->verticalScrollBar();
        for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep() * 20)) {
            bar->setValue(value);
            list->viewport()->repaint();
        }
        bar->setValue(bar->maximum());
        list->viewport()->repaint();
    }
    std::printf("peak RSS, carver tab with %d items scrolled end to end: %ld KiB\n", itemCount, peakRSSKilobytes());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index)
        if (std::strncmp(argv[index], "--memory=", 9) == 0) return measureMemory(argv[index] + 9, argc, argv);
    QApplication application(argc, argv);
    ivra::QtMainQueue::installForApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
