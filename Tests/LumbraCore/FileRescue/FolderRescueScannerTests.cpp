// The folder rescue scan over trees with the awkward names real folders hold,
// checked against find(1), with its progress, limit, cancellation, revisions
// (through a fake version service) and permission handling.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"

namespace {

using lumbra::CarveScanProgress;
using lumbra::FolderRescueScanner;
using lumbra::FolderScanOptions;
using lumbra::FolderScanResult;
using lumbra::RecoverableFileItem;
using lumbra::RescueFileCategory;
using lumbra::RescueIntegrity;
using lumbra::RescueSourceKind;
using lumbra::SectorCellState;
using lumbra::testing::FixtureHome;
using lumbra::testing::plant;
using lumbra::testing::runProgram;
using lumbra::testing::setModified;

// Options with the scan's steps switched on, for a test to narrow. Designated initialisers must
// follow the order in which FolderScanOptions declares its fields.
FolderScanOptions everything(std::int64_t maxItems = 5000, bool regular = true) {
    return {.includeDocumentVersions = true,
            .includeHiddenAndTempFiles = true,
            .includeTrashAndAutoSave = true,
            .includeEditorLocalHistory = true,
            .detectCorruptedMedia = true,
            .includeRegularFiles = regular,
            .maxItems = maxItems};
}

// Passing the full set keeps the category filter from dropping anything; a test of the filter
// copies it and erases from the copy.
const std::set<RescueFileCategory> allCategories(lumbra::allRescueFileCategories.begin(),
                                                 lumbra::allRescueFileCategories.end());

// Answers from a map that the test fills, keyed by the exact path the scanner asks about. A path
// without a key gives an empty list, so a fresh fake adds no revisions.
class FakeVersions final : public platform::DocumentVersionService {
public:
    std::map<std::string, std::vector<platform::DocumentVersion>> versions;
    std::vector<platform::DocumentVersion> otherVersions(const std::string& path) const override {
        const auto found = versions.find(path);
        return found == versions.end() ? std::vector<platform::DocumentVersion>{} : found->second;
    }
};

// The folder lies beside the private home, not in it, so the home's trash stays out of the results
// unless a test moves the folder. plantTree() fills it, and scanner() builds a scanner on the
// fixture's places.
class FolderScan : public ::testing::Test {
protected:
    FolderRescueScanner scanner(std::shared_ptr<FakeVersions> versions = std::make_shared<FakeVersions>()) const {
        return FolderRescueScanner(fixture.locations(), std::move(versions));
    }

    // Every edge-case name of a real folder.
    void plantTree() {
        // The photo opens with the JPEG start marker FF D8 and closes with the end marker FF D9,
        // and passes as undamaged; broken.jpg, 100 zero bytes, has neither.
        const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, 'j') + "\xFF\xD9";
        // Of these 19 files a scan inspects 12: two have ignored names, two are empty and three
        // lie in folders that are not entered.
        const std::map<std::string, std::string> files = {
            {"a.txt", "plain"},
            {".profile", "hidden"},
            {"~$Report.docx", "owner lock"},
            {".~lock.a.odt#", "lock"},
            {"#scratch#", "emacs"},
            {"notes.txt~", "backup"},
            {"data.bak", "bak"},
            {".hidden.tmp", "hidden and temporary"},
            {".DS_Store", "ignored"},
            {"sub/.localized", "ignored"},
            {"empty.txt", ""},
            {"sub/empty.jpg", ""},
            {"node_modules/pkg/index.bak", "not entered"},
            {"sub/node_modules", "a file named like a skipped folder"},
            {".git/config", "not entered"},
            {"deep/DerivedData/x.tmp", "not entered"},
            {"deep/er/photo.jpg", jpeg},
            {"deep/er/broken.jpg", std::string(100, '\0')},
            {"Tool.app/Contents/Info.plist.bak", "no packages on Linux"},
        };
        for (const auto& [name, bytes] : files) plant(folder + "/" + name, bytes);
        // If the walk followed links, this one would be listed as a temporary file for its .bak
        // name.
        std::filesystem::create_symlink(folder + "/a.txt", folder + "/link.bak");
        std::filesystem::create_directories(folder + "/emptydir");
        // Times a minute apart leave no ties in the newest-first order, though the iterator's
        // order, and so which file is newest, is unspecified. is_regular_file() follows links and
        // lets link.bak through, but setModified() then changes the link's own time, not that of
        // a.txt.
        std::int64_t time = 1'700'000'000;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) setModified(entry.path().string(), time += 60);
    }

