#pragma once
// The quick scavenger section of the drives and snapshots tab: a header row
// outside the card ("Recover All (n)" passes every found item, not only the
// rows shown) and the card with the access banner, placeholders while the
// refresh runs, the first 25 items each with "Recover", or a text when
// nothing was found.

#include <QWidget>

#include <optional>
#include <vector>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"

class QLabel;
class QVBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;
class RescueSectionHeader;
class RescueFileRowView;
class RescueCardFrame;

class ScavengerSectionView : public QWidget {
public:
    explicit ScavengerSectionView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    RescueSectionHeader* header() const { return header_; }
    ivra::ui::IvraLabelButton* recoverAllButton() const { return recoverAll_; }
    RescueCardFrame* card() const { return card_; }
    QWidget* banner() const { return banner_; }
    ivra::ui::IvraLabelButton* accessHelpButton() const { return accessHelp_; }
    QWidget* placeholders() const { return placeholders_; }
    QLabel* emptyText() const { return empty_; }
    const std::vector<RescueFileRowView*>& rows() const { return rows_; }
    const ScavengerSectionState& state() const { return state_; }

private:
    void reread();
    void rebuildRows();

    RescueStudioViewModel& viewModel_;
    RescueSectionHeader* header_;
    ivra::ui::IvraLabelButton* recoverAll_;
    RescueCardFrame* card_;
    QWidget* banner_;
    QLabel* bannerText_;
    ivra::ui::IvraLabelButton* accessHelp_;
    QWidget* placeholders_;
    QWidget* rowsHost_;
    QVBoxLayout* rowsLayout_;
    QLabel* empty_;
    ScavengerSectionState state_;
    std::vector<RescueFileRowView*> rows_;
    std::optional<std::pair<std::vector<RecoverableFileItem>, int>> shownRows_;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
