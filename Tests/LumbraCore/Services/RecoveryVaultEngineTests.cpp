// The vault engine on real folders (ext4 or tmpfs here, so blobs are plain
// copies): protecting, capturing, pruning, restoring, deleting, and the shared
// index that two engines change without losing each other's work.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <cstdlib>

#include "IvraKit/Formatting/IvraChecksum.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Services/VaultTestSupport.hpp"

namespace lumbra {
namespace {

using namespace vaulttest;

// Gives the paths relative to the protected folder, such as "photos/IMG.JPG", sorted because the
// engine lists its entries in an order of its own.
std::vector<std::string> fileNames(const std::vector<RecoveryVaultEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.relativePath());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecoveryVaultEngine, ConstructionCreatesNothingAndUsesTheSharedFolder) {
    VaultScratch s;
    { const auto engine = s.engine(); EXPECT_EQ(engine->currentConfig(), RecoveryVaultConfig()); }
    // Making an engine and reading its settings must leave the disk untouched; the vault folder
    // appears only when there is something to write.
    EXPECT_FALSE(fs::exists(s.vault));

    const char* saved = std::getenv("XDG_DATA_HOME");
    // The value is copied first, because setenv may invalidate the pointer that getenv returned.
    // After that the pointer serves only to tell whether the variable was set.
    const std::string previous = saved ? saved : "";
    setenv("XDG_DATA_HOME", s.scratch.path().c_str(), 1);
    const auto folder = RecoveryVaultEngine::defaultDirectory();
    // The variable is put back before the check. If it was not set it is removed, since an empty
    // value is not the same as none.
    if (saved) setenv("XDG_DATA_HOME", previous.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(folder, s.scratch / "Velloro" / "Lumbra" / "RecoveryVault");
}

TEST(RecoveryVaultEngine, ProtectingRefusesTheVaultAndRootAndKeepsOneFolderPerPath) {
    VaultScratch s;
    const auto engine = s.engine();
    // Refused are the empty path, the root, the vault itself with or without a trailing slash, a
    // folder inside it, and also a neighbour whose path merely begins with the vault's path.
    for (const std::string& refused : {std::string(""), std::string("/"), s.vault.string(), (s.vault / "blobs").string(),
                                      s.vault.string() + "-sibling", s.vault.string() + "/"}) {
        EXPECT_FALSE(engine->addProtectedFolder(refused)) << refused;
        // A refusal must come before any write, so not even an index appears.
        EXPECT_FALSE(fs::exists(s.index())) << refused;
    }
    const std::string docs = (s.data / "Docs").string();
    EXPECT_TRUE(engine->addProtectedFolder(docs));
    const auto first = indexStamp(s.index());
    // A trailing slash, a "." and a "sub/.." are different spellings of one folder. Each call
    // succeeds, but the path is brought to one form first, so the list keeps a single item.
    EXPECT_TRUE(engine->addProtectedFolder(docs + "/"));
    EXPECT_TRUE(engine->addProtectedFolder((s.data / "." / "Docs").string()));
    EXPECT_TRUE(engine->addProtectedFolder((s.data / "Docs" / "sub" / "..").string()));
    EXPECT_NE(indexStamp(s.index()), first) << "each call writes the index again";
    EXPECT_EQ(engine->currentConfig().protectedFolders, std::vector<std::string>{docs});
    // A folder that contains the vault is fine.
    EXPECT_TRUE(engine->addProtectedFolder(s.scratch.path().string()));
}

TEST(RecoveryVaultEngine, CapturesNewFilesOnceAndSkipsWhatItShould) {
    VaultScratch s;
    writeText(s.data / "report.pdf", "%PDF-1.4 report");
    writeText(s.data / "photos" / "IMG.JPG", "jpeg bytes");
    writeText(s.data / ".gitignore", "build/\n");
    writeText(s.data / ".git" / "HEAD", "ref: refs/heads/main\n");
    writeText(s.data / "node_modules" / "x.js", "module");
    writeText(s.data / ".DS_Store", "finder");
    writeText(s.data / "empty.txt", "");
    fs::create_symlink("report.pdf", s.data / "link.pdf");
    const auto engine = s.engine();
    // The three arguments are the byte budget of the vault, the largest file to take and the
    // number of versions kept per file. Only the middle one is set here.
    engine->updateRetentionLimits(std::nullopt, 1'048'576, std::nullopt);
    // One byte over the limit of 1048576, so the file is left out and reported with both numbers.
    writeText(s.data / "big.bin", std::string(1'048'577, 'b'));

    const VaultSkippedFile tooLarge{(s.data / "big.bin").string(), VaultSkipReason::tooLarge,
                                    "1048577 bytes, limit 1048576"};
    // Nine items lie in the folder. Three are captured and big.bin is reported as too large; the
    // contents of .git and node_modules, .DS_Store, the empty file and the link are passed over
    // without a word. The "/." at the end of the path must not reach the entries, which name the
    // plain folder.
    EXPECT_EQ(engine->snapshotFolder((s.data / ".").string(), 3000), (VaultCaptureCounts{3, 0, {tooLarge}}));
    const auto entries = engine->allEntries();
    EXPECT_EQ(fileNames(entries), (std::vector<std::string>{".gitignore", "photos/IMG.JPG", "report.pdf"}));
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.protectedFolderPath, s.data.string());
        EXPECT_FALSE(entry.usedAPFSClone) << "ext4 and tmpfs cannot share extents";
        EXPECT_EQ(readText(engine->blobURL(entry)), readText(entry.originalPath));
        // The blob's name follows from the entry's identifier and extension alone, so two files of
        // the same name never meet in the blobs folder.
        EXPECT_EQ(entry.vaultBlobName, vaultBlobName(entry.id, entry.fileExtension));
        // The extension is stored in lower case, whatever the file's own spelling.
        if (entry.fileName == "IMG.JPG") {
            EXPECT_EQ(entry.fileExtension, "jpg");
            EXPECT_EQ(entry.category, RescueFileCategory::photo);
        }
        // The leading dot belongs to the name, so such a file has no extension.
        if (entry.fileName == ".gitignore") {
            EXPECT_EQ(entry.fileExtension, "");
        }
    }
    EXPECT_EQ(blobCount(s.vault), 3u);