    // Must be declared before folder, whose initialiser reads the fixture's root.
    FixtureHome fixture;
    std::string folder = fixture.root() + "/Work Folder";
};

// Reduces an item to one word under its relative path, so a test can compare the whole result at
// once. The word comes from the start of the English note, so the scan must run in English; an
// unknown note is kept whole and shows in the failure.
std::map<std::string, std::string> kindsByName(const std::vector<RecoverableFileItem>& items) {
    std::map<std::string, std::string> kinds;
    for (const auto& item : items) {
        // Integrity is asked first, because a damaged file's note describes the damage and matches
        // none of these starts.
        std::string kind = item.integrity == RescueIntegrity::partial ? "damaged"
                           : item.notes.starts_with("Temporary") ? "temporary"
                           : item.notes.starts_with("Hidden")    ? "hidden"
                           : item.notes.starts_with("Existing")  ? "regular"
                                                                 : item.notes;
        kinds[item.relativeOriginalPath.value_or("")] = kind;
    }
    return kinds;
}

TEST_F(FolderScan, EdgeCaseNamesGiveTheirKindsAndCounts) {
    plantTree();
    const FolderScanResult result = scanner().scanWithReport(folder, everything(), allCategories);
    // The file .hidden.tmp is both hidden and temporary and must come out as temporary.
    const std::map<std::string, std::string> expected = {
        {"a.txt", "regular"},
        {".profile", "hidden"},
        {"~$Report.docx", "temporary"},
        {".~lock.a.odt#", "temporary"},
        {"#scratch#", "temporary"},
        {"notes.txt~", "temporary"},
        {"data.bak", "temporary"},
        {".hidden.tmp", "temporary"},
        {"sub/node_modules", "regular"},
        {"deep/er/photo.jpg", "regular"},
        {"deep/er/broken.jpg", "damaged"},
        {"Tool.app/Contents/Info.plist.bak", "temporary"},
    };
    EXPECT_EQ(kindsByName(result.items), expected);
    const lumbra::FolderScanReport& report = result.report;
    EXPECT_EQ(report.folderPath, folder);
    EXPECT_EQ(report.filesInspected, 12);
    // The counts split the 12 files without overlap: .profile and seven temporary names make 8,
    // then come one damaged photo and three regular files.
    EXPECT_EQ(report.hiddenAndTempFound, 8);
    EXPECT_EQ(report.corruptedMediaFound, 1);
    EXPECT_EQ(report.regularFilesFound, 3);
    EXPECT_EQ(report.documentVersionsFound + report.editorHistoryFound + report.trashAndAutoSaveFound, 0);
    EXPECT_EQ(report.totalItemsFound, 12);
    EXPECT_FALSE(report.folderPermissionBlocked);
    EXPECT_FALSE(report.trashBlockedByFullDiskAccess);  // the folder is not in the home folder
    EXPECT_GE(report.elapsedSeconds, 0.001);

    // The damaged file first, then newest first.
    EXPECT_EQ(result.items.front().displayName, "broken.jpg");
    EXPECT_EQ(result.items.front().notes, "Corrupted JPEG (missing SOI/EOI — repairable in Media Repair Lab)");
    // Item 0 is the damaged file, placed first whatever its date, so the first pair compared is 1
    // and 2.
    for (std::size_t i = 2; i < result.items.size(); ++i)
        EXPECT_GE(*result.items[i - 1].modifiedAt, *result.items[i].modifiedAt);
    const auto hidden = std::find_if(result.items.begin(), result.items.end(),
                                     [](const auto& item) { return item.displayName == ".profile"; });
    EXPECT_EQ(hidden->notes, "Hidden file in Work Folder");
    EXPECT_EQ(hidden->sourcePath, folder + "/.profile");
    EXPECT_EQ(hidden->sourceKind, RescueSourceKind::autoSaveCache);
    EXPECT_EQ(hidden->byteLength, 6);
}

