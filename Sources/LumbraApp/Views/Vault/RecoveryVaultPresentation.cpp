/*
 * Turns vault state into the texts, colours, flags and rows that the tab's widgets display. The
 * functions take their input as arguments and hold no state between calls, so the widgets can call
 * them again on every re-read. Wording goes through the local text() helper, which hands an
 * English and a Turkish version to ivraText() with the chosen language. Results come back in a
 * fixed order, which matters where a caller pairs them with its widgets by index.
 */
#include "LumbraApp/Views/Vault/RecoveryVaultPresentation.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "LumbraApp/Views/Shared/StudioDateText.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"

namespace lumbra::app {

namespace {

std::string text(std::string_view en, std::string_view tr, ivra::IvraLanguage language) {
    return ivra::ivraText(en, tr, std::nullopt, language);
}

/// The form in which the view model stores a protected folder.
std::string standardizedFolder(const std::string& path) {
    // The error is dropped, so a failure is not reported from here; the caller simply compares
    // whatever string comes back.
    std::error_code ignored;
    return RecoverySafetyGuard::standardizedPath(path, ignored);
}

}  // namespace

// The two flags are separate: a running capture gives disabled and spinning, no folders and no
// capture gives disabled without spinning, and three folders with no capture gives enabled.
VaultSyncButton vaultSyncButton(bool isSnapshottingVault, std::size_t protectedFolderCount) {
    return {!isSnapshottingVault && protectedFolderCount > 0, isSnapshottingVault};
}

// The tab copies these into its four cards by index, so a new order here moves the figures on
// screen. Only the deleted figure changes its tint with the count: 0 stays in the secondary text
// colour, 1 or more takes the warning colour.
std::array<VaultFigure, 4> vaultFigures(const RecoveryVaultSummary& summary, ivra::IvraLanguage language) {
    using ivra::ui::toQColor;
    return {{
        {text("Protected Folders", "Korunan Klasör", language), std::to_string(summary.protectedFoldersCount),
         "folder.badge.person.crop", RescueVisualStyle::accent()},
        {text("Shielded Files", "Korunan Dosya", language), std::to_string(summary.totalEntries), "shield.checkered",
         RescueVisualStyle::success()},
        {text("Deleted (Restorable)", "Silinen (Kurtarılabilir)", language),
         std::to_string(summary.deletedEntriesCount), "arrow.uturn.backward.circle.fill",
         summary.deletedEntriesCount >= 1 ? RescueVisualStyle::warning() : toQColor(ivra::IvraGlassTokens::textSecondary)},
        {text(linuxWording::vaultClonesFigure.en, linuxWording::vaultClonesFigure.tr, language),
         std::to_string(summary.apfsClonedCount), "bolt.shield.fill", RescueVisualStyle::gold()},
    }};
}

// Works on the finished, translated caption, so the same code serves both languages. An
// unprotected folder's caption is returned unchanged.
std::string vaultProtectedCaption(const std::string& caption, bool isProtected) {
    if (!isProtected) return caption;
    std::string stripped;
    for (std::size_t index = 0; index < caption.size(); ++index) {
        // On a match the index steps over the plus sign and the loop's own increment over the
        // space: "+ Desktop" matches at 0, goes on at 2 and ends as "✓ Desktop". compare() stops
        // at the end of the string, so a lone "+" in last place is kept.
        if (caption.compare(index, 2, "+ ") == 0) {
            ++index;
            continue;
        }
        stripped += caption[index];
    }
    return "\u2713 " + stripped;
}

std::array<VaultQuickProtectButton, 3> vaultQuickProtectButtons(const std::string& homeFolder,
                                                                const std::vector<std::string>& protectedFolders,
                                                                bool isSnapshottingVault,
                                                                ivra::IvraLanguage language) {
    // Only the captions are translated; `folder` is the name on disk and is the same in either
    // language.
    struct Shortcut {
        std::string_view en, tr, symbol, folder;
    };
    static constexpr Shortcut shortcuts[] = {
        {"+ Desktop", "+ Masaüstü", "menubar.dock.rectangle", "Desktop"},
        {"+ Documents", "+ Belgeler", "doc.on.doc", "Documents"},
        {"+ Downloads", "+ İndirilenler", "arrow.down.circle", "Downloads"},
    };
    std::array<VaultQuickProtectButton, 3> buttons;
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        const Shortcut& shortcut = shortcuts[index];
        VaultQuickProtectButton& button = buttons[index];
        // "/home/user" and "Desktop" give "/home/user/Desktop". The button keeps this joined form;
        // the standardized form below serves the comparison alone.
        button.path = (std::filesystem::path(homeFolder) / std::string(shortcut.folder)).string();
        const std::string standardized = standardizedFolder(button.path);
        button.isProtected =
            std::find(protectedFolders.begin(), protectedFolders.end(), standardized) != protectedFolders.end();
        button.caption = vaultProtectedCaption(text(shortcut.en, shortcut.tr, language), button.isProtected);
        button.symbol = std::string(shortcut.symbol);
        // Both conditions block the button. During a capture all three are disabled, but
        // isProtected still tells the card which of them to draw with the check mark.
        button.enabled = !button.isProtected && !isSnapshottingVault;
    }
    return buttons;
}

