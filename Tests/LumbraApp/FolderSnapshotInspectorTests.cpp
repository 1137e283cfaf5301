// Scanning a fixture home folder, comparing a snapshot with the live folder
// (checked against diff -rq), mounting and restoring through a fake helper,
// and the item inspector's thumbnail and hex dump (checked against
// ImageMagick and hexdump -C).

#include <algorithm>
#include <sstream>

#include "LumbraApp/StudioHarness.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::FixtureHome;
using lumbra::testing::haveProgram;
using lumbra::testing::plant;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::setModified;
using lumbra::testing::writeFile;
using testing::StudioHarness;
namespace fs = std::filesystem;

// These tests drive the studio model through a headless harness: a call on the model starts work,
// settle() lets it finish, and the published fields and toast are then read back. Folder scans run
// on planted fixture homes, so their counts are known beforehand. Snapshot tests go from a folder
// comparison to a restore, then from a mount to an unmount through a helper whose process call is
// replaced by a lambda. Inspector tests compare the pane with outside tools, with small parsers
// here bringing both sides to one form.
std::set<std::string> namesOf(const std::vector<RecoverableFileItem>& items) {
    std::set<std::string> names;
    for (const auto& item : items) names.insert(item.displayName);
    return names;
}

TEST(StudioFolderRescue, AFixtureHomeGivesTrashHistoryAndDamagedMedia) {
    FixtureHome home;
    StudioHarness h;
    // The scanner is replaced before a folder is chosen, so trash and editor history are looked up
    // in the fixture's folders and the counts below depend on the planted files.
    h.model->folderRescueScanner =
        FolderRescueScanner(home.locations(), platform::DocumentVersionService::system());
    const std::string folder = home.home() + "/Documents/Work";
    plant(folder + "/draft.bak", "an old copy");
    // A hundred zero bytes carry a picture's extension but no JPEG header, which is what makes
    // this file count as damaged media.
    plant(folder + "/broken.jpg", std::string(100, '\0'));
    plant(home.dataHome() + "/Trash/files/gone.pdf", "%PDF-1.4 deleted");
    // The entry ties the history folder to a file through its resource address, here draft.md
    // inside the scanned folder. That file is never planted, so the saved copy c.md is what
    // remains of it. The id in the JSON must match the name of the copy planted next.
    plant(home.configHome() + "/Code/User/History/h1/entries.json",
          R"({"resource":"file://)" + folder + R"(/draft.md","entries":[{"id":"c.md","timestamp":1000}]})");
    plant(home.configHome() + "/Code/User/History/h1/c.md", "# draft");

    h.model->selectFolderForScan(folder);
    EXPECT_EQ(h.model->selectedLiveComparePath.get(), folder);
    h.model->startDeepCarveScan();
    // The flag is up as soon as the call returns, before settle() has let the scan finish.
    EXPECT_TRUE(h.model->isCarving);
    h.settle();
    EXPECT_FALSE(h.model->isCarving);

    // The assertion must come before the next line: the first star there reads the published field
    // and the second opens the optional, which must hold a report.
    ASSERT_TRUE(h.model->lastFolderScanReport->has_value());
    const FolderScanReport& report = **h.model->lastFolderScanReport;
    EXPECT_EQ(report.hiddenAndTempFound, 1);
    EXPECT_EQ(report.corruptedMediaFound, 1);
    EXPECT_EQ(report.trashAndAutoSaveFound, 1);
    EXPECT_EQ(report.editorHistoryFound, 1);
    EXPECT_EQ(report.totalItemsFound, 4);
    // Two files lie in the scanned folder itself, draft.bak and broken.jpg. The trash and history
    // finds come from elsewhere, so four items are found with two files inspected.
    EXPECT_EQ(report.filesInspected, 2);
    EXPECT_EQ(h.model->carvedItems->size(), 4u);
    EXPECT_EQ(namesOf(h.model->carvedItems.get()).count("broken.jpg"), 1u);
    EXPECT_EQ(h.model->selectedCarveIDs->size(), 4u);
    EXPECT_TRUE(h.model->hasFullDiskAccess);
    EXPECT_EQ(h.toast(), "Folder scan complete: 4 recoverable item(s) found (2 inspected).");
    EXPECT_FALSE(h.model->toastIsError);
}

TEST(StudioFolderRescue, EmptyMissingAndStoppedScansSayWhatHappened) {
    FixtureHome home;
    StudioHarness h;
    h.model->folderRescueScanner =
        FolderRescueScanner(home.locations(), platform::DocumentVersionService::system());
    const std::string empty = home.root() + "/Empty";
    fs::create_directories(empty);
    h.model->selectFolderForScan(empty);
    h.model->startDeepCarveScan();
    h.settle();
    // An empty folder is a finished scan, not an error: the report is still published, with no
    // items in it.
    EXPECT_EQ(h.toast(), "Inspected 0 file(s): 0 deleted/backup/damaged items found.");
    EXPECT_TRUE(h.model->carvedItems->empty());
    EXPECT_TRUE(h.model->lastFolderScanReport->has_value());

    // A folder that vanishes before the scan reaches it: the scanner's invalid-path error.
    const std::string gone = home.root() + "/Gone";
    fs::create_directories(gone);
    h.model->selectFolderForScan(gone);
    h.model->startDeepCarveScan();
    // The order matters here: the folder exists while it is chosen and while the scan is started,
    // and is removed before settle() runs the work. Removing it earlier would test the choice of a
    // missing folder instead.
    fs::remove(gone);
    h.settle();
    EXPECT_TRUE(h.model->toastIsError);
    EXPECT_EQ(h.model->lastActionError.get(), h.model->toastMessage.get());
    EXPECT_FALSE(h.model->isCarving);

    // Stopped at once: what was found stays, and the toast is not an error.
    const std::string work = home.root() + "/Work";
    for (int i = 0; i < 20; ++i) plant(work + "/f" + std::to_string(i) + ".tmp", "t");
    h.model->selectFolderForScan(work);
    h.model->startDeepCarveScan();
    // The cancel comes before settle(), so the stop is already requested when the queued work gets
    // its turn.
    h.model->cancelActiveWork();
    h.settle();
    EXPECT_FALSE(h.model->toastIsError);
    // Searching from position 0 and expecting 0 is a starts-with test. The number of kept items is
    // left open, since it depends on how far the scan got.
    EXPECT_EQ(h.toast().rfind("Folder scan stopped: kept ", 0), 0u) << h.toast();
    EXPECT_FALSE(h.model->isCarving);
}

// Turns the output of diff into the relative paths the model should list. Lines about files found
// just in the live folder match neither branch and are dropped, because a snapshot has nothing to
// restore for them. The cuts are made at the first ": " and the first " and ", so fixture names
// must not contain either.
std::set<std::string> diffRQ(const std::string& snapshot, const std::string& live) {
    // "Only in <snapshot dir>: name" and "Files A and B differ" lines, as relative paths.
    const auto result = runProgram({"diff", "-rq", snapshot, live});
    std::set<std::string> paths;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Only in " + snapshot, 0) == 0) {
            const auto colon = line.find(": ");
            // With the snapshot at /t/snap, "Only in /t/snap/sub: deleted.jpg" gives
            // "/t/snap/sub", then "/sub", then "sub", and so "sub/deleted.jpg". For a file at the
            // top the folder part is empty and no slash is added.
            std::string dir = line.substr(8, colon - 8).substr(snapshot.size());
            if (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
            paths.insert((dir.empty() ? "" : dir + "/") + line.substr(colon + 2));
        } else if (line.rfind("Files " + snapshot + "/", 0) == 0) {
            const auto end = line.find(" and ");
            // "Files " is 6 characters long, and one more is skipped for the slash after the
            // snapshot path. For /t/snap the name therefore starts at 6 + 7 + 1 = 14 and runs up
            // to " and ".
            paths.insert(line.substr(6 + snapshot.size() + 1, end - 6 - snapshot.size() - 1));
        }
    }
    return paths;
}

