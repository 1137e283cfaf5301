// The main road through the studio window, offscreen, with the real view
// model and engines: a scan fills the list, a click inspects an item, the
// whole selection is recovered into a folder the (scripted) folder panel
// chose, and the results are checked against sha256sum and The Sleuth Kit.
// Then a saved session comes back in a new view model.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultListView.hpp"
#include "LumbraApp/Views/Carver/CarverResultToolbar.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Carver/FileInspectorView.hpp"
#include "LumbraApp/Views/Carver/InspectorPresentation.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::runProgram;
using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::writeScreenshot;

namespace fs = std::filesystem;

/// The studio window as the app shows it, on the carver's tab once a scan starts.
struct Studio {
    StudioHarness harness;
    ivra::ui::IvraStudioWindow window;
    MainRescueStudioView* view = nullptr;
    Studio() {
        window.resize(1280, 820);
        view = new MainRescueStudioView(*harness.model);
        window.setContent(view);
        window.show();
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    DeepCarveView& carver() { return *dynamic_cast<DeepCarveView*>(view->tabPage(RescueStudioTab::deepCarve)); }
    FileInspectorView& inspector() { return *carver().inspector(); }
    /// Clicks the middle of the item's row in the carver's list, as a person inspects it.
    void clickRowOf(const RecoverableFileItem& item) {
        CarverResultListView& list = *carver().resultList();
        list.refreshNow();
        for (int row = 0; row < list.listModel()->rowCount(); ++row) {
            const RecoverableFileItem* shown = list.listModel()->itemAt(row);
            if (shown == nullptr || shown->id != item.id) continue;
            const QRect rect = list.visualRect(list.listModel()->index(row, 0));
            QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
            return;
        }
        ADD_FAILURE() << "no row shows " << item.displayName;
    }
    const RecoverableFileItem* itemWithExtension(const std::string& extension) {
        for (const auto& item : model().carvedItems.get())
            if (item.fileExtension == extension) return &item;
        return nullptr;
    }
    QString infoRow() {
        for (const auto& [label, value] : inspector().metadataRows())
            if (label == "EXIF / Info") return value;
        return {};
    }
    bool hasInfoRow() { return !infoRow().isEmpty(); }
};

std::vector<std::vector<std::string>> readCsv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::string cell;
        bool quoted = false;
        for (std::size_t index = 0; index < line.size(); ++index) {
            const char c = line[index];
            if (quoted) {
                if (c == '"' && index + 1 < line.size() && line[index + 1] == '"') {
                    cell += '"';
                    ++index;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    cell += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += c;
            }
        }
        cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

/// Recovers the whole selection through the inspector's button into `destination`;
/// the manifest's rows (header first).
std::vector<std::vector<std::string>> recoverAll(Studio& studio, const std::string& destination) {
    studio.harness.panels->answers.push_back(destination);
    studio.inspector().recoverButton()->click();
    EXPECT_EQ(studio.harness.panels->askedTitles.back(), "Choose Safe Recovery Destination (Different Drive)");
    settleAll(studio.harness);
    EXPECT_FALSE(studio.model().isRecovering.get());
    EXPECT_TRUE(studio.model().lastBatchResult->has_value()) << studio.harness.toast();
    return readCsv(destination + "/Lumbra-Manifest.csv");
}

TEST(StudioMainRoadOffscreen, DemoScanInspectRecoverEverythingThenASessionComesBack) {
    if (!haveProgram("sha256sum")) GTEST_SKIP() << "sha256sum missing";
    Studio studio;
    auto& model = studio.model();

    // Demo Scan from the header: items arrive and the carver's list takes the results area.
    studio.view->demoButton()->click();
    settleAll(studio.harness);
    EXPECT_EQ(model.activeTab.get(), RescueStudioTab::deepCarve);
    ASSERT_EQ(model.carvedItems->size(), 6u) << studio.harness.toast();
    EXPECT_EQ(studio.carver().resultState(), DeepCarveView::ResultState::list);

    // A row click inspects the demo's photo as a person sees it: its thumbnail,
    // the info line with its size, camera and capture time, and a dump that
    // starts with the JPEG marker at its offset.
    const RecoverableFileItem* jpeg = studio.itemWithExtension("jpg");
    ASSERT_NE(jpeg, nullptr);
    model.inspectorShowHex = false;
    studio.clickRowOf(*jpeg);
    settleAll(studio.harness);
    ASSERT_TRUE(model.inspectedItem->has_value());
    EXPECT_EQ((*model.inspectedItem)->id, jpeg->id);
    EXPECT_EQ(studio.inspector().titleLabel()->text(), "Carved_0001.jpg");
    EXPECT_EQ(studio.inspector().metadataRows().at(1).first, "Offset");
    EXPECT_EQ(studio.inspector().previewContent(), InspectorPreviewContent::picture);
    const QImage thumbnail = studio.inspector().picture()->image();
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.width() * 2, thumbnail.height() * 3) << thumbnail.width() << "x" << thumbnail.height();
    // The top-left corner is sky, the bottom edge grass: a decoded picture, not a grey box.
    const QColor sky = thumbnail.pixelColor(2, 2);
    const QColor grass = thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() - 2);
    EXPECT_GT(sky.blue(), sky.red() + 60) << sky.name().toStdString();
    EXPECT_GT(grass.green(), grass.blue() + 40) << grass.name().toStdString();
    EXPECT_EQ(studio.infoRow(), QString::fromUtf8("96\u00D764 px \u00B7 Lumbra DemoCam 1 \u00B7 2026:05:14 10:42:07"));
    for (auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        const lumbra::app::testing::ShotLanguage shotLanguage(model, ivra::IvraLanguage(language));
        processEvents();
        writeScreenshot(studio.inspector(), "main-road-demo-photo", language);
    }
    model.language = ivra::IvraLanguage(ivra::IvraLanguage::en);
    processEvents();
    model.inspectorShowHex = true;
    processEvents();
    EXPECT_TRUE(studio.inspector().hexPanel()->isVisible());
    EXPECT_TRUE(studio.inspector().hexPanel()->toPlainText().startsWith(
        QString::asprintf("%08llX  FF D8 FF E0", static_cast<unsigned long long>(jpeg->byteOffset))));
    model.inspectorShowHex = false;
    // The demo's PNG is a picture too.
    model.inspectCarvedItem(*studio.itemWithExtension("png"));
    settleAll(studio.harness);
    EXPECT_EQ(studio.inspector().previewContent(), InspectorPreviewContent::picture);
    EXPECT_TRUE(studio.hasInfoRow());