TEST_F(FolderScan, FilesInspectedEqualsFind) {
    if (!lumbra::testing::haveProgram("find")) GTEST_SKIP() << "find is not installed";
    plantTree();
    // Large enough to cross the progress steps, spread over nested folders.
    for (int i = 0; i < 130; ++i) plant(folder + "/bulk/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat", "x");
    // The -type d test keeps the file sub/node_modules from being pruned with the folders of that
    // name. find rounds sizes up to whole blocks, so -size +0 keeps a one-byte file and drops an
    // empty one.
    const auto found = runProgram({"find", folder, "-type", "d", "(", "-name", ".git", "-o", "-name", ".svn", "-o",
                                   "-name", ".hg", "-o", "-name", "node_modules", "-o", "-name", ".build", "-o", "-name",
                                   "DerivedData", "-o", "-name", ".Spotlight-V100", "-o", "-name", ".fseventsd", "-o",
                                   "-name", ".TemporaryItems", ")", "-prune", "-o", "-type", "f", "-size", "+0", "!", "(",
                                   "-name", ".DS_Store", "-o", "-name", ".localized", "-o", "-name",
                                   ".CFUserTextEncoding", "-o", "-name", ".com.apple.timemachine.donotpresent", ")",
                                   "-print"});
    ASSERT_EQ(found.exitCode, 0);
    const auto lines = std::count(found.out.begin(), found.out.end(), '\n');
    const auto result = scanner().scanWithReport(folder, everything(), allCategories);
    EXPECT_EQ(result.report.filesInspected, lines);
    // The tree gives 12 files and bulk 130. The fixed number also catches a mistake that the
    // scanner and the find expression share.
    EXPECT_EQ(result.report.filesInspected, 142);
}

TEST_F(FolderScan, SwitchesAndCategoriesDecideWhatEntersButNotWhatIsInspected) {
    plantTree();
    FolderScanOptions options = everything();
    // With this off, the eight hidden and temporary files must leave the list, not come back as
    // regular files.
    options.includeHiddenAndTempFiles = false;
    auto result = scanner().scanWithReport(folder, options, allCategories);
    EXPECT_EQ(kindsByName(result.items),
              (std::map<std::string, std::string>{{"a.txt", "regular"},
                                                  {"sub/node_modules", "regular"},
                                                  {"deep/er/photo.jpg", "regular"},
                                                  {"deep/er/broken.jpg", "damaged"}}));

    // Both .jpg files leave with this category: the total falls from 12 to 10, regular files from
    // 3 to 2 and damaged ones from 1 to 0, while 12 are still inspected.
    std::set<RescueFileCategory> noPhotos = allCategories;
    noPhotos.erase(RescueFileCategory::photo);
    result = scanner().scanWithReport(folder, everything(), noPhotos);
    EXPECT_EQ(result.report.filesInspected, 12);
    EXPECT_EQ(result.report.corruptedMediaFound, 0);
    EXPECT_EQ(result.report.regularFilesFound, 2);
    EXPECT_EQ(result.report.totalItemsFound, 10);

    // With these two switches off, the three regular files and the damaged photo drop out and the
    // 8 hidden and temporary files remain.
    options = everything();
    options.includeRegularFiles = false;
    options.detectCorruptedMedia = false;
    result = scanner().scanWithReport(folder, options, allCategories);
    EXPECT_EQ(result.report.totalItemsFound, 8);
}

