#include "LumbraApp/Views/Drives/QuickAndSnapshotsView.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Components/IvraDisclosureButton.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Layout/IvraAdaptiveGridLayout.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Drives/DriveCardView.hpp"
#include "LumbraApp/Views/Drives/NVMeHealthCardView.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Shared/RescueSectionHeader.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "LumbraApp/Views/Drives/ScavengerSectionView.hpp"
#include "LumbraApp/Views/Drives/SnapshotSectionView.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

void setSymbol(QLabel* icon, std::string_view symbol, int side, const QColor& color) {
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    icon->setPixmap(pixmap);
}

}  // namespace

QuickAndSnapshotsView::QuickAndSnapshotsView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("quickAndSnapshotsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own for Tab: it scrolls to the control the focus reaches.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    ivraApplyDarkScrollBars(*scroll_);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("quickAndSnapshotsColumn"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    buildDrives(content);
    buildFolderCard(content);
    snapshots_ = new SnapshotSectionView(viewModel_, content);
    column->addWidget(snapshots_);
    scavenger_ = new ScavengerSectionView(viewModel_, content);
    column->addWidget(scavenger_);
    column->addStretch(1);
    scroll_->setWidget(content);
    // The scroll area fills what it holds with the window colour; the column lies on the studio's ground.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.isLoadingDisks);
    binding_.observe(viewModel_.disks);
    binding_.observe(viewModel_.activeRawSessions);
    binding_.observe(viewModel_.showVirtualDiskImages);
    binding_.observe(viewModel_.showNVMeSmartDetails);
    binding_.observe(viewModel_.primaryNVMeReport);
    binding_.rereadNow();
}

