/*
 * Mirrors the scavenger state of the view model in widgets that are built once, while the file
 * rows are replaced as needed. A change of an observed value leads through the binding to reread,
 * which sets texts and visibility and then calls rebuildRows. That one compares what it would show
 * with what it showed last and leaves the rows alone when both agree. Button presses go the other
 * way, into the view model, and the widgets change only when its values do.
 */
#include "LumbraApp/Views/Drives/ScavengerSectionView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Drives/RescueFileRowView.hpp"
#include "LumbraApp/Views/Shared/RescueSectionHeader.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

// The widget pointers have no initial values and reread uses them without checks, so the whole
// tree is built before the binding observes anything; rereadNow comes last and fills in the texts,
// which start out empty.
ScavengerSectionView::ScavengerSectionView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("scavengerSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);  // the tab's own spacing: the header row and the card are two of its elements

    auto* headerRow = new QHBoxLayout();
    header_ = new RescueSectionHeader(this);
    headerRow->addWidget(header_, 1, Qt::AlignVCenter);
    recoverAll_ = new IvraLabelButton(IvraButtonKind::primary, "", QString(), this);
    recoverAll_->setObjectName(QStringLiteral("scavengerRecoverAll"));
    recoverAll_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The list is fetched at the moment of the click, so it holds the items past the row limit
    // too.
    QObject::connect(recoverAll_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.recoverScavengedItems(viewModel_.scavengedItems.get()); });
    headerRow->addWidget(recoverAll_, 0, Qt::AlignVCenter);
    column->addLayout(headerRow);

    card_ = new RescueCardFrame(14, toQColor(IvraGlassTokens::surface2), this);
    card_->setObjectName(QStringLiteral("scavengerCard"));
    card_->setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(14, 14, 14, 14);
    cardColumn->setSpacing(8);

    // Held in a local of its real type first, because banner_ is a plain QWidget pointer and has
    // no setBorder.
    auto* banner = new RescueCardFrame(9, withAlpha(RescueVisualStyle::warning(), 0.12), card_);
    banner->setBorder(withAlpha(RescueVisualStyle::warning(), 0.32), 0.8);
    banner_ = banner;
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->setSpacing(10);
    bannerRow->addWidget(rescueSymbol("lock.shield.fill", 14, RescueVisualStyle::warning(), banner_));
    bannerText_ = rescueLabel(ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary), banner_);
    bannerText_->setWordWrap(true);
    bannerRow->addWidget(bannerText_, 1);
    accessHelp_ = new IvraLabelButton(IvraButtonKind::glass, "", QString(), banner_);
    accessHelp_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(accessHelp_, &QAbstractButton::clicked, this, [this] { viewModel_.openFullDiskAccessSettings(); });
    bannerRow->addWidget(accessHelp_);
    cardColumn->addWidget(banner_);

    placeholders_ = new QWidget(card_);
    auto* placeholderColumn = new QVBoxLayout(placeholders_);
    placeholderColumn->setContentsMargins(0, 0, 0, 0);
    placeholderColumn->setSpacing(8);
    for (int index = 0; index < scavengerPlaceholderCount; ++index)
        placeholderColumn->addWidget(new RescueListRowSkeleton(placeholders_));
    cardColumn->addWidget(placeholders_);
    rowsHost_ = new QWidget(card_);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    cardColumn->addWidget(rowsHost_);
    empty_ = rescueLabel(ivraFont(IvraTextStyle::subheadline), toQColor(IvraGlassTokens::textSecondary), card_);
    empty_->setWordWrap(true);
    cardColumn->addWidget(empty_);
    column->addWidget(card_);

    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.isLoadingScavenger);
    binding_.observe(viewModel_.hasFullDiskAccess);
    binding_.observe(viewModel_.scavengedItems);
    binding_.rereadNow();
}

// Runs in full for a change of any observed value, so each step must be harmless when repeated
// with the same data.
void ScavengerSectionView::reread() {
    const ivra::IvraLanguage language = viewModel_.language.get();
    const auto captions = quickAndSnapshotsCaptions(language);
    header_->setTexts(qs(captions.scavengerTitle), qs(captions.scavengerSubtitle));
    const std::size_t count = viewModel_.scavengedItems->size();
    // The visibility of the button, the banner and the three areas comes from this one state, so
    // they cannot disagree within a pass.
    state_ = scavengerSectionState(viewModel_.isLoadingScavenger.get(), viewModel_.hasFullDiskAccess.get(), count);
    recoverAll_->setLabel(qs(recoverAllCaption(count, language)));
    recoverAll_->setVisible(state_.showsRecoverAll);
    banner_->setVisible(state_.showsBanner);
    if (bannerText_->text() != qs(captions.scavengerBanner)) bannerText_->setText(qs(captions.scavengerBanner));
    accessHelp_->setLabel(qs(captions.accessHelp));
    // One area value is compared with three different ones, so at most one of these widgets is
    // visible at a time.
    placeholders_->setVisible(state_.area == ScavengerArea::placeholders);
    rowsHost_->setVisible(state_.area == ScavengerArea::rows);
    empty_->setVisible(state_.area == ScavengerArea::empty);
    if (empty_->text() != qs(captions.scavengerEmpty)) empty_->setText(qs(captions.scavengerEmpty));
    // Called whatever the area is, so the rows also follow the list while their host is hidden.
    rebuildRows();
}

// Rows are replaced as a whole, never patched. The key that decides it holds the items shown and
// the language, since a row's captions are fixed when it is built.
void ScavengerSectionView::rebuildRows() {
    const ivra::IvraLanguage language = viewModel_.language.get();
    const auto& items = viewModel_.scavengedItems.get();
    // The smaller of the two counts keeps the end iterator inside the list: with a limit of 25, 40
    // items give 25 rows and 3 items give 3.
    std::vector<RecoverableFileItem> shown(items.begin(),
                                           items.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(items.size(), scavengerRowLimit)));
    auto key = std::make_pair(std::move(shown), static_cast<int>(language.value()));
    // Before the first build shownRows_ is empty and equals no key, so the first pass goes on even
    // for an empty list. Later, a change only in items past the limit ends here.
    if (shownRows_ == key) return;
    shownRows_ = std::move(key);
    rescueClearLayout(rowsLayout_);
    // rows_ holds bare pointers to widgets that the layout is giving up, so it has to be emptied
    // along with it.
    rows_.clear();
    const auto captions = quickAndSnapshotsCaptions(language);
    // In field order: 10 horizontal and 7 vertical padding, 10 spacing, and an 18 pixel frame
    // around the symbol.
    const RescueFileRowLook look{10, 7, 10, 18};
    // Reads the stored copy, because key was moved from above.
    for (const auto& item : shownRows_->first) {
        // The item is captured by value, so the button keeps acting on the file its row shows,
        // whatever happens to the view model's list. It is passed as a list of one to the same
        // call that "Recover All" uses.
        auto* row = new RescueFileRowView(scavengerRow(item), symbolName(item.category), qs(captions.recover), look,
                                          [this, item] { viewModel_.recoverScavengedItems({item}); }, rowsHost_);
        rows_.push_back(row);
        rowsLayout_->addWidget(row);
    }
}

}  // namespace lumbra::app