// filename() is empty for "/" and also for a path that ends in a slash; the whole string is then
// returned, so a non-empty path never yields an empty name.
std::string vaultFolderName(const std::string& folder) {
    const std::string name = std::filesystem::path(folder).filename().string();
    return name.empty() ? folder : name;
}

// Exactly one pill is selected, since both flags come from deletedOnly. The counts are shown as
// passed and do not depend on which pill is selected.
std::array<VaultFilterPill, 2> vaultFilterPills(std::size_t entryCount, int deletedEntriesCount, bool deletedOnly,
                                               ivra::IvraLanguage language) {
    const std::string all = std::to_string(entryCount);
    const std::string deleted = std::to_string(deletedEntriesCount);
    return {{
        {text("All (" + all + ")", "Tümü (" + all + ")", language), !deletedOnly},
        {text("Deleted Only (" + deleted + ")", "Yalnızca Silinenler (" + deleted + ")", language), deletedOnly},
    }};
}

std::string vaultEmptyStateText(bool deletedOnly, ivra::IvraLanguage language) {
    if (deletedOnly)
        return text("No deleted files in vault right now. Every shielded file is still present on disk.",
                    "Şu an kasada diskten silinmiş dosya yok. Korunan tüm dosyalar hâlâ yerinde.", language);
    return text("Vault is empty. Protect Desktop or a folder above to capture instant zero-space clones.",
                "Kasa boş. Anlık ve yer kaplamayan koruma için yukarıdan Masaüstü veya bir klasör ekleyin.", language);
}

// With 200 entries the first 150 are copied, with 40 all 40. The min() also keeps the end iterator
// inside the list, and an empty list gives an empty result.
std::vector<RecoveryVaultEntry> vaultVisibleEntries(const std::vector<RecoveryVaultEntry>& filtered) {
    const std::size_t count = std::min(filtered.size(), vaultRowsCap);
    return {filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string vaultEntryDateText(Date date, const QLocale& locale) { return studioShortDateTime(date, locale); }

// "/home/user/Docs/a.txt" is first cut to "/home/user/Docs" and then shortened to "~/Docs".
std::string vaultEntryFolderText(const std::string& originalPath) {
    const std::string folder = std::filesystem::path(originalPath).parent_path().string();
    return RescueStudioViewModel::abbreviatePath(folder);
}

// `deleted` decides the badge, the restore caption and the button's rank together. Asking for the
// state again for one of them could make a row contradict itself if the file came or went in
// between.
VaultEntryRowText vaultEntryRowText(const RecoveryVaultEntry& entry, bool deleted, ivra::IvraLanguage language,
                                    const QLocale& locale) {
    VaultEntryRowText row;
    row.symbol = std::string(symbolName(entry.category));
    row.name = entry.fileName;
    row.stateBadge = deleted ? text("DELETED", "SİLİNDİ", language) : text("LIVE", "YERİNDE", language);
    row.showsCloneBadge = entry.usedAPFSClone;
    row.folder = vaultEntryFolderText(entry.originalPath);
    row.folderTooltip = entry.originalPath;
    row.details = ivra::IvraByteFormatter::format(entry.byteLength) + " \u00B7 " + vaultEntryDateText(entry.capturedAt, locale);
    row.restoreIsPrimary = deleted;
    row.restoreCaption =
        deleted ? text("Restore Original", "Yerine Geri Yükle", language) : text("Restore Copy", "Kopya Geri Yükle", language);
    return row;
}

// Whether fileName holds a value picks the wording, not what the string contains: a present but
// empty name still asks about one file and never about clearing the vault.
VaultDeletionQuestion vaultDeletionQuestion(int copies, std::int64_t bytes, const std::optional<std::string>& fileName,
                                            ivra::IvraLanguage language) {
    const std::string n = std::to_string(copies);
    const std::string size = ivra::IvraByteFormatter::format(bytes);
    // One copy gives "1 retained copy (" and three give "3 retained copies (". The Turkish
    // sentences need no such choice, because a noun after a number stays singular there.
    const std::string copiesEN = n + (copies == 1 ? " retained copy (" : " retained copies (") + size + ")";
    if (fileName) {
        return {
            text("Remove from Vault?", "Kasadan Silinsin mi?", language),
            text("This permanently deletes " + copiesEN + " of " + *fileName + " from the Recovery Vault.",
                 "Bu işlem " + *fileName + " dosyasının " + n + " saklanan kopyasını (" + size +
                     ") Kurtarma Kasası'ndan kalıcı olarak siler.",
                 language),
            text("Remove from Vault", "Kasadan Sil", language),
            text("Cancel", "İptal", language),
        };
    }
    return {
        text("Clear Recovery Vault?", "Kurtarma Kasası Temizlensin mi?", language),
        text("This permanently deletes " + copiesEN + " from the Recovery Vault.",
             "Bu işlem Kurtarma Kasası'ndan " + n + " saklanan kopyayı (" + size + ") kalıcı olarak siler.", language),
        text("Clear Vault", "Kasayı Temizle", language),
        text("Cancel", "İptal", language),
    };
}

}  // namespace lumbra::app