TEST(StudioSnapshots, TheDiffListsWhatDiffRqLists) {
    if (!haveProgram("diff")) GTEST_SKIP() << "diff is not installed";
    StudioHarness h;
    const std::string snapshot = h.path("snap");
    const std::string live = h.path("live");
    // Each pair holds the snapshot's content and then the live content; an empty second part means
    // the live file is not made. sub/grown.md exists on both sides so that sub/ does too. Without
    // it diff would report the whole folder as one line instead of naming sub/deleted.jpg.
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"same.txt", {"same", "same"}},
        {"deleted.txt", {"gone now", ""}},
        {"sub/deleted.jpg", {"photo", ""}},
        {"sub/grown.md", {"short", "much longer now"}},
        {"shrunk.csv", {"a,b,c,d", "a"}},
    };
    for (const auto& [name, contents] : files) {
        plant(snapshot + "/" + name, contents.first);
        // Both copies get the same modification time, so grown.md and shrunk.csv must be noticed
        // by their size or content, and same.txt cannot be listed because of its time.
        setModified(snapshot + "/" + name, 1'700'000'000);
        if (contents.second.empty()) continue;
        plant(live + "/" + name, contents.second);
        setModified(live + "/" + name, 1'700'000'000);
    }
    h.model->selectedSnapshotMountPath = snapshot;
    h.model->selectedLiveComparePath = live;
    h.model->runSnapshotFolderDiff();
    h.settle();
    std::set<std::string> listed;
    for (const auto& entry : h.model->snapshotDiffEntries.get()) {
        listed.insert(entry.relativePath);
        // The snapshot folder was set as a bare path with no snapshot selected, and the entries
        // then carry this fixed ID.
        EXPECT_EQ(entry.snapshotID, "ManualSnapshot");
    }
    EXPECT_EQ(listed, diffRQ(snapshot, live));
    // Five names were planted and same.txt is equal on both sides, which leaves four. The count
    // also guards against two empty sets passing as equal above.
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ(h.toast(), "Found 4 deleted or modified files in snapshot.");

    // Restore one through the recovery run; a cancelled chooser does nothing.
    const auto entry = h.model->snapshotDiffEntries->front();
    // The toast is emptied first, so that finding it still empty after the cancelled chooser
    // proves the call posted nothing. No answer is queued yet, which the fake panel treats as a
    // cancel.
    h.toastMessageReset();
    h.model->restoreSnapshotEntry(entry);
    EXPECT_EQ(h.toast(), "");
    h.panels->answers = {h.path("restored")};
    h.model->restoreSnapshotEntry(entry);
    EXPECT_TRUE(h.model->isRecovering);
    h.settle();
    EXPECT_FALSE(h.model->isRecovering);
    // The name is taken from the entry because the test does not depend on which of the four comes
    // first.
    const std::string name = fs::path(entry.snapshotFilePath).filename().string();
    EXPECT_EQ(h.toast(), "Restored " + name + " safely.");
    ASSERT_TRUE(h.model->lastBatchResult->has_value());
    EXPECT_EQ((*h.model->lastBatchResult)->recoveredCount, 1);

    h.model->selectedLiveComparePath = "";
    h.model->runSnapshotFolderDiff();
    EXPECT_EQ(h.toast(), "Choose both a mounted snapshot folder and live folder.");
    // A comparison refused for a missing folder leaves the earlier list in place.
    EXPECT_EQ(h.model->snapshotDiffEntries->size(), 4u);
}

TEST(StudioSnapshots, TheGuidedMountAsksTheHelperForANameAndUnmountsAtQuit) {
    StudioHarness h;
    std::vector<std::vector<std::string>> calls;
    const std::string mounted = h.path("run/Lumbra-Snapshot-2026-12-01-1200-257");
    // The folder really exists, because the comparison that follows a mount reads it.
    fs::create_directories(mounted);
    SnapshotEngineSetup setup;
    setup.launcherPath = "/usr/bin/pkexec";
    setup.helperPath = "/usr/libexec/lumbra-snapshot-helper";
    // Stands in for the process launch and records the arguments. The launcher arrives as the
    // separate path, so arguments[0] is the helper and arguments[1] the verb. A mount answers with
    // the folder path on standard output; other verbs get a result with no output.
    setup.run = [&](const fs::path&, const std::vector<std::string>& arguments) {
        calls.push_back(arguments);
        ivra::IvraProcessResult result;
        if (arguments.at(1) == "mount") {
            // The path is printed with a line end, as a command-line tool would, and the model
            // must publish it without one.
            const std::string printed = mounted + "\n";
            result.stdout.assign(printed.begin(), printed.end());
        }
        return result;
    };
    h.model->snapshotEngine = APFSSnapshotRescueEngine(setup);
    APFSSnapshotInfo snapshot;
    snapshot.id = "@snapshots/daily";
    snapshot.volumeMountPoint = "/";
    snapshot.timestampLabel = "2026-12-01-1200";
    snapshot.subvolumeID = 257;
    h.model->selectedLiveComparePath = h.path("live");
    fs::create_directories(h.path("live"));

    h.model->mountSelectedSnapshotGuided(snapshot);
    h.settle();
    // The same snapshot is mounted a second time on purpose: the helper is asked again, but the
    // tracked list below must hold the folder once, or quitting would unmount it twice.
    h.model->mountSelectedSnapshotGuided(snapshot);
    h.settle();
    ASSERT_GE(calls.size(), 2u);
    // Only a name reaches the helper, which makes the folder under its own root-owned base.
    EXPECT_EQ(calls.front(), (std::vector<std::string>{"/usr/libexec/lumbra-snapshot-helper", "mount", "/",
                                                       "@snapshots/daily", "Lumbra-Snapshot-2026-12-01-1200"}));
    EXPECT_EQ(h.model->mountedSnapshotPaths.get(), std::vector<std::string>{mounted});
    EXPECT_EQ(h.model->selectedSnapshotMountPath.get(), mounted);
    EXPECT_EQ(h.model->selectedSnapshot.get(), std::optional(snapshot));
    // The mount goes on to a comparison by itself. Both the mounted folder and the live folder are
    // empty, hence 0.
    EXPECT_EQ(h.toast(), "Found 0 deleted or modified files in snapshot.");

    // The command to copy is the same helper call, quoted for a shell.
    h.model->copyMountScriptForSelectedSnapshot();
    // Here the launcher comes first, since a shell needs the whole command, and each word has its
    // own single quotes.
    EXPECT_EQ(h.clipboard->text, std::optional<std::string>("'/usr/bin/pkexec' '/usr/libexec/lumbra-snapshot-helper' "
                                                            "'mount' '/' '@snapshots/daily' "
                                                            "'Lumbra-Snapshot-2026-12-01-1200'"));
    EXPECT_EQ(h.toast(), "Read-only snapshot mount command copied to clipboard.");
    // The compare folder becomes the folder the helper mounts this snapshot in.
    EXPECT_EQ(h.model->selectedSnapshotMountPath.get(),
              platform::snapshotMountBase(::getuid()) + "/Lumbra-Snapshot-2026-12-01-1200-257");

    // The mount calls are cleared so that the size below counts unmounts alone. The path expected
    // is the one the helper printed, although the compare folder was changed by the copied command
    // just before.
    calls.clear();
    h.model->unmountTrackedSnapshots();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), (std::vector<std::string>{"/usr/libexec/lumbra-snapshot-helper", "unmount", mounted}));
    EXPECT_TRUE(h.model->mountedSnapshotPaths->empty());
}

/// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::vector<std::uint8_t>& png) {
    // Reads four bytes, most significant first: 00 00 02 08 gives 2 * 256 + 8 = 520. at() throws
    // when the data is too short.
    const auto at = [&](std::size_t i) {
        return static_cast<int>(png.at(i) << 24 | png.at(i + 1) << 16 | png.at(i + 2) << 8 | png.at(i + 3));
    };
    // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its header
    // chunk, so the width is at 16 and the height at 20.
    return {at(16), at(20)};
}

// Removes differences of letter case, trailing spaces and blank lines between two dumps. The text
// column is lowercased as well, so both sides of a comparison must pass through here.
std::string normalized(std::string dump) {
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(dump.begin(), dump.end(), dump.begin(), [](unsigned char c) { return std::tolower(c); });
    std::istringstream lines(dump);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) out += line + "\n";
    }
    return out;
}

TEST(StudioInspector, AJPEGGivesASmallThumbnailAndTheHexDumpOfHexdumpC) {
    if (!haveProgram("convert") || !haveProgram("hexdump")) GTEST_SKIP() << "ImageMagick or hexdump is not installed";
    StudioHarness h;
    const std::string jpeg = h.path("photo.jpg");
    ASSERT_EQ(runProgram({"convert", "-size", "1600x900", "gradient:navy-orange", jpeg}).exitCode, 0);
    const std::string bytes = readFile(jpeg);
    const std::string image = h.path("card.img");
    // The offset is 196608 + 512 = 197120, or 0x30200. A non-zero start shows that the reader and
    // the dump both use the item's place in the image.
    constexpr std::uint64_t offset = 3 * 65536 + 512;
    writeFile(image, std::string(offset, '\0') + bytes + std::string(8192, '\0'));

    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "photo.jpg";
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = image;
    item.byteOffset = offset;
    item.byteLength = static_cast<std::int64_t>(bytes.size());
    h.model->inspectCarvedItem(item);
    EXPECT_TRUE(h.model->isLoadingPreview);
    h.settle();
    EXPECT_FALSE(h.model->isLoadingPreview);
    ASSERT_TRUE(h.model->inspectedPreviewImage->has_value());
    const auto [width, height] = pngSize(**h.model->inspectedPreviewImage);
    // The longer side is scaled to 520. The shorter would be 292.5, so it is left unchecked rather
    // than tied to a way of rounding.
    EXPECT_EQ(std::max(width, height), 520);
    EXPECT_FALSE(h.model->inspectedPreviewText->has_value());
    ASSERT_TRUE(h.model->inspectedMetadata->has_value());

    // The -v option prints repeated lines in full; without it hexdump replaces them with a star
    // and the dumps could not be compared line by line.
    const auto reference = runProgram({"hexdump", "-C", "-v", "-s", std::to_string(offset), "-n", "2048", image});
    std::string expected = normalized(reference.out);
    // Each byte takes at least three characters, two digits and a space, so a shorter output means
    // hexdump did not deliver. This also keeps the subtraction in the next step from wrapping.
    ASSERT_GT(expected.size(), 2048u * 3);
    // The search starts before the final line end and finds the one that closes the last data
    // line. What follows it is the end offset, 0x30200 + 0x800 = 0x30a00, and is cut off.
    expected.erase(expected.rfind('\n', expected.size() - 2) + 1);  // hexdump's closing offset line
    ASSERT_TRUE(h.model->inspectedHexDump->has_value());
    EXPECT_EQ(normalized(**h.model->inspectedHexDump), expected);
}

