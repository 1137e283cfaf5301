/*
 * Draws a fixed-width column of tab rows with count badges and a card below them, and keeps both
 * in step with the view model. Each change the binding reports runs reread, which reduces the
 * model to plain counts, derives title and badge for each tab and passes them to the buttons. A
 * button stores that state and works out its text layout anew at each paint, through
 * rescueSidebarRowText, from its actual width. The measuring and the painting code share the same
 * row constants and have to change together. A click only writes activeTab; the selected look
 * comes back through reread. The card is hidden whenever the height left under the tabs is too
 * small for it.
 */
#include "LumbraApp/Views/Shell/RescueSidebarView.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraSuiteApp.hpp"
#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"

namespace lumbra::app {

using namespace ivra::ui;

// Takes a snapshot of plain numbers, so the badge rules below can work without the view model.
RescueSidebarCounts rescueSidebarCounts(const RescueStudioViewModel& viewModel) {
    RescueSidebarCounts counts;
    counts.snapshots = viewModel.snapshots->size();
    counts.scavengedItems = viewModel.scavengedItems->size();
    counts.carvedItems = viewModel.carvedItems->size();
    counts.repairReports = viewModel.repairReports->size();
    counts.vaultTotalEntries = viewModel.vaultSummary->totalEntries;
    counts.vaultDeletedEntries = viewModel.vaultSummary->deletedEntriesCount;
    return counts;
}

std::optional<long long> rescueSidebarBadgeCount(RescueStudioTab tab, const RescueSidebarCounts& counts) {
    long long count = 0;
    switch (tab) {
        // One tab covers two lists: 2 snapshots and 5 scavenged items give a badge of 7.
        case RescueStudioTab::snapshots: count = static_cast<long long>(counts.snapshots + counts.scavengedItems); break;
        case RescueStudioTab::recoveryVault:
            // Deleted entries take precedence over the total: 40 entries with 3 deleted show 3,
            // and 40 with none deleted show 40. The badge alone therefore does not tell which of
            // the two it counts.
            count = counts.vaultDeletedEntries > 0 ? counts.vaultDeletedEntries : counts.vaultTotalEntries;
            break;
        case RescueStudioTab::deepCarve: count = static_cast<long long>(counts.carvedItems); break;
        case RescueStudioTab::mediaRepair: count = static_cast<long long>(counts.repairReports); break;
        case RescueStudioTab::forensicClone:
        case RescueStudioTab::settings: return std::nullopt;
    }
    // Zero yields no badge at all, so the title gets the full width of the row.
    if (count < 1) return std::nullopt;
    return count;
}

std::string rescueTabTitle(RescueStudioTab tab, ivra::IvraLanguage language) {
    const auto text = [language](std::string_view en, std::string_view tr) {
        return ivra::ivraText(en, tr, std::nullopt, language);
    };
    switch (tab) {
        case RescueStudioTab::snapshots: return text(linuxWording::snapshotsTab.en, linuxWording::snapshotsTab.tr);
        case RescueStudioTab::recoveryVault: return text("Recovery Vault", "Kurtarma Kasası");
        case RescueStudioTab::deepCarve: return text("Deep Raw Carver", "Derin Ham Kazıma");
        case RescueStudioTab::mediaRepair: return text("Media Repair Lab", "Medya Onarım Lab");
        case RescueStudioTab::forensicClone: return text("Forensic Cloner", "Adli Klonlayıcı");
        case RescueStudioTab::settings: return text("Settings & Guard", "Ayarlar & Kalkan");
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return {};
}

// MARK: tab button

namespace {

// Row geometry shared by rescueSidebarRowText, sizeHint and paintEvent. A row is 208 wide (224
// less 8 on each side), which leaves 208 - 24 - 18 - 9 = 157 for title and badge.
constexpr qreal rowPaddingX = 12;
constexpr qreal rowPaddingY = 9;
constexpr qreal symbolFrame = 18;
constexpr qreal rowSpacing = 9;

// The selected weight is heavier and usually wider, so a title can need a smaller size or a second
// line just because its tab is selected.
QFont titleFont(bool selected) { return ivraFont(13, selected ? IvraFontWeight::semibold : IvraFontWeight::medium); }
QFont badgeFont() {
    return ivraTabularDigits(ivraFont(IvraTextStyle::caption2, IvraFontWeight::bold));
}

void setColor(QLabel* label, const QColor& color) {
    // Works on a copy of the label's palette, so the other colour roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

constexpr int largestTitlePixels = 13;
constexpr int smallestTitlePixels = 11;

// The 12 extra pixels become 6 on each side, as paintEvent centres the number in the capsule.
qreal badgeWidth(const QString& number) { return QFontMetricsF(badgeFont()).horizontalAdvance(number) + 12; }

}  // namespace

// Integer division does the rounding: 12,999 gives "12K", 999,999 gives "999K" and 1,000,000 gives
// "1M". A count below 1,000 would come out as "0K"; rescueSidebarRowText calls this from 10,000
// on.
QString rescueSidebarShortCount(long long count, ivra::IvraLanguage language) {
    const bool turkish = language == ivra::IvraLanguage::tr;
    // Rounded down: a badge never claims more than the list holds.
    if (count >= 1'000'000) return QString::number(count / 1'000'000) + (turkish ? QStringLiteral("Mn") : QStringLiteral("M"));
    return QString::number(count / 1'000) + (turkish ? QStringLiteral("B") : QStringLiteral("K"));
}

// Tries the layouts in order of preference: one line beside the whole number, one line beside a
// shortened number, two lines, and an elided line last. It uses no widget state, so the result
// follows from the arguments and the fonts.
RescueSidebarRowText rescueSidebarRowText(const QString& title, std::optional<long long> badge, bool selected,
                                          ivra::IvraLanguage language, qreal rowWidth) {
    // Both side paddings, the symbol and the gap after it are gone already; what is left is split
    // between title and badge.
    const qreal content = rowWidth - 2 * rowPaddingX - symbolFrame - rowSpacing;
    QFont font = titleFont(selected);
    const auto widthAt = [&](const QString& text, int pixels) {
        // Changes the one font all the measurements share, so its size afterwards is that of the
        // last measurement. Code that uses the font directly has to set the size first.
        font.setPixelSize(pixels);
        return QFontMetricsF(font).horizontalAdvance(text);
    };
    // The largest size from 13 down to 11 at which the title fits `width` on one line, if any.
    const auto fittingSize = [&](qreal width) -> std::optional<int> {
        for (int pixels = largestTitlePixels; pixels >= smallestTitlePixels; --pixels)
            if (widthAt(title, pixels) <= width) return pixels;
        return std::nullopt;
    };
    // Else the title broken at one space into two lines that both fit at the
    // smallest size, the break that leaves the longer line shortest.
    const auto twoLines = [&](qreal width) -> std::optional<QString> {
        std::optional<QString> best;
        // Starting from the available width makes it the upper limit: a break whose longer line
        // exceeds it is never accepted, and with no acceptable break the result stays empty.
        qreal bestLongest = width;
        // Visits the spaces from left to right; indexOf returns -1 after the last one, which ends
        // the loop. A title without a space cannot be broken.
        for (qsizetype at = title.indexOf(' '); at > 0; at = title.indexOf(' ', at + 1)) {
            const QString first = title.left(at);
            const QString second = title.mid(at + 1);
            const qreal longest =
                std::max(widthAt(first, smallestTitlePixels), widthAt(second, smallestTitlePixels));
            // Keeps the better balanced break: if the longer lines measure 70 and then 60, the
            // second break wins. On a tie the later break is taken.
            if (longest <= bestLongest) {
                bestLongest = longest;
                best = first + QChar('\n') + second;
            }
        }
        return best;
    };
    const auto widthBeside = [&](const QString& shownBadge) {
        // A badge costs its own width and a gap: with 157 available and a badge 30 wide, the title
        // gets 157 - 30 - 9 = 118. The lower bound of 0 covers rows narrower than their fixed
        // parts.
        return std::max<qreal>(0, content - (shownBadge.isEmpty() ? 0 : badgeWidth(shownBadge) + rowSpacing));
    };
    RescueSidebarRowText row;
    if (badge) row.badge = QString::number(*badge);
    // Thousands shortened only when the title would not fit on one line beside the whole number.
    if (badge && !fittingSize(widthBeside(row.badge)) && *badge >= 10'000) {
        // Counts up to 9,999 never get here and stay whole. The short form is taken if it lets the
        // title fit on one line, or if even two lines do not fit beside the whole number;
        // otherwise the exact count stays and the title is broken.
        const QString shortened = rescueSidebarShortCount(*badge, language);
        if (fittingSize(widthBeside(shortened)) || !twoLines(widthBeside(row.badge))) row.badge = shortened;
    }
    // Measured again because the badge may just have become narrower.
    const qreal width = widthBeside(row.badge);
    if (const auto pixels = fittingSize(width)) {
        row.titlePixelSize = *pixels;
        row.title = title;
    } else if (const auto broken = twoLines(width)) {
        row.titlePixelSize = smallestTitlePixels;
        row.title = *broken;
    } else {
        row.titlePixelSize = smallestTitlePixels;
        // Needed before eliding, as the lambdas leave the font at whatever size they measured
        // last.
        font.setPixelSize(row.titlePixelSize);
        row.title = QFontMetricsF(font).elidedText(title, Qt::ElideRight, width);
    }
    return row;
}

RescueSidebarTabButton::RescueSidebarTabButton(RescueStudioTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(QString::fromUtf8(rawValue(tab)));
}

void RescueSidebarTabButton::setState(const QString& title, std::optional<long long> badge, bool selected,
                                      ivra::IvraLanguage language) {
    // The view hands over the state on every reread, so an unchanged row returns here without a
    // repaint. Whatever else paintEvent comes to depend on has to be part of this comparison.
    if (title == text() && badge == badge_ && selected == selected_ && language == language_) return;
    // Compared before the caption is replaced; afterwards text() would no longer hold the old
    // title.
    const bool resize = title != text();
    ivra::ui::ivraSetButtonCaption(*this, title);
    ivra::ui::ivraSetAccessibleName(this, title);
    // A shortened badge still reads in full to assistive technology.
    setAccessibleDescription(badge ? QString::number(*badge) : QString());
    badge_ = badge;
    selected_ = selected;
    language_ = language;
    if (resize) updateGeometry();
    update();
}

QSize RescueSidebarTabButton::sizeHint() const {
    // Measured with the selected font whatever the state, so the row does not change height when
    // it is selected. With a text height of up to 18 the row is 18 + 2 * 9 = 36 high.
    const qreal line = std::max<qreal>(QFontMetricsF(titleFont(true)).height(), symbolFrame);
    return QSize(RescueSidebarView::sidebarWidth - 16, static_cast<int>(std::ceil(line + 2 * rowPaddingY)));
}

void RescueSidebarTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds = rect();
    if (selected_) {
        painter.fillPath(ivraRoundedRectPath(bounds, 10), toQColor(ivra::IvraGlassTokens::surface3));
        ivraPaintHairlineWidth(painter, bounds, 10, toQColor(ivra::IvraGlassTokens::borderStrong), 0.8);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF content = bounds.adjusted(rowPaddingX, rowPaddingY, -rowPaddingX, -rowPaddingY);
    // Mirrored for right-to-left languages: symbol at the right, badge at the left.
    const auto place = [&](qreal fromLeading, qreal width) {
        return rtl ? QRectF(content.right() - fromLeading - width, content.top(), width, content.height())
                   : QRectF(content.left() + fromLeading, content.top(), width, content.height());
    };
    const qreal symbolSide = 15;
    const QRectF symbolBox = place(0, symbolFrame);
    ivraPaintSymbol(painter, symbolName(tab_),
                    QRectF(symbolBox.center() - QPointF(symbolSide / 2, symbolSide / 2), QSizeF(symbolSide, symbolSide)),
                    selected_ ? QColor(Qt::white) : RescueVisualStyle::accent());

    // Worked out from the real width at each paint, so nothing needs refreshing after a resize.
    const RescueSidebarRowText row = rescueSidebarRowText(text(), badge_, selected_, language_, bounds.width());
    qreal shownBadgeWidth = 0;
    if (!row.badge.isEmpty()) {
        const QFont font = badgeFont();
        const QFontMetricsF metrics(font);
        shownBadgeWidth = badgeWidth(row.badge);
        const qreal badgeHeight = metrics.height() + 4;
        // The badge sits at the trailing edge, which is the left one in a right-to-left layout.
        const qreal x = rtl ? content.left() : content.right() - shownBadgeWidth;
        const QRectF capsule(x, content.center().y() - badgeHeight / 2, shownBadgeWidth, badgeHeight);
        painter.fillPath(ivraCapsulePath(capsule), ivra::ui::withAlpha(RescueVisualStyle::accent(), 0.28));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(capsule, Qt::AlignCenter, row.badge);
    }
    const qreal titleStart = symbolFrame + rowSpacing;
    // Has to equal the width rescueSidebarRowText reserved for the title, or text that was
    // measured to fit would be cut or run into the badge.
    const qreal titleWidth =
        std::max<qreal>(0, content.width() - titleStart - (row.badge.isEmpty() ? 0 : shownBadgeWidth + rowSpacing));
    const QRectF titleBox = place(titleStart, titleWidth);
    QFont font = titleFont(selected_);
    font.setPixelSize(row.titlePixelSize);
    painter.setFont(font);
    painter.setPen(selected_ ? QColor(Qt::white) : toQColor(ivra::IvraGlassTokens::textSecondary));
    const Qt::Alignment alignment = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    const QStringList lines = row.title.split(QChar('\n'));
    // Two lines sit closer than the font's own leading so that both stay inside the row.
    const qreal lineStep = lines.size() > 1 ? row.titlePixelSize * 1.2 : titleBox.height();
    qreal top = titleBox.center().y() - lineStep * static_cast<qreal>(lines.size()) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRectF(titleBox.left(), top, titleBox.width(), lineStep), alignment, line);
        top += lineStep;
    }
}

// MARK: sidebar

namespace {

/// The guard card: a surface1 rounded rectangle with a subtle border.
class GuardCard final : public QWidget {
public:
    explicit GuardCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ivraRoundedRectPath(rect(), 12), toQColor(ivra::IvraGlassTokens::surface1));
        ivraPaintHairlineWidth(painter, rect(), 12, toQColor(ivra::IvraGlassTokens::borderSubtle), 0.8);
    }
};

// A fixed square that paints one symbol in one colour, for use in a layout beside labels.
class SymbolLabel final : public QWidget {
public:
    SymbolLabel(std::string symbol, QColor color, int side, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), color_(std::move(color)) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ivraPaintSymbol(painter, symbol_, rect(), color_);
    }

private:
    std::string symbol_;
    QColor color_;
};

}  // namespace

