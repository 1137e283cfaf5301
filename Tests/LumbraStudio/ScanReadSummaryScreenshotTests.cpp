// Screenshots of the studio window at the end of a deep scan that could not
// read all of its source, in English and Turkish: the warning toast that
// counts the unreadable bytes, and the error of a source that ended early
// with the carver page's notice and the items found before it. Written under
// <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraStudioToast.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::StudioShot;

// What a scan of a camera card found before or around what it could not read.
std::vector<RecoverableFileItem> cardItems(const std::string& source) {
    std::vector<RecoverableFileItem> items;
    const char* names[] = {"IMG_0412.jpg", "IMG_0413.jpg", "IMG_0414.jpg", "MVI_0415.mp4", "IMG_0416.jpg"};
    std::uint64_t offset = 0x400000;
    for (const char* name : names) {
        RecoverableFileItem item;
        item.id = Uuid::random();
        item.displayName = name;
        const std::string extension = std::string(name).substr(std::string(name).size() - 3);
        item.fileExtension = extension;
        item.category = extension == "mp4" ? RescueFileCategory::video : RescueFileCategory::photo;
        item.sourceKind = RescueSourceKind::rawCarve;
        item.sourcePath = source;
        item.byteOffset = offset;
        item.byteLength = extension == "mp4" ? 48'213'504 : 4'718'592;
        item.notes = extension == "mp4" ? "MPEG-4 Video" : "JPEG Image";
        items.push_back(item);
        offset += static_cast<std::uint64_t>(item.byteLength);
    }
    return items;
}

// The carver's last report: its range read to the end, or to where the
// source now ends, with the unreadable stretch marked in the sector grid.
CarveScanProgress lastReport(const SourceReadSummary& read, std::size_t hits) {
    CarveScanProgress report;
    report.totalBytes = read.sourceBytesAtStart;
    report.bytesScanned = read.sourceBytesNow.value_or(read.sourceBytesAtStart);
    report.hitsFound = static_cast<std::int64_t>(hits);
    report.elapsedSeconds = 412;
    report.throughputBytesPerSec = static_cast<double>(report.bytesScanned) / report.elapsedSeconds;
    report.currentPhase = ivra::ivraText("Signature carving", "İmza tabanlı ham tarama");
    const std::size_t cells = DeepScanPipeline::sectorGridCells;
    const auto reached = static_cast<std::size_t>(static_cast<double>(report.bytesScanned) /
                                                  static_cast<double>(report.totalBytes) * cells);
    for (std::size_t cell = 0; cell < cells; ++cell)
        report.sectorCells.push_back(cell >= reached    ? SectorCellState::pending
                                     : cell % 11 == 3  ? SectorCellState::hitFound
                                     : cell % 5 == 0   ? SectorCellState::empty
                                                       : SectorCellState::scannedData);
    report.sectorCells[reached / 3] = SectorCellState::badSector;
    return report;
}

class ScanReadSummaryScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }

    // Scans through a stand-in that reports `read`, with the window showing.
    void scan(const SourceReadSummary& read) {
        harness = std::make_unique<StudioHarness>([read](StudioEnvironment& environment) {
            environment.deepScan = [read](const DeepScanPipeline::Options& options, const DeepScanPipeline::ShouldCancel&,
                                          const DeepScanPipeline::OnItemFound& found,
                                          const DeepScanPipeline::OnProgress& progress) {
                DeepScanPipeline::Result result{cardItems(options.sourcePath), read};
                for (const auto& item : result.items) found(item);
                progress(lastReport(read, result.items.size()));
                return result;
            };
        });
        settleAll(*harness);
        harness->model->isLoadingDisks = false;
        shot = std::make_unique<StudioShot>(*harness, GetParam());
        auto& model = *harness->model;
        model.activeTab = RescueStudioTab::deepCarve;
        const std::string image = harness->path("SanDisk-64GB-card.img");
        FileCarvingEngine::createSyntheticDemoImage(image);
        model.selectCarveDevice(image);
        model.startDeepCarveScan();
        settleAll(*harness);
        QTest::qWait(260);
    }

    ivra::ui::IvraStudioToast& toast() const { return *shot->view().toast(); }
    // An error toast that draws as many lines as its message needs (0) cuts nothing.
    bool wholeMessageDrawn() const {
        const int limit = ivra::ui::ivraStudioToastPresentation(true).maximumLines;
        return limit == 0 || toast().lineCount() <= limit;
    }
    DeepCarveView& carver() const {
        return *dynamic_cast<DeepCarveView*>(shot->view().tabPage(RescueStudioTab::deepCarve));
    }
    void shoot(const std::string& name) {
        processEvents();
        testing::writeScreenshot(shot->window(), name, language());
    }

    std::unique_ptr<StudioHarness> harness;
    std::unique_ptr<StudioShot> shot;
};

TEST_P(ScanReadSummaryScreenshots, UnreadableBytesShowAWarningToast) {
    SourceReadSummary read;
    read.bytesUnreadable = 1'052'672;
    read.sourceBytesAtStart = 64'021'856'256;
    scan(read);
    EXPECT_TRUE(toast().isVisible());
    EXPECT_TRUE(toast().isError());
    EXPECT_NE(toast().message().toStdString().find("1052672"), std::string::npos) << toast().message().toStdString();
    // The whole message is drawn, not cut after the toast's last line.
    EXPECT_TRUE(wholeMessageDrawn());
    EXPECT_FALSE(carver().errorText()->isVisibleTo(&carver()));
    shoot("window-scan-finished-unreadable");
}

TEST_P(ScanReadSummaryScreenshots, ASourceThatEndedEarlyShowsAnErrorAndKeepsTheItems) {
    SourceReadSummary read;
    read.bytesUnreadable = 4096;
    read.sourceBytesAtStart = 64'021'856'256;
    read.sourceBytesNow = 31'457'280'000;
    scan(read);
    EXPECT_TRUE(toast().isVisible());
    EXPECT_TRUE(toast().isError());
    EXPECT_TRUE(wholeMessageDrawn());
    ASSERT_TRUE(harness->model->lastActionError->has_value());
    EXPECT_EQ(carver().errorText()->text().toStdString(), **harness->model->lastActionError);
    EXPECT_TRUE(carver().errorText()->isVisibleTo(&carver()));
    EXPECT_EQ(harness->model->carvedItems->size(), 5u);
    // The scan is over: its figures stay, without a time left for the part it never reached.
    const std::string figures = carver().statisticsLabel()->text().toStdString();
    EXPECT_EQ(figures.rfind("31.46 GB / 64.02 GB", 0), 0u) << figures;
    EXPECT_EQ(figures.find(GetParam() == ivra::IvraLanguage::tr ? "kaldı" : "left"), std::string::npos) << figures;
    shoot("window-scan-ended-early");
}

INSTANTIATE_TEST_SUITE_P(Languages, ScanReadSummaryScreenshots,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
}  // namespace lumbra::app