    // Unchanged files are counted and nothing is written.
    const auto stamp = indexStamp(s.index());
    // The large file is reported again on each capture, even when nothing else has changed.
    EXPECT_EQ(engine->snapshotFolder(s.data.string(), 3000), (VaultCaptureCounts{0, 3, {tooLarge}}));
    EXPECT_EQ(indexStamp(s.index()), stamp);

    // Skipped files never count toward the limit; a file over it is not
    // captured. Both limits are said in the result, never passed over in silence.
    for (const int limit : {2, 0}) {
        const VaultCaptureCounts counts = engine->snapshotFolder(s.data.string(), limit);
        EXPECT_EQ(counts.captured, 0) << limit;
        // All three files are already in the vault, so each one looked at counts as unchanged: 2
        // with a limit of 2, none with a limit of 0. The rest is reported as not reached.
        EXPECT_EQ(counts.unchanged, limit);
        EXPECT_EQ(counts.stoppedAtFileLimit, std::vector<std::string>{s.data.string()}) << limit;
        EXPECT_FALSE(counts.hasFailures()) << "a configured limit is no failure";
    }
    // A limit that is met exactly is no early stop: the three files fill it and no fourth one
    // waits.
    EXPECT_TRUE(engine->snapshotFolder(s.data.string(), 3).stoppedAtFileLimit.empty()) << "nothing left unseen";
    // A path to a file, or to nothing, gives empty counts and no failure.
    EXPECT_EQ(engine->snapshotFolder((s.data / "report.pdf").string(), 3000), (VaultCaptureCounts{0, 0}));
    EXPECT_EQ(engine->snapshotFolder((s.data / "missing").string(), 3000), (VaultCaptureCounts{0, 0}));
}

TEST(RecoveryVaultEngine, ChangedFilesGetNewVersionsUpToTheRevisionCap) {
    VaultScratch s;
    const fs::path file = s.data / "notes.txt";
    writeText(file, "one");
    const auto engine = s.engine();
    engine->updateRetentionLimits(std::nullopt, std::nullopt, 2);
    ASSERT_EQ(engine->snapshotFolder(s.data.string(), 10).captured, 1);
    const auto oldest = engine->allEntries().front();

    // The bytes stay the same and only the time moves, which is enough for a new version: the
    // content is not what decides.
    shiftModificationTime(file, 2);
    EXPECT_EQ(engine->snapshotFolder(s.data.string(), 10), (VaultCaptureCounts{1, 0}));
    writeText(file, "three");  // size changes
    // This is the third version under a cap of 2, so the first one loses both its entry and its
    // blob.
    EXPECT_EQ(engine->snapshotFolder(s.data.string(), 10), (VaultCaptureCounts{1, 0}));
    EXPECT_EQ(engine->allEntries().size(), 2u);
    EXPECT_FALSE(fs::exists(engine->blobURL(oldest))) << "the version beyond the cap is deleted";
    EXPECT_EQ(blobCount(s.vault), 2u);
    // Of the versions of one existing file, the newest is listed first.
    EXPECT_EQ(readText(engine->blobURL(engine->allEntries().front())), "three");

    // A modification time less than a second away is the same version.
    shiftModificationTime(file, 0);
    EXPECT_EQ(engine->snapshotFolder(s.data.string(), 10), (VaultCaptureCounts{0, 1}));
}