TEST_F(FolderScan, AnEmptyFolderReportsFourPhases) {
    std::filesystem::create_directories(folder);
    std::vector<CarveScanProgress> reports;
    // The callbacks are, in order, the cancel check, the item found and the progress report.
    const auto result = scanner().scanWithReport(folder, everything(), allCategories, [] { return false; },
                                                 [](const RecoverableFileItem&) {},
                                                 [&](const CarveScanProgress& progress) { reports.push_back(progress); });
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.report.filesInspected, 0);
    EXPECT_GE(result.report.elapsedSeconds, 0.001);
    ASSERT_EQ(reports.size(), 4u);
    // The filled cells show the fractions 0.08, 0.75, 0.9 and 1 of 64.
    std::vector<long> filled;
    // The expected counts are rounded, not cut: 0.08 of 64 is 5.12 and gives 5, while 0.9 of 64 is
    // 57.6 and gives 58.
    for (const auto& progress : reports)
        filled.push_back(std::count(progress.sectorCells.begin(), progress.sectorCells.end(), SectorCellState::scannedData));
    EXPECT_EQ(filled, (std::vector<long>{5, 48, 58, 64}));
    EXPECT_EQ(reports[0].currentPhase, "Scanning folder: Work Folder…");
    EXPECT_EQ(reports[1].currentPhase, "Checking editor Local History for folder…");
    EXPECT_EQ(reports[2].currentPhase, "Checking volume Trash & AutoSave caches…");
    EXPECT_EQ(reports[3].currentPhase, "Folder scan complete (0 files inspected)");
    // Nothing was read, yet the last report says 1 of 1, so it shows as complete and not as 0 of
    // 0.
    EXPECT_EQ(reports[3].bytesScanned, 1u);
    EXPECT_EQ(reports[3].totalBytes, 1u);
}

TEST_F(FolderScan, ZeroItemsInspectNothingAndSkipTheLaterSteps) {
    plantTree();
    std::vector<std::string> phases;
    // A limit of 0 is reached before the first file, so even a full tree counts none. The run
    // still ends as complete, not stopped, since nothing cancelled it.
    const auto result = scanner().scanWithReport(folder, everything(0), allCategories, [] { return false; },
                                                 [](const RecoverableFileItem&) {},
                                                 [&](const CarveScanProgress& p) { phases.push_back(p.currentPhase); });
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.report.filesInspected, 0);
    EXPECT_EQ(phases, (std::vector<std::string>{"Scanning folder: Work Folder…", "Folder scan complete (0 files inspected)"}));
}

TEST_F(FolderScan, CancellingKeepsWhatWasFound) {
    plantTree();
    int seen = 0;
    std::vector<std::string> phases;
    // The item callback raises seen and the cancel check reads it, so the check turns true at the
    // third item. Exactly 3 items means it is asked again before a fourth is added.
    const auto result = scanner().scanWithReport(
        folder, everything(), allCategories, [&] { return seen >= 3; }, [&](const RecoverableFileItem&) { ++seen; },
        [&](const CarveScanProgress& p) { phases.push_back(p.currentPhase); });
    EXPECT_EQ(result.items.size(), 3u);
    EXPECT_EQ(result.report.totalItemsFound, 3);
    EXPECT_EQ(phases.back(), "Folder scan stopped (results kept)");
    EXPECT_EQ(phases.size(), 2u);  // neither the history nor the trash step started
}

TEST_F(FolderScan, TheLimitEndsTheWalk) {
    plantTree();
    const auto result = scanner().scanWithReport(folder, everything(4), allCategories);
    EXPECT_EQ(result.items.size(), 4u);
    // A full scan gives an item for each of the 12 files, so a lower count shows that the walk
    // itself stopped, not that the list was trimmed afterwards.
    EXPECT_LT(result.report.filesInspected, 12);
}

TEST_F(FolderScan, ANonFolderIsAnInvalidPathNamedAsPassed) {
    plant(fixture.root() + "/file.txt", "x");
    // The second path keeps its .. in the expected message, so the scanner must not normalise a
    // path before reporting it.
    for (const std::string& path : {fixture.root() + "/file.txt", fixture.root() + "/missing/../nothing", std::string()}) {
        try {
            scanner().scanWithReport(path, everything(), allCategories);
            ADD_FAILURE() << "no error for " << path;
        } catch (const lumbra::RecoverySafetyError& error) {
            EXPECT_EQ(error.kind(), lumbra::RecoverySafetyError::Kind::invalidPath);
            EXPECT_EQ(std::string(error.what()), "Invalid path: " + path);
        }
    }
}

