// The main road driven headless: demo scan, deep carve of a real FAT32 image,
// hunt on a wiped table, session round trip and recovery with its manifest
// and report.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "LumbraApp/StudioHarness.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::runProgram;
using testing::StudioHarness;

// Runs the main workflow without a window: choose a source, scan or hunt, then save, load or
// recover the items found. Answers for file panels are queued in the harness before the call that
// asks for them, and settle() completes the background work before results are read. Disk images
// are built with standard file-system tools, damaged in a known way, and the finds are compared by
// SHA-256 with the source files. Tests that need an outside tool skip themselves when it is
// missing.
constexpr std::uint64_t MiB = 1024 * 1024;

// Returns a set, so a comparison with the selected IDs does not depend on the order of the list.
std::set<Uuid> idsOf(const std::vector<RecoverableFileItem>& items) {
    std::set<Uuid> ids;
    for (const auto& item : items) ids.insert(item.id);
    return ids;
}

// Makes a file that reads as zeros at the given size without writing them out; an existing file is
// emptied first. The function returns void because the ASSERT macros need that. A failed assertion
// leaves this helper but not the calling test.
void makeBlankFile(const std::string& path, std::uint64_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
}

// Overwrites a range in place. The file must already exist and is not truncated, so the bytes
// around the range survive. The range has to lie inside the file, as a write past the end would
// make it longer.
void zeroBytes(const std::string& path, std::uint64_t offset, std::uint64_t count) {
    const std::string zeros(count, '\0');
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(count));
    close(fd);
}

TEST(StudioMainRoad, TheDemoScanFindsAndSelectsEveryDemoFile) {
    StudioHarness studio;
    auto& model = *studio.model;
    bool ended = false;
    model.runSyntheticDemoScan([&] { ended = true; });
    // The tab changes within the call itself, before settle() lets the scan finish.
    EXPECT_EQ(model.activeTab.get(), RescueStudioTab::deepCarve);
    studio.settle();
    ASSERT_TRUE(ended);

    // The demo image lives in the private temporary folder, never at a fixed name in /tmp.
    EXPECT_EQ(model.selectedCarveSourcePath.get(), studio.path("tmp") + "/Lumbra-Demo-SDCard.img");
    std::vector<std::string> names;
    for (const auto& item : model.carvedItems.get()) names.push_back(item.displayName);
    // Vectors are compared, so the order of the finds and their numbering count as well as the
    // names.
    EXPECT_EQ(names, (std::vector<std::string>{"Carved_0001.jpg", "Carved_0002.png", "Carved_0003.pdf",
                                               "Carved_0004.docx", "Carved_0005.mp4", "Carved_0006.sqlite"}));
    EXPECT_EQ(model.selectedCarveIDs.get(), idsOf(model.carvedItems.get()));
    EXPECT_EQ(studio.toast(), "Scan complete: 6 recoverable files found.");
    EXPECT_FALSE(model.toastIsError.get());
    EXPECT_FALSE(model.isCarving.get());
    ASSERT_TRUE(model.carveProgress->has_value());
    EXPECT_EQ((*model.carveProgress)->sectorCells.size(), 128u);
    // An image opened without elevation is closed by the scan and never kept.
    EXPECT_TRUE(model.activeRawSessions->empty());
    // The live tile ran with the scan and is cleared at its end.
    ASSERT_FALSE(studio.tiles->published().empty());
    EXPECT_EQ(studio.tiles->published().back().primaryMetric, "100%");
    // One clear for one scan: the tile must not stay behind, nor be cleared repeatedly.
    EXPECT_EQ(studio.tiles->clearCount(), 1u);

    // In Turkish the same toast reads in Turkish.
    model.language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    model.runSyntheticDemoScan();
    studio.settle();
    EXPECT_EQ(studio.toast(), "Tarama tamamlandı: 6 kurtarılabilir dosya bulundu.");
}