    // Select All in the toolbar, and recover through the inspector's button.
    model.selectedCarveIDs = std::set<Uuid>{};
    processEvents();
    EXPECT_FALSE(studio.carver().resultToolbar()->reportButton()->isVisibleTo(&studio.carver()));
    studio.carver().resultToolbar()->selectAllButton()->click();
    processEvents();
    EXPECT_EQ(studio.inspector().recoverButton()->text(), "Recover Selected (6)");
    ASSERT_TRUE(studio.inspector().recoverButton()->isEnabled());
    const std::string destination = studio.harness.path("recovered");
    const auto rows = recoverAll(studio, destination);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].at(5), "SHA256");
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(destination))
        if (entry.is_directory()) folders.insert(entry.path().filename().string());
    std::set<std::string> categories;
    for (const auto& item : model.carvedItems.get()) categories.insert(std::string(rawValue(item.category)));
    EXPECT_EQ(folders, categories);
    for (std::size_t row = 1; row < rows.size(); ++row) {
        const std::string written = rows[row].back();
        EXPECT_EQ(fs::path(written).parent_path().parent_path(), fs::path(destination)) << written;
        const auto reference = lumbra::testing::referenceSha256(written);
        ASSERT_TRUE(reference) << written;
        EXPECT_EQ(rows[row].at(5), *reference) << written;
    }
    EXPECT_TRUE(fs::exists(destination + "/Lumbra-Report.html"));
    // What makes "Open HTML Audit Report" appear in the toolbar.
    ASSERT_TRUE(model.lastBatchResult->has_value());
    EXPECT_EQ((*model.lastBatchResult)->htmlReportPath, std::optional<std::string>(destination + "/Lumbra-Report.html"));
    processEvents();
    EXPECT_TRUE(studio.carver().resultToolbar()->reportButton()->isVisibleTo(&studio.carver()));
    EXPECT_EQ(studio.harness.toast().rfind("Recovered 6 files (", 0), 0u) << studio.harness.toast();
    // A second run into the same folder overwrites nothing.
    const auto before = lumbra::testing::referenceSha256(rows[1].back());
    recoverAll(studio, destination);
    EXPECT_EQ(lumbra::testing::referenceSha256(rows[1].back()), before);

    // Save Session, a new view model, Load Session: the list and its selection come back.
    const std::string sessionFile = studio.harness.path("Lumbra-Session.lumbra-session.json");
    studio.harness.panels->answers.push_back(sessionFile);
    model.saveCurrentScanSession();
    settleAll(studio.harness);
    ASSERT_TRUE(fs::exists(sessionFile)) << studio.harness.toast();

    Studio restarted;
    restarted.harness.panels->answers.push_back(sessionFile);
    restarted.model().loadSavedScanSession();
    settleAll(restarted.harness);
    EXPECT_EQ(restarted.model().carvedItems.get(), model.carvedItems.get());
    EXPECT_EQ(restarted.model().selectedCarveIDs.get(), model.selectedCarveIDs.get());
    EXPECT_EQ(restarted.carver().resultState(), DeepCarveView::ResultState::list);
    EXPECT_EQ(restarted.inspector().recoverButton()->text(), "Recover Selected (6)");
}