void QuickAndSnapshotsView::buildDrives(QWidget* content) {
    auto* column = static_cast<QVBoxLayout*>(content->layout());

    auto* headerRow = new QHBoxLayout();
    drivesHeader_ = new RescueSectionHeader(content);
    headerRow->addWidget(drivesHeader_, 1, Qt::AlignBottom);
    release_ = new IvraLabelButton(IvraButtonKind::glass, "eject.circle.fill", QString(), content);
    release_->setObjectName(QStringLiteral("drivesReleaseAndRemount"));
    release_->setLabelFont(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold));
    release_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(release_, &QAbstractButton::clicked, this, [this] { viewModel_.releaseAllRawSessions(true); });
    headerRow->addWidget(release_, 0, Qt::AlignBottom);
    column->addLayout(headerRow);

    // One of the three shows at rest; while they fade into one another both
    // stand in this gapless column, so its height moves from one to the other.
    auto* area = new QWidget(content);
    area->setObjectName(QStringLiteral("drivesArea"));
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    areaColumn->setSpacing(0);
    column->addWidget(area);

    placeholderGrid_ = new RescueGridHost(area);
    auto* placeholders = new IvraAdaptiveGridLayout(diskGridMinimumColumnWidth, 12, placeholderGrid_);
    placeholders->setContentsMargins(0, 0, 0, 0);
    for (int index = 0; index < driveCardPlaceholderCount; ++index)
        placeholders->addWidget(new RescueDiskCardSkeleton(placeholderGrid_));
    areaColumn->addWidget(placeholderGrid_);

    emptyCard_ = new RescueCardFrame(12, toQColor(IvraGlassTokens::surface2), area);
    emptyCard_->setObjectName(QStringLiteral("drivesEmptyCard"));
    emptyCard_->setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
    auto* emptyRow = new QHBoxLayout(emptyCard_);
    emptyRow->setContentsMargins(14, 14, 14, 14);
    emptyRow->setSpacing(10);
    emptyRow->addWidget(rescueSymbol("externaldrive.badge.questionmark", 20, toQColor(IvraGlassTokens::textMuted),
                                     emptyCard_));
    emptyText_ = rescueLabel(ivraFont(IvraTextStyle::subheadline), toQColor(IvraGlassTokens::textSecondary), emptyCard_);
    emptyText_->setWordWrap(true);
    emptyRow->addWidget(emptyText_, 1);
    refresh_ = new IvraLabelButton(IvraButtonKind::glass, "", QString(), emptyCard_);
    refresh_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // While the disks load the button keeps its place and the focus, and a press starts no second listing.
    QObject::connect(refresh_, &QAbstractButton::clicked, this, [this] {
        if (!viewModel_.isLoadingDisks.get()) viewModel_.refreshAll(true);
    });
    emptyRow->addWidget(refresh_);
    areaColumn->addWidget(emptyCard_);

    driveGrid_ = new RescueGridHost(area);
    driveGrid_->setObjectName(QStringLiteral("driveGrid"));
    auto* drives = new IvraAdaptiveGridLayout(diskGridMinimumColumnWidth, 12, driveGrid_);
    drives->setContentsMargins(0, 0, 0, 0);
    areaColumn->addWidget(driveGrid_);
    placeholderFade_ = new IvraDisclosureAnimator(placeholderGrid_, drivesAreaFadeMilliseconds, IvraDisclosureFade::opacity);
    emptyFade_ = new IvraDisclosureAnimator(emptyCard_, drivesAreaFadeMilliseconds, IvraDisclosureFade::opacity);
    driveGridFade_ = new IvraDisclosureAnimator(driveGrid_, drivesAreaFadeMilliseconds, IvraDisclosureFade::opacity);
    // A grid that faded out drops its cards once it is gone.
    driveGridFade_->setSettledHandler([this](bool shown) {
        if (!shown) binding_.scheduleReread();
    });

    imageBlock_ = new QWidget(content);
    auto* imageColumn = new QVBoxLayout(imageBlock_);
    imageColumn->setContentsMargins(0, 0, 0, 0);
    imageColumn->setSpacing(0);
    imageToggle_ = new IvraDisclosureButton(QSizePolicy::Fixed, imageBlock_);
    imageToggle_->setObjectName(QStringLiteral("virtualImagesToggle"));
    auto* toggleRow = new QHBoxLayout(imageToggle_);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->setSpacing(6);
    imageChevron_ = new QLabel(imageToggle_);
    imageChevron_->setFixedSize(10, 10);
    imageChevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    toggleRow->addWidget(imageChevron_, 0, Qt::AlignVCenter);
    imageToggleText_ = rescueLabel(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold),
                                   toQColor(IvraGlassTokens::textSecondary), imageToggle_);
    imageToggleText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a label would take the button-text role and draw dark on the ground.
    imageToggleText_->setForegroundRole(QPalette::WindowText);
    toggleRow->addWidget(imageToggleText_, 0, Qt::AlignVCenter);
    QObject::connect(imageToggle_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.showVirtualDiskImages = !viewModel_.showVirtualDiskImages.get(); });
    imageColumn->addWidget(imageToggle_, 0, Qt::AlignLeft);
    imageGrid_ = new RescueGridHost(imageBlock_);
    auto* images = new IvraAdaptiveGridLayout(diskGridMinimumColumnWidth, 10, imageGrid_);
    // The 8 points under the toggle open and close with the list.
    images->setContentsMargins(0, 8, 0, 0);
    imageColumn->addWidget(imageGrid_);
    imagesReveal_ = new IvraDisclosureAnimator(imageGrid_, imagesDisclosureMilliseconds);
    imagesReveal_->setSettledHandler([this](bool open) {
        if (!open) binding_.scheduleReread();
    });
    column->addWidget(imageBlock_);

    nvmeCard_ = new NVMeHealthCardView(viewModel_, content);
    column->addWidget(nvmeCard_);
}

IvraDisclosureAnimator* QuickAndSnapshotsView::drivesAreaFade(DrivesArea area) const {
    switch (area) {
        case DrivesArea::placeholders: return placeholderFade_;
        case DrivesArea::empty: return emptyFade_;
        case DrivesArea::grid: return driveGridFade_;
    }
    return nullptr;
}

