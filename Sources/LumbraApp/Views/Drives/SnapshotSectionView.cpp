/*
 * Keeps a card of snapshots, two path fields and a list of differences in step with the view
 * model. Each observed change runs reread, which picks the visible area, refreshes texts and hands
 * over to two row builders; each of these remembers the data and language it last built from and
 * does nothing when they are the same. The path fields work in both directions: edits are written
 * to the view model, and its values are written back to the fields. The buttons only start view
 * model calls, whose results come back as further observed changes.
 */
#include "LumbraApp/Views/Drives/SnapshotSectionView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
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

namespace {

/// A rounded inner box on the first glass surface.
class InnerBox : public QWidget {
public:
    // The radius is fixed for the life of the box; the fill is painted by hand and covers the
    // whole widget, with the child widgets drawn on top.
    InnerBox(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ivraRoundedRectPath(QRectF(rect()), radius_), toQColor(IvraGlassTokens::surface1));
    }

private:
    qreal radius_;
};

// Both path fields come from here so that they look alike; the caller adds the object name, the
// handler and the placeholder.
QLineEdit* pathField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    // HexArgb writes the alpha into the colour text; the default form of QColor::name drops it,
    // and a translucent token would turn opaque.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid %2; "
                                        "border-radius: 6px; padding: 4px 6px; }")
                             .arg(toQColor(IvraGlassTokens::surface1).name(QColor::HexArgb),
                                  toQColor(IvraGlassTokens::borderSubtle).name(QColor::HexArgb)));
    field->setFont(ivraFont(IvraTextStyle::caption));
    return field;
}

}  // namespace

// The widget pointers are unset until this body assigns them, so observing and the first reread
// have to stay at its end, after the last widget is made.
SnapshotSectionView::SnapshotSectionView(RescueStudioViewModel& viewModel, QWidget* parent)
    : RescueCardFrame(14, toQColor(IvraGlassTokens::surface2), parent),
      viewModel_(viewModel),
      binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("snapshotCard"));
    setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    header_ = new RescueSectionHeader(this);
    column->addWidget(header_);

    placeholders_ = new QWidget(this);
    auto* placeholderColumn = new QVBoxLayout(placeholders_);
    placeholderColumn->setContentsMargins(0, 0, 0, 0);
    placeholderColumn->setSpacing(8);
    for (int index = 0; index < snapshotPlaceholderCount; ++index)
        placeholderColumn->addWidget(new RescueListRowSkeleton(placeholders_));
    column->addWidget(placeholders_);
    snapshotRows_ = new QWidget(this);
    snapshotRowsLayout_ = new QVBoxLayout(snapshotRows_);
    snapshotRowsLayout_->setContentsMargins(0, 0, 0, 0);
    snapshotRowsLayout_->setSpacing(12);
    column->addWidget(snapshotRows_);
    empty_ = rescueLabel(ivraFont(IvraTextStyle::subheadline), toQColor(IvraGlassTokens::textSecondary), this);
    empty_->setWordWrap(true);
    column->addWidget(empty_);

    auto* compare = new QHBoxLayout();
    compare->setSpacing(8);
    mountedPath_ = pathField(this);
    mountedPath_->setObjectName(QStringLiteral("snapshotMountedPath"));
    // An edit changes selectedSnapshotMountPath, which is observed below, so the same text travels
    // back to the field through reread.
    followText(mountedPath_, this,
               [this](const QString& text) { viewModel_.selectedSnapshotMountPath = text.toStdString(); });
    compare->addWidget(mountedPath_, 1);
    livePath_ = pathField(this);
    livePath_->setObjectName(QStringLiteral("snapshotLivePath"));
    followText(livePath_, this,
               [this](const QString& text) { viewModel_.selectedLiveComparePath = text.toStdString(); });
    compare->addWidget(livePath_, 1);
    diff_ = new IvraLabelButton(IvraButtonKind::primary, "", QString(), this);
    diff_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // No paths are passed along: the handlers of the two fields have already put them into the
    // view model.
    QObject::connect(diff_, &QAbstractButton::clicked, this, [this] { viewModel_.runSnapshotFolderDiff(); });
    compare->addWidget(diff_);
    column->addLayout(compare);

    // A widget of its own, so that rebuildDiffRows can hide the whole list at once; a hidden
    // widget also takes no spacing from the column.
    diffRowsHost_ = new QWidget(this);
    diffRowsLayout_ = new QVBoxLayout(diffRowsHost_);
    diffRowsLayout_->setContentsMargins(0, 0, 0, 0);
    diffRowsLayout_->setSpacing(12);
    column->addWidget(diffRowsHost_);

    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.isLoadingSnapshots);
    binding_.observe(viewModel_.snapshots);
    binding_.observe(viewModel_.selectedSnapshotMountPath);
    binding_.observe(viewModel_.selectedLiveComparePath);
    binding_.observe(viewModel_.snapshotDiffEntries);
    binding_.rereadNow();
}