// The binding gets its callback before the child widgets exist; the first reread is therefore
// requested in the last line of the body.
RescueSidebarView::RescueSidebarView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("rescueSidebar"));
    setFixedWidth(sidebarWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    sectionTitle_ = new QLabel(this);
    QFont sectionFont = ivraFont(10, IvraFontWeight::bold);
    sectionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    sectionTitle_->setFont(sectionFont);
    setColor(sectionTitle_, toQColor(ivra::IvraGlassTokens::textMuted));
    sectionTitle_->setContentsMargins(12, 14, 12, 4);
    column->addWidget(sectionTitle_);

    // Stores by index into an array of six, so allRescueStudioTabs has to hold exactly six tabs:
    // more would write past the end, fewer would leave null pointers that reread dereferences.
    for (std::size_t index = 0; index < allRescueStudioTabs.size(); ++index) {
        const RescueStudioTab tab = allRescueStudioTabs[index];
        auto* button = new RescueSidebarTabButton(tab, this);
        // Does not mark the button as selected itself; reread compares each tab with activeTab and
        // updates the old and the new row alike.
        connect(button, &QAbstractButton::clicked, this, [this, tab] { viewModel_.activeTab = tab; });
        buttons_[index] = button;
        auto* row = new QHBoxLayout();
        row->setContentsMargins(8, 0, 8, 0);
        row->addWidget(button);
        column->addLayout(row);
    }
    column->addStretch(1);

    auto* card = new GuardCard(this);
    guardCard_ = card;
    card->setObjectName(QStringLiteral("guardCard"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(10, 10, 10, 10);
    cardColumn->setSpacing(6);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    titleRow->addWidget(new SymbolLabel("shield.lefthalf.filled", RescueVisualStyle::success(), 13, card));
    cardTitle_ = new QLabel(card);
    cardTitle_->setFont(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold));
    setColor(cardTitle_, Qt::white);
    titleRow->addWidget(cardTitle_, 1);
    cardColumn->addLayout(titleRow);
    cardText_ = new QLabel(card);
    // Wrapping makes the card's height depend on its width, which is why fitGuardCard asks for a
    // height for a given width.
    cardText_->setWordWrap(true);
    cardText_->setFont(ivraFont(IvraTextStyle::caption2));
    setColor(cardText_, toQColor(ivra::IvraGlassTokens::textSecondary));
    cardColumn->addWidget(cardText_);
    cardColumn->addSpacing(4);
    launch_ = new IvraLabelButton(IvraButtonKind::glass, "externaldrive.fill.badge.checkmark", QStringLiteral("Tessul SMART"), card);
    launch_->setLabelFont(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold));
    launch_->setFillsWidth(true);
    connect(launch_, &QAbstractButton::clicked, this, [] { static_cast<void>(ivra::suiteapp::launch(ivra::IvraSuiteApp::tessul)); });
    cardColumn->addWidget(launch_);
    auto* cardRow = new QHBoxLayout();
    // These margins are repeated as the two constants of 20 in fitGuardCard, across for the card's
    // width and down for its height.
    cardRow->setContentsMargins(10, 10, 10, 10);
    cardRow->addWidget(card);
    column->addLayout(cardRow);

    // Observes the model as a whole instead of single values, so reread may run for changes that
    // do not concern the sidebar; its comparisons keep those runs cheap.
    binding_.observe(viewModel_.objectWillChange);
    binding_.rereadNow();
}

