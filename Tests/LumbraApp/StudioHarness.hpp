#pragma once
// Drives the studio view model without a display: the main queue and the
// background executor run only when the test says so, time moves only when
// the fake clock is advanced, and the panels answer what the test queued. The
// engines are the real ones unless a test replaces one.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace lumbra::app::testing {

struct StudioHarness {
    lumbra::testing::ScratchFolder folder;
    std::shared_ptr<ivra::ManualMainQueue> queue = std::make_shared<ivra::ManualMainQueue>();
    std::shared_ptr<ivra::FakeClock> clock = std::make_shared<ivra::FakeClock>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<ScriptedStudioPanels> panels = std::make_shared<ScriptedStudioPanels>();
    std::shared_ptr<InMemoryClipboard> clipboard = std::make_shared<InMemoryClipboard>();
    std::shared_ptr<FakeStudioWorkspace> workspace = std::make_shared<FakeStudioWorkspace>();
    std::shared_ptr<RecordingLiveTileSink> tiles = std::make_shared<RecordingLiveTileSink>();
    StudioEnvironment environment;
    std::unique_ptr<RescueStudioViewModel> model;

    /// `adjust` may change the environment before the view model is built.
    explicit StudioHarness(const std::function<void(StudioEnvironment&)>& adjust = {}) {
        std::filesystem::create_directories(path("tmp"));
        environment.mainQueue = queue;
        environment.clock = clock;
        environment.executor = executor;
        environment.panels = panels;
        environment.clipboard = clipboard;
        environment.workspace = workspace;
        environment.liveTiles = tiles;
        environment.settingsDirectory = path("settings");
        environment.vaultDirectory = path("vault");
        environment.language = ivra::IvraLanguage(ivra::IvraLanguage::en);
        const std::string temporary = path("tmp");
        environment.temporaryDirectory = [temporary] { return std::filesystem::path(temporary); };
        environment.listDisks = [] { return std::vector<tessul::PhysicalDiskInfo>{}; };
        environment.readPrimaryHealthReport = [] { return std::optional<tessul::NVMeSmartReport>{}; };
        environment.listBootSnapshots = [] { return std::vector<APFSSnapshotInfo>{}; };
        environment.scavenge = [] { return std::vector<RecoverableFileItem>{}; };
        environment.probeFullDiskAccess = [] { return true; };
        if (adjust) adjust(environment);
        model = std::make_unique<RescueStudioViewModel>(environment);
    }

    std::string path(const std::string& name) const { return folder.file(name); }

    /// Runs main-thread work and background work, in turn, until neither is left.
    void settle() {
        for (;;) {
            const bool ranMain = queue->drain() > 0;
            const bool ranBackground = executor->runNext();
            if (!ranMain && !ranBackground) return;
        }
    }

    /// Runs only main-thread work, leaving background work queued.
    void drainMain() { queue->drain(); }

    std::string toast() const { return model->toastMessage->value_or(""); }
    void toastMessageReset() { model->toastMessage = std::nullopt; }
};

}  // namespace lumbra::app::testing