TEST(StudioMainRoadOffscreen, DeletedFilesOfARealFat32VolumeComeBackAsIcatReadsThem) {
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "fls", "icat", "sha256sum"})
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " missing (dosfstools, mtools, sleuthkit)";
    Studio studio;
    auto& model = studio.model();
    const std::string image = studio.harness.path("card.img");
    ASSERT_EQ(runProgram({"mkfs.vfat", "-F", "32", "-C", image, "40000"}).exitCode, 0);
    const std::map<std::string, std::string> quiet = {{"MTOOLS_SKIP_CHECK", "1"}};
    const std::string data = std::string(LUMBRA_TEST_DATA_DIR) + "/carving/";
    ASSERT_EQ(runProgram({"mmd", "-i", image, "::/DCIM"}, quiet).exitCode, 0);
    const std::vector<std::pair<std::string, std::string>> planted = {{"photo.jpg", "::/DCIM/photo.jpg"},
                                                                      {"picture.png", "::/DCIM/picture.png"},
                                                                      {"document.pdf", "::/document.pdf"},
                                                                      {"bundle.zip", "::/bundle.zip"}};
    for (const auto& [file, target] : planted) ASSERT_EQ(runProgram({"mcopy", "-i", image, data + file, target}, quiet).exitCode, 0);
    // One file stays: only the deleted ones are the road's subject, the kept one must not get in the way.
    ASSERT_EQ(runProgram({"mcopy", "-i", image, data + "tone.mp3", "::/kept.mp3"}, quiet).exitCode, 0);
    for (const auto& [file, target] : planted) ASSERT_EQ(runProgram({"mdel", "-i", image, target}, quiet).exitCode, 0);

    // The deleted entries as The Sleuth Kit lists them, and their bytes as icat reads them.
    const auto listing = runProgram({"fls", "-r", "-d", "-p", image});
    ASSERT_EQ(listing.exitCode, 0);
    std::map<std::string, std::string> icatDigests;  // path -> sha256 of icat's bytes
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        // "r/r * 12:\tDCIM/photo.jpg"
        if (line.rfind("r/r * ", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        const std::string inode = line.substr(6, colon - 6);
        const std::string path = line.substr(line.find('\t') + 1);
        const auto bytes = runProgram({"icat", image, inode});
        ASSERT_EQ(bytes.exitCode, 0) << path;
        const std::string copy = studio.harness.path("icat-" + inode);
        lumbra::testing::writeFile(copy, bytes.out);
        icatDigests[path] = *lumbra::testing::referenceSha256(copy);
    }
    ASSERT_EQ(icatDigests.size(), planted.size()) << listing.out;

    // The source through the carver's field, the scan through its button.
    model.activeTab = RescueStudioTab::deepCarve;
    processEvents();
    studio.carver().sourceField()->selectAll();
    QTest::keyClicks(studio.carver().sourceField(), QString::fromStdString(image));
    settleAll(studio.harness);
    ASSERT_EQ(model.selectedCarveSourcePath.get(), image);
    studio.carver().runButton()->click();
    settleAll(studio.harness);
    ASSERT_FALSE(model.carvedItems->empty()) << studio.harness.toast();
    EXPECT_EQ(studio.carver().resultState(), DeepCarveView::ResultState::list);

    // A real JPEG: the inspector shows its thumbnail and the info line.
    const RecoverableFileItem* jpeg = nullptr;
    for (const auto& item : model.carvedItems.get())
        if (item.fileExtension == "jpg" && item.sha256 == lumbra::testing::referenceSha256(data + "photo.jpg")) jpeg = &item;
    ASSERT_NE(jpeg, nullptr);
    model.inspectorShowHex = false;
    model.inspectCarvedItem(*jpeg);
    settleAll(studio.harness);
    EXPECT_EQ(studio.inspector().previewContent(), InspectorPreviewContent::picture);
    EXPECT_FALSE(studio.inspector().picture()->image().isNull());
    EXPECT_TRUE(studio.hasInfoRow());

    model.selectAllFiltered();
    processEvents();
    EXPECT_EQ(studio.inspector().recoverButton()->text(),
              QStringLiteral("Recover Selected (%1)").arg(model.selectedCarveIDs->size()));
    const std::string destination = studio.harness.path("fat-recovered");
    const auto rows = recoverAll(studio, destination);
    ASSERT_GT(rows.size(), 1u);
    std::set<std::string> recoveredDigests;
    for (std::size_t row = 1; row < rows.size(); ++row) {
        const auto digest = lumbra::testing::referenceSha256(rows[row].back());
        ASSERT_TRUE(digest) << rows[row].back();
        EXPECT_EQ(rows[row].at(5), *digest);
        recoveredDigests.insert(*digest);
    }
    for (const auto& [path, digest] : icatDigests)
        EXPECT_TRUE(recoveredDigests.count(digest)) << path << " was not recovered as icat reads it";
    EXPECT_TRUE(fs::exists(destination + "/Lumbra-Report.html"));
}

}  // namespace
}  // namespace lumbra::app
