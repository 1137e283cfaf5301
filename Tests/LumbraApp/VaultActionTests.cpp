// The Recovery Vault actions over the real vault: protect, capture, notice a
// deletion, restore beside a file of the same name, purge, the watcher's
// changes arriving on their own, and the remove that must match what was added.

#include <algorithm>
#include <map>
#include <set>

#include "LumbraApp/ViewModels/VaultRetentionPreview.hpp"

#include "LumbraApp/StudioHarness.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::readFile;
using lumbra::testing::writeFile;
using testing::StudioHarness;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const RecoveryVaultEntry* entryNamed(const std::vector<RecoveryVaultEntry>& entries, const std::string& name) {
    for (const auto& entry : entries)
        if (entry.fileName == name) return &entry;
    return nullptr;
}

TEST(StudioVault, AFileTheVaultCouldNotKeepMakesTheToastAnErrorThatNamesIt) {
    StudioHarness h;
    const std::string docs = h.path("home/Docs");
    fs::create_directories(docs);
    writeFile(docs + "/report.txt", "first draft");
    h.model->addVaultFolder(docs);
    h.settle();
    EXPECT_FALSE(h.model->toastIsError);

    writeFile(docs + "/bad\xFFname.txt", "kept under no name");
    h.model->snapshotVaultNow();
    h.settle();
    EXPECT_EQ(h.toast(), "Vault synced: 0 new/updated file(s) cloned, 1 unchanged. 1 file(s) not kept, first: " + docs +
                             "/bad\\xFFname.txt (name is not UTF-8).");
    EXPECT_TRUE(h.model->toastIsError);
}

TEST(StudioVault, ProtectSnapshotDetectDeletionRestoreAndPurge) {
    StudioHarness h;
    const std::string docs = h.path("home/Docs");
    fs::create_directories(docs);
    writeFile(docs + "/report.txt", "first draft");
    writeFile(docs + "/photo.jpg", "jpeg bytes");

    // A path spelled with "." and ".." protects the folder it names.
    h.model->addVaultFolder(h.path("home/Docs/../Docs/."));
    EXPECT_TRUE(h.model->isSnapshottingVault);
    h.settle();
    EXPECT_FALSE(h.model->isSnapshottingVault);
    EXPECT_EQ(h.model->vaultConfig->protectedFolders, std::vector<std::string>{docs});
    EXPECT_EQ(h.toast(), "Protected 'Docs' in Recovery Vault (2 file(s) cloned).");
    EXPECT_EQ(h.model->vaultEntries->size(), 2u);
    EXPECT_EQ(h.model->vaultSummary->totalEntries, 2);

    writeFile(docs + "/notes.md", "new");
    h.model->snapshotVaultNow();
    h.settle();
    EXPECT_EQ(h.toast(), "Vault synced: 1 new/updated file(s) cloned, 2 unchanged.");

    // The original goes; the deleted-only filter finds its entry.
    fs::remove(docs + "/report.txt");
    h.model->refreshVaultState();
    h.settle();
    EXPECT_EQ(h.model->vaultSummary->deletedEntriesCount, 1);
    h.model->vaultFilterDeletedOnly = true;
    ASSERT_EQ(h.model->filteredVaultEntries().size(), 1u);
    const RecoveryVaultEntry deleted = h.model->filteredVaultEntries().front();
    EXPECT_EQ(deleted.fileName, "report.txt");

    // Restored to its own place, then again while that name is taken: the
    // second copy gets a numbered name and the first stays as it is.
    h.model->restoreVaultEntry(deleted, false);
    h.settle();
    EXPECT_EQ(h.toast(), "Restored 'report.txt' safely.");
    writeFile(docs + "/report.txt", "edited since");
    h.model->restoreVaultEntry(deleted, false);
    h.settle();
    EXPECT_EQ(h.toast(), "Restored 'report_restored_1.txt' safely.");
    EXPECT_EQ(readFile(docs + "/report.txt"), "edited since");
    EXPECT_EQ(readFile(docs + "/report_restored_1.txt"), "first draft");
    ASSERT_FALSE(h.workspace->revealed.empty());
    EXPECT_EQ(h.workspace->revealed.back(), fs::path(docs + "/report_restored_1.txt"));

    // Deleting one entry says nothing; purging says so and keeps the folders.
    h.toastMessageReset();
    const auto* photo = entryNamed(h.model->vaultEntries.get(), "photo.jpg");
    ASSERT_NE(photo, nullptr);
    h.model->deleteVaultEntry(*photo);
    h.settle();
    EXPECT_EQ(h.toast(), "");
    EXPECT_EQ(entryNamed(h.model->vaultEntries.get(), "photo.jpg"), nullptr);
    h.model->purgeVault();
    h.settle();
    EXPECT_EQ(h.toast(), "Cleared all cached Recovery Vault snapshots.");
    EXPECT_TRUE(h.model->vaultEntries->empty());
    EXPECT_EQ(h.model->vaultConfig->protectedFolders, std::vector<std::string>{docs});
}

