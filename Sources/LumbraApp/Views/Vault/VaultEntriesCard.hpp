#pragma once
// The Recovery Vault's card of vaulted files: search, the All / Deleted Only
// pills, "Check Deleted Status", "Clear Vault", and one row per shown entry
// with its restore and remove buttons. Rows are rebuilt only when what they
// show changes: the entries, their deleted state on disk or the language.

#include <QFrame>

#include "LumbraApp/Views/Vault/RecoveryVaultWidgets.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoveryVaultRecords.hpp"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
}  // namespace ivra::ui

namespace lumbra::app {

class RescueStudioViewModel;

/// One vaulted file: category symbol, name with its badges, folder, size and
/// capture time, and the restore and remove buttons.
class VaultEntryRow : public VaultRoundedBox {
public:
    VaultEntryRow(RescueStudioViewModel& viewModel, const RecoveryVaultEntry& entry, bool deleted, QWidget* parent);

    const RecoveryVaultEntry& entry() const { return entry_; }
    bool isDeleted() const { return deleted_; }
    QLabel* nameLabel() const { return name_; }
    VaultCapsule* stateBadge() const { return state_; }
    VaultCapsule* cloneBadge() const { return clone_; }
    VaultElidedLabel* folderLabel() const { return folder_; }
    QLabel* detailsLabel() const { return details_; }
    ivra::ui::IvraLabelButton* restoreButton() const { return restore_; }
    ivra::ui::IvraLabelButton* customFolderButton() const { return custom_; }
    ivra::ui::IvraLabelButton* removeButton() const { return remove_; }

private:
    RecoveryVaultEntry entry_;
    bool deleted_;
    QLabel* name_ = nullptr;
    VaultCapsule* state_ = nullptr;
    VaultCapsule* clone_ = nullptr;
    VaultElidedLabel* folder_ = nullptr;
    QLabel* details_ = nullptr;
    ivra::ui::IvraLabelButton* restore_ = nullptr;
    ivra::ui::IvraLabelButton* custom_ = nullptr;
    ivra::ui::IvraLabelButton* remove_ = nullptr;
};

class VaultEntriesCard : public VaultRoundedBox {
public:
    VaultEntriesCard(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    /// Shows the view model's current state (the tab calls it once per change).
    void reread();

    QLabel* titleLabel() const { return title_; }
    ivra::ui::IvraLabelButton* clearButton() const { return clear_; }
    QLineEdit* searchField() const { return search_; }
    VaultCapsule* allPill() const { return pills_[0]; }
    VaultCapsule* deletedOnlyPill() const { return pills_[1]; }
    ivra::ui::IvraLabelButton* checkDeletedButton() const { return recheck_; }
    QWidget* emptyState() const { return empty_; }
    QLabel* emptyText() const { return emptyText_; }
    /// The rows shown now, in order.
    std::vector<VaultEntryRow*> rows() const;
    /// The row of the entry with this file name, or null.
    VaultEntryRow* rowNamed(const std::string& fileName) const;

private:
    void rebuildRows(const std::vector<RecoveryVaultEntry>& shown);

    RescueStudioViewModel& viewModel_;
    QLabel* title_ = nullptr;
    ivra::ui::IvraLabelButton* clear_ = nullptr;
    QLineEdit* search_ = nullptr;
    std::array<VaultCapsule*, 2> pills_{};
    ivra::ui::IvraLabelButton* recheck_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyText_ = nullptr;

    struct RowsKey {
        std::vector<RecoveryVaultEntry> entries;
        std::vector<bool> deleted;
        int language = -1;
        friend bool operator==(const RowsKey&, const RowsKey&) = default;
    };
    std::optional<RowsKey> shownRows_;
};

}  // namespace lumbra::app