TEST(RecoveryVaultEngine, ABlobDeletedByHandIsCapturedAgainAndItsEntryPruned) {
    VaultScratch s;
    writeText(s.data / "a.txt", "alpha");
    const auto engine = s.engine();
    engine->snapshotFolder(s.data.string(), 10);
    const auto lost = engine->allEntries().front();
    fs::remove(engine->blobURL(lost));
    // The file itself has not changed and would count as {0, 1} if its blob were still there. An
    // entry without a blob is no copy, so the file is taken again.
    EXPECT_EQ(engine->snapshotFolder(s.data.string(), 10), (VaultCaptureCounts{1, 0}));
    const auto entries = engine->allEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries.front().id, lost.id);
    // A new engine reads the index from disk, so this shows what was saved and not just what the
    // first engine holds in memory.
    const auto reloaded = RecoveryVaultEngine(s.vault, nullptr, s.logger).allEntries();
    ASSERT_EQ(reloaded.size(), 1u) << "the index agrees";
    EXPECT_EQ(reloaded.front().id, entries.front().id);
}

TEST(RecoveryVaultEngine, RestoresInPlaceBesideAndIntoAFolderWithoutFollowingLinks) {
    VaultScratch s;
    const fs::path report = s.data / "docs" / "report.pdf";
    writeText(report, "%PDF report v1");
    const auto engine = s.engine();
    engine->snapshotFolder(s.data.string(), 10);
    const auto entry = engine->allEntries().front();

    // The original's folder goes too, so the restore has to make it again before it can write the
    // file.
    fs::remove_all(s.data / "docs");
    EXPECT_EQ(engine->summary().deletedEntriesCount, 1);
    EXPECT_EQ(engine->restoreEntry(entry), report) << "the folder is made again";
    EXPECT_EQ(readText(report), "%PDF report v1");
    // The original is back by now and is not overwritten: the copy goes beside it under the next
    // free number.
    EXPECT_EQ(engine->restoreEntry(entry), s.data / "docs" / "report_restored_1.pdf");

    const fs::path victim = s.scratch / "victim.pdf";
    // The link points to a file that does not exist. A check that follows links would call this
    // name free, and writing there would create the victim. The name has to count as taken, so the
    // restore moves on to number 3.
    fs::create_symlink(victim, s.data / "docs" / "report_restored_2.pdf");
    EXPECT_EQ(engine->restoreEntry(entry), s.data / "docs" / "report_restored_3.pdf");
    EXPECT_FALSE(fs::exists(victim)) << "a planted link is never followed";

    // A folder given by the caller is made with its parents and receives the file under its plain
    // name, without the "docs" folder it came from.
    const fs::path restored = engine->restoreEntry(entry, (s.scratch / "out" / "nested").string());
    EXPECT_EQ(restored, s.scratch / "out" / "nested" / "report.pdf");
    EXPECT_EQ(readText(restored), "%PDF report v1");
    EXPECT_EQ(engine->allEntries().size(), 1u) << "restoring changes nothing in the vault";

    // Without its blob an entry cannot be restored. The error names the blob's path, not the
    // original's.
    fs::remove(engine->blobURL(entry));
    try {
        engine->restoreEntry(entry);
        ADD_FAILURE() << "a missing blob must throw";
    } catch (const RecoverySafetyError& error) {
        EXPECT_EQ(error.kind(), RecoverySafetyError::Kind::invalidPath);
        EXPECT_EQ(std::string(error.what()), "Invalid path: " + engine->blobURL(entry).string());
    }
}

TEST(RecoveryVaultEngine, RestoredFilesKeepTheirModeAndModificationTime) {
    VaultScratch s;
    const fs::path secret = s.data / "secret.key";
    writeText(secret, "private key");
    ::chmod(secret.c_str(), 0600);
    // Ten days back sets the time clearly apart from that of a fresh copy, and the odd nanoseconds
    // would show up a copy that keeps whole seconds only.
    const timespec tenDaysAgo{::time(nullptr) - 10 * 86400, 123456789};
    // The first value is the access time and the second the modification time; the checks below
    // look at the second.
    const timespec times[2] = {tenDaysAgo, tenDaysAgo};
    ::utimensat(AT_FDCWD, secret.c_str(), times, 0);
    const fs::path script = s.data / "run.sh";
    writeText(script, "#!/bin/sh\n");
    ::chmod(script.c_str(), 0750);

    const auto engine = s.engine();
    ASSERT_EQ(engine->snapshotFolder(s.data.string(), 10).captured, 2);
    for (const auto& entry : engine->allEntries()) {
        struct stat before {};
        // Mode and time are read before the original is removed, as there is nothing left to
        // compare with afterwards.
        ASSERT_EQ(::stat(entry.originalPath.c_str(), &before), 0);
        fs::remove(entry.originalPath);
        const fs::path restored = engine->restoreEntry(entry);
        struct stat after {};
        ASSERT_EQ(::stat(restored.c_str(), &after), 0);
        // The mask keeps the permission and special bits and drops the file type.
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << entry.fileName;
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << entry.fileName;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << entry.fileName;
    }

    // A copy made before copies kept the original's times: the index's date.
    const auto entry = engine->allEntries().front();
    // Giving the blob the present time makes it look like such a copy, so the right date can only
    // come from the index. The check after it therefore compares whole seconds.
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, engine->blobURL(entry).c_str(), now, 0);
    const fs::path restored = engine->restoreEntry(entry, (s.scratch / "out").string());
    struct stat after {};
    ASSERT_EQ(::stat(restored.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, std::chrono::duration_cast<std::chrono::seconds>(
                                        entry.originalModifiedAt.time_since_epoch()).count());
}