TEST(StudioVault, AWatcherChangeReachesTheEntriesWithoutAnyAction) {
    StudioHarness h;
    const std::string docs = h.path("watched");
    fs::create_directories(docs);
    h.model->addVaultFolder(docs);  // starts the watcher when it is done
    h.settle();
    EXPECT_TRUE(h.model->vaultEntries->empty());

    writeFile(docs + "/late.txt", "arrived later");
    h.model->recoveryVault->syncWatcherQueue();
    h.clock->advance(1600ms);
    h.model->recoveryVault->syncWatcherQueue();
    h.settle();
    ASSERT_EQ(h.model->vaultEntries->size(), 1u);
    EXPECT_EQ(h.model->vaultEntries->front().fileName, "late.txt");
    EXPECT_EQ(h.model->vaultSummary->totalEntries, 1);

    // Paused: a change is not captured, and the list stays as it was.
    h.model->toggleVaultAutoWatch(false);
    EXPECT_EQ(h.toast(), "Automatic folder watching paused.");
    writeFile(docs + "/ignored.txt", "x");
    h.clock->advance(5s);
    h.model->recoveryVault->syncWatcherQueue();
    h.settle();
    EXPECT_EQ(h.model->vaultEntries->size(), 1u);
    h.model->toggleVaultAutoWatch(true);
    EXPECT_EQ(h.toast(), "Instant Vault protection enabled (0% idle CPU kernel events).");
    EXPECT_TRUE(h.model->vaultConfig->autoWatchEnabled);
    h.model->recoveryVault->stopWatching();
}

TEST(StudioVault, RemovingMatchesTheStandardizedFolderAndToastsOnlyWhenItWasProtected) {
    StudioHarness h;
    const std::string docs = h.path("a/Docs");
    fs::create_directories(docs);
    writeFile(docs + "/keep.txt", "k");
    h.model->addVaultFolder(docs);
    h.settle();
    ASSERT_EQ(h.model->vaultConfig->protectedFolders.size(), 1u);

    // A folder that was never protected: nothing is removed and nothing is claimed.
    h.toastMessageReset();
    h.model->removeVaultFolder(h.path("a/Other"), false);
    h.settle();
    EXPECT_EQ(h.toast(), "");
    EXPECT_EQ(h.model->vaultConfig->protectedFolders.size(), 1u);

    // The same folder spelled another way is the folder that was added.
    h.model->removeVaultFolder(h.path("a/./Docs/"), true);
    h.settle();
    EXPECT_EQ(h.toast(), "Removed 'Docs' from Vault protection.");
    EXPECT_TRUE(h.model->vaultConfig->protectedFolders.empty());
    EXPECT_TRUE(h.model->vaultEntries->empty());

    h.toastMessageReset();
    h.model->removeVaultFolder(docs, false);
    h.settle();
    EXPECT_EQ(h.toast(), "");
}

TEST(StudioVault, RefusalsAndFailuresAreReportedAsSuch) {
    StudioHarness h;
    h.model->snapshotVaultNow();
    EXPECT_EQ(h.toast(), "Add at least one folder (e.g. Desktop) to protect first.");
    EXPECT_TRUE(h.model->toastIsError);
    EXPECT_FALSE(h.model->isSnapshottingVault);
    EXPECT_EQ(h.executor->pendingCount(), 0u);

    // The vault never protects its own folder; the toast does not claim it did.
    h.model->addVaultFolder(h.path("vault/inside"));
    h.settle();
    EXPECT_TRUE(h.model->vaultConfig->protectedFolders.empty());
    EXPECT_TRUE(h.model->toastIsError);

    // A restore whose clone is gone is an error and changes no entry.
    const std::string docs = h.path("docs");
    fs::create_directories(docs);
    writeFile(docs + "/gone.txt", "g");
    h.model->addVaultFolder(docs);
    h.settle();
    ASSERT_EQ(h.model->vaultEntries->size(), 1u);
    const RecoveryVaultEntry entry = h.model->vaultEntries->front();
    fs::remove(h.model->recoveryVault->blobURL(entry));
    h.model->restoreVaultEntry(entry, false);
    h.settle();
    EXPECT_TRUE(h.model->toastIsError);
    EXPECT_EQ(h.model->vaultEntries->size(), 1u);

    // A cancelled chooser ends a custom-folder restore without a word.
    h.toastMessageReset();
    h.model->restoreVaultEntry(entry, true);
    h.settle();
    EXPECT_EQ(h.toast(), "");
}

