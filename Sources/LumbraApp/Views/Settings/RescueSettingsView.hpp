#pragma once
// The settings tab: the recovery safety and engine switches, the carver's
// file categories, the Recovery Vault's retention limits with the vault
// folder's shortcut, and the built-in signature catalog. Every value lives in
// the view model: a switch writes the settings and saves them at once; a
// retention picker asks the view model to change the vault, and shows the new
// limit once the vault has published it. A lowered limit that would delete
// vault copies is asked about first, naming how many copies and bytes go.

#include <QWidget>

#include <array>
#include <optional>
#include <vector>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "IvraKit/UI/Components/IvraDisclosureButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shared/RescueQuestionBox.hpp"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;

namespace ivra::ui {
class IvraDisclosureAnimator;
class IvraLabelButton;
}  // namespace ivra::ui

namespace lumbra::app {

class RescueSettingsView : public QWidget {
public:
    /// The signature catalog opens and closes over this time.
    static constexpr int catalogDisclosureMilliseconds = 160;

    explicit RescueSettingsView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QCheckBox* sameVolumeGuardToggle() const { return guard_; }
    QCheckBox* deduplicateToggle() const { return dedupe_; }
    QCheckBox* hideTaskbarIconToggle() const { return hideIcon_; }
    /// One per category, in the categories' order.
    const std::vector<QCheckBox*>& categoryToggles() const { return categories_; }
    ivra::ui::IvraLabelButton* showVaultButton() const { return showVault_; }
    QComboBox* deletedCacheLimitPicker() const { return pickers_[0]; }
    QComboBox* singleFileLimitPicker() const { return pickers_[1]; }
    QComboBox* revisionsPerFilePicker() const { return pickers_[2]; }
    ivra::ui::IvraDisclosureButton* catalogHeader() const { return catalogHeader_; }
    QLabel* catalogTitle() const { return catalogTitle_; }
    /// The chevron's symbol name now.
    const std::string& catalogChevronSymbol() const { return chevronSymbol_; }
    QWidget* catalogList() const { return catalogList_; }
    ivra::ui::IvraDisclosureAnimator* catalogDisclosure() const { return catalogReveal_; }
    const std::vector<QLabel*>& catalogChips() const { return chips_; }
    /// The open question before a prune, if any.
    ivra::ui::IvraQuestionBox* pruneQuestion() const { return question_.box(); }

private:
    void reread();
    void rereadQuestion();

    RescueStudioViewModel& viewModel_;
    ivra::ui::ViewBinding binding_;
    QLabel* title_ = nullptr;
    QCheckBox* guard_ = nullptr;
    QCheckBox* dedupe_ = nullptr;
    QCheckBox* hideIcon_ = nullptr;
    QLabel* categoriesHeading_ = nullptr;
    std::vector<QCheckBox*> categories_;
    QLabel* retentionTitle_ = nullptr;
    QLabel* retentionNote_ = nullptr;
    ivra::ui::IvraLabelButton* showVault_ = nullptr;
    std::array<QLabel*, 3> pickerLabels_{};
    std::array<QComboBox*, 3> pickers_{};
    ivra::ui::IvraDisclosureButton* catalogHeader_ = nullptr;
    QLabel* catalogTitle_ = nullptr;
    QLabel* chevron_ = nullptr;
    std::string chevronSymbol_;
    QWidget* catalogList_ = nullptr;
    ivra::ui::IvraDisclosureAnimator* catalogReveal_ = nullptr;
    std::vector<QLabel*> chips_;
    RescueQuestionBox question_;
    std::optional<PendingVaultRetention> askedAbout_;
};

}  // namespace lumbra::app
