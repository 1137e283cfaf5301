// Screenshots of the carver's results for review, in English and Turkish: the
// flat and grouped lists, filters applied and the raw search panel with
// matches, inside the studio window. Written under <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QMenuBar>

#include <random>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::writeFile;
using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::writeScreenshot;

RecoverableFileItem carved(const std::string& name, RescueFileCategory category, std::int64_t bytes,
                           RescueIntegrity integrity, std::optional<std::string> path, std::uint64_t offset,
                           const std::string& notes) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = name;
    item.fileExtension = name.substr(name.rfind('.') + 1);
    item.category = category;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = "/dev/sdb";
    item.relativeOriginalPath = std::move(path);
    item.byteOffset = offset;
    item.byteLength = bytes;
    item.integrity = integrity;
    item.notes = notes;
    return item;
}

std::vector<RecoverableFileItem> sampleItems() {
    using C = RescueFileCategory;
    using I = RescueIntegrity;
    return {
        carved("IMG_0412.jpg", C::photo, 3'482'113, I::excellent, "DCIM/100CANON/IMG_0412.jpg", 0x2A000, "FAT32 deleted entry"),
        carved("IMG_0413.jpg", C::photo, 2'911'004, I::good, "DCIM/100CANON/IMG_0413.jpg", 0x3B9000, "FAT32 deleted entry"),
        carved("Quarterly Report 2024 — final version for the board.pdf", C::document, 812'334, I::excellent,
               "Documents/Finance/Quarterly Reports/2024/Q3 Drafts/Quarterly Report 2024 — final version for the board.pdf",
               0x7F3000, "NTFS $MFT record"),
        carved("holiday_clip.mp4", C::video, 48'112'900, I::partial, std::nullopt, 0x1E84800, "MP4 signature, moov missing"),
        carved("voice-memo.m4a", C::audio, 1'204'331, I::good, std::nullopt, 0x4C4B400, "M4A signature"),
        carved("DSC_8812.NEF", C::rawPhoto, 24'882'111, I::excellent, "DCIM/101NIKON/DSC_8812.NEF", 0x5F5E100, "ext4 orphan inode"),
        carved("contacts.sqlite", C::database, 196'608, I::good, std::nullopt, 0x6ACFC00, "SQLite header"),
        carved("backup-2023.zip", C::archive, 9'120'044, I::partial, "Backups/backup-2023.zip", 0x77359400, "ZIP local header"),
        carved("notes.txt", C::document, 2'310, I::good, "notes.txt", 0x8000, ""),
    };
}

class ResultsScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    ResultsScreenshots() : harness([](StudioEnvironment& environment) { environment.language = ivra::IvraLanguage(GetParam()); }) {
        window.resize(1280, 860);
        auto* menuBar = new QMenuBar();
        menuBar->setNativeMenuBar(false);
        for (const char* title : {"Lumbra", "File", "Edit", "Window", "Help"}) menuBar->addMenu(QString::fromLatin1(title));
        window.setMenuBar(menuBar);
        view = new MainRescueStudioView(*harness.model);
        window.setContent(view);
        window.show();
        settleAll(harness);
        auto& model = *harness.model;
        model.isLoadingDisks = false;
        model.activeTab = RescueStudioTab::deepCarve;
        model.selectCarveDevice(image());
        model.carvedItems = sampleItems();
        model.selectedCarveIDs = std::set<Uuid>{model.carvedItems.get()[0].id, model.carvedItems.get()[1].id,
                                                model.carvedItems.get()[5].id};
        model.inspectedItem = model.carvedItems.get()[2];
        settleAll(harness);
    }
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }
    std::string image() {
        const std::string path = harness.path("card.img");
        if (!std::filesystem::exists(path)) {
            std::string bytes(512 * 1024, '\0');
            std::mt19937 random(3);
            for (auto& byte : bytes) byte = static_cast<char>(' ' + random() % 90);
            for (std::size_t offset : {5000u, 90'000u, 250'000u, 400'000u})
                bytes.replace(offset, 31, "DELETE FROM invoices WHERE id=7");
            writeFile(path, bytes);
        }
        return path;
    }
    void shoot(const std::string& name) {
        settleAll(harness);
        processEvents();
        writeScreenshot(window, name, language());
    }

    StudioHarness harness;
    ivra::ui::IvraStudioWindow window;
    MainRescueStudioView* view = nullptr;
};

TEST_P(ResultsScreenshots, FlatList) { shoot("results-flat"); }

TEST_P(ResultsScreenshots, GroupedListWithACollapsedGroup) {
    harness.model->carveGroupByFolder = true;
    harness.model->collapsedFolderGroups = std::set<std::string>{"Backups"};
    shoot("results-grouped");
}

TEST_P(ResultsScreenshots, FiltersApplied) {
    auto& model = *harness.model;
    model.selectedCarveCategory = RescueFileCategory::photo;
    model.carveIntegrityFilter = RescueIntegrity::excellent;
    model.carveMinSizeFilter = CarveMinSizeFilter::mb1;
    model.carveSortOrder = CarveSortOrder::largestFirst;
    model.carveSearchQuery = "img";
    model.lastBatchResult = RecoveryBatchResult{};
    model.lastBatchResult.mutate([](auto& result) { result->htmlReportPath = "/tmp/report.html"; });
    shoot("results-filtered");
}

TEST_P(ResultsScreenshots, RawSearchPanelWithMatches) {
    auto& model = *harness.model;
    model.showRawPatternSearch = true;
    model.rawPatternQuery = "delete from invoices";
    model.runRawPatternSearch();
    settleAll(harness);
    ASSERT_EQ(model.rawPatternMatches->size(), 4u);
    shoot("results-raw-search");
}

INSTANTIATE_TEST_SUITE_P(Languages, ResultsScreenshots, ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "Turkish" : "English"; });

}  // namespace
}  // namespace lumbra::app
