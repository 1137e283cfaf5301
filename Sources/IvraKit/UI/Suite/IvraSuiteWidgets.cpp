/*
 * Draws and wires the suite's shared widgets: capsules, elided and wrapped labels, bars, a
 * row-or-column layout, and on top of them the offload banner, quick-actions strip, memory header
 * pill and memory gauge card. The composite widgets first turn their input into a presentation
 * struct through an ivra...Presentation function, then build child widgets from it once, in the
 * constructor; new data therefore needs a new widget. Clicks leave through the callbacks of an
 * IvraSuiteCommandPort, which may be unset and are tested before use. Commands that run to
 * completion return a future, which ivraDeliverOnMainThread waits for on a thread of its own
 * before posting the outcome back to the application's event loop.
 */
#include "IvraKit/UI/Suite/IvraSuiteWidgets.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGlassCard.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Layout/IvraAdaptiveGridLayout.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui::suite {

namespace {

using Tokens = IvraGlassTokens;

// These short helpers convert the kit's colour and string types to Qt's at the point of use. The
// two-argument form replaces the opacity through withOpacity, so one base colour can serve as
// text, fill and border.
QColor qc(const IvraColor& color) { return toQColor(color); }
QColor qc(const IvraColor& color, double opacity) { return toQColor(color.withOpacity(opacity)); }
QString qs(const std::string& text) { return QString::fromStdString(text); }

/// Symbols the kit's table lacks, drawn with the nearest one it has.
std::string_view drawableSymbol(std::string_view name) {
    // The result is a view of either a literal or the caller's own characters, so it must not
    // outlive the string behind name.
    if (name == "memorychip") return "memorychip.fill";
    return name;
}

// Draws "circle" by hand as an outline and passes other names to the kit's painter after
// drawableSymbol has mapped them.
void paintSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color) {
    if (name == "circle") {
        // The pen and brush set for the ring would otherwise leak into whatever the caller paints
        // next.
        painter.save();
        painter.setPen(QPen(color, std::max(1.0, rect.width() / 9)));
        painter.setBrush(Qt::NoBrush);
        // Half the stroke must fit inside the inset, or the ring would be clipped at the edge of
        // rect. At a width of 18 the pen is 2 wide, so 1 reaches outwards, and the inset of 2.25
        // leaves room for it.
        const double inset = rect.width() / 8;
        painter.drawEllipse(rect.adjusted(inset, inset, -inset, -inset));
        painter.restore();
        return;
    }
    ivraPaintSymbol(painter, drawableSymbol(name), rect, color);
}

// Builds a coloured QLabel. With no parent given, the caller has to put it into a layout or parent
// it, since nothing else owns it.
QLabel* label(const std::string& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    auto* widget = new QLabel(qs(text), parent);
    widget->setFont(font);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
    // QLabel guesses the format by default and would render text that looks like markup; plain
    // format shows the characters as they are.
    widget->setTextFormat(Qt::PlainText);
    return widget;
}

QFont fontOf(double size, IvraFontWeight weight, bool mono = false) { return ivraFont(size, weight, mono); }

// The suite's grids never leave a column empty: fewer items than fit spread
// over the whole width.
IvraAdaptiveGridLayout* suiteGrid(qreal minimumColumnWidth, qreal columnSpacing, qreal rowSpacing) {
    auto* grid = new IvraAdaptiveGridLayout(minimumColumnWidth, columnSpacing);
    grid->setRowSpacing(rowSpacing);
    grid->setColumnsLimitedToItemCount(true);
    return grid;
}

}  // namespace

// ---------------------------------------------------------------- delivery

void ivraDeliverOnMainThread(std::future<IvraSuiteCommandResult> result,
                             std::function<void(const IvraSuiteCommandResult&)> deliver) {
    // A future can't be copied, and get() isn't const while the captures of a non-mutable lambda
    // are. Holding it through a shared pointer solves both.
    auto shared = std::make_shared<std::future<IvraSuiteCommandResult>>(std::move(result));
    std::thread([shared, deliver = std::move(deliver)] {
        IvraSuiteCommandResult outcome;
        try {
            outcome = shared->get();
        } catch (const std::exception& error) {
            // An exception stored in the future becomes an ordinary failed result, so deliver has
            // a single path for success and failure. Left uncaught on this thread, it would end
            // the process.
            outcome.succeeded = false;
            outcome.exitCode = -1;
            outcome.summary = error.what();
        }
        // The command may finish after the application object is gone; the outcome is then dropped
        // and deliver isn't called.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The queued connection puts the call into the event loop of app's thread. A direct
            // one would run deliver here, on the waiting thread, where widgets must not be
            // touched.
            QMetaObject::invokeMethod(app, [deliver, outcome] { deliver(outcome); }, Qt::QueuedConnection);
        }
    }).detach();
}

// ---------------------------------------------------------------- capsule