// A FAT32 volume made by mkfs.fat, filled with mtools, one file of each common
// kind deleted: the file-system scanner and the carver find them.
TEST(StudioMainRoad, ADeepCarveOfARealImageFindsEachCommonKind) {
    if (!haveProgram("mkfs.fat") || !haveProgram("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
    StudioHarness studio;
    const std::string image = studio.path("card.img");
    // With -C mkfs.fat creates the file itself, and the size is given in blocks of 1024 bytes, so
    // 40000 is about 39 MiB.
    ASSERT_EQ(runProgram({"mkfs.fat", "-F", "32", "-C", image, "40000"}).exitCode, 0);
    // Tells mtools to skip its sanity checks on the file system, which could otherwise refuse the
    // image.
    const std::map<std::string, std::string> quiet = {{"MTOOLS_SKIP_CHECK", "1"}};
    const std::string data = std::string(LUMBRA_TEST_DATA_DIR) + "/carving/";
    // These four are checked by digest further down. tone.mp3 is put on the volume too but is
    // missing here, since the test asks just for an audio find and not for identical bytes.
    const std::vector<std::string> files = {"photo.jpg", "picture.png", "document.pdf", "bundle.zip"};
    // Each file is deleted right after it is copied, so no live file is left on the volume and
    // whatever is found was recovered.
    for (const auto& file : std::vector<std::string>{"photo.jpg", "picture.png", "document.pdf", "tone.mp3", "bundle.zip"}) {
        ASSERT_EQ(runProgram({"mcopy", "-i", image, data + file, "::/" + file}, quiet).exitCode, 0);
        ASSERT_EQ(runProgram({"mdel", "-i", image, "::/" + file}, quiet).exitCode, 0);
    }

    auto& model = *studio.model;
    // The spaces and the line end around the path must be trimmed: the items found below carry the
    // bare image path.
    model.selectCarveDevice("  " + image + "\n");
    EXPECT_TRUE(model.sourceIsImageFile.get());
    model.startDeepCarveScan();
    studio.settle();

    std::set<RescueFileCategory> categories;
    std::set<std::string> digests;
    for (const auto& item : model.carvedItems.get()) {
        categories.insert(item.category);
        EXPECT_EQ(item.sourcePath, image);
        if (item.sha256) {
            // insert() reports false in its second part when the digest is already there. The
            // file-system scanner and the carver can both meet the same file, and the list must
            // show it once. Items without a digest are left out of this check.
            EXPECT_TRUE(digests.insert(*item.sha256).second) << "listed twice: " << item.displayName;
        }
    }
    for (const auto& file : files) {
        const auto digest = lumbra::testing::referenceSha256(data + file);
        ASSERT_TRUE(digest);
        EXPECT_TRUE(digests.count(*digest)) << file << " not found";
    }
    EXPECT_TRUE(categories.count(RescueFileCategory::photo));
    EXPECT_TRUE(categories.count(RescueFileCategory::document));
    EXPECT_TRUE(categories.count(RescueFileCategory::audio));
    EXPECT_TRUE(categories.count(RescueFileCategory::archive));
    // The total is read from the model because the test does not fix how many items a scan of this
    // image gives.
    EXPECT_EQ(studio.toast(),
              "Scan complete: " + std::to_string(model.carvedItems->size()) + " recoverable files found.");
}

// An ext4 volume made by mke2fs -d, two files removed with debugfs: the ext4
// scanner names them with their folders, the list groups them so, and a
// recovery that keeps the tree gives back the original bytes.
TEST(StudioMainRoad, DeletedExt4FilesComeBackInTheirFolders) {
    if (!haveProgram("mke2fs") || !haveProgram("debugfs") || !haveProgram("sha256sum"))
        GTEST_SKIP() << "e2fsprogs missing";
    StudioHarness studio;
    const std::string data = std::string(LUMBRA_TEST_DATA_DIR) + "/carving/";
    std::filesystem::create_directories(studio.path("tree/photos"));
    std::filesystem::create_directories(studio.path("tree/docs"));
    std::filesystem::copy_file(data + "photo.jpg", studio.path("tree/photos/holiday.jpg"));
    std::filesystem::copy_file(data + "document.pdf", studio.path("tree/docs/letter.pdf"));
    const std::string image = studio.path("ext4.img");
    // The file must have its full size beforehand: mke2fs gets no size argument and uses that of
    // the file.
    makeBlankFile(image, 32 * MiB);
    // The -d option fills the new volume from the tree, so nothing has to be mounted, and -F
    // accepts a plain file in place of a device.
    ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", studio.path("tree"), image}).exitCode,
              0);
    // debugfs takes one request per -R, hence one run for each file, and -w is needed because it
    // opens images read-only by default.
    for (const std::string request : {"rm /photos/holiday.jpg", "rm /docs/letter.pdf"})
        ASSERT_EQ(runProgram({"debugfs", "-w", "-R", request, image}).exitCode, 0) << request;

    auto& model = *studio.model;
    model.selectCarveDevice(image);
    model.startDeepCarveScan();
    studio.settle();
    std::set<std::string> folders;
    for (const auto& group : model.groupedCarvedItems()) folders.insert(group.folder);
    EXPECT_TRUE(folders.count("photos")) << studio.toast();
    EXPECT_TRUE(folders.count("docs")) << studio.toast();

    // The destination has to be queued before the recovery starts, because the call asks for it.
    studio.panels->answers.push_back(studio.path("out"));
    model.recoverSelectedCarvedItems();
    studio.settle();
    ASSERT_TRUE(model.lastBatchResult->has_value()) << studio.toast();
    for (const auto& [recovered, original] :
         std::vector<std::pair<std::string, std::string>>{{"out/OriginalTree/photos/holiday.jpg", "photo.jpg"},
                                                          {"out/OriginalTree/docs/letter.pdf", "document.pdf"}}) {
        const auto got = lumbra::testing::referenceSha256(studio.path(recovered));
        // Both digests are optionals, and two empty ones would compare as equal, so a missing file
        // must be caught before the comparison.
        ASSERT_TRUE(got) << recovered << " missing";
        EXPECT_EQ(got, lumbra::testing::referenceSha256(data + original)) << recovered;
    }
}

TEST(StudioMainRoad, AHuntOnAWipedTablePreselectsTheLostVolume) {
    if (!haveProgram("sgdisk") || !haveProgram("mkfs.fat")) GTEST_SKIP() << "gdisk or dosfstools missing";
    StudioHarness studio;
    const std::string disk = studio.path("wiped.img");
    makeBlankFile(disk, 64 * MiB);
    // The partition starts at sector 2048, and 2048 * 512 bytes is 1 MiB, the offset expected from
    // the hunt.
    ASSERT_EQ(runProgram({"sgdisk", "-n", "1:2048:+40M", "-t", "1:0700", disk}).exitCode, 0);
    // The volume is written at the same sector 2048, with 40960 blocks of 1024 bytes to fill the
    // 40 MiB. With one sector per cluster that makes nearly 81920 clusters, above the 65525 that
    // FAT32 needs.
    ASSERT_EQ(runProgram({"mkfs.fat", "-F", "32", "-s", "1", "--offset", "2048", disk, "40960"}).exitCode, 0);
    // The 34 sectors are one for the MBR, one for the GPT header and 32 for its 128 entries of 128
    // bytes. The volume at 1 MiB and the backup GPT at the end of the disk remain for the hunt to
    // find.
    zeroBytes(disk, 0, 34 * 512);  // protective MBR, primary GPT header and entries

    auto& model = *studio.model;
    model.selectCarveDevice(disk);
    bool ended = false;
    model.huntLostPartitions([&] { ended = true; });
    studio.settle();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(model.isHuntingPartitions.get());
    ASSERT_FALSE(model.discoveredLostPartitions->empty());
    // The user has picked nothing at this point: the hunt itself must set the target, and to a
    // volume that is not an active partition.
    ASSERT_TRUE(model.selectedPartitionTarget->has_value());
    EXPECT_EQ((*model.selectedPartitionTarget)->byteOffset, MiB);
    EXPECT_NE((*model.selectedPartitionTarget)->status, VolumeDiscoveryStatus::activePartition);
    // The lost count is worked out again from the published list, so the toast is checked against
    // what the user sees and not against a fixed number.
    std::size_t lost = 0;
    for (const auto& candidate : model.discoveredLostPartitions.get())
        if (candidate.status != VolumeDiscoveryStatus::activePartition) ++lost;
    EXPECT_EQ(studio.toast(), "Found " + std::to_string(model.discoveredLostPartitions->size()) + " partition(s) (" +
                                  std::to_string(lost) +
                                  " lost / backup GPT). Click any partition to target recovery.");
    EXPECT_TRUE(model.activeRawSessions->empty());

    // Nothing to hunt in a folder.
    model.selectCarveDevice(studio.path("tmp"));
    model.huntLostPartitions();
    // The refusal is posted within the call, so no settle() is needed before reading it.
    EXPECT_EQ(studio.toast(), "Select a drive or disk image first to hunt lost partitions.");
    EXPECT_TRUE(model.toastIsError.get());
}

TEST(StudioMainRoad, APartitionTargetBelongsToTheSourceItWasFoundOn) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string disk = studio.path("disk.img");
    const std::string other = studio.path("other.img");
    makeBlankFile(disk, 4 * MiB);
    makeBlankFile(other, 4 * MiB);
    const DiscoveredVolumeCandidate found{"fat32-1048576", "FAT32", "LOST", MiB, 4096,
                                          VolumeDiscoveryStatus::lostDeleted, ""};
    // Puts the model in the state after a hunt without running one. The source is chosen first,
    // because choosing a different source clears the list and the target, and setting them earlier
    // would lose them.
    const auto targetOnDisk = [&] {
        model.selectCarveDevice(disk);
        model.discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{found};
        model.selectedPartitionTarget = found;
    };

    // The same image chosen again keeps its target.
    targetOnDisk();
    studio.panels->answers.push_back(disk);
    model.pickSourceImageForCarve();
    // Choosing the same path again is not a change of source, so the result of a hunt is not
    // thrown away.
    EXPECT_EQ(model.selectedPartitionTarget.get(), std::optional(found));

    // Another image does not inherit it.
    studio.panels->answers.push_back(other);
    model.pickSourceImageForCarve();
    EXPECT_EQ(model.selectedCarveSourcePath.get(), other);
    EXPECT_EQ(model.selectedPartitionTarget.get(), std::nullopt);
    EXPECT_TRUE(model.discoveredLostPartitions->empty());

    // Nor does the demo scan, which reads its whole image and finds all six items.
    targetOnDisk();
    model.runSyntheticDemoScan();
    // Checked before settle(): the target must be gone when the scan starts, or the scan would be
    // limited to a partition of another disk.
    EXPECT_EQ(model.selectedPartitionTarget.get(), std::nullopt);
    studio.settle();
    EXPECT_EQ(model.carvedItems->size(), 6u) << studio.toast();
}