TEST(StudioVault, TheEntryListFiltersBySearchTextAndDeletion) {
    StudioHarness h;
    const std::string docs = h.path("docs");
    fs::create_directories(docs);
    writeFile(docs + "/Budget.xlsx", "b");
    writeFile(docs + "/holiday.JPG", "h");
    writeFile(docs + "/budget-old.txt", "o");
    writeFile(docs + "/\u00F6zet.pdf", "s");
    h.model->addVaultFolder(docs);
    h.settle();
    fs::remove(docs + "/budget-old.txt");

    const auto names = [&] {
        std::vector<std::string> result;
        for (const auto& entry : h.model->filteredVaultEntries()) result.push_back(entry.fileName);
        std::sort(result.begin(), result.end());
        return result;
    };
    const struct {
        std::string query;
        bool deletedOnly;
        std::vector<std::string> expected;
    } cases[] = {
        {"   ", false, {"Budget.xlsx", "budget-old.txt", "holiday.JPG", "\u00F6zet.pdf"}},
        // Letters beyond ASCII fold too: the search finds "özet.pdf" as typed in capitals.
        {"\u00D6ZET", false, {"\u00F6zet.pdf"}},
        {"\u00A0\u00F6Zet\u3000", false, {"\u00F6zet.pdf"}},
        {"  BUDGET ", false, {"Budget.xlsx", "budget-old.txt"}},
        {"jpg", false, {"holiday.JPG"}},  // the lower-cased extension
        {"budget", true, {"budget-old.txt"}},
        {"holiday", true, {}},
    };
    for (const auto& c : cases) {
        h.model->vaultSearchQuery = c.query;
        h.model->vaultFilterDeletedOnly = c.deletedOnly;
        EXPECT_EQ(names(), c.expected) << "'" << c.query << "' deleted only: " << c.deletedOnly;
    }
}

// A file captured in `revisions` versions of different lengths (1, 2, 3 … bytes
// longer each), each with its own modification time so the vault sees a change.
void captureRevisions(StudioHarness& h, const std::string& file, int revisions) {
    for (int version = 1; version <= revisions; ++version) {
        writeFile(file, std::string(static_cast<std::size_t>(100 * version), 'a'));
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(revisions - version + 1));
        h.model->snapshotVaultNow();
        h.settle();
    }
}

std::size_t blobCount(const std::string& vaultFolder) {
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(vaultFolder + "/blobs")) count += item.is_regular_file() ? 1 : 0;
    return count;
}