TEST_F(FolderScan, RevisionsAreNamedByDateOrIndexAndEnterOnce) {
    // A revision's name gets the extension in lower case, while relativeOriginalPath keeps
    // Plan.TXT as it is on disk.
    plant(folder + "/Plan.TXT", "current plan");
    setModified(folder + "/Plan.TXT", 1'700'000'000);
    plant(fixture.root() + "/versions/1", "first draft");
    plant(fixture.root() + "/versions/2", "second draft!");
    plant(fixture.root() + "/versions/empty", "");
    // Revision names show local time, so the date is built from local fields. tm_year counts from
    // 1900 and tm_mon from 0, which gives 31 January 2024 at 09:15, or 20240131-0915, in the zone
    // the test runs in.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 9;
    local.tm_min = 15;
    // A negative value lets mktime work out whether daylight saving time applies; 0 would shift
    // the hour in a zone where it does.
    local.tm_isdst = -1;
    const auto dated = std::chrono::system_clock::from_time_t(std::mktime(&local));
    auto versions = std::make_shared<FakeVersions>();
    // Five reports come down to two revisions: the repeat, the empty file and the missing file
    // drop out.
    versions->versions[folder + "/Plan.TXT"] = {
        {fixture.root() + "/versions/1", std::nullopt},
        {fixture.root() + "/versions/2", dated},
        {fixture.root() + "/versions/2", dated},  // reported twice, listed once
        {fixture.root() + "/versions/empty", dated},
        {fixture.root() + "/versions/missing", dated},
    };
    const auto result = scanner(versions).scanWithReport(folder, everything(), allCategories);
    EXPECT_EQ(result.report.documentVersionsFound, 2);
    std::map<std::string, RecoverableFileItem> byName;
    for (const auto& item : result.items) byName[item.displayName] = item;
    // An undated version takes the current file's date.
    const std::string fileDate = FolderRescueScanner::shortDate(std::chrono::system_clock::from_time_t(1'700'000'000));
    // This name depends on the time zone too, so its date comes from shortDate() and not from a
    // fixed text.
    ASSERT_TRUE(byName.contains("Plan_rev_" + fileDate + ".txt"));
    ASSERT_TRUE(byName.contains("Plan_rev_20240131-0915.txt"));
    const RecoverableFileItem& revision = byName["Plan_rev_20240131-0915.txt"];
    EXPECT_EQ(revision.sourceKind, RescueSourceKind::documentRevisions);
    EXPECT_EQ(revision.sourcePath, fixture.root() + "/versions/2");
    EXPECT_EQ(revision.relativeOriginalPath, "Plan.TXT");
    EXPECT_EQ(revision.byteLength, 13);
    EXPECT_EQ(revision.notes, "macOS Document Revision (20240131-0915) of Plan.TXT");
    EXPECT_EQ(revision.fileExtension, "txt");

    // Linux keeps no versions: the system service finds none.
    EXPECT_TRUE(platform::DocumentVersionService::system()->otherVersions(folder + "/Plan.TXT").empty());
}

TEST_F(FolderScan, TurkishTexts) {
    plant(folder + "/.env", "x");
    plant(folder + "/a.bak", "x");
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::tr);
    std::vector<std::string> phases;
    const auto result = scanner().scanWithReport(folder, everything(), allCategories, [] { return false; },
                                                 [](const RecoverableFileItem&) {},
                                                 [&](const CarveScanProgress& p) { phases.push_back(p.currentPhase); });
    // The texts were formed during the scan, so English can return before the checks;
    // kindsByName() and other tests rely on it.
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
    std::set<std::string> notes;
    for (const auto& item : result.items) notes.insert(item.notes);
    EXPECT_EQ(notes, (std::set<std::string>{"Work Folder içinde gizli dosya", "Work Folder içinde geçici / yedek dosya"}));
    EXPECT_EQ(phases.front(), "Klasör taranıyor: Work Folder…");
    EXPECT_EQ(phases.back(), "Klasör taraması tamamlandı (2 dosya incelendi)");
}

TEST_F(FolderScan, TrashAndHistoryStepsMergeWithTheirCounts) {
    // A folder in the home folder gets the user's trash; the editor history of its files.
    folder = fixture.home() + "/Documents/Work";
    plant(folder + "/a.bak", "x");
    // No .trashinfo record goes with this file, so it must be found from the files folder alone.
    plant(fixture.dataHome() + "/Trash/files/gone.pdf", "%PDF");
    // Unlike Work Folder, this folder's name has no space, so the URL can be joined by hand
    // without percent-encoding.
    plant(fixture.configHome() + "/Code/User/History/h1/entries.json",
          R"({"resource":"file://)" + folder + R"(/draft.md","entries":[{"id":"c.md","timestamp":1000}]})");
    plant(fixture.configHome() + "/Code/User/History/h1/c.md", "# draft");
    const auto result = scanner().scanWithReport(folder, everything(), allCategories);
    EXPECT_EQ(result.report.hiddenAndTempFound, 1);
    EXPECT_EQ(result.report.editorHistoryFound, 1);
    EXPECT_EQ(result.report.trashAndAutoSaveFound, 1);
    EXPECT_EQ(result.report.totalItemsFound, 3);
    EXPECT_FALSE(result.report.trashBlockedByFullDiskAccess);
}

// Runs `body` in a child process as the ordinary user "nobody" and returns its
// exit status (the body's answer), or skips when that is impossible here.
int asOrdinaryUser(const std::function<int()>& body) {
    // The child must leave through _exit: returning from here would run the rest of the test
    // program, and the fixture's cleanup, a second time.
    const pid_t child = fork();
    if (child == 0) {
        // The groups change before the user, because after setuid the process no longer has the
        // right to change them. A failed switch gives 99, so the body's own answers must stay
        // clear of 98 and 99.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and gives 98.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(FolderScan, APermissionBlockedFolderIsReportedAndNotWalked) {
    // Root can list a folder whatever its mode, so the block shows in a child that has given up
    // root.
    if (!lumbra::testing::runningAsRoot()) GTEST_SKIP() << "switching to an ordinary user needs root";
    plantTree();
    // The ordinary user may pass through the fixture but not list the folder.
    std::filesystem::permissions(fixture.root(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    // The folder already holds files that a walk would count, so 0 inspected means blocked, not
    // empty.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // Nor list the trash, which the access probe looks at.
    std::filesystem::create_directories(fixture.dataHome() + "/Trash");
    std::filesystem::permissions(fixture.dataHome() + "/Trash", std::filesystem::perms::owner_all);
    const std::string root = fixture.root();
    // A failed EXPECT in the child would be lost with the child's memory, so the body answers by
    // number: 1 to 4 name the check that failed and 0 means they passed.
    const int answer = asOrdinaryUser([&] {
        std::vector<std::string> phases;
        // The fixture root counts as the home folder, so the trash step runs for a folder in it.
        const auto result = FolderRescueScanner(lumbra::RescueLocations{.home = root,
                                                                        .dataHome = root + "/nobody/.local/share",
                                                                        .configHome = root + "/nobody/.config",
                                                                        .temporaryFolder = root + "/tmp",
                                                                        .mountParents = {},
                                                                        .userID = 65534},
                                                platform::DocumentVersionService::system())
                                .scanWithReport(folder, everything(), allCategories, [] { return false; },
                                                [](const RecoverableFileItem&) {},
                                                [&](const CarveScanProgress& p) { phases.push_back(p.currentPhase); });
        if (!result.report.folderPermissionBlocked) return 1;
        if (result.report.filesInspected != 0 || !result.items.empty()) return 2;
        // The block ends the walk but not the scan: the history and trash steps still report, and
        // the closing text is the usual one.
        if (phases.size() != 4 || phases.back() != "Folder scan complete (0 files inspected)") return 3;
        if (!result.report.trashBlockedByFullDiskAccess) return 4;
        return 0;
    });
    EXPECT_EQ(answer, 0);
}

}  // namespace
