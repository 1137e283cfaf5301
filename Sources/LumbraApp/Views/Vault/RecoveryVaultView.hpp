#pragma once
// The Recovery Vault tab: its header with the sync button, the strip of four
// figures, the protected folders card and the card of vaulted files. It shows
// the view model's published vault state and hands every action to it; it
// keeps nothing of its own between re-reads.

#include <QWidget>

#include <array>
#include <optional>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shared/RescueQuestionBox.hpp"

class QLabel;
class QScrollArea;

namespace ivra::ui {
class IvraLabelButton;
}  // namespace ivra::ui

namespace lumbra::app {

class RescueStudioViewModel;
class ProtectedFoldersCard;
class VaultEntriesCard;
class VaultCapsule;

class RecoveryVaultView : public QWidget {
public:
    explicit RecoveryVaultView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* descriptionLabel() const { return description_; }
    ivra::ui::IvraLabelButton* syncButton() const { return sync_; }
    /// Each figure card's title and value labels, in the strip's order.
    QLabel* figureTitle(std::size_t index) const { return figures_[index].title; }
    QLabel* figureValue(std::size_t index) const { return figures_[index].value; }
    ProtectedFoldersCard* protectedFoldersCard() const { return folders_; }
    VaultEntriesCard* entriesCard() const { return entries_; }

    int rereadCount() const { return binding_.rereadCount(); }
    /// The question of "Clear Vault" or a row's remove button, while it is open.
    ivra::ui::IvraQuestionBox* deletionQuestion() const { return deletionQuestion_.box(); }

private:
    void buildHeader(QWidget* content);
    QWidget* buildFigures(QWidget* content);
    void reread();
    void rereadDeletionQuestion();

    struct Figure {
        QLabel* symbol = nullptr;
        QLabel* title = nullptr;
        QLabel* value = nullptr;
    };

    RescueStudioViewModel& viewModel_;
    QScrollArea* scroll_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* title_ = nullptr;
    VaultCapsule* badge_ = nullptr;
    QLabel* description_ = nullptr;
    ivra::ui::IvraLabelButton* sync_ = nullptr;
    std::array<Figure, 4> figures_{};
    ProtectedFoldersCard* folders_ = nullptr;
    VaultEntriesCard* entries_ = nullptr;
    std::optional<PendingVaultDeletion> askedAbout_;
    RescueQuestionBox deletionQuestion_;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
