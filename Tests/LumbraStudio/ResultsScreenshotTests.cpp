// Screenshots of the carver's results for review, in English and Turkish: the
// flat and grouped lists, filters applied and the raw search panel with
// matches, inside the studio window. Written under <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::writeFile;
using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::StudioShot;

constexpr std::uint64_t cardDataRegion = 0x00C0'0000;  // first data cluster (#2) of the card's FAT32 volume
constexpr std::uint64_t cardClusterBytes = 32 * 1024;
constexpr std::uint64_t cardBytes = 1ULL << 30;

std::chrono::system_clock::time_point onDay(int month, int day, int hour) {
    using namespace std::chrono;
    return sys_days(year(2026) / month / day) + hours(hour);
}

/// A deleted file as the FAT32 scanner reports it: its long name and folder,
/// the place of its first cluster in the image, the scanner's note.
RecoverableFileItem fatEntry(const std::string& source, const std::string& path, std::uint32_t cluster,
                             std::int64_t bytes, std::chrono::system_clock::time_point modified) {
    const std::string name = path.substr(path.rfind('/') + 1);
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = name;
    item.fileExtension = ivra::asciiLowercased(name.substr(name.rfind('.') + 1));
    item.category = FileSignatureCatalog::category(item.fileExtension);
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = source;
    item.relativeOriginalPath = path;
    item.byteOffset = cardDataRegion + (cluster - 2) * cardClusterBytes;
    item.byteLength = bytes;
    item.integrity = RescueIntegrity::excellent;
    item.modifiedAt = modified;
    item.notes = "FAT32 Deleted Entry (Original Filename \u00B7 Cluster #" + std::to_string(cluster) + ")";
    return item;
}

/// A file the signature carver finds where no folder entry is left: its
/// numbered name, the signature's extension, kind and label.
RecoverableFileItem carvedFile(const std::string& source, int index, const char* signature, std::uint64_t offset,
                               std::int64_t bytes, RescueIntegrity integrity) {
    const FileSignatureSpec* spec = FileSignatureCatalog::signature(signature);
    EXPECT_NE(spec, nullptr) << signature;
    RecoverableFileItem item;
    if (spec == nullptr) return item;
    char name[32];
    std::snprintf(name, sizeof name, "Carved_%04d.%s", index, spec->fileExtension.c_str());
    item.id = Uuid::random();
    item.displayName = name;
    item.fileExtension = spec->fileExtension;
    item.category = spec->category;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = source;
    item.byteOffset = offset;
    item.byteLength = bytes;
    item.integrity = integrity;
    item.notes = spec->displayName;
    return item;
}

/// What a deep scan of a camera card's image lists: deleted entries of its
/// FAT32 volume, then what the carver found in the free clusters.
std::vector<RecoverableFileItem> sampleItems(const std::string& source) {
    return {
        fatEntry(source, "DCIM/100CANON/IMG_0412.JPG", 118, 3'482'113, onDay(11, 2, 14)),
        fatEntry(source, "DCIM/100CANON/IMG_0413.JPG", 225, 2'911'004, onDay(11, 2, 14)),
        fatEntry(source,
                 "Documents/Finance/Quarterly Reports/2024/Q3 Drafts/"
                 "Quarterly Report 2024 — final version for the board.pdf",
                 4'310, 812'334, onDay(10, 28, 9)),
        carvedFile(source, 4, "mp4_isom", 0x1E84'8000, 48'112'900, RescueIntegrity::partial),
        carvedFile(source, 5, "m4a", 0x2C4B'4000, 1'204'331, RescueIntegrity::good),
        fatEntry(source, "DCIM/100CANON/IMG_0415.CR2", 1'902, 24'882'111, onDay(11, 3, 16)),
        carvedFile(source, 7, "sqlite", 0x3ACF'C000, 196'608, RescueIntegrity::good),
        fatEntry(source, "Backups/backup-2023.zip", 9'870, 9'120'044, onDay(1, 15, 20)),
        fatEntry(source, "notes.txt", 40, 2'310, onDay(12, 1, 8)),
    };
}

class ResultsScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    ResultsScreenshots() {
        shot.window().resize(1280, 860);
        settleAll(harness);
        auto& model = *harness.model;
        model.isLoadingDisks = false;
        model.activeTab = RescueStudioTab::deepCarve;
        model.selectCarveDevice(image());
        model.carvedItems = sampleItems(image());
        model.selectedCarveIDs = std::set<Uuid>{model.carvedItems.get()[0].id, model.carvedItems.get()[1].id,
                                                model.carvedItems.get()[5].id};
        model.inspectCarvedItem(model.carvedItems.get()[2]);
        settleAll(harness);
    }
    /// The image of a 1 GiB camera card: mostly unwritten (a sparse file), a
    /// few SQL statements in its first blocks for the raw search to find.
    std::string image() {
        const std::string path = harness.path("card.img");
        if (!std::filesystem::exists(path)) {
            std::string bytes(512 * 1024, '\0');
            std::mt19937 random(3);
            for (auto& byte : bytes) byte = static_cast<char>(' ' + random() % 90);
            for (std::size_t offset : {5000u, 90'000u, 250'000u, 400'000u})
                bytes.replace(offset, 31, "DELETE FROM invoices WHERE id=7");
            writeFile(path, bytes);
            std::filesystem::resize_file(path, cardBytes);
        }
        return path;
    }
    void shoot(const std::string& name) { shot.shoot(name); }

    StudioHarness harness;
    StudioShot shot{harness, GetParam()};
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
    RecoveryBatchResult recovered;
    recovered.destinationDirectory = "/home/ada/Desktop/Lumbra Recovery 2026-12-14";
    recovered.recoveredCount = 3;
    recovered.totalRecoveredBytes = 3'482'113 + 2'911'004 + 24'882'111;
    recovered.manifestPath = recovered.destinationDirectory + "/Lumbra-Manifest.csv";
    recovered.htmlReportPath = recovered.destinationDirectory + "/Lumbra-Report.html";
    model.lastBatchResult = recovered;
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