IvraSuiteCapsule::IvraSuiteCapsule(IvraCapsuleLook look, QWidget* parent) : QAbstractButton(parent), look_(std::move(look)) {
    setText(look_.text);
    setFont(look_.font);
    setFocusPolicy(Qt::NoFocus);
    ivraSetAccessibleName(this, look_.text);
    // A filling capsule can grow and shrink with its grid column, while others stay at the width
    // of their content. Height is fixed in both cases.
    setSizePolicy(look_.fillsWidth ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Adds up the same parts that paintEvent lays out, so a change to one needs the same change in the
// other. With a 9.5 symbol, spacing 4, text 40 wide and paddingH 7, the width is 9.5 + 4 + 40 + 14
// = 67.5, rounded up to 68.
QSize IvraSuiteCapsule::sizeHint() const {
    const QFontMetricsF metrics(look_.font);
    double width = metrics.horizontalAdvance(look_.text);
    double height = metrics.height();
    if (!look_.symbol.empty()) {
        // Spacing after the symbol counts only when text follows, which keeps icon-only capsules
        // tight around their symbol.
        width += look_.symbolSize + (look_.text.isEmpty() ? 0 : look_.spacing);
        height = std::max(height, look_.symbolSize);
    }
    if (look_.leadingDot) width += 6 + look_.spacing;
    return QSize(static_cast<int>(std::ceil(width + 2 * look_.paddingH)),
                 static_cast<int>(std::ceil(height + 2 * look_.paddingV)));
}

// A filling capsule may be squeezed to any width, because its text is elided when painted.
QSize IvraSuiteCapsule::minimumSizeHint() const { return look_.fillsWidth ? QSize(0, sizeHint().height()) : sizeHint(); }

void IvraSuiteCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    const double radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, look_.fill);
    if (look_.border) {
        painter.setPen(QPen(*look_.border, 1));
        // A one-pixel pen is centred on its path, so moving the path in by half a pixel keeps the
        // whole border inside the widget and on pixel boundaries.
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    const QSize natural = sizeHint();
    // Content of a filling capsule is centred as a block. With a natural width of 68, paddingH 7
    // and 100 available, x is (100 - 68) / 2 + 7 = 23.
    double x = look_.fillsWidth ? (bounds.width() - natural.width()) / 2 + look_.paddingH : look_.paddingH;
    // When the capsule is narrower than its natural width the centred start moves too far left: at
    // 50 wide it would be (50 - 68) / 2 + 7 = -2. Clamping brings it back to 7, and the text gives
    // up the missing space instead.
    x = std::max(x, look_.paddingH);
    const double middle = bounds.height() / 2;
    // Opacity is set after the fill and border are drawn, so pressing the capsule dims only its
    // content.
    painter.setOpacity(isDown() ? 0.78 : 1.0);
    if (look_.leadingDot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(look_.content);
        painter.drawEllipse(QRectF(x, middle - 3, 6, 6));
        x += 6 + look_.spacing;
    }
    if (!look_.symbol.empty()) {
        paintSymbol(painter, look_.symbol, QRectF(x, middle - look_.symbolSize / 2, look_.symbolSize, look_.symbolSize),
                    look_.symbolColor.value_or(look_.content));
        x += look_.symbolSize + look_.spacing;
    }
    painter.setPen(look_.content);
    painter.setFont(look_.font);
    // The extra pixel here and in the elide width absorbs rounding, so text that was measured to
    // fit isn't cut by a fraction. In the 68-wide example x is 20.5 by now, leaving 68 - 20.5 - 7
    // + 1 = 41.5 for text 40 wide. The outer max keeps the width from going negative in a very
    // narrow capsule.
    const QRectF textRect(x, 0, std::max(0.0, bounds.width() - x - look_.paddingH + 1), bounds.height());
    const QString shown = QFontMetricsF(look_.font).elidedText(look_.text, Qt::ElideRight, textRect.width() + 1);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

// ---------------------------------------------------------------- elided label

IvraSuiteElidedLabel::IvraSuiteElidedLabel(const QString& text, QFont font, QColor color, Qt::TextElideMode mode,
                                           double minimumScale, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), color_(color), mode_(mode),
      minimumScale_(std::clamp(minimumScale, 0.1, 1.0)) {
    ivraSetAccessibleName(this, text_);
    // Ignored lets a layout make the label narrower than its text, which is what gives elision a
    // chance to work; it also takes whatever spare width there is.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The height comes from the unscaled font, so shrinking the text to fit doesn't make the row
    // jump.
    setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(font_).height())));
}

QSize IvraSuiteElidedLabel::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height())));
}

QSize IvraSuiteElidedLabel::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

// Tries sizes from full downwards in steps of 5% and returns the first font whose whole text fits.
// If none does, the text is elided in the last, smallest font tried. A minimumScale of 0.8 tries
// 1.0, 0.95, 0.90, 0.85 and 0.80.
std::pair<QFont, QString> IvraSuiteElidedLabel::fitted(int width) const {
    QFont font = font_;
    // A QFont holds its size in either pixels or points, and pixelSize() is -1 when points were
    // used. The scaling has to stay in the unit the font was given.
    const double full = font_.pixelSize() > 0 ? font_.pixelSize() : font_.pointSizeF();
    // Repeated subtraction of 0.05 isn't exact in floating point; the small tolerance keeps
    // rounding from skipping the last step.
    for (double scale = 1.0; scale >= minimumScale_ - 1e-9; scale -= 0.05) {
        if (font_.pixelSize() > 0) {
            // Pixel sizes are whole numbers and Qt rejects zero, hence the rounding down and the
            // floor of 1. A 12-pixel font at 0.95 gives 11.4 and is set to 11.
            font.setPixelSize(std::max(1, static_cast<int>(std::floor(full * scale))));
        } else {
            font.setPointSizeF(full * scale);
        }
        if (QFontMetricsF(font).horizontalAdvance(text_) <= width) return {font, text_};
        if (minimumScale_ >= 1) break;
    }
    return {font, QFontMetricsF(font).elidedText(text_, mode_, width)};
}

void IvraSuiteElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto [font, shown] = fitted(width());
    painter.setFont(font);
    painter.setPen(color_);
    painter.drawText(QRectF(rect()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

// Breaks text into at most lineLimit lines that fit width, with the last permitted line elided if
// text remains. Empty text or a limit below 1 gives no lines. Both the height and the painting of
// IvraSuiteWrappedLabel count on these lines.
QStringList ivraWrappedLines(const QString& text, const QFont& font, int width, int lineLimit) {
    QStringList lines;
    if (text.isEmpty() || lineLimit < 1) return lines;
    const qreal available = std::max(1, width);
    QTextLayout layout(text, font);
    QTextOption option;
    // Long paths or identifiers without spaces are broken inside the word if they don't fit,
    // rather than running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // QTextLine has no extent until its width is set, so this must come before textLength() is
        // read below.
        line.setLineWidth(available);
        // With a limit of 2, the first line is stored normally and the second finds size() + 1
        // equal to 2, so it takes everything from its start onwards. If that remainder fits,
        // elidedText returns it unchanged. Runs of white space, line breaks included, are
        // collapsed because the result is painted as a single line.
        if (lines.size() + 1 == lineLimit) {
            // The last allowed line takes the rest of the text, cut where the width ends.
            const QString rest = text.mid(line.textStart()).simplified();
            lines.push_back(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, available));
            break;
        }
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// A label whose height depends on its width. The limit is raised to at least 1, so non-empty text
// shows at least one line.
IvraSuiteWrappedLabel::IvraSuiteWrappedLabel(const QString& text, QFont font, QColor color, int lineLimit, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), color_(color), lineLimit_(std::max(1, lineLimit)) {
    ivraSetAccessibleName(this, text_);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Without this flag the layout wouldn't ask heightForWidth, and wrapped lines could be cut
    // off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int IvraSuiteWrappedLabel::heightForWidth(int width) const {
    const auto lines = ivraWrappedLines(text_, font_, width, lineLimit_).size();
    // Empty text still reserves one line. Using lineSpacing here matches the step between lines in
    // paintEvent, so the painted lines fill exactly the height asked for.
    return static_cast<int>(std::ceil(QFontMetricsF(font_).lineSpacing() * std::max<qsizetype>(1, lines)));
}

QSize IvraSuiteWrappedLabel::sizeHint() const {
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_)));
    // The hinted height follows the present width if there is one; otherwise it assumes the text's
    // own unwrapped width.
    return QSize(width, heightForWidth(this->width() > 0 ? this->width() : width));
}

QSize IvraSuiteWrappedLabel::minimumSizeHint() const { return QSize(0, heightForWidth(std::max(1, width()))); }

void IvraSuiteWrappedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(color_);
    const qreal lineSpacing = QFontMetricsF(font_).lineSpacing();
    qreal y = 0;
    for (const QString& line : shownLines()) {
        painter.drawText(QRectF(0, y, width(), lineSpacing), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, line);
        y += lineSpacing;
    }
}

// ---------------------------------------------------------------- bar

IvraSuiteBar::IvraSuiteBar(double fraction, double minimumFill, QColor track, QColor fillLeading, QColor fillTrailing,
                           int height, QWidget* parent)
    : QWidget(parent), fraction_(fraction), minimumFill_(minimumFill), track_(track), leading_(fillLeading),
      trailing_(fillTrailing) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double IvraSuiteBar::fillWidth() const { return ivraBarFillWidth(fraction_, width(), minimumFill_); }

void IvraSuiteBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(track_);
    painter.drawRoundedRect(QRectF(0, 0, width(), h), h / 2, h / 2);
    const double fill = fillWidth();
    if (fill <= 0) return;
    // The gradient ends where the fill ends, not at the end of the track, so even a short fill
    // shows both colours.
    QLinearGradient gradient(0, 0, fill, 0);
    gradient.setColorAt(0, leading_);
    gradient.setColorAt(1, trailing_);
    painter.setBrush(gradient);
    // For a fill narrower than the bar is high, the horizontal radius shrinks with it. At height 6
    // and fill 4 the radii are 2 and 3, giving a slim oval instead of corners wider than the
    // shape.
    painter.drawRoundedRect(QRectF(0, 0, fill, h), std::min(h, fill) / 2, h / 2);
}

// ---------------------------------------------------------------- glass icon button