void QuickAndSnapshotsView::buildFolderCard(QWidget* content) {
    auto* column = static_cast<QVBoxLayout*>(content->layout());
    folderCard_ = new RescueCardFrame(14, toQColor(IvraGlassTokens::surface2), content);
    folderCard_->setObjectName(QStringLiteral("folderRescueCard"));
    folderCard_->setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
    auto* cardColumn = new QVBoxLayout(folderCard_);
    cardColumn->setContentsMargins(14, 14, 14, 14);
    cardColumn->setSpacing(10);
    folderHeader_ = new RescueSectionHeader(folderCard_);
    cardColumn->addWidget(folderHeader_);
    auto* buttons = new QWidget(folderCard_);
    auto* flow = new IvraFlowLayout(8, 8, buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char*, IvraButtonKind> looks[] = {
        {"menubar.dock.rectangle", IvraButtonKind::primary}, {"doc.on.doc.fill", IvraButtonKind::glass},
        {"arrow.down.circle.fill", IvraButtonKind::glass},   {"folder.badge.questionmark", IvraButtonKind::glass},
        {"lock.shield.fill", IvraButtonKind::glass}};
    for (const auto& [symbol, kind] : looks) {
        auto* button = new IvraLabelButton(kind, symbol, QString(), buttons);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        folderButtons_.push_back(button);
        flow->addWidget(button);
    }
    // Folder names in paths are never translated.
    QObject::connect(folderButtons_[0], &QAbstractButton::clicked, this, [this] { runFolderShortcut("Desktop"); });
    QObject::connect(folderButtons_[1], &QAbstractButton::clicked, this, [this] { runFolderShortcut("Documents"); });
    QObject::connect(folderButtons_[2], &QAbstractButton::clicked, this, [this] { runFolderShortcut("Downloads"); });
    QObject::connect(folderButtons_[3], &QAbstractButton::clicked, this,
                     [this] { viewModel_.pickFolderForRescueScan(true); });
    QObject::connect(folderButtons_[4], &QAbstractButton::clicked, this,
                     [this] { viewModel_.activeTab = RescueStudioTab::recoveryVault; });
    cardColumn->addWidget(buttons);
    column->addWidget(folderCard_);
}

void QuickAndSnapshotsView::runFolderShortcut(const std::string& folder) {
    // The home folder is read at the press, as the card would read it when built.
    viewModel_.selectFolderForScan((ivra::paths::homeDirectory() / folder).string());
    viewModel_.activeTab = RescueStudioTab::deepCarve;
    viewModel_.startDeepCarveScan();
}

namespace {

/// A card's buttons in their order on the card.
std::vector<QWidget*> cardButtons(const DriveCardView& card) {
    std::vector<QWidget*> buttons;
    for (QWidget* button : {static_cast<QWidget*>(card.rawCarveButton()), static_cast<QWidget*>(card.cloneButton())})
        if (button != nullptr) buttons.push_back(button);
    return buttons;
}

/// The button at `place` on `card` (the last it has when fewer), or none.
QWidget* cardButton(const DriveCardView& card, std::size_t place) {
    const auto buttons = cardButtons(card);
    return buttons.empty() ? nullptr : buttons[std::min(place, buttons.size() - 1)];
}

/// Gives `widget` the focus at once. Widgets added to a shown layout show a
/// moment later (a card built just now, its buttons): they are shown now, so
/// that the focus is never on a control that is not on screen.
void takeFocus(QWidget* widget) {
    if (widget == nullptr) return;
    std::vector<QWidget*> waiting;
    QWidget* at = widget;
    for (; at != nullptr && !at->isVisible() && !at->isWindow(); at = at->parentWidget()) {
        // Hidden on purpose (a list that is shut): it takes no focus.
        if (at->isHidden() && at->testAttribute(Qt::WA_WState_ExplicitShowHide)) return;
        waiting.push_back(at);
    }
    if (at == nullptr || !at->isVisible()) return;
    for (auto shown = waiting.rbegin(); shown != waiting.rend(); ++shown) (*shown)->show();
    widget->setFocus(Qt::OtherFocusReason);
}

/// The control Tab reaches from `from` past everything in `skipped`, within
/// `scope`: the next shown, enabled Tab stop of the focus chain, or none.
QWidget* nextTabStop(QWidget* from, const QWidget* skipped, const QWidget* scope) {
    for (QWidget* at = from->nextInFocusChain(); at != nullptr && at != from; at = at->nextInFocusChain()) {
        if (!scope->isAncestorOf(at) || skipped->isAncestorOf(at) || at->focusProxy() != nullptr) continue;
        if ((at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && at->isVisible() && at->isEnabled()) return at;
    }
    return nullptr;
}

}  // namespace

void QuickAndSnapshotsView::rereadCards(std::vector<DriveCardView*>& cards, QWidget* grid,
                                        const std::vector<tessul::PhysicalDiskInfo>& disks,
                                        ivra::IvraLanguage language, QWidget* before, QWidget* fallback) {
    // A card's button with the focus: its disk, its place on the card and the card's place.
    // Guarded: the card holding it may be deleted below, and a new button made where it was.
    const QPointer<QWidget> focus = window()->focusWidget();
    struct Held {
        std::string disk;
        std::size_t button = 0;
        std::size_t card = 0;
    };
    std::optional<Held> held;
    for (std::size_t index = 0; index < cards.size() && !held; ++index) {
        const auto buttons = cardButtons(*cards[index]);
        for (std::size_t place = 0; place < buttons.size(); ++place)
            if (buttons[place] == focus) held = Held{cards[index]->disk().id, place, index};
    }

    // Each disk still listed keeps its card, wherever it now is in the list:
    // the card keeps its widgets and a button of it the focus. A disk new to
    // the grid takes a card whose disk went, or a new one.
    std::vector<DriveCardView*> placed(disks.size(), nullptr);
    std::vector<DriveCardView*> spare;
    for (DriveCardView* card : cards) {
        std::size_t index = 0;
        while (index < disks.size() && (placed[index] != nullptr || disks[index].id != card->disk().id)) ++index;
        if (index < disks.size()) placed[index] = card;
        else spare.push_back(card);
    }
    auto unused = spare.begin();
    for (DriveCardView*& card : placed) {
        if (card != nullptr) continue;
        if (unused != spare.end()) {
            card = *unused++;
        } else {
            card = new DriveCardView(viewModel_, grid);
            grid->layout()->addWidget(card);
        }
    }
    for (; unused != spare.end(); ++unused) delete *unused;
    // The grid lays the cards out in the list's order.
    std::vector<DriveCardView*> laidOut;
    for (int index = 0; index < grid->layout()->count(); ++index)
        if (auto* card = dynamic_cast<DriveCardView*>(grid->layout()->itemAt(index)->widget())) laidOut.push_back(card);
    if (laidOut != placed) {
        for (DriveCardView* card : placed) grid->layout()->removeWidget(card);
        for (DriveCardView* card : placed) grid->layout()->addWidget(card);
    }
    cards = std::move(placed);
    const auto unlocked = viewModel_.unlockedDevicePaths();
    for (std::size_t index = 0; index < disks.size(); ++index)
        cards[index]->setDisk(disks[index], driveCardFlags(disks[index], unlocked), language);

    // Cards and their buttons are made after the rest of the tab: Tab reaches
    // them after the control above the grid, card by card, in the grid's order.
    QWidget* previous = before;
    for (DriveCardView* card : cards)
        for (QWidget* button : cardButtons(*card)) {
            QWidget::setTabOrder(previous, button);
            previous = button;
        }

    if (!held) return;
    // The button that had the focus was rebuilt or went with its card: the
    // focus goes to the same button of its disk's card; with the disk gone, to
    // `fallback`, or without one to the card now in its place, or when that
    // card has no buttons to the control after the grid.
    for (DriveCardView* card : cards) {
        const auto buttons = cardButtons(*card);
        if (focus != nullptr && std::find(buttons.begin(), buttons.end(), focus.data()) != buttons.end()) return;  // kept
    }
    QWidget* next = nullptr;
    for (DriveCardView* card : cards)
        if (card->disk().id == held->disk) next = cardButton(*card, held->button);
    if (next == nullptr && fallback == nullptr && !cards.empty())
        next = cardButton(*cards[std::min(held->card, cards.size() - 1)], held->button);
    // A card without buttons (a system disk) there: the control after the grid, where the next Tab would go.
    if (next == nullptr && fallback == nullptr) next = nextTabStop(before, grid, this);
    takeFocus(next != nullptr ? next : fallback);
}

void QuickAndSnapshotsView::reread() {
    const ivra::IvraLanguage language = viewModel_.language.get();
    const auto captions = quickAndSnapshotsCaptions(language);
    drivesHeader_->setTexts(qs(captions.drivesTitle), qs(captions.drivesSubtitle));
    release_->setLabel(qs(captions.releaseAndRemount));
    release_->setVisible(!viewModel_.unlockedDevicePaths().empty());

    const bool loading = viewModel_.isLoadingDisks.get();
    const auto physical = viewModel_.physicalDisks();
    // The window's focus, which it keeps while another window is active.
    QWidget* focus = window()->focusWidget();
    // Shown or hidden before the drive cards are built: a card's focus that
    // has nowhere to go on the grid goes on to what follows it.
    const auto images = viewModel_.virtualImageDisks();
    const bool blockHoldsFocus = imageBlock_->isVisible() && focus != nullptr && imageBlock_->isAncestorOf(focus);
    imageBlock_->setVisible(showsVirtualImageBlock(loading, images.size(), blockHoldsFocus));
    std::optional<DrivesArea> focusedArea;
    if (focus != nullptr && drivesArea_ == DrivesArea::grid && driveGrid_->isAncestorOf(focus))
        focusedArea = DrivesArea::grid;
    if (focus != nullptr && drivesArea_ == DrivesArea::empty && emptyCard_->isAncestorOf(focus))
        focusedArea = DrivesArea::empty;
    drivesArea_ = drivesArea(loading, !physical.empty(), focusedArea);
    placeholderFade_->setExpanded(drivesArea_ == DrivesArea::placeholders);
    emptyFade_->setExpanded(drivesArea_ == DrivesArea::empty);
    driveGridFade_->setExpanded(drivesArea_ == DrivesArea::grid);
    if (emptyText_->text() != qs(captions.drivesEmpty)) emptyText_->setText(qs(captions.drivesEmpty));
    refresh_->setLabel(qs(captions.refresh));
    refresh_->setBusy(loading);
    // A grid on its way out keeps showing the cards it had.
    if (drivesArea_ == DrivesArea::grid) rereadCards(driveCards_, driveGrid_, physical, language, refresh_, nullptr);
    else if (!driveGridFade_->isAnimating()) rereadCards(driveCards_, driveGrid_, {}, language, refresh_, refresh_);
    // The area holding the focus gave way to the other: the focus moves on to
    // what took its place, where the next key acts, before its control goes.
    if (focusedArea && drivesArea_ != *focusedArea) {
        if (drivesArea_ == DrivesArea::empty) takeFocus(refresh_);
        else if (drivesArea_ == DrivesArea::grid) {
            QWidget* first = nullptr;
            for (auto card = driveCards_.begin(); card != driveCards_.end() && first == nullptr; ++card)
                first = cardButton(**card, 0);
            takeFocus(first != nullptr ? first : nextTabStop(refresh_, driveGrid_, this));
        }
    }

    const bool expanded = viewModel_.showVirtualDiskImages.get();
    const QString toggle = qs(virtualImagesToggleText(images.size(), language));
    if (imageToggleText_->text() != toggle) imageToggleText_->setText(toggle);
    ivra::ui::ivraSetAccessibleName(imageToggle_, toggle);
    imageToggle_->updateGeometry();
    if (shownImagesExpanded_ != expanded) {
        setSymbol(imageChevron_, expanded ? "chevron.down" : "chevron.right", 10, toQColor(IvraGlassTokens::textSecondary));
        shownImagesExpanded_ = expanded;
    }
    imagesReveal_->setExpanded(expanded);
    imageToggle_->setExpanded(expanded, language);
    // A closing list keeps its cards until it is shut.
    if (expanded) rereadCards(imageCards_, imageGrid_, images, language, imageToggle_, imageToggle_);
    else if (!imagesReveal_->isAnimating()) rereadCards(imageCards_, imageGrid_, {}, language, imageToggle_, imageToggle_);

    const auto& report = viewModel_.primaryNVMeReport.get();
    // Filled before it shows: a card that appears does so in its state, without opening or closing.
    if (showsNVMeCard(report)) nvmeCard_->setReport(*report, viewModel_.showNVMeSmartDetails.get(), language);
    nvmeCard_->setVisible(showsNVMeCard(report));

    folderHeader_->setTexts(qs(captions.folderTitle), qs(captions.folderSubtitle));
    const std::string* labels[] = {&captions.scanDesktop, &captions.documents, &captions.downloads,
                                   &captions.chooseFolder, &captions.shieldInVault};
    for (std::size_t index = 0; index < folderButtons_.size(); ++index) folderButtons_[index]->setLabel(qs(*labels[index]));
}

}  // namespace lumbra::app