// Lowering a limit deletes vault history for good: nothing goes until the user
// has been told how many copies and bytes and has said yes.
// A vault copy is often the only copy left of a deleted file: a row's remove
// and "Clear Vault" name what goes and delete nothing until the answer is yes.
TEST(StudioVaultDeletion, RemoveAndClearAskFirstNamingCopiesAndBytesAndCancelKeepsEverything) {
    StudioHarness h;
    const std::string docs = h.path("home/Docs");
    fs::create_directories(docs);
    writeFile(docs + "/report.txt", std::string(1200, 'r'));
    writeFile(docs + "/photo.jpg", std::string(3000, 'p'));
    writeFile(docs + "/notes.md", std::string(40, 'n'));
    h.model->addVaultFolder(docs);
    h.settle();
    ASSERT_EQ(h.model->vaultEntries->size(), 3u);
    ASSERT_EQ(blobCount(h.path("vault")), 3u);

    const RecoveryVaultEntry photo = *entryNamed(h.model->vaultEntries.get(), "photo.jpg");
    h.model->askToDeleteVaultEntry(photo);
    h.settle();
    ASSERT_TRUE(h.model->pendingVaultDeletion->has_value());
    EXPECT_EQ(h.model->pendingVaultDeletion.get()->entryID, std::optional<Uuid>(photo.id));
    EXPECT_EQ(h.model->pendingVaultDeletion.get()->copies, 1);
    EXPECT_EQ(h.model->pendingVaultDeletion.get()->bytes, 3000);
    EXPECT_EQ(blobCount(h.path("vault")), 3u);
    h.model->cancelVaultDeletion();
    h.settle();
    EXPECT_FALSE(h.model->pendingVaultDeletion->has_value());
    EXPECT_EQ(h.model->vaultEntries->size(), 3u);
    EXPECT_EQ(blobCount(h.path("vault")), 3u);

    h.model->askToDeleteVaultEntry(photo);
    h.model->confirmVaultDeletion();
    h.settle();
    EXPECT_EQ(entryNamed(h.model->vaultEntries.get(), "photo.jpg"), nullptr);
    EXPECT_EQ(blobCount(h.path("vault")), 2u);

    h.model->askToPurgeVault();
    ASSERT_TRUE(h.model->pendingVaultDeletion->has_value());
    EXPECT_EQ(h.model->pendingVaultDeletion.get()->entryID, std::nullopt);
    EXPECT_EQ(h.model->pendingVaultDeletion.get()->copies, 2);
    EXPECT_EQ(h.model->pendingVaultDeletion.get()->bytes, 1240);
    h.model->cancelVaultDeletion();
    h.settle();
    EXPECT_EQ(h.model->vaultEntries->size(), 2u);
    EXPECT_EQ(blobCount(h.path("vault")), 2u);

    // A capture between the question and the answer (the new file, and the photo
    // whose copy was removed): nothing goes until the new figures were asked about.
    h.model->askToPurgeVault();
    writeFile(docs + "/late.txt", std::string(500, 'l'));
    h.model->snapshotVaultNow();
    h.settle();
    h.model->confirmVaultDeletion();
    h.settle();
    ASSERT_TRUE(h.model->pendingVaultDeletion->has_value());
    EXPECT_EQ(h.model->pendingVaultDeletion.get()->copies, 4);
    EXPECT_EQ(h.model->pendingVaultDeletion.get()->bytes, 4740);
    EXPECT_EQ(blobCount(h.path("vault")), 4u);
    h.model->confirmVaultDeletion();
    h.settle();
    EXPECT_EQ(h.toast(), "Cleared all cached Recovery Vault snapshots.");
    EXPECT_TRUE(h.model->vaultEntries->empty());
    EXPECT_EQ(blobCount(h.path("vault")), 0u);
}

TEST(StudioVaultRetention, ALoweredLimitPrunesOnlyAfterConfirmationThatNamesCopiesAndBytes) {
    StudioHarness h;
    const std::string docs = h.path("home/Docs");
    fs::create_directories(docs);
    h.model->addVaultFolder(docs);
    h.settle();
    captureRevisions(h, docs + "/draft.txt", 3);  // 100, 200 and 300 bytes; three revisions are kept by default
    ASSERT_EQ(h.model->vaultEntries->size(), 3u);
    ASSERT_EQ(blobCount(h.path("vault")), 3u);

    h.model->updateVaultRetention(std::nullopt, std::nullopt, 1);
    h.settle();
    ASSERT_TRUE(h.model->pendingVaultRetention->has_value());
    EXPECT_EQ(h.model->pendingVaultRetention.get()->copiesToRemove, 2);
    EXPECT_EQ(h.model->pendingVaultRetention.get()->bytesToRemove, 300);  // the two older revisions
    EXPECT_EQ(h.model->vaultConfig->maxRevisionsPerFile, 3);
    EXPECT_EQ(h.model->vaultEntries->size(), 3u);
    EXPECT_EQ(blobCount(h.path("vault")), 3u);
    EXPECT_EQ(RecoveryVaultEngine(h.path("vault")).currentConfig().maxRevisionsPerFile, 3);  // nothing saved either

    // "Keep Current Limit": nothing changes.
    h.model->cancelVaultRetention();
    h.settle();
    EXPECT_FALSE(h.model->pendingVaultRetention->has_value());
    EXPECT_EQ(blobCount(h.path("vault")), 3u);
    EXPECT_EQ(h.model->vaultConfig->maxRevisionsPerFile, 3);

    // Asked again and confirmed: exactly what was shown goes.
    h.model->updateVaultRetention(std::nullopt, std::nullopt, 1);
    h.settle();
    h.model->confirmVaultRetention();
    h.settle();
    EXPECT_FALSE(h.model->pendingVaultRetention->has_value());
    EXPECT_EQ(h.model->vaultConfig->maxRevisionsPerFile, 1);
    ASSERT_EQ(h.model->vaultEntries->size(), 1u);
    EXPECT_EQ(h.model->vaultEntries->front().byteLength, 300);
    EXPECT_EQ(blobCount(h.path("vault")), 1u);

    // A change that deletes nothing (a raised limit, the single-file limit) is made at once.
    h.model->updateVaultRetention(std::nullopt, 104'857'600, 5);
    h.settle();
    EXPECT_FALSE(h.model->pendingVaultRetention->has_value());
    EXPECT_EQ(h.model->vaultConfig->maxRevisionsPerFile, 5);
    EXPECT_EQ(h.model->vaultConfig->maxSingleFileBytes, 104'857'600);
}