TEST(StudioInspector, ALaterSelectionWinsAndUnreadableBytesGiveNothing) {
    StudioHarness h;
    // The length 15 counts bytes: é takes two, and the two invalid bytes FF and FE are one each.
    writeFile(h.path("notes.txt"), std::string("caf\xC3\xA9 ok \xFF\xFE bad", 15));
    writeFile(h.path("blob.bin"), std::string("\x01\x02\x03", 3));
    RecoverableFileItem text;
    text.id = Uuid::random();
    text.fileExtension = "txt";
    text.sourceKind = RescueSourceKind::autoSaveCache;
    text.sourcePath = h.path("notes.txt");
    RecoverableFileItem binary = text;
    // The copied item needs its own ID, since it would otherwise share the identity of the first.
    binary.id = Uuid::random();
    binary.fileExtension = "bin";
    binary.sourcePath = h.path("blob.bin");

    // Two inspections in flight: only the second is shown, and only it ends the loading.
    h.model->inspectCarvedItem(text);
    h.model->inspectCarvedItem(binary);
    // Runs the first read alone and delivers its result, which by now belongs to an outdated
    // selection and must be dropped.
    h.executor->runNext();
    h.drainMain();
    EXPECT_TRUE(h.model->isLoadingPreview);
    EXPECT_FALSE(h.model->inspectedHexDump->has_value());
    h.settle();
    EXPECT_FALSE(h.model->isLoadingPreview);
    // For these three control bytes the pane's text must be the same as its hex dump.
    EXPECT_EQ(h.model->inspectedPreviewText.get(), h.model->inspectedHexDump.get());

    h.model->inspectCarvedItem(text);
    h.settle();
    // The valid two-byte é is kept, and each invalid byte becomes one replacement character, so
    // the rest of the text stays readable.
    EXPECT_EQ(h.model->inspectedPreviewText.get(), std::optional<std::string>("caf\u00E9 ok \uFFFD\uFFFD bad"));

    RecoverableFileItem missing = text;
    missing.id = Uuid::random();
    missing.sourcePath = h.path("absent.txt");
    h.model->quickLookCarvedItem(missing);
    h.settle();
    // The full preview opens nothing and the pane keeps what it showed.
    EXPECT_FALSE(h.model->fullPreviewItem->has_value());
    EXPECT_FALSE(h.model->isLoadingFullPreview);
    EXPECT_EQ(h.model->inspectedItem.get(), std::optional(text));
    EXPECT_EQ(h.toast(), "Could not read preview bytes for Quick Look.");
    EXPECT_TRUE(h.model->toastIsError);
    EXPECT_TRUE(h.workspace->openedDocuments.empty());
}

}  // namespace
}  // namespace lumbra::app
