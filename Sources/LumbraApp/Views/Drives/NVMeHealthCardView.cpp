/*
 * Builds and fills a card that shows the health of an NVMe drive. The constructor makes the
 * widgets once: a header row that acts as one button, and below it a closed area with a grid of
 * metric pills. setReport then writes each new report into those same widgets, taking the
 * judgement, texts and pill values from the nvme functions of QuickAndSnapshotsPresentation. A
 * click on the header does not open the grid itself: it flips a flag in the view model, and the
 * grid moves when setReport is next called with the new value.
 */
#include "LumbraApp/Views/Drives/NVMeHealthCardView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Layout/IvraAdaptiveGridLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

// The image is rendered at scale 2 and the pixmap is given the same ratio, so a symbol of side 20
// keeps 20 layout points with finer pixels. Change both numbers together, or the symbol takes the
// wrong size in its fixed-size label.
void setSymbol(QLabel* icon, std::string_view symbol, int side, const QColor& color) {
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    icon->setPixmap(pixmap);
}

// Works on a copy of the label's palette and changes the WindowText role alone, so the other
// colours stay as they were.
void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

/// The whole header row is one plain button; its parts only draw.
class HeaderRowButton : public QAbstractButton {
public:
    explicit HeaderRowButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    // The row layout is installed after construction; until then both hints return an invalid
    // QSize, which Qt reads as no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so this empty body is required for the class
    // to be created at all.
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

NVMeMetricPillView::NVMeMetricPillView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 7, 10, 7);
    column->setSpacing(2);
    label_ = rescueLabel(ivraFont(IvraTextStyle::caption2), toQColor(IvraGlassTokens::textMuted), this);
    value_ = rescueLabel(ivraTabularDigits(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold)),
                         Qt::white, this);
    column->addWidget(label_);
    column->addWidget(value_);
}

// highlight set means the value is fine and drawn white; highlight cleared means the warning
// colour. A temperature of 60 arrives with it cleared, so that value is drawn as a warning.
void NVMeMetricPillView::setPill(const NVMeMetricPill& pill) {
    pill_ = pill;
    label_->setText(qs(pill.label));
    value_->setText(qs(pill.value));
    setColor(value_, pill.highlight ? QColor(Qt::white) : RescueVisualStyle::warning());
    // The pill itself carries label and value as one name, for example "Media Errors: 0", so the
    // two need not be pieced together by a screen reader.
    ivra::ui::ivraSetAccessibleName(this, label_->text() + QStringLiteral(": ") + value_->text());
}

void NVMeMetricPillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the rounded background is painted here; Qt draws the two child labels over it
    // afterwards.
    painter.fillPath(ivraRoundedRectPath(QRectF(rect()), 8), toQColor(IvraGlassTokens::surface1));
}