TEST(StudioMainRoad, ASavedSessionLoadsBackWithEveryItemSelected) {
    StudioHarness first;
    first.model->runSyntheticDemoScan();
    first.settle();
    const std::string file = first.path("saved/Lumbra-Session.lumbra-session.json");
    first.panels->answers.push_back(file);
    first.model->saveCurrentScanSession();
    first.settle();
    // For a save panel the harness records the suggested file name, and for an open panel its
    // title, as the load below shows.
    EXPECT_EQ(first.panels->askedTitles.back(), "Lumbra-Session.lumbra-session.json");
    EXPECT_EQ(first.toast(), "Saved scan session (6 items).");

    // A second harness has its own model, so whatever it shows after loading must have come from
    // the file. The first stays alive for the comparison, and the file lies in its folder.
    StudioHarness second;
    auto& model = *second.model;
    second.panels->answers.push_back(file);
    model.loadSavedScanSession();
    second.settle();
    EXPECT_EQ(second.panels->askedTitles.back(), "Load Saved Lumbra Session");
    EXPECT_EQ(model.carvedItems.get(), first.model->carvedItems.get());
    EXPECT_EQ(model.selectedCarveIDs.get(), idsOf(model.carvedItems.get()));
    EXPECT_EQ(model.selectedCarveSourcePath.get(), first.model->selectedCarveSourcePath.get());
    EXPECT_EQ(model.activeTab.get(), RescueStudioTab::deepCarve);
    ASSERT_TRUE(model.carveProgress->has_value());
    EXPECT_EQ((*model.carveProgress)->currentPhase, "Loaded saved session");
    EXPECT_EQ(second.toast(), "Loaded 6 items from saved session.");

    // A file that is not a session is refused and changes nothing.
    lumbra::testing::writeFile(second.path("bad.json"), "{\"id\": 1}");
    second.panels->answers.push_back(second.path("bad.json"));
    model.loadSavedScanSession();
    second.settle();
    EXPECT_TRUE(model.toastIsError.get());
    // The refused file must leave the earlier list of six in place, so the load may not clear it
    // before the new session has been read.
    EXPECT_EQ(model.carvedItems->size(), 6u);

    // Nothing to save: no panel at all.
    StudioHarness empty;
    // The check on an empty list comes before the panel, so the user is not asked for a name that
    // would not be used.
    empty.model->saveCurrentScanSession();
    EXPECT_TRUE(empty.panels->askedTitles.empty());
}

