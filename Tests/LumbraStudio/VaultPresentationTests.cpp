// The Recovery Vault tab's rules as functions of state, checked without a display.

#include <gtest/gtest.h>

#include <QDateTime>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultPresentation.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

using namespace lumbra::app;
using lumbra::RecoveryVaultEntry;
using lumbra::RecoveryVaultSummary;
using lumbra::RescueFileCategory;
using ivra::IvraLanguage;

namespace {

// Builds an entry with just the fields these tests share. The file name is the last part of the
// path, so "/srv/share/db.sqlite" gives "db.sqlite". The id is random, which lets a test tell
// entries apart by id alone. Category, capture time and clone flag keep their defaults, so a test
// that depends on one must set it.
RecoveryVaultEntry entryAt(const std::string& originalPath, std::int64_t bytes = 0) {
    RecoveryVaultEntry entry;
    entry.id = lumbra::Uuid::random();
    entry.originalPath = originalPath;
    entry.fileName = std::filesystem::path(originalPath).filename().string();
    entry.byteLength = bytes;
    return entry;
}

TEST(VaultHeader, SyncIsDisabledWithoutFoldersOrWhileCapturingAndSpinsOnlyWhileCapturing) {
    EXPECT_EQ(vaultSyncButton(false, 0), (VaultSyncButton{false, false}));
    EXPECT_EQ(vaultSyncButton(false, 2), (VaultSyncButton{true, false}));
    EXPECT_EQ(vaultSyncButton(true, 2), (VaultSyncButton{false, true}));
    // The spinner follows the capture alone: a running capture still spins with no folder
    // protected, while the button stays disabled in both capturing cases.
    EXPECT_EQ(vaultSyncButton(true, 0), (VaultSyncButton{false, true}));
}

TEST(VaultFigures, CountsArePlainDigitsAndTheDeletedTintTurnsAtOne) {
    struct Case {
        RecoveryVaultSummary summary;
        IvraLanguage language;
        std::array<const char*, 4> titles;
        std::array<const char*, 4> values;
        // True when the third figure must carry the warning colour instead of the secondary text
        // colour.
        bool deletedWarns;
    };
    RecoveryVaultSummary empty;
    RecoveryVaultSummary large;
    large.protectedFoldersCount = 3;
    // Seven digits would show a thousands separator if the value went through a locale. The
    // Turkish row expects the same "1234567".
    large.totalEntries = 1234567;
    // One is the smallest count that must change the tint. The empty summary covers zero.
    large.deletedEntriesCount = 1;
    large.apfsClonedCount = 1000;
    const Case cases[] = {
        {empty, IvraLanguage::en, {"Protected Folders", "Shielded Files", "Deleted (Restorable)", "CoW Clones"},
         {"0", "0", "0", "0"}, false},
        {large, IvraLanguage::en, {"Protected Folders", "Shielded Files", "Deleted (Restorable)", "CoW Clones"},
         {"3", "1234567", "1", "1000"}, true},
        {large, IvraLanguage::tr, {"Korunan Klasör", "Korunan Dosya", "Silinen (Kurtarılabilir)", "CoW Klon"},
         {"3", "1234567", "1", "1000"}, true},
    };
    for (const auto& c : cases) {
        const auto figures = vaultFigures(c.summary, c.language);
        // The order is part of the contract: folders, files, deleted, clones. The tint checks
        // below rely on it when they pick figures by index.
        for (std::size_t index = 0; index < 4; ++index) {
            SCOPED_TRACE(c.titles[index]);
            EXPECT_EQ(figures[index].title, c.titles[index]);
            EXPECT_EQ(figures[index].value, c.values[index]);
        }
        EXPECT_EQ(figures[2].tint, c.deletedWarns ? RescueVisualStyle::warning()
                                                  : ivra::ui::toQColor(ivra::IvraGlassTokens::textSecondary));
        EXPECT_EQ(figures[0].symbol, "folder.badge.person.crop");
        // The clone figure stays gold whether it counts 0 or 1000 clones. Only the deleted figure
        // reacts to its value.
        EXPECT_EQ(figures[3].tint, RescueVisualStyle::gold());
    }
}

// Each case gives the protected folders and whether a capture runs, then the captions and enabled
// flags expected for Desktop, Documents and Downloads in that order. A button is enabled only if
// its folder is unprotected and no capture runs, so a running capture disables all three while the
// captions still tell which one is protected.
TEST(VaultQuickProtect, AFolderCountsAsProtectedOnlyByItsStandardizedPath) {
    const std::string home = "/home/ada";
    struct Case {
        const char* name;
        std::vector<std::string> protectedFolders;
        bool snapshotting;
        IvraLanguage language;
        std::array<const char*, 3> captions;
        std::array<bool, 3> enabled;
    };
    const Case cases[] = {
        {"nothing protected", {}, false, IvraLanguage::en, {"+ Desktop", "+ Documents", "+ Downloads"}, {true, true, true}},
        {"desktop protected", {"/home/ada/Desktop"}, false, IvraLanguage::en,
         {"\u2713 Desktop", "+ Documents", "+ Downloads"}, {false, true, true}},
        {"desktop protected, Turkish", {"/home/ada/Desktop"}, false, IvraLanguage::tr,
         {"\u2713 Masaüstü", "+ Belgeler", "+ İndirilenler"}, {false, true, true}},
        // The configuration stores standardized folders: a trailing "/" is another string.
        {"trailing slash", {"/home/ada/Desktop/"}, false, IvraLanguage::en, {"+ Desktop", "+ Documents", "+ Downloads"},
         {true, true, true}},
        {"another user's folder", {"/home/bob/Documents"}, false, IvraLanguage::en,
         {"+ Desktop", "+ Documents", "+ Downloads"}, {true, true, true}},
        {"capture running", {"/home/ada/Downloads"}, true, IvraLanguage::en,
         {"+ Desktop", "+ Documents", "\u2713 Downloads"}, {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto buttons = vaultQuickProtectButtons(home, c.protectedFolders, c.snapshotting, c.language);
        for (std::size_t index = 0; index < 3; ++index) {
            EXPECT_EQ(buttons[index].caption, c.captions[index]);
            EXPECT_EQ(buttons[index].enabled, c.enabled[index]);
        }
        // The path is checked in every case because it must not vary with language or protection:
        // the Turkish "Masaüstü" button still stands for "/home/ada/Desktop".
        EXPECT_EQ(buttons[0].path, "/home/ada/Desktop");
        EXPECT_EQ(buttons[2].symbol, "arrow.down.circle");
    }
    // A home folder given with a trailing "/" still finds its protected Desktop.
    EXPECT_TRUE(vaultQuickProtectButtons("/home/ada/", {"/home/ada/Desktop"}, false, IvraLanguage::en)[0].isProtected);
    EXPECT_EQ(vaultProtectedCaption("+ A + B", true), "\u2713 A B");
    EXPECT_EQ(vaultProtectedCaption("+ A", false), "+ A");
}

// The arguments are the count of all entries, the count of deleted ones and whether the
// deleted-only filter is on. The flag in each pill marks the selected one, so exactly one of the
// two is set. Counts are plain digits here too: 1200 has no separator.
TEST(VaultFilters, PillsCountEveryEntryAndThePublishedDeletedCount) {
    const auto en = vaultFilterPills(0, 0, false, IvraLanguage::en);
    EXPECT_EQ(en[0], (VaultFilterPill{"All (0)", true}));
    EXPECT_EQ(en[1], (VaultFilterPill{"Deleted Only (0)", false}));
    const auto tr = vaultFilterPills(1200, 7, true, IvraLanguage::tr);
    EXPECT_EQ(tr[0], (VaultFilterPill{"Tümü (1200)", false}));
    EXPECT_EQ(tr[1], (VaultFilterPill{"Yalnızca Silinenler (7)", true}));
}

// The function takes only the filter and the language, so it cannot tell an empty vault from a
// search without a match. Both show the same text.
TEST(VaultEmptyState, TextFollowsTheFilterAlone) {
    EXPECT_EQ(vaultEmptyStateText(false, IvraLanguage::en),
              "Vault is empty. Protect Desktop or a folder above to capture instant zero-space clones.");
    EXPECT_EQ(vaultEmptyStateText(true, IvraLanguage::en),
              "No deleted files in vault right now. Every shielded file is still present on disk.");
    EXPECT_EQ(vaultEmptyStateText(false, IvraLanguage::tr),
              "Kasa boş. Anlık ve yer kaplamayan koruma için yukarıdan Masaüstü veya bir klasör ekleyin.");
    EXPECT_EQ(vaultEmptyStateText(true, IvraLanguage::tr),
              "Şu an kasada diskten silinmiş dosya yok. Korunan tüm dosyalar hâlâ yerinde.");
}

TEST(VaultRows, AtMost150RowsInTheFilteredOrder) {
    // The counts sit on both sides of the limit (149, 150, 151), with the empty list and one far
    // above it.
    for (std::size_t count : {0u, 1u, 149u, 150u, 151u, 400u}) {
        std::vector<RecoveryVaultEntry> filtered;
        for (std::size_t index = 0; index < count; ++index) filtered.push_back(entryAt("/v/f" + std::to_string(index)));
        const auto shown = vaultVisibleEntries(filtered);
        SCOPED_TRACE(count);
        ASSERT_EQ(shown.size(), std::min<std::size_t>(count, 150));
        // front() and back() on an empty vector are undefined, so the zero case stops at the size
        // check.
        if (!shown.empty()) {
            EXPECT_EQ(shown.front().id, filtered.front().id);
            // The cut must keep the start of the list: with 400 entries the last one shown is
            // filtered[149], not filtered[399]. Comparing the random ids proves the position.
            EXPECT_EQ(shown.back().id, filtered[shown.size() - 1].id);
        }
    }
}

TEST(VaultRows, RowTextsForDeletedAndLiveEntries) {
    // The folder text takes no home folder as an argument, so the paths here are built on the home
    // of the running process. The null check comes first because a std::string must not be built
    // from a null pointer.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root";
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The time is given as local time and turned into milliseconds since the epoch, so the
    // expected "9:05" does not depend on the time zone of the machine.
    const QDateTime local(QDate(2026, 3, 14), QTime(9, 5));
    const lumbra::Date captured{std::chrono::milliseconds(local.toMSecsSinceEpoch())};

    // Sizes count in thousands: 12,345 bytes read as "12.3 KB", where units of 1024 would give
    // "12.1 KB".
    RecoveryVaultEntry photo = entryAt(home + "/Desktop/trip/IMG_0001.jpg", 12'345);
    photo.category = RescueFileCategory::photo;
    photo.capturedAt = captured;
    photo.usedAPFSClone = true;
    const auto deleted = vaultEntryRowText(photo, true, IvraLanguage::en, us);
    EXPECT_EQ(deleted.symbol, "photo.fill");
    EXPECT_EQ(deleted.name, "IMG_0001.jpg");
    EXPECT_EQ(deleted.stateBadge, "DELETED");
    EXPECT_TRUE(deleted.showsCloneBadge);
    EXPECT_EQ(deleted.folder, "~/Desktop/trip");
    // The tooltip keeps the whole path, with the file name and without the "~" shortening used in
    // the folder text.
    EXPECT_EQ(deleted.folderTooltip, photo.originalPath);
    // Locale data differs in the space before "AM" (plain or narrow no-break).
    EXPECT_TRUE(deleted.details.starts_with("12.3 KB \u00B7 3/14/26 9:05")) << deleted.details;
    EXPECT_TRUE(deleted.details.ends_with("AM")) << deleted.details;
    EXPECT_EQ(deleted.restoreCaption, "Restore Original");
    EXPECT_TRUE(deleted.restoreIsPrimary);

    // Same entry, other flag: whether a row reads as deleted comes from the argument and not from
    // the entry. The button is primary only for a deleted file.
    const auto liveTr = vaultEntryRowText(photo, false, IvraLanguage::tr, us);
    EXPECT_EQ(liveTr.stateBadge, "YERİNDE");
    EXPECT_EQ(liveTr.restoreCaption, "Kopya Geri Yükle");
    EXPECT_FALSE(liveTr.restoreIsPrimary);
    EXPECT_EQ(vaultEntryRowText(photo, true, IvraLanguage::tr, us).stateBadge, "SİLİNDİ");

    // A byte copy has no clone badge; sizes are decimal; a file right in the
    // home folder shows "~", one outside it the full folder.
    RecoveryVaultEntry copied = entryAt("/srv/share/db.sqlite", 999);
    copied.category = RescueFileCategory::database;
    const auto plain = vaultEntryRowText(copied, false, IvraLanguage::en, us);
    EXPECT_FALSE(plain.showsCloneBadge);
    EXPECT_EQ(plain.symbol, "cylinder.split.1x2.fill");
    EXPECT_EQ(plain.folder, "/srv/share");
    // 999 is the last size still shown in bytes. The entry has no capture time set, so only the
    // text up to the separator is compared.
    EXPECT_TRUE(plain.details.starts_with("999 B \u00B7 "));
    EXPECT_EQ(plain.restoreCaption, "Restore Copy");
    EXPECT_EQ(vaultEntryFolderText(home + "/notes.txt"), "~");
    // The home folder must match as a whole path component. With the home "/home/ada", the folder
    // "/home/adax" merely starts with the same letters and stays unshortened.
    EXPECT_EQ(vaultEntryFolderText(home + "x/notes.txt"), home + "x");
}

TEST(VaultDeletionQuestion, NamesCopiesAndBytesForARowAndForTheWholeVaultInBothLanguages) {
    // A file name asks about one row, std::nullopt about the whole vault. The expected fields are
    // title, message, confirming caption and cancelling caption.
    EXPECT_EQ(vaultDeletionQuestion(1, 2048, std::string("notes.md"), IvraLanguage::en),
              (VaultDeletionQuestion{"Remove from Vault?",
                                     "This permanently deletes 1 retained copy (2.0 KB) of notes.md from the Recovery Vault.",
                                     "Remove from Vault", "Cancel"}));
    EXPECT_EQ(vaultDeletionQuestion(1, 2048, std::string("notes.md"), IvraLanguage::tr),
              (VaultDeletionQuestion{"Kasadan Silinsin mi?",
                                     "Bu işlem notes.md dosyasının 1 saklanan kopyasını (2.0 KB) Kurtarma Kasası'ndan "
                                     "kalıcı olarak siler.",
                                     "Kasadan Sil", "İptal"}));
    // 1,572,864 bytes are 1.57 million and round to "1.6 MB"; units of 1024 would give 1.5. A
    // count of 12 also needs the plural "copies", where the single row has "copy".
    EXPECT_EQ(vaultDeletionQuestion(12, 1'572'864, std::nullopt, IvraLanguage::en),
              (VaultDeletionQuestion{"Clear Recovery Vault?",
                                     "This permanently deletes 12 retained copies (1.6 MB) from the Recovery Vault.",
                                     "Clear Vault", "Cancel"}));
    EXPECT_EQ(vaultDeletionQuestion(12, 1'572'864, std::nullopt, IvraLanguage::tr),
              (VaultDeletionQuestion{"Kurtarma Kasası Temizlensin mi?",
                                     "Bu işlem Kurtarma Kasası'ndan 12 saklanan kopyayı (1.6 MB) kalıcı olarak siler.",
                                     "Kasayı Temizle", "İptal"}));
}

}  // namespace