NVMeHealthCardView::NVMeHealthCardView(RescueStudioViewModel& viewModel, QWidget* parent)
    : RescueCardFrame(12, toQColor(IvraGlassTokens::surface2), parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("nvmeHealthCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);

    header_ = new HeaderRowButton(this);
    header_->setObjectName(QStringLiteral("nvmeHeader"));
    ivra::ui::ivraSetAccessibleName(header_, QStringLiteral("NVMe S.M.A.R.T."));  // the title replaces it once a report shows
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    status_ = new QLabel(header_);
    status_->setFixedSize(20, 20);
    row->addWidget(status_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    title_ = rescueLabel(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), Qt::white, header_);
    summary_ = rescueLabel(ivraTabularDigits(ivraFont(IvraTextStyle::caption, IvraFontWeight::regular)),
                           toQColor(IvraGlassTokens::textSecondary), header_);
    // The Ignored policy keeps the width of the text out of the layout's sums, so a long model
    // name or summary cannot force the card wider. The labels take whatever the status symbol and
    // chevron leave.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(title_);
    lines->addWidget(summary_);
    row->addLayout(lines, 1);
    chevron_ = new QLabel(header_);
    chevron_->setFixedSize(11, 11);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    // Mouse events pass through the parts to the button beneath, so a press anywhere in the row
    // counts as a press on the header.
    for (QWidget* part : {static_cast<QWidget*>(status_), static_cast<QWidget*>(title_),
                          static_cast<QWidget*>(summary_), static_cast<QWidget*>(chevron_)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a label would take the button-text role and draw dark on the card.
    title_->setForegroundRole(QPalette::WindowText);
    summary_->setForegroundRole(QPalette::WindowText);
    // Only the flag changes here. Opening the grid directly as well would give the card a second
    // copy of the state, which could drift from the view model.
    QObject::connect(header_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.showNVMeSmartDetails = !viewModel_.showNVMeSmartDetails.get(); });
    column->addWidget(header_);

    details_ = new QWidget(this);
    auto* detailColumn = new QVBoxLayout(details_);
    // The 10 points under the header open and close with the grid.
    detailColumn->setContentsMargins(0, 10, 0, 0);
    detailColumn->setSpacing(10);
    auto* divider = new QWidget(details_);
    divider->setFixedHeight(1);
    // A plain QWidget fills its area with the palette's Window colour only when this is on;
    // without it the one-point divider would not be seen.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, toQColor(IvraGlassTokens::borderSubtle));
    divider->setPalette(dividerPalette);
    detailColumn->addWidget(divider);
    auto* gridHost = new RescueGridHost(details_);
    auto* grid = new IvraAdaptiveGridLayout(145, 8, gridHost);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setRowSpacing(8);
    // Eight pills match the eight entries nvmeMetricPills returns, in the same order. An entry
    // added there needs a pill here, or setReport leaves it out.
    for (int index = 0; index < 8; ++index) {
        auto* pill = new NVMeMetricPillView(gridHost);
        pills_.push_back(pill);
        grid->addWidget(pill);
    }
    detailColumn->addWidget(gridHost);
    column->addWidget(details_);
    details_->hide();  // the card first shows closed
    detailsReveal_ = new IvraDisclosureAnimator(details_, detailsDisclosureMilliseconds);
}

// May be called again for a new report, a flipped flag or another language, since everything that
// depends on them is written anew. The one health verdict picks the stroke and the status symbol
// and is handed on to the pills, so the three cannot disagree.
void NVMeHealthCardView::setReport(const tessul::NVMeSmartReport& report, bool expanded, ivra::IvraLanguage language) {
    const bool healthy = nvmeIsHealthy(report);
    if (healthy) setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
    else setBorder(withAlpha(RescueVisualStyle::warning(), 0.45), 0.8);
    statusSymbol_ = healthy ? "heart.text.square.fill" : "exclamationmark.triangle.fill";
    setSymbol(status_, statusSymbol_, 20, healthy ? RescueVisualStyle::success() : RescueVisualStyle::warning());
    const QString title = qs(nvmeTitle(report, language));
    if (title_->text() != title) title_->setText(title);
    const QString summary = qs(nvmeSummaryLine(report, language));
    if (summary_->text() != summary) summary_->setText(summary);
    ivraSetPlainToolTip(*title_, title);
    ivraSetPlainToolTip(*summary_, summary);
    ivra::ui::ivraSetAccessibleName(header_, title);
    chevronSymbol_ = expanded ? "chevron.up" : "chevron.down";
    setSymbol(chevron_, chevronSymbol_, 11, toQColor(IvraGlassTokens::textSecondary));
    const auto pills = nvmeMetricPills(report, healthy, language);
    // The loop stops at the shorter of the two lists, so a mismatch in length never reads past
    // either one.
    for (std::size_t index = 0; index < pills_.size() && index < pills.size(); ++index) pills_[index]->setPill(pills[index]);
    // Comes after the pills are written, so a grid that starts to open already holds the values of
    // this report.
    detailsReveal_->setExpanded(expanded);
}

}  // namespace lumbra::app