TEST(StudioVaultRetention, ACaptureBetweenQuestionAndAnswerIsAskedAboutAgainBeforeAnythingGoes) {
    StudioHarness h;
    const std::string docs = h.path("home/Docs");
    fs::create_directories(docs);
    h.model->addVaultFolder(docs);
    h.settle();
    captureRevisions(h, docs + "/draft.txt", 2);
    h.model->updateVaultRetention(std::nullopt, std::nullopt, 1);
    h.settle();
    ASSERT_TRUE(h.model->pendingVaultRetention->has_value());
    EXPECT_EQ(h.model->pendingVaultRetention.get()->copiesToRemove, 1);

    // A third revision arrives while the question is open: the answer covered one copy, not two.
    writeFile(docs + "/draft.txt", std::string(1000, 'b'));
    h.model->snapshotVaultNow();
    h.settle();
    ASSERT_EQ(blobCount(h.path("vault")), 3u);
    h.model->confirmVaultRetention();
    h.settle();
    ASSERT_TRUE(h.model->pendingVaultRetention->has_value());
    EXPECT_EQ(h.model->pendingVaultRetention.get()->copiesToRemove, 2);
    EXPECT_EQ(h.model->pendingVaultRetention.get()->bytesToRemove, 300);
    EXPECT_EQ(blobCount(h.path("vault")), 3u);
    EXPECT_EQ(h.model->vaultConfig->maxRevisionsPerFile, 3);

    h.model->confirmVaultRetention();
    h.settle();
    EXPECT_FALSE(h.model->pendingVaultRetention->has_value());
    EXPECT_EQ(blobCount(h.path("vault")), 1u);
}