IvraSuiteGlassIconButton::IvraSuiteGlassIconButton(std::string symbol, const QString& text, bool isActive,
                                                   QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), isActive_(isActive) {
    setText(text);
    ivraSetAccessibleName(this, text);
    setFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::bold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize IvraSuiteGlassIconButton::sizeHint() const {
    const auto style = ivraGlassButtonPresentation(QSizeF(), isActive_, false);
    const QFontMetricsF metrics(font());
    // The symbol scales with the text at 0.9 of the font height, plus a gap of 4; paintEvent
    // repeats both figures. With a font height of 14 that is 12.6 + 4 = 16.6 before the text.
    const double icon = symbol_.empty() ? 0 : metrics.height() * 0.9 + 4;
    const QSizeF size = ivraButtonSize(style, QSizeF(icon + metrics.horizontalAdvance(text()), metrics.height()));
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void IvraSuiteGlassIconButton::paintEvent(QPaintEvent*) {
    const auto style = ivraGlassButtonPresentation(QSizeF(size()), isActive_, isDown());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(style.opacity);
    const QRectF shape = style.shape.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(style.border ? QPen(*style.border, 1) : QPen(Qt::NoPen));
    painter.setBrush(style.fill);
    painter.drawRoundedRect(shape, style.cornerRadius, style.cornerRadius);
    const QFontMetricsF metrics(font());
    const double icon = symbol_.empty() ? 0 : metrics.height() * 0.9;
    const double gap = symbol_.empty() ? 0 : 4;
    const double contentWidth = icon + gap + metrics.horizontalAdvance(text());
    // Symbol, gap and text are centred together. For text 50 wide and a symbol of 12.6 in a button
    // 90 wide, the content is 66.6, so it starts at 11.7 and the text at 28.3.
    double x = (width() - contentWidth) / 2;
    if (!symbol_.empty()) paintSymbol(painter, symbol_, QRectF(x, (height() - icon) / 2, icon, icon), style.text);
    x += icon + gap;
    painter.setPen(style.text);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---------------------------------------------------------------- row or column

IvraSuiteRowOrColumn::IvraSuiteRowOrColumn(double rowGap, double columnSpacing, QWidget* parent)
    : QLayout(parent), rowGap_(rowGap), columnSpacing_(columnSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// A QLayout owns its items, not the widgets they wrap, so these are deleted here while the widgets
// stay with their parent.
IvraSuiteRowOrColumn::~IvraSuiteRowOrColumn() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void IvraSuiteRowOrColumn::addItem(QLayoutItem* item) { items_.append(item); }
int IvraSuiteRowOrColumn::count() const { return static_cast<int>(items_.size()); }
// Qt walks a layout by index until it gets null, so out-of-range indexes must return null here and
// in takeAt.
QLayoutItem* IvraSuiteRowOrColumn::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }
QLayoutItem* IvraSuiteRowOrColumn::takeAt(int index) { return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr; }

// A missing item, or one that is empty because its widget is hidden, counts as zero wide, which
// lets the callers treat one item and two alike.
int IvraSuiteRowOrColumn::naturalWidth(int index) const {
    if (index >= items_.size() || items_[index]->isEmpty()) return 0;
    return items_[index]->sizeHint().width();
}

// Decides between row and column for both heightForWidth and setGeometry, so the reserved height
// and the placement agree on the arrangement. Widths of 200 and 120 with a gap of 8 need 328: at
// 328 they share a row, at 327 they stack. Without a visible trailing item there is nothing to
// stack, so the answer is true at any width.
bool IvraSuiteRowOrColumn::fitsInRow(int width) const {
    if (items_.size() < 2 || items_[1]->isEmpty()) return true;
    return naturalWidth(0) + rowGap_ + naturalWidth(1) <= width;
}

QSize IvraSuiteRowOrColumn::sizeHint() const {
    const int width = static_cast<int>(naturalWidth(0) + rowGap_ + naturalWidth(1));
    return QSize(width, heightForWidth(width));
}

QSize IvraSuiteRowOrColumn::minimumSize() const {
    int width = 0;
    // Stacking needs no more width than the widest single item, so the minimum is a maximum over
    // the items and not their sum.
    for (const auto* item : items_) width = std::max(width, item->minimumSize().width());
    return QSize(width, heightForWidth(sizeHint().width()));
}

int IvraSuiteRowOrColumn::heightForWidth(int width) const {
    const auto h = [&](int index, int w) {
        if (index >= items_.size() || items_[index]->isEmpty()) return 0;
        QLayoutItem* item = items_[index];
        return item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
    };
    if (fitsInRow(width)) return std::max(h(0, naturalWidth(0)), h(1, naturalWidth(1)));
    const int second = h(1, width);
    // Column spacing is added only if the trailing item has height. Items 40 and 24 high with
    // spacing 8 give 72, while a hidden trailing item leaves just 40.
    return h(0, width) + (second > 0 ? static_cast<int>(columnSpacing_) + second : 0);
}

void IvraSuiteRowOrColumn::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (items_.isEmpty()) return;
    QLayoutItem* leading = items_[0];
    QLayoutItem* trailing = items_.size() > 1 ? items_[1] : nullptr;
    if (fitsInRow(rect.width())) {
        const int trailingWidth = naturalWidth(1);
        // The leading item takes all the width the trailing one leaves over. In a rect 400 wide
        // with a trailing width of 120 and a gap of 8, it gets 272.
        const int leadingWidth = rect.width() - (trailingWidth > 0 ? trailingWidth + static_cast<int>(rowGap_) : 0);
        const int leadingHeight = leading->hasHeightForWidth() ? leading->heightForWidth(leadingWidth) : leading->sizeHint().height();
        const int rowHeight = rect.height();
        // Both items are centred vertically, each at its own height, so a taller neighbour doesn't
        // stretch the other.
        leading->setGeometry(QRect(rect.x(), rect.y() + (rowHeight - leadingHeight) / 2, leadingWidth, leadingHeight));
        if (trailing && !trailing->isEmpty()) {
            const int th = trailing->sizeHint().height();
            // QRect::right() is the last column inside the rect, one less than x plus width, hence
            // the + 1. Continuing the example, 399 + 1 - 120 = 280, exactly 8 past the leading
            // item's 272.
            trailing->setGeometry(QRect(rect.right() + 1 - trailingWidth, rect.y() + (rowHeight - th) / 2, trailingWidth, th));
        }
        return;
    }
    const int leadingHeight = leading->hasHeightForWidth() ? leading->heightForWidth(rect.width()) : leading->sizeHint().height();
    leading->setGeometry(QRect(rect.x(), rect.y(), rect.width(), leadingHeight));
    if (trailing && !trailing->isEmpty()) {
        const QSize hint = trailing->sizeHint();
        trailing->setGeometry(QRect(rect.x(), rect.y() + leadingHeight + static_cast<int>(columnSpacing_),
                                    std::min(hint.width(), rect.width()), hint.height()));
    }
}

// ---------------------------------------------------------------- offload banner

IvraOffloadProgressBanner::IvraOffloadProgressBanner(PellixOffloadLiveProgress progress, IvraLanguage language,
                                                     bool compact, std::function<void()> onCancel,
                                                     std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent),
      presentation_(ivraOffloadBannerPresentation(progress, language, compact, static_cast<bool>(onCancel),
                                                  static_cast<bool>(onDismiss))) {
    const auto& p = presentation_;
    const auto& m = p.metrics;
    const QColor accent = qc(p.accent);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(static_cast<int>(m.stackSpacing));
    stack->setContentsMargins(static_cast<int>(m.paddingH), static_cast<int>(m.paddingV), static_cast<int>(m.paddingH),
                              static_cast<int>(m.paddingV));

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    if (p.showsSpinner) {
        auto* spinner = new IvraSpinner(IvraSpinnerSize::small);
        spinner->setLook(IvraSpinnerLook::ticks);
        spinner->setColor(qc(Tokens::textSecondary));
        header->addWidget(spinner);
    } else {
        // A capsule with no text, padding or visible fill serves as a plain icon here, so its size
        // is just the symbol's.
        IvraCapsuleLook icon;
        icon.symbol = std::string(p.finishedSymbol);
        icon.symbolSize = m.finishedIconSize;
        icon.content = qc(Tokens::success);
        icon.fill = Qt::transparent;
        icon.paddingH = icon.paddingV = 0;
        header->addWidget(new IvraSuiteCapsule(icon));
    }
    IvraCapsuleLook badge;
    badge.text = qs(p.stepBadge);
    badge.font = fontOf(m.stepBadgeFont, IvraFontWeight::bold, true);
    badge.content = accent;
    badge.fill = qc(p.accent, 0.24);
    badge.paddingH = 6;
    badge.paddingV = 2;
    header->addWidget(new IvraSuiteCapsule(badge));
    // This label has the header's only stretch and ignores its own width hint, so a long phase
    // title is elided while the badge, byte counts and percentage keep their space.
    header->addWidget(new IvraSuiteElidedLabel(qs(p.phaseTitle), fontOf(m.phaseTitleFont, IvraFontWeight::semibold),
                                               qc(Tokens::textPrimary), Qt::ElideRight),
                      1);
    header->addSpacing(4);
    if (p.byteCounts) {
        header->addWidget(label(*p.byteCounts, fontOf(m.byteCountsFont, IvraFontWeight::semibold, true),
                                qc(Tokens::textSecondary)));
    }
    header->addWidget(label(p.percentText, fontOf(m.percentFont, IvraFontWeight::bold, true), accent));
    if (p.trailing == IvraBannerTrailing::cancel) {
        auto* cancel = new IvraSuiteGlassIconButton({}, qs(p.cancelTitle), false);
        cancel->setFont(fontOf(m.cancelFont, IvraFontWeight::semibold));
        // The handler is called without a test, so the presentation may choose a cancel trailing
        // only when onCancel was given; the same holds for close and onDismiss below.
        QObject::connect(cancel, &QAbstractButton::clicked, this, [onCancel] { onCancel(); });
        header->addWidget(cancel);
    } else if (p.trailing == IvraBannerTrailing::close) {
        IvraCapsuleLook close;
        close.symbol = "xmark";
        close.symbolSize = 9.5;
        close.content = qc(Tokens::textMuted);
        close.fill = Qt::transparent;
        close.paddingH = close.paddingV = 2;
        auto* button = new IvraSuiteCapsule(close);
        // The close button shows only a symbol and its look has no text, so it needs a spoken name
        // set separately, in the banner's language.
        ivraSetAccessibleName(button, language.value() == IvraLanguage::tr ? QStringLiteral("Kapat") : QStringLiteral("Close"));
        button->setCursor(Qt::PointingHandCursor);
        QObject::connect(button, &QAbstractButton::clicked, this, [onDismiss] { onDismiss(); });
        header->addWidget(button);
    }
    stack->addLayout(header);

    stack->addWidget(new IvraSuiteBar(p.barFraction, p.barMinimumFill, QColor(255, 255, 255, 26), qc(p.accent, 0.75),
                                      accent, static_cast<int>(m.barHeight)));
    // Detail text wraps when the metrics allow several lines and is elided on one line otherwise.
    // Either way the tooltip carries the full text, since both forms may cut it.
    if (!p.detail.empty() && m.detailLineLimit > 1) {
        auto* detail = new IvraSuiteWrappedLabel(qs(p.detail), fontOf(m.detailFont, IvraFontWeight::regular, true),
                                                 qc(Tokens::textSecondary), m.detailLineLimit);
        ivraSetPlainToolTip(*detail, qs(p.detail));
        stack->addWidget(detail);
    } else if (!p.detail.empty()) {
        auto* line = new IvraSuiteElidedLabel(qs(p.detail), fontOf(m.detailFont, IvraFontWeight::regular, true),
                                              qc(Tokens::textSecondary), Qt::ElideRight);
        ivraSetPlainToolTip(*line, qs(p.detail));
        stack->addWidget(line);
    }
    if (!p.stepPills.empty()) {
        auto* grid = suiteGrid(135, 6, 6);
        for (const auto& pill : p.stepPills) {
            IvraCapsuleLook look;
            look.symbol = std::string(pill.symbol);
            look.symbolSize = 9.5;
            look.text = qs(pill.title);
            look.font = fontOf(9.5, pill.semibold ? IvraFontWeight::semibold : IvraFontWeight::regular);
            look.content = qc(pill.color);
            look.fill = qc(pill.color, pill.fillOpacity);
            look.paddingH = 7;
            look.paddingV = 3;
            look.spacing = 4;
            // Filling pills take the full width of their grid column, so pills with short and long
            // titles line up.
            look.fillsWidth = true;
            grid->addWidget(new IvraSuiteCapsule(look));
        }
        stack->addLayout(grid);
    }
}

void IvraOffloadProgressBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = presentation_.metrics.cornerRadius;
    // The background and border derive from the presentation's accent, so the whole banner changes
    // tone together with its badge and bar.
    painter.setPen(QPen(qc(presentation_.accent, 0.4), 1));
    painter.setBrush(qc(presentation_.accent, 0.12));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// ---------------------------------------------------------------- quick-actions strip

IvraSuiteQuickActionsStrip::IvraSuiteQuickActionsStrip(IvraSuiteApp currentApp,
                                                       std::optional<IvraVirtualMemorySummary> vmSummary,
                                                       std::optional<ZantroLiveStatus> killStatus,
                                                       IvraLanguage language, bool compact,
                                                       std::function<void(const std::string&)> onFeedback,
                                                       IvraSuiteCommandPort port, QWidget* parent)
    : QWidget(parent), currentApp_(currentApp), language_(language), onFeedback_(std::move(onFeedback)),
      port_(std::move(port)) {
    // An app counts as available if either its command-line tool or the app itself is found. An
    // unset port callback counts as not found. The lambda reads port_, which the initialiser list
    // has already filled.
    const auto available = [this](IvraSuiteApp app) {
        return (port_.isCLIAvailable && port_.isCLIAvailable(app)) || (port_.isInstalled && port_.isInstalled(app));
    };
    presentation_ = ivraQuickActionsPresentation(currentApp, vmSummary, killStatus, language, compact, available);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (!presentation_.visible) {
        // A hidden strip keeps its layout but takes no height, and returning here leaves
        // chipButtons_ empty.
        setFixedHeight(0);
        return;
    }
    const auto& p = presentation_;
    // The chips sit in a scroll area so that a narrow window doesn't force them to shrink or widen
    // the host; with the scroll bars off, no bar covers the chips.
    auto* scroll = new QScrollArea();
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(static_cast<int>(p.rowSpacing));
    layout->setContentsMargins(static_cast<int>(p.paddingH), static_cast<int>(p.paddingV), static_cast<int>(p.paddingH),
                               static_cast<int>(p.paddingV));
    if (p.showsLabel) {
        IvraCapsuleLook heading;
        heading.symbol = "square.grid.2x2.fill";
        heading.symbolSize = 10;
        heading.text = qs(p.label);
        heading.font = fontOf(10.5, IvraFontWeight::bold);
        heading.content = qc(Tokens::textMuted);
        heading.fill = Qt::transparent;
        heading.paddingH = 0;
        heading.paddingV = 0;
        auto* title = new IvraSuiteCapsule(heading);
        // The heading is a capsule, and so a button; letting mouse events pass through keeps it
        // from dimming like one when pressed.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(title);
        layout->addSpacing(2);
    }
    for (const auto& chip : p.chips) {
        IvraCapsuleLook look;
        look.symbol = std::string(chip.symbol);
        look.symbolSize = p.symbolSize;
        look.text = qs(chip.title);
        look.font = fontOf(p.titleSize, IvraFontWeight::semibold);
        look.content = qc(chip.content);
        look.fill = qc(chip.fill);
        look.border = qc(chip.border);
        look.paddingH = p.chipPaddingH;
        look.paddingV = p.chipPaddingV;
        auto* button = new IvraSuiteCapsule(look);
        ivraSetPlainToolTip(*button, qs(chip.tooltip));
        button->setCursor(Qt::PointingHandCursor);
        // The chip is captured by value, so the handler doesn't depend on the loop variable, which
        // is gone by the time of a click.
        QObject::connect(button, &QAbstractButton::clicked, this, [this, chip] { trigger(chip); });
        layout->addWidget(button);
        chipButtons_.push_back(button);
    }
    layout->addStretch(1);
    scroll->setWidget(row);
    // A scroll area's own height hint is unrelated to a single row, so the height is pinned to
    // what the chips need.
    scroll->setFixedHeight(row->sizeHint().height());
    outer->addWidget(scroll);
}

void IvraSuiteQuickActionsStrip::paintEvent(QPaintEvent*) {
    if (!presentation_.visible || !presentation_.showsLabel) return;
    QPainter painter(this);
    painter.fillRect(rect(), qc(Tokens::surface1));
}

// Runs a chip's command in one of two ways: headless chips are executed in the background and
// report their outcome later, others are handed to the target app and report at once whether the
// hand-off worked.
void IvraSuiteQuickActionsStrip::trigger(const IvraQuickActionChip& chip) {
    if (chip.headless) {
        if (!port_.execute) return;
        // The task keeps its own copies: it may finish after the host rebuilt or removed the strip.
        ivraDeliverOnMainThread(port_.execute(chip.kind, currentApp_, chip.target, ivraSuiteCommandTimeoutSeconds),
                                [chip, language = language_, feedback = onFeedback_](const IvraSuiteCommandResult& r) {
                                    // The toast is optional: the builder is told whether a
                                    // feedback callback exists, and an empty answer means nothing
                                    // is reported.
                                    if (auto toast = ivraQuickActionExecuteToast(r, chip, language,
                                                                                 static_cast<bool>(feedback))) {
                                        feedback(*toast);
                                    }
                                });
        return;
    }
    // An unset send callback makes delivered false, so the user still gets a toast about the
    // hand-off instead of silence.
    const bool delivered = port_.send && port_.send(chip.kind, currentApp_, chip.target, true, chip.bringToFront);
    if (onFeedback_) onFeedback_(ivraQuickActionHandOffToast(delivered, chip, language_));
}

// ---------------------------------------------------------------- header pill

namespace {

// Translates the pill presentation into a capsule look. One colour is used for the content, for
// the fill at 0.2 and for the border at 0.45, so a state change recolours the pill as a whole.
IvraCapsuleLook pillLook(const IvraVirtualMemoryPillPresentation& p) {
    IvraCapsuleLook look;
    look.leadingDot = true;
    look.symbol = std::string(p.symbol);
    look.symbolSize = 10;
    look.text = qs(p.title);
    look.font = fontOf(11, IvraFontWeight::semibold, true);
    look.content = qc(p.color);
    look.fill = qc(p.color, 0.2);
    look.border = qc(p.color, 0.45);
    look.paddingH = 9;
    look.paddingV = 4;
    look.spacing = 5;
    return look;
}

}  // namespace

// A capsule that sums up virtual memory and opens its details on a click. The presentation is
// computed twice because the base class needs its look before the member presentation_ exists.
IvraVirtualMemoryHeaderPill::IvraVirtualMemoryHeaderPill(const IvraVirtualMemorySummary& summary, IvraLanguage language,
                                                         std::function<void()> onTap, IvraSuiteCommandPort port,
                                                         QWidget* parent)
    : IvraSuiteCapsule(pillLook(ivraVirtualMemoryPillPresentation(summary, language)), parent),
      presentation_(ivraVirtualMemoryPillPresentation(summary, language)) {
    ivraSetPlainToolTip(*this, qs(presentation_.tooltip));
    setCursor(Qt::PointingHandCursor);
    QObject::connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap), port = std::move(port)] {
        // A host that supplies onTap handles the click itself; launching the app is only the
        // fallback. With neither set, the click does nothing.
        if (onTap) {
            onTap();
        } else if (port.launch) {
            port.launch(IvraSuiteApp::pellix);
        }
    });
}

