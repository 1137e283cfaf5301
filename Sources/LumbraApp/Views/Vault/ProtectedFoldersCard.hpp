#pragma once
// The Recovery Vault's protected folders card: the automatic-watching switch,
// one-click protection of Desktop, Documents and Downloads, a custom folder,
// and the list of protected folders, each with "Stop Shielding".

#include <QFrame>

#include "LumbraApp/Views/Vault/RecoveryVaultWidgets.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
}  // namespace ivra::ui

namespace lumbra::app {

class RescueStudioViewModel;

class ProtectedFoldersCard : public VaultRoundedBox {
public:
    ProtectedFoldersCard(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    /// Shows the view model's current state (the tab calls it once per change).
    void reread();

    VaultSwitch* autoWatchSwitch() const { return switch_; }
    QLabel* autoWatchLabel() const { return switchLabel_; }
    /// Desktop, Documents, Downloads.
    VaultCapsule* quickProtectButton(std::size_t index) const { return quick_[index]; }
    ivra::ui::IvraLabelButton* customFolderButton() const { return custom_; }
    QWidget* folderList() const { return list_; }
    QWidget* emptyNote() const { return emptyNote_; }
    /// The "Stop Shielding" buttons of the listed folders, in list order.
    std::vector<ivra::ui::IvraLabelButton*> stopButtons() const { return stopButtons_; }

private:
    void rebuildList();

    RescueStudioViewModel& viewModel_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* switchLabel_ = nullptr;
    VaultSwitch* switch_ = nullptr;
    std::array<VaultCapsule*, 3> quick_{};
    std::array<std::string, 3> quickPaths_;
    ivra::ui::IvraLabelButton* custom_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<ivra::ui::IvraLabelButton*> stopButtons_;
    QWidget* emptyNote_ = nullptr;
    QLabel* emptyText_ = nullptr;

    struct ListKey {
        std::vector<std::string> folders;
        int language = -1;
        friend bool operator==(const ListKey&, const ListKey&) = default;
    };
    std::optional<ListKey> shownList_;
};

}  // namespace lumbra::app
