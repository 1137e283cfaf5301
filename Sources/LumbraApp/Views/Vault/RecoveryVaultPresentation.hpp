#pragma once
// The Recovery Vault tab's rules as plain functions of the view model's state:
// which figures, captions, pills and rows it shows and which controls are
// enabled. The widgets lay out what these decide.

#include <QColor>
#include <QLocale>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Models/RecoveryVaultRecords.hpp"

namespace lumbra::app {

// MARK: header and figures

struct VaultSyncButton {
    bool enabled = false;
    bool spinning = false;  ///< the activity indicator in place of the symbol
    friend bool operator==(const VaultSyncButton&, const VaultSyncButton&) = default;
};
/// Disabled while a capture runs or when no folder is protected.
VaultSyncButton vaultSyncButton(bool isSnapshottingVault, std::size_t protectedFolderCount);

struct VaultFigure {
    std::string title;
    std::string value;   ///< plain decimal digits
    std::string symbol;
    QColor tint;
};
/// Protected folders, shielded files, deleted (restorable), clones: in that order.
std::array<VaultFigure, 4> vaultFigures(const RecoveryVaultSummary& summary, ivra::IvraLanguage language);

// MARK: protected folders

struct VaultQuickProtectButton {
    std::string caption;  ///< "+ Desktop", or "✓ Desktop" once protected
    std::string symbol;
    std::string path;     ///< home folder joined with the folder's name
    bool isProtected = false;
    bool enabled = true;
    friend bool operator==(const VaultQuickProtectButton&, const VaultQuickProtectButton&) = default;
};
/// "+ " removed everywhere and "✓ " put in front for a protected folder.
std::string vaultProtectedCaption(const std::string& caption, bool isProtected);
/// Desktop, Documents and Downloads under `homeFolder`. A folder is protected
/// when the configuration holds its standardized path exactly.
std::array<VaultQuickProtectButton, 3> vaultQuickProtectButtons(const std::string& homeFolder,
                                                                const std::vector<std::string>& protectedFolders,
                                                                bool isSnapshottingVault,
                                                                ivra::IvraLanguage language);
/// The folder's last path component ("/" for the root).
std::string vaultFolderName(const std::string& folder);

// MARK: vaulted files

/// Rows shown at most; the rest of the filtered list is not shown, and nothing says so.
inline constexpr std::size_t vaultRowsCap = 150;

struct VaultFilterPill {
    std::string caption;
    bool selected = false;
    friend bool operator==(const VaultFilterPill&, const VaultFilterPill&) = default;
};
/// "All (n)" over every entry and "Deleted Only (n)" with the published deleted count.
std::array<VaultFilterPill, 2> vaultFilterPills(std::size_t entryCount, int deletedEntriesCount, bool deletedOnly,
                                               ivra::IvraLanguage language);
/// The empty list's text: chosen by the filter alone, never by the search text.
std::string vaultEmptyStateText(bool deletedOnly, ivra::IvraLanguage language);
/// The first `vaultRowsCap` entries of the filtered list, in its order.
std::vector<RecoveryVaultEntry> vaultVisibleEntries(const std::vector<RecoveryVaultEntry>& filtered);

struct VaultEntryRowText {
    std::string symbol;          ///< the category's symbol
    std::string name;
    std::string stateBadge;      ///< "DELETED" or "LIVE"
    bool showsCloneBadge = false;
    std::string folder;          ///< the holding folder, home shortened to "~"
    std::string folderTooltip;   ///< the full original path
    std::string details;         ///< "12.3 KB · <short date and time>"
    std::string restoreCaption;  ///< "Restore Original" (primary) or "Restore Copy" (glass)
    bool restoreIsPrimary = false;
    friend bool operator==(const VaultEntryRowText&, const VaultEntryRowText&) = default;
};
/// `deleted` is the entry's deleted state as read once when the row is built.
VaultEntryRowText vaultEntryRowText(const RecoveryVaultEntry& entry, bool deleted, ivra::IvraLanguage language,
                                    const QLocale& locale);
/// The capture time in `locale`'s short date and short time, in local time.
std::string vaultEntryDateText(Date date, const QLocale& locale);
/// `originalPath` without its last component, home shortened to "~".
std::string vaultEntryFolderText(const std::string& originalPath);

// MARK: deleting vault copies

/// The question "Clear Vault" and a row's remove button ask before any copy goes.
struct VaultDeletionQuestion {
    std::string title;
    std::string message;  ///< how many copies and how many bytes go
    std::string confirm;
    std::string cancel;
    friend bool operator==(const VaultDeletionQuestion&, const VaultDeletionQuestion&) = default;
};
/// `fileName`: the one row's file; none for "Clear Vault".
VaultDeletionQuestion vaultDeletionQuestion(int copies, std::int64_t bytes, const std::optional<std::string>& fileName,
                                            ivra::IvraLanguage language);

}  // namespace lumbra::app