// ---------------------------------------------------------------- gauge card

namespace {

// One gauge: title and value on a line, with a bar below. The returned widget has no parent yet
// and is adopted by the grid it is added to.
QWidget* gauge(const IvraGaugePresentation& g) {
    auto* widget = new QWidget();
    auto* stack = new QVBoxLayout(widget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    auto* title = label(g.title, ivraFont(IvraTextStyle::caption2, IvraFontWeight::bold), qc(Tokens::textSecondary));
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(label(g.value, fontOf(10.5, IvraFontWeight::semibold, true), qc(Tokens::textPrimary)));
    stack->addLayout(row);
    stack->addWidget(new IvraSuiteBar(g.fraction, 4, QColor(255, 255, 255, 20), qc(g.tint), qc(g.tint, 0.55), 6));
    return widget;
}

// A small tile with a name, a value and an optional detail line, on a rounded background it paints
// itself.
class StatTile : public QWidget {
public:
    explicit StatTile(const IvraStatTilePresentation& tile) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(9, 7, 9, 7);
        stack->setSpacing(2);
        auto* name = label(tile.label, fontOf(9.5, IvraFontWeight::regular), qc(Tokens::textMuted));
        stack->addWidget(name);
        // Values may shrink to 80% of their size before being elided, since a slightly smaller
        // number is more use than a cut one.
        stack->addWidget(new IvraSuiteElidedLabel(qs(tile.value), fontOf(10.5, IvraFontWeight::bold, true),
                                                  qc(tile.tint), Qt::ElideRight, 0.8));
        if (!tile.detail.empty()) {
            // Cutting in the middle keeps both the start and the end of the detail readable; the
            // tooltip has it in full.
            auto* detail = new IvraSuiteElidedLabel(qs(tile.detail), fontOf(9, IvraFontWeight::regular, true),
                                                    qc(Tokens::textSecondary), Qt::ElideMiddle);
            ivraSetPlainToolTip(*detail, qs(tile.detail));
            stack->addWidget(detail);
        }
        // Tiles of one row share its height; a tile without a detail keeps its lines at the top.
        stack->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qc(Tokens::surface1));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

}  // namespace

// Builds a glass card with a header of badges and buttons, a grid of gauges and a grid of stat
// tiles. Which buttons appear is settled here from the availability of the command-line tool and
// the app, so a later install shows only in a new card.
IvraVirtualMemoryGaugeCard::IvraVirtualMemoryGaugeCard(IvraVirtualMemorySummary summary, IvraLanguage language,
                                                       IvraColor accentColor, IvraSuiteApp sourceApp,
                                                       std::function<void(const std::string&)> onFeedback,
                                                       IvraSuiteCommandPort port, QWidget* parent)
    : QWidget(parent), language_(language), sourceApp_(sourceApp), onFeedback_(std::move(onFeedback)),
      port_(std::move(port)) {
    const bool cli = port_.isCLIAvailable && port_.isCLIAvailable(IvraSuiteApp::pellix);
    const bool installed = port_.isInstalled && port_.isInstalled(IvraSuiteApp::pellix);
    presentation_ = ivraGaugeCardPresentation(summary, language, accentColor, cli, installed);
    const auto& p = presentation_;
    const QColor status = qc(p.statusColor);

    auto* content = new QWidget();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    // Header: badges, then the buttons beside them or below.
    auto* header = new IvraSuiteRowOrColumn(8, 8);
    auto* badgeBox = new QWidget();
    // The badges wrap onto further lines when space is short, so the header's height depends on
    // its width; this is why IvraSuiteRowOrColumn asks its items for heightForWidth.
    auto* badges = new IvraFlowLayout(7, 5, badgeBox);
    IvraCapsuleLook title;
    title.symbol = std::string(p.titleSymbol);
    title.symbolSize = ivraTextStyleSpec(IvraTextStyle::subheadline).pixelSize;
    title.spacing = 6;
    title.text = qs(p.title);
    title.font = ivraFont(IvraTextStyle::subheadline, IvraFontWeight::bold);
    title.content = qc(Tokens::textPrimary);
    // symbolColor overrides the content colour for the symbol alone, so the icon shows the status
    // while the title stays in the normal text colour.
    title.symbolColor = status;
    title.fill = Qt::transparent;
    title.paddingH = title.paddingV = 0;
    auto* titleBadge = new IvraSuiteCapsule(title);
    titleBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badges->addWidget(titleBadge);
    IvraCapsuleLook state;
    state.text = qs(p.statusBadge);
    state.font = fontOf(9.5, IvraFontWeight::bold, true);
    state.content = status;
    state.fill = qc(p.statusColor, 0.22);
    state.paddingH = 7;
    badges->addWidget(new IvraSuiteCapsule(state));
    if (p.showsLive) {
        IvraCapsuleLook live;
        live.text = QStringLiteral("Pellix Live");
        live.font = fontOf(9.5, IvraFontWeight::semibold);
        live.content = qc(Tokens::success);
        live.fill = qc(Tokens::success, 0.18);
        badges->addWidget(new IvraSuiteCapsule(live));
    }
    if (p.effectiveBadge) {
        IvraCapsuleLook effective;
        effective.text = qs(*p.effectiveBadge);
        effective.font = fontOf(9.5, IvraFontWeight::semibold, true);
        effective.content = qc(Tokens::textSecondary);
        effective.fill = qc(Tokens::surface2);
        badges->addWidget(new IvraSuiteCapsule(effective));
    }
    // The badge box must be added before the button box, as the layout takes its first item as the
    // leading one. Without buttons the second item is left out and the badges get the full width.
    header->addWidget(badgeBox);
    if (!p.buttons.empty()) {
        auto* buttonBox = new QWidget();
        auto* row = new QHBoxLayout(buttonBox);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (const auto& b : p.buttons) {
            auto* button = new IvraSuiteGlassIconButton(std::string(b.symbol), qs(b.title), b.isActive);
            // Only the action is copied into the handler; press looks up the port when the click
            // comes.
            QObject::connect(button, &QAbstractButton::clicked, this, [this, action = b.action] { press(action); });
            row->addWidget(button);
            buttons_.push_back(button);
        }
        header->addWidget(buttonBox);
    }
    stack->addLayout(header);

    auto* gauges = suiteGrid(260, 14, 10);
    for (const auto& g : p.gauges) gauges->addWidget(gauge(g));
    stack->addLayout(gauges);
    auto* tiles = suiteGrid(155, 8, 8);
    for (const auto& t : p.tiles) tiles->addWidget(new StatTile(t));
    stack->addLayout(tiles);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new IvraGlassCard(14, 13, content));
}

// Opening the disk lab is a message to the app, with no outcome reported. The other actions run as
// commands with a timeout, and their result reaches the feedback callback through
// ivraDeliverOnMainThread.
void IvraVirtualMemoryGaugeCard::press(IvraGaugeCardAction action) {
    if (action == IvraGaugeCardAction::diskLab) {
        if (port_.send) port_.send(IvraSuiteCommandKind::pellixOpenDiskLab, sourceApp_, IvraSuiteApp::pellix, true, true);
        return;
    }
    if (!port_.execute) return;
    // Any action other than thaw becomes a smart offload at this point, so a new action needs its
    // own branch before this line.
    const auto kind = action == IvraGaugeCardAction::thaw ? IvraSuiteCommandKind::pellixThawAll
                                                          : IvraSuiteCommandKind::pellixSmartOffload;
    ivraDeliverOnMainThread(port_.execute(kind, sourceApp_, IvraSuiteApp::pellix, ivraSuiteCommandTimeoutSeconds),
                            [action, language = language_, feedback = onFeedback_](const IvraSuiteCommandResult& r) {
                                if (feedback) feedback(ivraGaugeCardFeedback(r, action, language));
                            });
}

}  // namespace ivra::ui::suite