// A single pass covers all six observed values, and typing in a path field triggers it too, so the
// costly part, rebuilding rows, sits behind the key checks of the two builders.
void SnapshotSectionView::reread() {
    const ivra::IvraLanguage language = viewModel_.language.get();
    const auto captions = quickAndSnapshotsCaptions(language);
    header_->setTexts(qs(captions.snapshotTitle), qs(captions.snapshotSubtitle));
    // Only the loading flag and the number of snapshots decide the area; their content matters
    // later, in the row builder.
    area_ = snapshotArea(viewModel_.isLoadingSnapshots.get(), viewModel_.snapshots->size());
    placeholders_->setVisible(area_ == SnapshotArea::placeholders);
    snapshotRows_->setVisible(area_ == SnapshotArea::rows);
    empty_->setVisible(area_ == SnapshotArea::empty);
    if (empty_->text() != qs(captions.snapshotEmpty)) empty_->setText(qs(captions.snapshotEmpty));
    // Outside the rows area the old rows stay as they are, hidden, and so do the lists of their
    // buttons. A change of snapshots or language in that time is caught by the key once rows are
    // shown again.
    if (area_ == SnapshotArea::rows) rebuildSnapshotRows(language);

    // A screen reader reads the fields by what their placeholders ask for; a name is set only when it changes.
    for (const auto& [field, caption] : {std::pair{mountedPath_, qs(captions.mountedPathPlaceholder)},
                                         std::pair{livePath_, qs(captions.livePathPlaceholder)}}) {
        if (field->placeholderText() != caption) field->setPlaceholderText(caption);
        ivra::ui::ivraSetAccessibleName(field, caption);
    }
    // QLineEdit::setText moves the cursor to the end, so a text the field already holds must not
    // be written again while someone is typing in the middle of a path.
    setTextIfDifferent(mountedPath_, qs(viewModel_.selectedSnapshotMountPath.get()));
    setTextIfDifferent(livePath_, qs(viewModel_.selectedLiveComparePath.get()));
    diff_->setLabel(qs(captions.findDeletedDiff));
    rebuildDiffRows(language);
}