TEST(StudioMainRoad, ALoadedSessionsOriginalPathsBecomeSafeNames) {
    StudioHarness studio;
    const std::string image = studio.path("tmp/Lumbra-Demo-SDCard.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "passwd";
    item.sourcePath = image;
    // A session file can come from anywhere, and a recovery that keeps folders builds its output
    // path from this field. Leading parent steps must be dropped so that files stay below the
    // destination: this path becomes etc/passwd.
    item.relativeOriginalPath = "../../etc/passwd";
    item.byteOffset = 4096;
    item.byteLength = 100;
    RecoverableFileItem bare = item;
    bare.id = Uuid::random();
    // Once the parent step is dropped nothing remains, so the path must become absent and not an
    // empty name.
    bare.relativeOriginalPath = "..";
    RescueScanSession session{Uuid::random(), ivra::wholeSeconds(std::chrono::system_clock::now()), image, true,
                              {item, bare}, {}};
    // The file is written through the store directly, so the unusual paths do not have to come
    // from a scan.
    RescueSessionStore::save(session, studio.path("outside.json"));
    studio.panels->answers.push_back(studio.path("outside.json"));
    studio.model->loadSavedScanSession();
    studio.settle();
    ASSERT_EQ(studio.model->carvedItems->size(), 2u);
    EXPECT_EQ(studio.model->carvedItems->toVector().at(0).relativeOriginalPath, std::optional<std::string>("etc/passwd"));
    EXPECT_EQ(studio.model->carvedItems->toVector().at(1).relativeOriginalPath, std::nullopt);
}

// Splits a simple CSV file into rows of cells and takes one pair of quotes off a cell, so
// "a.jpg",12 gives a.jpg and 12. An empty cell at the end of a line is not returned. A file that
// cannot be opened gives no rows, which the row count in the test catches.
std::vector<std::vector<std::string>> readCsv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream stream(line);
        std::string cell;
        // Text cells are quoted; the demo's names hold no comma or quote.
        while (std::getline(stream, cell, ',')) {
            if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(StudioMainRoad, ARecoveryWritesTheManifestAndReportWithDigestsSha256sumConfirms) {
    if (!haveProgram("sha256sum")) GTEST_SKIP() << "sha256sum missing";
    StudioHarness studio;
    auto& model = *studio.model;
    model.runSyntheticDemoScan();
    studio.settle();
    const std::string destination = studio.path("recovered");
    // Queued before the call, since the recovery asks for its folder at once and the flag is
    // already up when the call returns.
    studio.panels->answers.push_back(destination);
    bool ended = false;
    model.recoverSelectedCarvedItems([&] { ended = true; });
    EXPECT_EQ(studio.panels->askedTitles.back(), "Choose Safe Recovery Destination (Different Drive)");
    EXPECT_TRUE(model.isRecovering.get());
    studio.settle();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(model.isRecovering.get());

    ASSERT_TRUE(model.lastBatchResult->has_value());
    const RecoveryBatchResult& result = **model.lastBatchResult;
    EXPECT_EQ(result.recoveredCount, 6);
    EXPECT_EQ(result.manifestPath, destination + "/Lumbra-Manifest.csv");
    EXPECT_EQ(result.htmlReportPath, destination + "/Lumbra-Report.html");
    EXPECT_TRUE(std::filesystem::exists(destination + "/Lumbra-Report.html"));
    EXPECT_EQ(studio.toast(), "Recovered 6 files (" + ivra::IvraByteFormatter::format(result.totalRecoveredBytes) +
                                  ") + SHA-256 CSV & HTML Audit Report.");
    EXPECT_EQ(studio.workspace->revealed, (std::vector<std::filesystem::path>{destination}));

    const auto rows = readCsv(destination + "/Lumbra-Manifest.csv");
    // One heading row and six files.
    ASSERT_EQ(rows.size(), 7u);
    // Pins the column that the loop reads by number, so a moved column fails here with a clear
    // message.
    EXPECT_EQ(rows[0].at(5), "SHA256");
    for (std::size_t row = 1; row < rows.size(); ++row) {
        // The last cell is the path of the recovered file, which lets sha256sum read the written
        // copy from disk instead of trusting a digest computed in memory.
        const std::string written = rows[row].back();
        const auto reference = lumbra::testing::referenceSha256(written);
        ASSERT_TRUE(reference) << written;
        EXPECT_EQ(rows[row].at(5), *reference) << written;
    }

    model.openLastHTMLReport();
    // The whole list is compared, so this also shows that the recovery did not open the report by
    // itself.
    EXPECT_EQ(studio.workspace->openedDocuments, (std::vector<std::filesystem::path>{destination + "/Lumbra-Report.html"}));
}

}  // namespace
}  // namespace lumbra::app