// The button returned belongs to the sidebar. The result is null if no button carries the tab.
RescueSidebarTabButton* RescueSidebarView::tabButton(RescueStudioTab tab) const {
    for (RescueSidebarTabButton* button : buttons_) {
        if (button->tab() == tab) return button;
    }
    return nullptr;
}

void RescueSidebarView::reread() {
    const ivra::IvraLanguage language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return QString::fromStdString(ivra::ivraText(en, tr, std::nullopt, language));
    };
    const RescueSidebarCounts counts = rescueSidebarCounts(viewModel_);
    for (RescueSidebarTabButton* button : buttons_) {
        button->setState(QString::fromStdString(rescueTabTitle(button->tab(), language)),
                         rescueSidebarBadgeCount(button->tab(), counts), button->tab() == viewModel_.activeTab.get(),
                         language);
    }
    const QString section = text("RECOVERY MODULES", "KURTARMA MODÜLLERİ");
    if (sectionTitle_->text() != section) sectionTitle_->setText(section);
    const QString title = text("Read-Only Guard Active", "Salt-Okunur Kalkan Aktif");
    if (cardTitle_->text() != title) cardTitle_->setText(title);
    const QString body =
        text("Blocks saving recovered files back onto the scanned volume.", "Kurtarılan dosyaların taranan diske yazılmasını engeller.");
    // The length of the wrapped text decides how high the card is, so a change of language can
    // alter whether it fits.
    if (cardText_->text() != body) {
        cardText_->setText(body);
        fitGuardCard();
    }
}

void RescueSidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitGuardCard();
}

// In a window too low for both, the module tabs keep their room and the guard
// card goes, rather than being squeezed over itself and the tabs.
void RescueSidebarView::fitGuardCard() {
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    // Adds up the size hints instead of reading the current geometry, so the result does not
    // depend on whether the layout has run. With a heading of 30 and rows of 36 the tabs end at 30
    // + 6 * (6 + 36) = 282.
    int tabsBottom = margins.top() + sectionTitle_->sizeHint().height();
    for (const RescueSidebarTabButton* button : buttons_) tabsBottom += spacing + button->sizeHint().height();
    const int cardWidth = width() - 20;
    const int cardHeight = guardCard_->hasHeightForWidth() ? guardCard_->heightForWidth(cardWidth)
                                                           : guardCard_->sizeHint().height();
    // Continuing that example, a card 130 high needs 6 + 20 + 130 = 156, so it is shown from a
    // sidebar height of 438 on.
    const int cardNeeds = spacing + 20 + cardHeight + margins.bottom();  // the card's row has 10-pixel margins
    const bool fits = height() - tabsBottom >= cardNeeds;
    // isVisibleTo tells whether the card itself has been hidden, even while the window is not on
    // screen, where isVisible would be false. Acting only on a difference avoids needless layout
    // passes.
    if (guardCard_->isVisibleTo(this) != fits) guardCard_->setVisible(fits);
}

void RescueSidebarView::paintEvent(QPaintEvent*) {
    // A translucent fill, so whatever lies behind the sidebar shows through, darkened.
    QPainter(this).fillRect(rect(), ivra::ui::withAlpha(Qt::black, 0.18));
}

}  // namespace lumbra::app