TEST(RecoveryVaultEngine, ANameThatIsNotUtf8IsLeftOutAndReportedWhileTheRestIsKept) {
    VaultScratch s;
    writeText(s.data / "good.txt", "good");
    // The byte 0xFF never occurs in UTF-8 text, nor does the 0xFE of the folder below, so neither
    // name can be stored in a JSON index.
    writeText(s.data / "bad\xff.txt", "latin-1 name");
    writeText(s.data / "dir\xfe" / "inner.txt", "inside a folder so named");
    const auto engine = s.engine();
    ASSERT_TRUE(engine->addProtectedFolder(s.data.string()));
    EXPECT_FALSE(engine->addProtectedFolder((s.data / "dir\xfe").string())) << "the index could not hold it";

    // The offending byte is shown as an escape, which keeps the report itself printable. The
    // folder is reported once, and the file inside it is not mentioned because the folder is never
    // entered.
    std::vector<VaultSkippedFile> expected{
        {s.data.string() + "/bad\\xFF.txt", VaultSkipReason::nameNotUtf8, ""},
        {s.data.string() + "/dir\\xFE", VaultSkipReason::nameNotUtf8, "folder not entered"}};
    VaultCaptureCounts counts = engine->snapshotAllProtectedFolders(3000);
    // A directory is read in no fixed order, so the reports are sorted before they are compared.
    std::sort(counts.notKept.begin(), counts.notKept.end(),
              [](const auto& a, const auto& b) { return a.shownPath < b.shownPath; });
    EXPECT_EQ(counts, (VaultCaptureCounts{1, 0, expected}));
    EXPECT_TRUE(counts.hasFailures());

    // The index is still written: files that come later are recorded.
    writeText(s.data / "later.txt", "later");
    // Only the new file is captured; good.txt is already in the vault, and the unreadable names do
    // not hold it back.
    EXPECT_EQ(engine->snapshotAllProtectedFolders(3000).captured, 1);
    EXPECT_EQ(fileNames(RecoveryVaultEngine(s.vault, nullptr, s.logger).allEntries()),
              (std::vector<std::string>{"good.txt", "later.txt"}));
    // Compares the files in the blobs folder with the names in the saved index, in both
    // directions.
    const auto [onDisk, named] = blobsAndIndexNames(s.vault);
    EXPECT_EQ(onDisk, named) << "no copy is left that the index does not name";
    EXPECT_EQ(named.size(), 2u);
}