// An index read back from disk holds capture times to the second, so a live
// and a deleted copy may share the newest one; which of them the vault keeps
// whatever its size then follows its own order. Whichever it is, nothing goes
// that the question did not name.
TEST(StudioVaultRetention, CopiesOfTheSameSecondGoOnlyWhenTheQuestionNamedThem) {
    std::map<std::string, std::string> blobOf;  // name -> blob
    StudioHarness h([&blobOf](StudioEnvironment& environment) {
        const fs::path vault = *environment.vaultDirectory;
        const fs::path home = vault.parent_path() / "home";
        fs::create_directories(vault / "blobs");
        fs::create_directories(home);
        writeFile((home / "notes.txt").string(), "live");
        PersistedVaultState state;
        const auto add = [&](const std::string& name, std::int64_t bytes, int second) {
            RecoveryVaultEntry entry;
            entry.id = Uuid::random();
            entry.originalPath = (home / name).string();
            entry.protectedFolderPath = home.string();
            entry.fileName = name;
            entry.fileExtension = "bin";
            entry.vaultBlobName = vaultBlobName(entry.id, entry.fileExtension);
            entry.byteLength = bytes;
            entry.capturedAt = entry.originalModifiedAt = Date(std::chrono::seconds(1'700'000'000 + second));
            writeFile((vault / "blobs" / entry.vaultBlobName).string(), "x");
            blobOf[name] = entry.vaultBlobName;
            state.entries.push_back(entry);
        };
        // In the vault's order the big deleted copy comes before the live one of the same second.
        add("film.bin", 300'000'000, 10);  // deleted, alone over the new limit
        add("notes.txt", 10, 10);          // still on disk
        add("older.bin", 50'000'000, 5);   // deleted, fits the new limit on its own
        writeFile((vault / "vault-index.json").string(), encodeVaultIndex(state));
    });
    h.settle();
    ASSERT_EQ(h.model->vaultEntries->size(), 3u);

    h.model->updateVaultRetention(104'857'600, std::nullopt, std::nullopt);
    h.settle();
    ASSERT_TRUE(h.model->pendingVaultRetention->has_value());
    const std::set<std::string> shown = h.model->pendingVaultRetention.get()->blobsToRemove;
    h.model->confirmVaultRetention();
    h.settle();
    EXPECT_FALSE(h.model->pendingVaultRetention->has_value());
    for (const auto& [name, blob] : blobOf) {
        if (!fs::exists(h.path("vault/blobs/" + blob))) {
            EXPECT_TRUE(shown.contains(blob)) << name << " went unasked";
        }
    }
    EXPECT_TRUE(fs::exists(h.path("vault/blobs/" + blobOf["notes.txt"])));
}

TEST(StudioVaultRetention, ThePreviewFollowsTheVaultsPruneRules) {
    const auto at = [](int second) { return Date(std::chrono::seconds(1'700'000'000 + second)); };
    const auto entry = [&](const std::string& path, const std::string& blob, std::int64_t bytes, int second) {
        RecoveryVaultEntry made;
        made.originalPath = path;
        made.vaultBlobName = blob;
        made.byteLength = bytes;
        made.capturedAt = at(second);
        return made;
    };
    // Live files: /live/*; deleted ones: /gone/*; the blob "missing" is no longer in the vault.
    const std::vector<RecoveryVaultEntry> entries = {
        entry("/gone/a", "a1", 400, 10), entry("/gone/a", "a2", 300, 20), entry("/gone/b", "b1", 500, 15),
        entry("/live/c", "c1", 900, 30), entry("/live/c", "c2", 800, 5),  entry("/gone/d", "missing", 700, 1),
    };
    const auto present = [](const RecoveryVaultEntry& e) { return e.vaultBlobName != "missing"; };
    const auto live = [](const RecoveryVaultEntry& e) { return e.originalPath.starts_with("/live/"); };
    const auto limits = [](std::int64_t bytes, int revisions) {
        RecoveryVaultConfig config;
        config.maxVaultBytes = bytes;
        config.maxRevisionsPerFile = revisions;
        return config;
    };
    const struct {
        const char* name;
        RecoveryVaultConfig limits;
        std::set<std::string> goes;
    } cases[] = {
        {"within every limit", limits(10'000, 3), {}},
        {"one revision each: the older copies of a and c", limits(10'000, 1), {"a1", "c2"}},
        // Deleted copies newest first (a2 300, b1 500, a1 400) while they fit; live copies never count.
        {"size of two deleted copies", limits(800, 3), {"a1"}},
        {"size of one deleted copy", limits(300, 3), {"b1", "a1"}},
        // The newest deleted copy stays even over the limit when nothing newer was kept… but c1 (live) is newer.
        {"size below every copy", limits(1, 3), {"a2", "b1", "a1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VaultPrunePreview preview = previewRetentionPrune(entries, c.limits, present, live);
        EXPECT_EQ(preview.blobNames, c.goes);
        EXPECT_EQ(preview.copies, static_cast<int>(c.goes.size()));
        std::int64_t bytes = 0;
        for (const auto& e : entries)
            if (c.goes.contains(e.vaultBlobName)) bytes += e.byteLength;
        EXPECT_EQ(preview.bytes, bytes);
    }
    // With no live copy, the newest deleted copy is kept even when it alone is over the limit.
    const std::vector<RecoveryVaultEntry> deletedOnly = {entry("/gone/x", "x1", 5000, 2), entry("/gone/y", "y1", 10, 1)};
    EXPECT_EQ(previewRetentionPrune(deletedOnly, limits(100, 3), present, live).blobNames, std::set<std::string>{"y1"});

    // Values the vault refuses leave the limit as it is; revisions are held to 1...20.
    const RecoveryVaultConfig current;
    const RecoveryVaultConfig refused = retentionLimitsAfterChange(current, 1'000, 1'000, 50);
    EXPECT_EQ(refused.maxVaultBytes, current.maxVaultBytes);
    EXPECT_EQ(refused.maxSingleFileBytes, current.maxSingleFileBytes);
    EXPECT_EQ(refused.maxRevisionsPerFile, 20);
    EXPECT_EQ(retentionLimitsAfterChange(current, std::nullopt, std::nullopt, 0).maxRevisionsPerFile, 1);
}

}  // namespace
}  // namespace lumbra::app