// Builds one box per snapshot, in the order of the view model's list. There is no cap here, so the
// key holds the entire list, unlike the one for the differences.
void SnapshotSectionView::rebuildSnapshotRows(ivra::IvraLanguage language) {
    const auto key = std::make_pair(viewModel_.snapshots.get(), static_cast<int>(language.value()));
    // The language is part of the key because the button captions are set at construction: the
    // same snapshots in another language have to be built again. The empty optional of the first
    // call equals no key.
    if (shownSnapshots_ == key) return;
    shownSnapshots_ = key;
    rescueClearLayout(snapshotRowsLayout_);
    // Both lists point at buttons inside the rows just cleared, so they are emptied before new
    // ones are added; each row then adds one to each list, which keeps equal indexes on the same
    // snapshot.
    mountButtons_.clear();
    copyButtons_.clear();
    const auto captions = quickAndSnapshotsCaptions(language);
    for (const auto& snapshot : key.first) {
        auto* row = new InnerBox(10, snapshotRows_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(8);
        layout->addWidget(rescueSymbol("clock.arrow.circlepath", 16, RescueVisualStyle::gold(), row));
        auto* lines = new QVBoxLayout();
        lines->setSpacing(2);
        auto* stamp = rescueLabel(ivraFont(ivraTextStyleSpec(IvraTextStyle::subheadline).pixelSize,
                                           IvraFontWeight::semibold, true),
                                  Qt::white, row);
        stamp->setText(qs(snapshot.timestampLabel));
        lines->addWidget(stamp);
        auto* detail = rescueLabel(ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary), row);
        detail->setText(qs(snapshotRowDetail(snapshot)));
        ivraSetPlainToolTip(*detail, detail->text());
        // The label gives up its claim to width, so a long detail line cannot push the two buttons
        // out of the row; the tooltip still holds the whole text.
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lines->addWidget(detail);
        layout->addLayout(lines, 1);
        auto* mount = new IvraLabelButton(IvraButtonKind::primary, "", qs(captions.mountReadOnly), row);
        mount->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The handler owns a copy of the snapshot, so a press acts on the one its row shows even
        // after the view model's list has been replaced.
        QObject::connect(mount, &QAbstractButton::clicked, this,
                         [this, snapshot] { viewModel_.mountSelectedSnapshotGuided(snapshot); });
        layout->addWidget(mount);
        auto* copy = new IvraLabelButton(IvraButtonKind::glass, "", qs(captions.copyScript), row);
        copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(copy, &QAbstractButton::clicked, this, [this, snapshot] {
            // The copy command takes no argument and works on the selection, so the selection has
            // to be set first. The mount button gets by without this, as it passes its snapshot
            // directly.
            viewModel_.selectedSnapshot = snapshot;
            viewModel_.copyMountScriptForSelectedSnapshot();
        });
        layout->addWidget(copy);
        mountButtons_.push_back(mount);
        copyButtons_.push_back(copy);
        snapshotRowsLayout_->addWidget(row);
    }
}

// Unlike the snapshot rows, these are brought up to date on every reread, and the host is shown or
// hidden by whether there are any rows, not by the area.
void SnapshotSectionView::rebuildDiffRows(ivra::IvraLanguage language) {
    const auto& entries = viewModel_.snapshotDiffEntries.get();
    // Only the rows shown decide the look: a longer list past the cap changes nothing on screen.
    std::vector<SnapshotDiffEntry> shown(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(
                                                                                 snapshotDiffRowsShown(entries.size())));
    auto key = std::make_pair(std::move(shown), static_cast<int>(language.value()));
    // Leaving here also skips the visibility step at the end, which is fine because it depends
    // only on the rows. On the first call nothing is stored yet, so even an empty list gets
    // through and hides the host.
    if (shownDiff_ == key) return;
    shownDiff_ = key;
    rescueClearLayout(diffRowsLayout_);
    diffRows_.clear();
    const auto captions = quickAndSnapshotsCaptions(language);
    // The last 0 means no symbol frame, so each symbol takes its own width here.
    const RescueFileRowLook look{8, 8, 8, 0};
    // The loop runs over the stored entries, the very ones the next call compares with, so the
    // rows and the key cannot drift apart.
    for (const auto& entry : shownDiff_->first) {
        // The entry is copied into the callback, so "Restore" still means this row's file after a
        // new comparison has replaced the list.
        auto* row = new RescueFileRowView(snapshotDiffRow(entry, language), symbolName(entry.category),
                                          qs(captions.restore), look,
                                          [this, entry] { viewModel_.restoreSnapshotEntry(entry); }, diffRowsHost_);
        diffRows_.push_back(row);
        diffRowsLayout_->addWidget(row);
    }
    diffRowsHost_->setVisible(!diffRows_.empty());
}

}  // namespace lumbra::app