TEST(RecoveryVaultEngine, CopiesNoEntryNamesAreSweptOnlyWhenNoCaptureIsCopying) {
    VaultScratch s;
    writeText(s.data / "a.txt", "a");
    const auto engine = s.engine();
    engine->addProtectedFolder(s.data.string());
    engine->snapshotAllProtectedFolders(3000);
    // Leaves two files named the way the vault names its blobs, one with an extension and one
    // without, which no entry names.
    const auto plant = [&] {
        writeText(s.vault / "blobs" / (Uuid::random().string() + ".jpg"), "left by a killed capture");
        writeText(s.vault / "blobs" / Uuid::random().string(), "no extension");
    };
    writeText(s.vault / "blobs" / "notes.txt", "not of the vault's naming");
    // A UUID is written with 36 characters. The last one is replaced by "g", which is no
    // hexadecimal digit, so the name only resembles a blob's. Together with notes.txt and the
    // directory below, this makes three foreign items that no sweep may touch.
    writeText(s.vault / "blobs" / (Uuid::random().string().substr(0, 35) + "g.jpg"), "not a UUID");
    fs::create_directory(s.vault / "blobs" / Uuid::random().string());

    // Another capture holding the copying lock, and a set-aside index, each
    // keep the sweep away.
    plant();
    {
        // A flock belongs to the open file description, so a lock taken through this separate
        // descriptor also stands against the engine in the same process. While this shared lock is
        // held, nobody can take an exclusive one.
        const int blobs = ::open((s.vault / "blobs").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(::flock(blobs, LOCK_SH), 0);
        engine->snapshotAllProtectedFolders(3000);
        // Nothing was swept: the blob of a.txt, the three foreign items and the two planted files
        // make 6.
        EXPECT_EQ(blobCount(s.vault), 6u);
        ::close(blobs);
    }
    // An index that was set aside may name blobs which the current index does not know, so nothing
    // is swept while such a file lies in the vault.
    writeText(s.vault / "vault-index.json.unreadable-20260101T000000Z", "{");
    engine->snapshotAllProtectedFolders(3000);
    EXPECT_EQ(blobCount(s.vault), 6u);
    fs::remove(s.vault / "vault-index.json.unreadable-20260101T000000Z");

    struct Case {
        const char* name;
        std::function<void()> run;
    };
    for (const Case& c : {Case{"snapshot of every folder", [&] { engine->snapshotAllProtectedFolders(3000); }},
                          Case{"snapshot of one folder", [&] { engine->snapshotFolder(s.data.string(), 3000); }},
                          Case{"purge", [&] { engine->purgeAllEntries(); }}}) {
        // Planted anew for each case, because the case before has already swept its own. The first
        // case also finds the two files left over from above.
        plant();
        c.run();
        std::set<std::string> left;
        for (const auto& item : fs::directory_iterator(s.vault / "blobs")) left.insert(item.path().filename());
        const auto [onDisk, named] = blobsAndIndexNames(s.vault);
        // After the two snapshots the blob of a.txt stays with the foreign items, 1 + 3 = 4. The
        // purge leaves no named blob, so only those 3 remain.
        EXPECT_EQ(left.size(), named.size() + 3) << c.name << ": only the three foreign items stay";
        EXPECT_TRUE(left.contains("notes.txt")) << c.name;
    }
}

TEST(RecoveryVaultEngine, CopiesTheIndexCannotNameAreRemovedAndReported) {
    VaultScratch s;
    writeText(s.data / "a.txt", "a");
    writeText(s.data / "b.txt", "b");
    // The blobs folder must exist before the vault becomes immutable. The attribute refuses new
    // names in the vault folder itself, but files can still be made in the folder below it, so the
    // copies succeed and only the index fails.
    fs::create_directories(s.vault / "blobs");
    // An immutable vault folder refuses the index's temporary file (root included).
    if (geteuid() != 0 || testsupport::runTool({"chattr", "+i", s.vault.string()}) != 0)
        GTEST_SKIP() << "needs root and a file system with the immutable attribute (chattr +i)";
    const auto engine = s.engine();
    const VaultCaptureCounts counts = engine->snapshotFolder(s.data.string(), 3000);
    // The attribute is removed before the checks, since a failing ASSERT would otherwise leave a
    // folder that cannot be cleaned up.
    testsupport::runTool({"chattr", "-i", s.vault.string()});
    EXPECT_EQ(counts.captured, 0);
    ASSERT_EQ(counts.notKept.size(), 2u);
    // Both files had been copied by the time the index failed, so each one is reported and not
    // counted as captured.
    for (const auto& file : counts.notKept) {
        EXPECT_EQ(file.reason, VaultSkipReason::indexNotWritten) << file.shownPath;
        EXPECT_NE(file.detail.find("cannot be written"), std::string::npos) << file.detail;
    }
    // The copies are taken back, and memory must agree with that, or the next capture would count
    // the files as unchanged.
    EXPECT_EQ(blobCount(s.vault), 0u);
    EXPECT_TRUE(engine->allEntries().empty());
    EXPECT_EQ(engine->snapshotFolder(s.data.string(), 3000).captured, 2) << "the next capture tries again";
}

TEST(RecoveryVaultEngine, ListingDeletingPurgingAndUnprotecting) {
    VaultScratch s;
    writeText(s.data / "one" / "a.txt", "a");
    writeText(s.data / "two" / "b.txt", "b");
    writeText(s.data / "two" / "c.txt", "c");
    const auto engine = s.engine();
    engine->addProtectedFolder((s.data / "one").string());
    engine->addProtectedFolder((s.data / "two").string());
    EXPECT_EQ(engine->snapshotAllProtectedFolders(3000), (VaultCaptureCounts{3, 0}));
    fs::remove(s.data / "two" / "c.txt");
    EXPECT_EQ(engine->allEntries().front().fileName, "c.txt") << "deleted originals are listed first";

    // With false, only the protection ends: the entry of a.txt and its blob stay, so there are
    // still 3 entries but 1 folder.
    engine->removeProtectedFolder((s.data / "one").string(), false);
    EXPECT_EQ(engine->summary().totalEntries, 3);
    EXPECT_EQ(engine->summary().protectedFoldersCount, 1);
    // With true, the entries of the folder go along with their blobs, b.txt and c.txt here. The
    // empty last part adds a trailing slash, which must still match the stored path.
    engine->removeProtectedFolder((s.data / "two" / "").string(), true);
    EXPECT_EQ(fileNames(engine->allEntries()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(blobCount(s.vault), 1u);

    // An entry the vault does not hold still has its blob removed.
    auto stray = engine->allEntries().front();
    // The copy has a new identifier but keeps the blob's name. Deleting it matches no entry, so
    // the real entry stays in the list while its blob is removed.
    stray.id = Uuid::random();
    engine->deleteEntry(stray);
    EXPECT_EQ(engine->allEntries().size(), 1u);
    EXPECT_EQ(blobCount(s.vault), 0u);
    // The blob is already gone here, and deleting the entry must work all the same.
    engine->deleteEntry(engine->allEntries().front());
    EXPECT_EQ(engine->allEntries().size(), 0u);

    engine->addProtectedFolder((s.data / "two").string());
    engine->setAutoWatchEnabled(false);
    engine->snapshotAllProtectedFolders(3000);
    // A purge empties the vault but leaves the settings alone: the protected folder and the
    // switched-off watching are both still there afterwards.
    engine->purgeAllEntries();
    EXPECT_EQ(engine->allEntries().size(), 0u);
    EXPECT_EQ(blobCount(s.vault), 0u);
    EXPECT_EQ(engine->currentConfig().protectedFolders.size(), 1u);
    EXPECT_FALSE(engine->currentConfig().autoWatchEnabled);
}

// Writes an index of entries whose originals are gone, with empty blobs.
void plantDeletedEntries(const VaultScratch& s, const std::vector<std::int64_t>& mebibytesNewestFirst) {
    PersistedVaultState state;
    const auto now = std::chrono::system_clock::now();
    fs::create_directories(s.vault / "blobs");
    // Entry number i is dated i hours back, so the first size given belongs to the newest entry.
    for (std::size_t i = 0; i < mebibytesNewestFirst.size(); ++i) {
        const Uuid id = Uuid::random();
        const auto captured = ivra::wholeSeconds(now - std::chrono::hours(static_cast<int>(i)));
        state.entries.emplace_back(id, (s.data / ("gone" + std::to_string(i) + ".bin")).string(), s.data.string(),
                                   "gone" + std::to_string(i) + ".bin", "bin", RescueFileCategory::other,
                                   vaultBlobName(id, "bin"), mebibytesNewestFirst[i] * 1'048'576, captured, captured,
                                   false);
        // The sizes stand only in the index. Each blob holds a single byte, so a test can fill a
        // budget of many mebibytes without writing them.
        writeText(s.vault / "blobs" / vaultBlobName(id, "bin"), "x");
    }
    // The index is written past the engine, so the tests call this before they make the engine
    // that is to read it.
    writeText(s.index(), encodeVaultIndex(state));
}

TEST(RecoveryVaultEngine, ByteBudgetKeepsWhatFitsNewestFirst) {
    struct Case {
        std::vector<std::int64_t> mebibytes;
        std::vector<std::string> kept;
    };
    // With a budget of 100 MiB the newest, of 60, is kept; 50 more would make 110 and is dropped;
    // 30 makes 90 and still fits. In the second case the newest stays although its 150 alone are
    // over the budget, and the 10 after it finds no room.
    for (const Case& c : {Case{{60, 50, 30}, {"gone0.bin", "gone2.bin"}}, Case{{150, 10}, {"gone0.bin"}}}) {
        VaultScratch s;
        plantDeletedEntries(s, c.mebibytes);
        const auto engine = s.engine();
        // A budget of 50 MiB is too small to be accepted, so the setting is left as it was and
        // nothing is pruned yet. Zero versions per file is raised to 1.
        engine->updateRetentionLimits(50 * 1'048'576, std::nullopt, 0);  // the budget stays 2 GiB
        EXPECT_EQ(engine->currentConfig().maxVaultBytes, RecoveryVaultConfig::defaultMaxVaultBytes);
        EXPECT_EQ(engine->currentConfig().maxRevisionsPerFile, 1);
        EXPECT_EQ(engine->allEntries().size(), c.mebibytes.size());
        // A budget of 100 MiB is accepted and applied at once, without waiting for a capture. The
        // 50 versions asked for are cut to 20.
        engine->updateRetentionLimits(100 * 1'048'576, std::nullopt, 50);
        EXPECT_EQ(engine->currentConfig().maxRevisionsPerFile, 20);
        std::vector<std::string> kept;
        for (const auto& entry : engine->allEntries()) kept.push_back(entry.fileName);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(blobCount(s.vault), c.kept.size());
    }
    // Entries whose files exist do not count.
    VaultScratch s;
    writeText(s.data / "live.bin", std::string(1024, 'l'));
    const auto engine = s.engine();
    engine->snapshotFolder(s.data.string(), 10);
    engine->updateRetentionLimits(100 * 1'048'576, std::nullopt, std::nullopt);
    EXPECT_EQ(engine->allEntries().size(), 1u);
}

TEST(RecoveryVaultEngine, TheFinalPruneOfSyncingIsSaved) {
    VaultScratch s;
    plantDeletedEntries(s, {1, 1});
    const auto engine = s.engine();
    // The blob vanishes behind the engine's back, so the entry left in the index names nothing.
    fs::remove(engine->blobURL(engine->allEntries().back()));
    engine->snapshotAllProtectedFolders(3000);  // no folder: only the prune
    // Asking a new engine shows that the prune reached the disk; the first one could have changed
    // its memory only.
    EXPECT_EQ(RecoveryVaultEngine(s.vault, nullptr, s.logger).allEntries().size(), 1u)
        << "the index no longer names the missing blob";
    const auto stamp = indexStamp(s.index());
    engine->snapshotAllProtectedFolders(3000);
    EXPECT_EQ(indexStamp(s.index()), stamp) << "a prune that changes nothing writes nothing";
}

TEST(RecoveryVaultEngine, AVaultInsideAProtectedFolderIsNotCapturedIntoItself) {
    VaultScratch s;
    writeText(s.data / "a.txt", "a");
    // The vault lies inside the very folder that is captured, as it may when a parent folder is
    // protected.
    RecoveryVaultEngine engine(s.data / "MyVault", nullptr, s.logger);
    EXPECT_EQ(engine.snapshotFolder(s.data.string(), 3000), (VaultCaptureCounts{1, 0}));
    // The first capture has left an index and a blob below the folder. Had the walk entered the
    // vault, they would count as new files here.
    EXPECT_EQ(engine.snapshotFolder(s.data.string(), 3000), (VaultCaptureCounts{0, 1}));
}

TEST(RecoveryVaultEngine, TwoEnginesOnOneFolderKeepEachOthersChanges) {
    VaultScratch s;
    writeText(s.data / "one" / "a.txt", "a");
    writeText(s.data / "two" / "b.txt", "b");
    const auto first = s.engine();
    const auto second = s.engine();  // loaded before the first one writes
    first->addProtectedFolder((s.data / "one").string());
    first->snapshotFolder((s.data / "one").string(), 10);
    // The second engine still remembers an empty vault. It has to take in the index on disk before
    // it writes, or the folder and the entry of the first engine would be lost.
    second->addProtectedFolder((s.data / "two").string());
    second->snapshotFolder((s.data / "two").string(), 10);
    const RecoveryVaultEngine reader(s.vault, nullptr, s.logger);
    EXPECT_EQ(reader.currentConfig().protectedFolders.size(), 2u);
    EXPECT_EQ(fileNames(reader.allEntries()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(RecoveryVaultEngine, AnUnreadableIndexIsSetAsideBeforeTheFirstWrite) {
    VaultScratch s;
    plantDeletedEntries(s, {1});
    auto document = ivra::json::parse(readText(s.index()));
    // The text is still well-formed JSON, but one entry lacks a key it needs. That is enough to
    // make the whole index unreadable, settings included.
    document["entries"][0].erase("usedAPFSClone");
    writeText(s.index(), ivra::json::write(document));
    // Taken before an engine sees the file, to show later that the set-aside copy is the same byte
    // for byte.
    const std::string digest = ivra::IvraChecksum::sha256(s.index());

    const auto engine = s.engine();
    // The engine starts from default settings and no entries instead of failing.
    EXPECT_EQ(engine->currentConfig(), RecoveryVaultConfig());
    EXPECT_TRUE(engine->allEntries().empty());
    engine->addProtectedFolder(s.data.string());

    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(s.vault))
        if (item.path().filename().string().starts_with("vault-index.json.unreadable-")) aside.push_back(item.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ivra::IvraChecksum::sha256(aside.front()), digest);
    // No entry of the new index names this blob, but the set-aside index still does, so it is
    // needed if that file is ever put back.
    EXPECT_EQ(blobCount(s.vault), 1u) << "the old file's blob stays";
    EXPECT_EQ(RecoveryVaultEngine(s.vault, nullptr, s.logger).currentConfig().protectedFolders.size(), 1u);
    bool logged = false;
    for (const auto& line : s.logger->recentEntries(10, ivra::IvraLogLevel::warn))
        logged = logged || line.message.find("unreadable") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(RecoveryVaultEngine, AnUnreadableIndexIsReportedUntilTheSetAsideFileIsMovedAway) {
    VaultScratch s;
    plantDeletedEntries(s, {1});
    writeText(s.index(), "{ damaged");
    const auto engine = s.engine();
    // The check comes before any change is made, so a caller can warn the user as soon as the
    // vault is opened.
    const auto problem = engine->indexProblem();
    ASSERT_TRUE(problem) << "found while the engine is made, before any change";
    EXPECT_FALSE(problem->reason.empty());
    ASSERT_EQ(problem->setAsidePaths.size(), 1u);
    EXPECT_EQ(readText(problem->setAsidePaths.front()), "{ damaged");
    // The damaged file was renamed, not copied, so the place is free for a new index.
    EXPECT_FALSE(fs::exists(s.index()));

    // A later engine still says so; a second damaged index gets its own name.
    engine->addProtectedFolder(s.data.string());
    // This overwrites the good index that the previous call has just saved, so that the next
    // engine finds damage for a second time.
    writeText(s.index(), "{ damaged again");
    const auto later = s.engine()->indexProblem();
    ASSERT_TRUE(later);
    ASSERT_EQ(later->setAsidePaths.size(), 2u);
    // The paths are listed oldest first, and the second file has not replaced the first.
    EXPECT_EQ(readText(later->setAsidePaths.front()) + readText(later->setAsidePaths.back()),
              "{ damaged{ damaged again");
    EXPECT_EQ(blobCount(s.vault), 1u) << "the blob the set-aside index names is not swept";
    s.engine()->snapshotAllProtectedFolders(3000);
    EXPECT_EQ(blobCount(s.vault), 1u);

    for (const auto& path : later->setAsidePaths) fs::rename(path, s.scratch / fs::path(path).filename());
    // The engine that first reported the problem drops it as well, so the answer comes from the
    // folder as it is now and not from what was found at the start.
    EXPECT_FALSE(engine->indexProblem());
    EXPECT_FALSE(s.engine()->indexProblem());
}

TEST(RecoveryVaultEngine, AnIndexNamingAPathOutsideTheBlobsFolderHarmsNothing) {
    VaultScratch s;
    plantDeletedEntries(s, {1});
    const fs::path victim = s.scratch / "victim";
    writeText(victim, "precious");
    auto document = ivra::json::parse(readText(s.index()));
    // From the blobs folder this path climbs two levels, past the vault folder itself. An engine
    // that joined it unchecked would remove a file that is not its own.
    document["entries"][0]["vaultBlobName"] = "../../victim";
    writeText(s.index(), ivra::json::write(document));

    const auto engine = s.engine();
    // The index is well-formed, yet an entry with such a blob name is not accepted from it.
    EXPECT_TRUE(engine->allEntries().empty());
    // Read directly from the JSON, so the engine is handed the entry that its own loading has
    // turned away.
    RecoveryVaultEntry hostile = recoveryVaultEntryFromJson(document["entries"][0]);
    // The path built for an entry stays directly inside the blobs folder, whatever name the entry
    // carries.
    EXPECT_EQ(engine->blobURL(hostile).parent_path(), s.vault / "blobs");
    // Deleting, pruning and purging each remove blobs, so all three are tried against the file
    // outside.
    engine->deleteEntry(hostile);
    engine->updateRetentionLimits(std::nullopt, std::nullopt, 1);
    engine->purgeAllEntries();
    EXPECT_EQ(readText(victim), "precious");
}

}  // namespace
}  // namespace lumbra

namespace lumbra {
namespace {

using namespace vaulttest;

TEST(RecoveryVaultEngine, AnUnreadableIndexThatCannotBeSetAsideIsNeverOverwritten) {
    VaultScratch s;
    fs::create_directories(s.vault);
    writeText(s.index(), "{ not an index");
    // An immutable folder refuses the rename (root included).
    if (geteuid() != 0 || testsupport::runTool({"chattr", "+i", s.vault.string()}) != 0)
        GTEST_SKIP() << "needs root and a file system with the immutable attribute (chattr +i)";
    // The attribute is already set when the engine is made, so its attempt to move the damaged
    // index away must fail.
    const auto engine = s.engine();
    engine->addProtectedFolder(s.data.string());
    // Removed before the checks, so that the scratch folder can be cleaned up even if one of them
    // fails.
    testsupport::runTool({"chattr", "-i", s.vault.string()});
    // With the old index still in place the engine may not write a new one, as that would destroy
    // the only copy of the damaged data.
    EXPECT_EQ(readText(s.index()), "{ not an index");
    // The index is the one item in the vault: no temporary file, set-aside copy or blobs folder
    // was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.vault), fs::directory_iterator()), 1);
    EXPECT_EQ(engine->currentConfig().protectedFolders, std::vector<std::string>{s.data.string()})
        << "the change is kept in memory";
}

}  // namespace
}  // namespace lumbra
