/*
 * Builds a settings card for choosing a model, a provider, an API key and a manual endpoint. The
 * constructor makes the fixed widgets once; reread() then builds the model rows from the catalogue
 * and refills each section from the configuration, the UI state and the stores. Handlers write to
 * the configuration or the UI state, and a later re-read shows the result. Tiles, chips and list
 * rows are thrown away and made anew on each re-read, so no pointer to them may be kept. Showing
 * the card refreshes the account and then the catalogue; hiding it ends that chain.
 */
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsCard.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "IvraKit/Cloud/IvraAIModelSelection.hpp"
#include "IvraKit/Cloud/IvraAISettingsPresentation.hpp"
#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/UI/Components/IvraGlassCard.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAndBudgetSection.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Suite/IvraSuiteWidgets.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"

namespace ivra::ui {

namespace {

// Reads the bytes as UTF-8, which the Turkish texts and signs such as "✓" in this card depend on.
QString q(const std::string& text) { return QString::fromStdString(text); }
// Button captions: a literal "&" (as in "Fast & Economical") must not become a mnemonic.
QString caption(const std::string& text) { return q(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Style sheets take colours as text. The alpha goes in as a fraction from 0 to 1, so opaque red
// becomes "rgba(255,0,0,1)".
QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}
QString rgba(const IvraColor& color) { return rgba(toQColor(color)); }

// The text format is fixed to plain text, so a model name or translation that contains markup
// characters is shown as written and not rendered as rich text. Called without a parent, the label
// gets one from the layout it is added to.
QLabel* makeLabel(int pixelSize, const IvraColor& color, bool bold = false, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ivraFont(pixelSize, bold ? IvraFontWeight::bold : IvraFontWeight::regular));
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(rgba(color)));
    return label;
}

/// A symbol at `side` points as a label's picture, sharp on high-density screens.
QPixmap symbolPixmap(std::string_view symbol, int side, const QColor& color) {
    // The ratio makes two picture pixels count as one point, so a 24-pixel image takes up 12
    // points. Without it the same image would claim 24 points and be cut off in the labels that
    // are fixed at `side`.
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

QLabel* symbolLabel(std::string_view symbol, int side, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(symbol, side, color));
    label->setFixedSize(side, side);
    label->setStyleSheet(QStringLiteral("background:transparent;"));
    return label;
}

/// The card's own buttons: glass on the dark ground, brighter under the pointer.
void styleGlassButton(QPushButton* button) {
    button->setFont(ivraFont(12, IvraFontWeight::semibold));
    button->setCursor(Qt::PointingHandCursor);
    // The disabled rule is in use: the refill disables the save button while the key input is
    // blank and the update button while a sync runs.
    button->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:1px solid %3;border-radius:8px;padding:6px 12px;}"
                                         "QPushButton:hover{background:%4;}QPushButton:disabled{color:%5;background:%6;}")
                              .arg(rgba(IvraGlassTokens::textPrimary), rgba(IvraGlassTokens::surface2),
                                   rgba(IvraGlassTokens::borderSubtle), rgba(IvraGlassTokens::surface3),
                                   rgba(IvraGlassTokens::textMuted), rgba(IvraGlassTokens::surface1)));
}

// Shared by the key, endpoint and model fields. The search field has its own transparent style
// instead, because the frame around it already draws the box.
QString fieldStyle() {
    return QStringLiteral("QLineEdit{color:%1;background:%2;border:1px solid %3;border-radius:8px;padding:6px 9px;}")
        .arg(rgba(IvraGlassTokens::textPrimary), rgba(IvraGlassTokens::surface2), rgba(IvraGlassTokens::borderSubtle));
}

// The secondary case leaves the switch for the final return, which also catches a number that
// matches no case. That matters because the delegate casts plain integers from the item data back
// to this type.
QColor tintColor(aisettings::ChipTint tint, const QColor& accent) {
    switch (tint) {
        case aisettings::ChipTint::accent: return accent;
        case aisettings::ChipTint::success: return toQColor(IvraGlassTokens::success);
        case aisettings::ChipTint::warning: return toQColor(IvraGlassTokens::warning);
        case aisettings::ChipTint::danger: return toQColor(IvraGlassTokens::danger);
        case aisettings::ChipTint::secondary: break;
    }
    return toQColor(IvraGlassTokens::textSecondary);
}

/// A small capsule: tinted text on a faint fill of the same tint. Returns its width.
int paintPill(QPainter& painter, const QPoint& origin, const QString& text, const QColor& tint, const QFont& font) {
    // The 14 is 7 pixels of padding on each side and the corner radius is half the height: text 40
    // wide in a font 14 high gives a box of 54 by 18 with radius 9. Callers use the returned width
    // to place the next pill. The painter's pen, brush and font are left changed, so a caller sets
    // its own before it draws on.
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text) + 14;
    const QRect box(origin.x(), origin.y(), width, metrics.height() + 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(tint, 0.16));
    painter.drawRoundedRect(box, box.height() / 2.0, box.height() / 2.0);
    painter.setPen(tint);
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, text);
    return width;
}

// Item roles the model rows carry besides their plain text (kept for accessibility and tests).
enum ModelRowRole {
    // Starts one above Qt::UserRole because that role itself holds the row's id, which the click
    // handler reads.
    nameRole = Qt::UserRole + 1,
    vendorRole,
    summaryRole,
    badgesRole,    // QVariantList of {text, tint}
    chipsRole,     // QVariantList of {text, tint}
    selectedRole,
};

// Packs each chip as a pair of text and tint number, since item data holds QVariants; the delegate
// casts the number back. push_back() nests the pair as one element, whereas append() has an
// overload that would splice its two values into the outer list.
QVariantList pillList(const std::vector<aisettings::Chip>& chips) {
    QVariantList list;
    for (const auto& chip : chips) list.push_back(QVariantList{q(chip.text), static_cast<int>(chip.tint)});
    return list;
}

/// One model row drawn as a card: the name with its badges and vendor, the summary, then the chips.
class ModelRowDelegate : public QStyledItemDelegate {
public:
    ModelRowDelegate(QColor accent, QObject* parent) : QStyledItemDelegate(parent), accent_(std::move(accent)) {}

    // sizeHint() counts the wrapped lines with this font and paint() draws them with it. Two
    // different fonts could wrap differently and the row height would no longer fit its text.
    static QFont summaryFont() { return ivraFont(11, IvraFontWeight::regular); }
    /// The text column's width in a list `width` wide.
    static int innerWidth(int width) { return std::max(40, width - 24); }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The parent is the list the delegate was created with, and its viewport gives the width
        // that the summary really wraps at. With any other parent the width falls back to the
        // option's rectangle.
        const auto* view = qobject_cast<const QAbstractItemView*>(parent());
        const int width = view != nullptr ? view->viewport()->width() : option.rect.width();
        // A summary takes up to two lines.
        const auto lines = suite::ivraWrappedLines(index.data(summaryRole).toString(), summaryFont(), innerWidth(width), 2).size();
        // The fixed 62 covers the margins, the title line and the chip line; the summary adds its
        // lines and a gap of 5. With a line spacing of 15, two summary lines give 62 + 30 + 5 =
        // 97, and a row without a summary stays at 62. A change to the vertical steps in paint()
        // has to be made here too.
        return {width, 62 + static_cast<int>(lines) * QFontMetrics(summaryFont()).lineSpacing() + (lines > 0 ? 5 : 0)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The view hands the same painter on to other rows, so the pen, brush, font and
        // antialiasing set below must be undone by the restore() at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool selected = index.data(selectedRole).toBool();
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        // Each card keeps 3.5 pixels free above and below, which leaves 7 between neighbours. The
        // half pixels put the one-pixel outline on pixel centres, so it is drawn sharp and not
        // smeared over two rows.
        const QRectF card = QRectF(option.rect).adjusted(0.5, 3.5, -0.5, -3.5);
        painter->setBrush(toQColor(selected ? IvraGlassTokens::surface3
                                            : hovered ? IvraGlassTokens::surface2 : IvraGlassTokens::surface1));
        painter->setPen(QPen(selected ? withAlpha(accent_, 0.8) : toQColor(IvraGlassTokens::borderSubtle), 1));
        painter->drawRoundedRect(card, 9, 9);

        const QRect inner = option.rect.adjusted(12, 11, -12, -9);
        const QFont nameFont = ivraFont(13, IvraFontWeight::semibold);
        const QFont smallFont = ivraFont(11, IvraFontWeight::medium);
        int x = inner.left();
        // The check mark closes the title line; the vendor stands before it.
        const int checkSide = 13;
        // The check mark needs its 13 pixels plus a gap of 6, so a selected row sets 19 aside at
        // the right end of the title line; both the name and the vendor give way to it.
        const int checkSpace = selected ? checkSide + 6 : 0;
        int y = inner.top();
        const QFontMetrics nameMetrics(nameFont);
        const QString vendor = index.data(vendorRole).toString();
        const int vendorWidth = vendor.isEmpty() ? 0 : QFontMetrics(smallFont).horizontalAdvance(vendor) + 8;
        // The name is shortened so that the vendor, the check mark and the badges fit on the same
        // line, with a fixed 160 held back for the badges. With 400 inside, a vendor part of 60
        // and a check mark part of 19, the name gets 400 - 60 - 19 - 160 = 161. It is never given
        // less than 40.
        const QString name = nameMetrics.elidedText(index.data(nameRole).toString(), Qt::ElideRight,
                                                    std::max(40, inner.width() - vendorWidth - checkSpace - 160));
        painter->setFont(nameFont);
        painter->setPen(toQColor(IvraGlassTokens::textPrimary));
        painter->drawText(QRect(x, y, inner.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        // Measures the shortened name, not the full one, so the badges start 8 pixels after the
        // text that was actually drawn.
        x += nameMetrics.horizontalAdvance(name) + 8;
        for (const QVariant& badge : index.data(badgesRole).toList()) {
            const auto pair = badge.toList();
            x += paintPill(*painter, QPoint(x, y), pair.value(0).toString(),
                           tintColor(static_cast<aisettings::ChipTint>(pair.value(1).toInt()), accent_), smallFont) + 6;
        }
        // QRect::right() is the last pixel inside, one less than the true edge, hence the + 1. For
        // an inner area that starts at 12 and is 376 wide, right() is 387, so the mark runs from
        // 375 to 388 and ends flush.
        if (selected)
            ivraPaintSymbol(*painter, "checkmark.circle.fill",
                            QRectF(inner.right() + 1 - checkSide, y + (nameMetrics.height() - checkSide) / 2.0, checkSide,
                                   checkSide),
                            accent_);
        if (!vendor.isEmpty()) {
            painter->setFont(smallFont);
            painter->setPen(toQColor(IvraGlassTokens::textMuted));
            // The vendor shares the name's line but is aligned to the right, in a box made
            // narrower by the check mark's space, so the two do not overlap in a selected row.
            painter->drawText(QRect(inner.left(), y, inner.width() - checkSpace, nameMetrics.height()),
                              Qt::AlignRight | Qt::AlignVCenter, vendor);
        }
        y += nameMetrics.height() + 4;
        const QString summary = index.data(summaryRole).toString();
        if (!summary.isEmpty()) {
            const QFontMetrics summaryMetrics(summaryFont());
            painter->setFont(summaryFont());
            painter->setPen(toQColor(IvraGlassTokens::textSecondary));
            // The font, the limit of two lines and the gap of 5 after them must stay as in
            // sizeHint(). The row's height was fixed there, so any further line here would push
            // the chips out of the card.
            for (const QString& line : suite::ivraWrappedLines(summary, summaryFont(), inner.width(), 2)) {
                painter->drawText(QRect(inner.left(), y, inner.width(), summaryMetrics.lineSpacing()),
                                  Qt::AlignLeft | Qt::AlignVCenter, line);
                y += summaryMetrics.lineSpacing();
            }
            y += 5;
        }
        // The chip line starts again at the left edge. In a row without a summary y has not moved
        // past the title line's end, so the chips move up and fill that place.
        x = inner.left();
        for (const QVariant& chip : index.data(chipsRole).toList()) {
            const auto pair = chip.toList();
            x += paintPill(*painter, QPoint(x, y), pair.value(0).toString(),
                           tintColor(static_cast<aisettings::ChipTint>(pair.value(1).toInt()), accent_), smallFont) + 6;
        }
        painter->restore();
    }

private:
    QColor accent_;
};

/// A choice tile: a bold title with a badge, a line that explains it and a muted detail line.
/// The button's text keeps all of it for assistive technology; the tile draws it in its own order.
class ChoiceTile : public QPushButton {
public:
    // The base button is initialised before the members, so its caption is joined while the
    // strings are still whole; only then are they moved into the fields. An empty badge,
    // description or detail adds no separator. A title "A" with badge "B" and detail "D" gives "A
    // B", a line break and "D".
    ChoiceTile(QString title, QString badge, QString description, QString detail, bool selected, QColor accent,
               QColor badgeTint)
        : QPushButton(caption(title.toStdString() + (badge.isEmpty() ? "" : "   " + badge.toStdString()) +
                              (description.isEmpty() ? "" : "\n" + description.toStdString()) +
                              (detail.isEmpty() ? "" : "\n" + detail.toStdString()))),
          title_(std::move(title)),
          badge_(std::move(badge)),
          description_(std::move(description)),
          detail_(std::move(detail)),
          selected_(selected),
          accent_(std::move(accent)),
          badgeTint_(std::move(badgeTint)) {
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the tile when the pointer enters or leaves. paintEvent() picks its fill
        // from underMouse() and would otherwise keep showing the old state.
        setAttribute(Qt::WA_Hover);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Together with the hasHeightForWidth() override this tells layouts that the height
        // depends on the width, so they ask heightForWidth() and do not settle for the plain size
        // hint.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // The description wraps: the tile grows with it so the detail line never crowds it.
    int heightForWidth(int width) const override {
        // Adds up what paintEvent() draws: margins of 10 above and below, the title, then the
        // wrapped description and the detail line if there are any. With a title 16 high, a
        // description of 30 and a detail line of 13 the sum is 20 + 16 + 4 + 30 + 6 + 13 = 89. A
        // tile with a title alone comes to 36 and is raised to the minimum of 84. The 24 taken off
        // the width are the side margins of 12.
        const int inner = std::max(40, width - 24);
        int height = 20 + QFontMetrics(ivraFont(13, IvraFontWeight::semibold)).height();
        if (!description_.isEmpty())
            height += 4 + QFontMetrics(ivraFont(12, IvraFontWeight::regular))
                              .boundingRect(QRect(0, 0, inner, 10000), Qt::TextWordWrap, description_)
                              .height();
        if (!detail_.isEmpty()) height += 6 + QFontMetrics(ivraFont(11, IvraFontWeight::medium)).height();
        return std::max(height, minimumHeight);
    }
    // The hint follows the current width, so a tile that has been laid out asks for the height its
    // description needs there. 220 stands in while the width is still zero.
    QSize sizeHint() const override { return {220, heightForWidth(width() > 0 ? width() : 220)}; }
    QSize minimumSizeHint() const override { return {120, heightForWidth(width() > 0 ? width() : 220)}; }
    static constexpr int minimumHeight = 84;

protected:
    // Draws the complete tile without calling QPushButton's own painting, which would put the
    // joined caption on top of it. The selected look wins over the hover look.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool hovered = underMouse();
        painter.setBrush(selected_ ? withAlpha(accent_, 0.16)
                                   : toQColor(hovered ? IvraGlassTokens::surface2 : IvraGlassTokens::surface1));
        painter.setPen(QPen(selected_ ? withAlpha(accent_, 0.8) : toQColor(IvraGlassTokens::borderSubtle), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 11, 11);
        const QRect inner = rect().adjusted(12, 10, -12, -10);
        const QFont titleFont = ivraFont(13, IvraFontWeight::semibold);
        const QFont badgeFont = ivraFont(10, IvraFontWeight::semibold);
        const QFontMetrics titleMetrics(titleFont);
        painter.setFont(titleFont);
        painter.setPen(toQColor(IvraGlassTokens::textPrimary));
        painter.drawText(QRect(inner.left(), inner.top(), inner.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         title_);
        if (!badge_.isEmpty()) {
            // The width is worked out beforehand, with the same padding of 14 as in paintPill(),
            // because a pill is placed by its left edge and this one has to end at the right
            // margin. In a tile 220 wide, inner.right() is 207; a badge text of 50 makes a pill of
            // 64, which starts at 207 - 64 + 1 = 144 and ends at 208. A new padding in paintPill()
            // must be copied here.
            const int badgeWidth = QFontMetrics(badgeFont).horizontalAdvance(badge_) + 14;
            paintPill(painter, QPoint(inner.right() - badgeWidth + 1, inner.top() + 1), badge_, badgeTint_, badgeFont);
        }
        int y = inner.top() + titleMetrics.height() + 4;
        if (!description_.isEmpty()) {
            const QFont font = ivraFont(12, IvraFontWeight::regular);
            painter.setFont(font);
            painter.setPen(toQColor(IvraGlassTokens::textSecondary));
            // The box reaches down to the bottom margin and so includes the strip of the detail
            // line. The two texts stay apart when the tile gets the height from heightForWidth(),
            // which counts the detail line and a gap of 6 on top of the description.
            const QRect box(inner.left(), y, inner.width(), inner.bottom() - y);
            painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description_);
        }
        if (!detail_.isEmpty()) {
            const QFont font = ivraFont(11, IvraFontWeight::medium);
            painter.setFont(font);
            painter.setPen(toQColor(IvraGlassTokens::textMuted));
            const QFontMetrics metrics(font);
            // Placed from the bottom up, so that the detail line stays at the lower edge when the
            // grid makes the tile taller than it asked for. It is shortened and not wrapped,
            // because heightForWidth() counts one line for it.
            painter.drawText(QRect(inner.left(), inner.bottom() - metrics.height() + 1, inner.width(), metrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(detail_, Qt::ElideRight, inner.width()));
        }
    }

private:
    QString title_, badge_, description_, detail_;
    bool selected_;
    QColor accent_;
    QColor badgeTint_;
};

/// A provider tile: its symbol (and a check mark while chosen), the title and a subtitle.
class ProviderTile : public QPushButton {
public:
    // As in ChoiceTile, the caption for the base button is built from the strings before the
    // members take them over. The tile draws the title and subtitle itself.
    ProviderTile(std::string symbol, QString title, QString subtitle, bool selected, QColor accent)
        : QPushButton(caption(title.toStdString() + "\n" + subtitle.toStdString())),
          symbol_(std::move(symbol)),
          title_(std::move(title)),
          subtitle_(std::move(subtitle)),
          selected_(selected),
          accent_(std::move(accent)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // The height can be fixed because both text lines are shortened to fit and do not wrap, so
        // it does not depend on the width.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    static QFont titleFont() { return ivraFont(12, IvraFontWeight::semibold); }
    static QFont subtitleFont() { return ivraFont(10.5, IvraFontWeight::regular); }
    static constexpr int symbolSide = 12;
    QSize sizeHint() const override {
        // Follows the steps of paintEvent() from top to bottom. With a title line of 15 and a
        // subtitle line of 13 this is 10 + 12 + 4 + 15 + 4 + 13 + 10 = 68. Change both places
        // together.
        const int height = 10 + symbolSide + 4 + QFontMetrics(titleFont()).height() + 4 +
                           QFontMetrics(subtitleFont()).height() + 10;
        return {140, height};
    }
    QSize minimumSizeHint() const override { return {90, sizeHint().height()}; }
    // The value is set at construction and does not change on a click; a new choice shows when
    // fillProviderSection() replaces the tiles.
    bool isSelectedLook() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool hovered = underMouse();
        painter.setBrush(toQColor(selected_ ? IvraGlassTokens::surface3
                                            : hovered ? IvraGlassTokens::surface2 : IvraGlassTokens::surface1));
        painter.setPen(QPen(selected_ ? withAlpha(accent_, 0.85) : toQColor(IvraGlassTokens::borderSubtle), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        const QRect inner = rect().adjusted(10, 10, -10, -10);
        ivraPaintSymbol(painter, symbol_, QRectF(inner.left(), inner.top(), symbolSide, symbolSide),
                        selected_ ? accent_ : toQColor(IvraGlassTokens::textSecondary));
        if (selected_)
            ivraPaintSymbol(painter, "checkmark.circle.fill",
                            QRectF(inner.right() + 1 - symbolSide, inner.top(), symbolSide, symbolSide), accent_);
        // From here the steps run down below the symbol: 4 pixels of gap, the title line, 4 more
        // and the subtitle line, as counted in sizeHint().
        int y = inner.top() + symbolSide + 4;
        const QFontMetrics titleMetrics(titleFont());
        painter.setFont(titleFont());
        painter.setPen(toQColor(IvraGlassTokens::textPrimary));
        painter.drawText(QRect(inner.left(), y, inner.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(title_, Qt::ElideRight, inner.width()));
        y += titleMetrics.height() + 4;
        const QFontMetrics subtitleMetrics(subtitleFont());
        painter.setFont(subtitleFont());
        painter.setPen(toQColor(IvraGlassTokens::textSecondary));
        painter.drawText(QRect(inner.left(), y, inner.width(), subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         subtitleMetrics.elidedText(subtitle_, Qt::ElideRight, inner.width()));
    }

private:
    std::string symbol_;
    QString title_, subtitle_;
    bool selected_;
    QColor accent_;
};

void clearLayout(QLayout* layout) {
    // takeAt() hands the item to the caller and moves the later ones down, so taking index 0 until
    // it returns null empties the layout. An empty layout ends the loop at once.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once (a lookup no longer finds it); deleted once its own click has returned.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // Frees only the layout's item. The widget it stood for is not deleted with it, which is
        // why it gets its own deleteLater() above.
        delete item;
    }
}

}  // namespace

// Both stores must be set, since they are dereferenced here and in each re-read. The widgets come
// first, then the connections, and the first re-read last: reread() touches nearly all the widget
// members, so it must not run before they exist. A missing connect or clear callback is allowed
// and hides its button.
IvraAIUnifiedSettingsCard::IvraAIUnifiedSettingsCard(
    IvraAIConfigBinding config, bool hasSavedAPIKey, std::function<void(const std::string&)> onSaveAPIKey,
    std::function<void()> onClearAPIKey, std::function<void()> onConnectElvanti, QColor accentColor,
    std::optional<IvraLanguage> language, std::shared_ptr<IvraCreditsAccountStore> creditsStore,
    std::shared_ptr<IvraAIModelCatalogStore> catalogStore, QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      hasSavedAPIKey_(hasSavedAPIKey),
      onSaveAPIKey_(std::move(onSaveAPIKey)),
      onClearAPIKey_(std::move(onClearAPIKey)),
      onConnectElvanti_(std::move(onConnectElvanti)),
      accent_(std::move(accentColor)),
      languageOverride_(language),
      creditsStore_(std::move(creditsStore)),
      catalogStore_(std::move(catalogStore)),
      binding_(this, [this] { reread(); }) {
    setFont(ivraFont(IvraTextStyle::body));
    // Widgets added to this layout become children of the card and are deleted with it, so the
    // destructor has no widgets to free.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    // The credits account comes first: the easiest way in.
    creditsSection_ = new IvraCreditsAndBudgetSection(
        creditsStore_, accent_, [this] { return this->language(); }, uiState_.showBudgetEditor, uiState_.objectWillChange);
    creditsSection_->setObjectName(QStringLiteral("creditsAndBudgetSection"));
    stack->addWidget(creditsSection_);

    // Quick picks.
    auto* quick = new QWidget;
    auto* quickStack = new QVBoxLayout(quick);
    quickStack->setContentsMargins(0, 0, 0, 0);
    quickStack->setSpacing(11);
    auto* quickHeader = new QHBoxLayout;
    auto* headings = new QVBoxLayout;
    headings->setSpacing(2);
    quickHeading_ = makeLabel(14, IvraGlassTokens::textPrimary, true);
    quickSubheading_ = makeLabel(12, IvraGlassTokens::textSecondary);
    quickSubheading_->setWordWrap(true);
    headings->addWidget(quickHeading_);
    headings->addWidget(quickSubheading_);
    quickHeader->addLayout(headings, 1);
    activeCapsule_ = new QLabel;
    activeCapsule_->setTextFormat(Qt::PlainText);
    activeCapsule_->setObjectName(QStringLiteral("activeModelCapsule"));
    activeCapsule_->setFont(ivraFont(12, IvraFontWeight::semibold));
    quickHeader->addWidget(activeCapsule_, 0, Qt::AlignTop);
    quickStack->addLayout(quickHeader);
    quickGrid_ = new QWidget;
    auto* grid = new QGridLayout(quickGrid_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    quickStack->addWidget(quickGrid_);
    stack->addWidget(new IvraGlassCard(16, 14, quick));

    // All models.
    modelsContent_ = new QWidget;
    auto* modelsStack = new QVBoxLayout(modelsContent_);
    modelsStack->setContentsMargins(0, 0, 0, 0);
    modelsStack->setSpacing(10);
    // The search box: a magnifying glass, the plain field and, while there is a query, the clear button.
    auto* searchBox = new QFrame;
    searchBox->setObjectName(QStringLiteral("modelSearchBox"));
    searchBox->setStyleSheet(QStringLiteral("#modelSearchBox{background:%1;border:1px solid %2;border-radius:9px;}")
                                 .arg(rgba(IvraGlassTokens::surface2), rgba(IvraGlassTokens::borderSubtle)));
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 7, 10, 7);
    searchRow->setSpacing(6);
    searchRow->addWidget(symbolLabel("magnifyingglass", 12, toQColor(IvraGlassTokens::textMuted)));
    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("modelSearchField"));
    searchField_->setFrame(false);
    searchField_->setStyleSheet(QStringLiteral("QLineEdit{color:%1;background:transparent;border:none;padding:0;}")
                                    .arg(rgba(IvraGlassTokens::textPrimary)));
    searchField_->setFont(ivraFont(12, IvraFontWeight::regular));
    clearSearch_ = new IvraPlainSymbolButton("xmark.circle.fill", 12, toQColor(IvraGlassTokens::textMuted));
    clearSearch_->setObjectName(QStringLiteral("clearSearchButton"));
    searchRow->addWidget(searchField_, 1);
    searchRow->addWidget(clearSearch_);
    modelsStack->addWidget(searchBox);
    chipRow_ = new QWidget;
    // The layout pointer is not kept: passing chipRow_ installs the layout on that widget, and
    // fillModelList() gets it back through chipRow_->layout().
    new IvraFlowLayout(6, 6, chipRow_);
    modelsStack->addWidget(chipRow_);
    modelList_ = new QListWidget;
    modelList_->setObjectName(QStringLiteral("modelList"));
    // Between these two heights the list scrolls within itself, so a long catalogue does not
    // stretch the whole card.
    modelList_->setMinimumHeight(160);
    modelList_->setMaximumHeight(260);
    modelList_->setStyleSheet(QStringLiteral("QListWidget{background:transparent;border:none;color:%1;}"
                                             "QListWidget::item{border:1px solid %2;border-radius:9px;padding:8px 10px;"
                                             "margin:3px 0;background:%3;}")
                                  .arg(rgba(IvraGlassTokens::textPrimary), rgba(IvraGlassTokens::borderSubtle),
                                       rgba(IvraGlassTokens::surface1)));
    // setItemDelegate() does not take ownership, so the list is passed as the parent that deletes
    // the delegate. The delegate also needs this parent to find the viewport's width in
    // sizeHint().
    modelList_->setItemDelegate(new ModelRowDelegate(accent_, modelList_));
    // Delivers pointer moves without a pressed button; the delegate brightens the row that is
    // under the mouse.
    modelList_->setMouseTracking(true);
    // The cards differ in height with their summaries. Scrolling by item would jump a whole card
    // at a time.
    modelList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as tall as their summaries wrap at the list's width.
    modelList_->setResizeMode(QListView::Adjust);
    // There are no rules for the items because the delegate paints each card's fill, outline and
    // padding itself.
    modelList_->setStyleSheet(QStringLiteral("QListWidget{background:transparent;border:none;outline:none;}"));
    ivraApplyDarkScrollBars(*modelList_);
    modelsStack->addWidget(modelList_);
    emptyLabel_ = makeLabel(12, IvraGlassTokens::textMuted);
    emptyLabel_->setObjectName(QStringLiteral("noModelsLabel"));
    modelsStack->addWidget(emptyLabel_);
    stack->addWidget(makeDisclosure(QStringLiteral("allModels"), uiState_.showAllModels, modelsContent_, &modelsHeader_));

    // Own key and provider.
    providerContent_ = new QWidget;
    auto* providerStack = new QVBoxLayout(providerContent_);
    providerStack->setContentsMargins(0, 0, 0, 0);
    providerStack->setSpacing(10);
    providerTiles_ = new QWidget;
    auto* tiles = new QHBoxLayout(providerTiles_);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(8);
    auto* introRow = new QHBoxLayout;
    introRow->setSpacing(8);
    introLabel_ = makeLabel(12, IvraGlassTokens::textSecondary);
    introLabel_->setWordWrap(true);
    introRow->addWidget(introLabel_, 1);
    connectElvanti_ = new QPushButton;
    connectElvanti_->setObjectName(QStringLiteral("connectElvantiButton"));
    styleGlassButton(connectElvanti_);
    connectElvanti_->setIcon(QIcon(symbolPixmap("bolt.fill", 12, toQColor(IvraGlassTokens::textPrimary))));
    connectElvanti_->setIconSize(QSize(12, 12));
    introRow->addWidget(connectElvanti_, 0, Qt::AlignVCenter);
    providerStack->addLayout(introRow);
    providerStack->addWidget(providerTiles_);
    // The caption, field, buttons and feedback sit in one widget so that fillProviderSection() can
    // hide them all with a single call.
    keyBlock_ = new QWidget;
    auto* keyStack = new QVBoxLayout(keyBlock_);
    keyStack->setContentsMargins(0, 0, 0, 0);
    auto* captionRow = new QHBoxLayout;
    captionRow->setSpacing(6);
    keyCaption_ = makeLabel(12, IvraGlassTokens::textSecondary, true);
    captionRow->addWidget(keyCaption_, 1);
    savedBadge_ = new QWidget;
    savedBadge_->setObjectName(QStringLiteral("savedSecurelyBadge"));
    auto* badgeRow = new QHBoxLayout(savedBadge_);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(4);
    badgeRow->addWidget(symbolLabel("checkmark.shield.fill", 11, toQColor(IvraGlassTokens::success)));
    auto* savedText = makeLabel(11, IvraGlassTokens::success);
    savedText->setObjectName(QStringLiteral("savedSecurelyText"));
    savedText->setFont(ivraFont(11, IvraFontWeight::medium));
    badgeRow->addWidget(savedText);
    captionRow->addWidget(savedBadge_);
    keyStack->addLayout(captionRow);
    auto* keyRow = new QHBoxLayout;
    keyField_ = new QLineEdit;
    keyField_->setObjectName(QStringLiteral("apiKeyField"));
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setStyleSheet(fieldStyle());
    keyField_->setFont(ivraFont(IvraTextStyle::body));
    saveKey_ = new QPushButton;
    saveKey_->setObjectName(QStringLiteral("saveKeyButton"));
    styleGlassButton(saveKey_);
    clearKey_ = new QPushButton;
    clearKey_->setObjectName(QStringLiteral("clearKeyButton"));
    styleGlassButton(clearKey_);
    keyRow->addWidget(keyField_, 1);
    keyRow->addWidget(saveKey_);
    keyRow->addWidget(clearKey_);
    keyStack->addLayout(keyRow);
    keyFeedback_ = makeLabel(11, IvraGlassTokens::success);
    keyFeedback_->setObjectName(QStringLiteral("apiKeyFeedback"));
    keyStack->addWidget(keyFeedback_);
    providerStack->addWidget(keyBlock_);
    creditsHintRow_ = new QWidget;
    auto* hintRow = new QHBoxLayout(creditsHintRow_);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(6);
    creditsHintSymbol_ = new QLabel;
    creditsHintSymbol_->setObjectName(QStringLiteral("creditsHintSymbol"));
    creditsHintSymbol_->setFixedSize(12, 12);
    hintRow->addWidget(creditsHintSymbol_);
    creditsHint_ = makeLabel(12, IvraGlassTokens::textSecondary);
    creditsHint_->setObjectName(QStringLiteral("creditsHint"));
    hintRow->addWidget(creditsHint_, 1);
    providerStack->addWidget(creditsHintRow_);
    stack->addWidget(
        makeDisclosure(QStringLiteral("ownKey"), uiState_.showOwnKeySection, providerContent_, &providerHeader_));

    // Advanced.
    advancedContent_ = new QWidget;
    auto* advancedStack = new QVBoxLayout(advancedContent_);
    advancedStack->setContentsMargins(0, 0, 0, 0);
    advancedStack->setSpacing(10);
    auto* syncRow = new QHBoxLayout;
    statusLine_ = makeLabel(11, IvraGlassTokens::textSecondary);
    statusLine_->setObjectName(QStringLiteral("catalogStatusLine"));
    updateSpinner_ = new IvraSpinner(IvraSpinnerSize::mini);
    updateSpinner_->setObjectName(QStringLiteral("updateSpinner"));
    updateButton_ = new QPushButton;
    updateButton_->setObjectName(QStringLiteral("updateModelListButton"));
    styleGlassButton(updateButton_);
    syncRow->addWidget(statusLine_, 1);
    syncRow->addWidget(updateSpinner_);
    syncRow->addWidget(updateButton_);
    advancedStack->addLayout(syncRow);
    manualHeading_ = makeLabel(11, IvraGlassTokens::textSecondary, true);
    advancedStack->addWidget(manualHeading_);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    // Takes the members by reference to pointer and fills them in, so the fields can be reached
    // later by the refill and the handlers. The fixed label width of 72 makes both fields start at
    // the same place. Capturing everything by reference is fine because the lambda is called only
    // within this constructor.
    auto addField = [&](QLabel*& label, QLineEdit*& field, const QString& name) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        label = makeLabel(12, IvraGlassTokens::textSecondary);
        label->setFixedWidth(72);
        field = new QLineEdit;
        field->setObjectName(name);
        field->setFont(mono);
        field->setStyleSheet(fieldStyle());
        row->addWidget(label);
        row->addWidget(field, 1);
        advancedStack->addLayout(row);
    };
    addField(endpointLabel_, endpointField_, QStringLiteral("endpointField"));
    addField(modelLabel_, modelField_, QStringLiteral("modelIdField"));
    stack->addWidget(makeDisclosure(QStringLiteral("advanced"), uiState_.showAdvancedSettings, advancedContent_,
                                    &advancedHeader_));
    stack->addStretch(1);

    // Input goes to the state or the configuration; the re-read shows it.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires when the user types but not on setText(), so a re-read that writes the
        // query back into the field does not set the state again.
        uiState_.searchQuery.set(text.toStdString());
    });
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] { uiState_.searchQuery.set(""); });
    // The item carries only the row's id, which is looked up in the rows of the latest re-read. If
    // no row has that id, the click does nothing.
    connect(modelList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const std::string id = item->data(Qt::UserRole).toString().toStdString();
        for (const auto& row : rows_) {
            if (row.id == id) {
                // The reference points into rows_, which the next reread() replaces, so the
                // handler returns straight after the call and does not go on with the loop.
                applyModelSelection(row);
                return;
            }
        }
    });
    connect(keyField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        uiState_.apiKeyInput.set(text.toStdString());
    });
    connect(saveKey_, &QPushButton::clicked, this, [this] { saveAPIKey(); });
    connect(clearKey_, &QPushButton::clicked, this, [this] { clearAPIKey(); });
    connect(connectElvanti_, &QPushButton::clicked, this, [this] {
        if (onConnectElvanti_) onConnectElvanti_();
    });
    connect(updateButton_, &QPushButton::clicked, this, [this] { updateModelList(); });
    // One field per keystroke, exactly as typed; the rest of the value is kept.
    connect(endpointField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        IvraAIConfig next = config_.get();
        next.endpointURL = text.toStdString();
        config_.set(next);
        // The configuration is not among the sources observed below, so a handler that writes to
        // it has to ask for the re-read. Otherwise the active model's name and the selection marks
        // would still show the old value.
        binding_.scheduleReread();
    });
    connect(modelField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        IvraAIConfig next = config_.get();
        next.model = text.toStdString();
        config_.set(next);
        binding_.scheduleReread();
    });

    binding_.observe(uiState_.objectWillChange);
    binding_.observe(catalogStore_->objectWillChange);
    binding_.observe(creditsStore_->objectWillChange);
    // Labels, tiles and rows have no content until this first pass, so it is run directly and does
    // not wait for a change.
    binding_.rereadNow();
}

IvraAIUnifiedSettingsCard::~IvraAIUnifiedSettingsCard() {
    // A refresh callback may still be pending. Raising the number makes it differ from the one the
    // callback carries, and the stop request tells the account refresh that its result is no
    // longer wanted.
    ++*showing_;
    showingStop_.request_stop();
}

// Puts a header button above `content` and returns both inside a glass card; the button is also
// handed back through `header`, because reread() sets its text and arrow. `expanded` is captured
// by reference and must outlive the button, which holds for the uiState_ members passed in.
QWidget* IvraAIUnifiedSettingsCard::makeDisclosure(const QString& objectName, Published<bool>& expanded,
                                                   QWidget* content, QPushButton** header) {
    auto* frame = new QWidget;
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    auto* button = new QPushButton;
    button->setObjectName(objectName + QStringLiteral("Header"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ivraFont(12, IvraFontWeight::bold));
    // Only the state is flipped here. The content is shown or hidden by the re-read that follows,
    // so the arrow and the content cannot disagree.
    connect(button, &QPushButton::clicked, this, [&expanded] { expanded.set(!expanded.get()); });
    stack->addWidget(button);
    stack->addWidget(content);
    *header = button;
    return new IvraGlassCard(12, 14, frame);
}

// saveAPIKey() and clearAPIKey() do not touch this flag, so whoever stores or removes the key has
// to call this afterwards. Until then the saved badge, the placeholder and the Clear button stay
// as they were.
void IvraAIUnifiedSettingsCard::setHasSavedAPIKey(bool saved) {
    hasSavedAPIKey_ = saved;
    binding_.scheduleReread();
}

// Used by the quick picks and the model list alike. The new configuration is worked out from the
// clicked row, the present configuration and the catalogue document, then stored as a whole; the
// re-read moves the selection marks.
void IvraAIUnifiedSettingsCard::applyModelSelection(const IvraUnifiedModelRowItem& row) {
    config_.set(aiselection::applyModelSelection(row, config_.get(), catalogStore_->document.get()));
    binding_.scheduleReread();
}

void IvraAIUnifiedSettingsCard::selectProvider(IvraAIProvider provider) {
    // Whether any local models were found is passed in as part of the decision, which yields both
    // a configuration and the filter category that goes with it.
    const auto choice = aisettings::selectProvider(provider, !catalogStore_->discoveredLocalModels->empty());
    config_.set(choice.config);
    // An earlier "saved" or "removed" message belongs to the key block as it was before the
    // switch, so it is dropped. The writes to uiState_, which the card observes, are also what
    // leads to the redraw here.
    uiState_.apiKeyFeedback.set(std::nullopt);
    uiState_.selectedCategory.set(choice.category);
}

void IvraAIUnifiedSettingsCard::saveAPIKey() {
    // Spaces around a pasted key are cut off, so "abc " is saved as "abc". Input that is blank
    // after that leaves the state and the saved key alone, in line with the save button being
    // disabled for it.
    const std::string key = trimmedText(uiState_.apiKeyInput.get());
    if (key.empty()) return;
    if (onSaveAPIKey_) onSaveAPIKey_(key);
    // Emptying the state after the callback makes the next re-read empty the field as well, so the
    // key does not stay on the card once it is handed over.
    uiState_.apiKeyInput.set("");
    uiState_.apiKeyFeedback.set(t("API key saved.", "API anahtarı kaydedildi."));
}

void IvraAIUnifiedSettingsCard::clearAPIKey() {
    // Runs before the input is emptied and the message is set. Text that was typed but not yet
    // saved is discarded along with the saved key.
    if (onClearAPIKey_) onClearAPIKey_();
    uiState_.apiKeyInput.set("");
    uiState_.apiKeyFeedback.set(t("API key removed.", "API anahtarı silindi."));
}

void IvraAIUnifiedSettingsCard::updateModelList() {
    // Not tied to this showing: a forced update runs to its end.
    catalogStore_->refresh(true, true);
}

void IvraAIUnifiedSettingsCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing gets its own number, and hiding the card raises it again. If this showing is
    // number 5, hiding makes it 6, and a callback that still carries 5 sees the difference and
    // stops.
    const int showing = ++*showing_;
    showingStop_.request_stop();
    // A stop source that has been stopped cannot be set back. Without a new one the token passed
    // on below would already count as stopped.
    showingStop_ = std::stop_source();
    // The callback may run after the card or the store is gone. It holds weak pointers and no
    // `this`, so it neither keeps them alive nor reaches into a destroyed card.
    std::weak_ptr<int> current = showing_;
    std::weak_ptr<IvraAIModelCatalogStore> catalog = catalogStore_;
    // The catalogue refresh is started from the callback and not beside this call, so it runs only
    // after the account step and only if the same showing is still current.
    creditsStore_->refreshIfStale(300, [current, catalog, showing] {
        auto still = current.lock();
        auto store = catalog.lock();
        if (!still || *still != showing || !store) return;  // hidden meanwhile: the chain ends here
        store->refresh(false, true);
    }, showingStop_.get_token());
}

void IvraAIUnifiedSettingsCard::hideEvent(QHideEvent* event) {
    // Covers the case where the account step has already finished and its callback is about to
    // run: the changed number keeps it from starting the catalogue refresh.
    ++*showing_;
    // The account request of this showing is dropped, not left to finish unseen.
    showingStop_.request_stop();
    QWidget::hideEvent(event);
}

// Brings the whole card in line with the present state. rows_ is rebuilt first, because the
// sections below are filled from it and a click on a list item looks its row up there. Collapsed
// sections are refilled too, so they are up to date when they are opened.
void IvraAIUnifiedSettingsCard::reread() {
    const IvraLanguage lang = language();
    rows_ = IvraUnifiedCatalogBuilder::buildRows(catalogStore_->document.get(), catalogStore_->discoveredLocalModels.get(),
                                                 lang);
    fillQuickPicks(rows_);
    fillModelList(rows_);
    fillProviderSection();
    fillAdvanced(rows_);
    // The space before the title keeps it off the arrow and is left out of the accessible name.
    // caption() doubles the "&" in a title such as "Catalog sync & manual endpoint", so that it is
    // shown and not taken as a shortcut mark.
    auto header = [this](QPushButton* button, const std::string& title, bool expanded) {
        button->setIcon(QIcon(symbolPixmap(expanded ? "chevron.down" : "chevron.right", 12,
                                           toQColor(IvraGlassTokens::textSecondary))));
        button->setIconSize(QSize(12, 12));
        button->setText(caption(" " + title));
        ivraSetAccessibleName(button, q(title));
        button->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;border:none;text-align:left;}")
                                  .arg(rgba(expanded ? IvraGlassTokens::textPrimary : IvraGlassTokens::textSecondary)));
    };
    // Counts all rows of the catalogue, not just those that the search and the category leave in
    // the list.
    header(modelsHeader_, aisettings::allModelsTitle(rows_.size(), lang), uiState_.showAllModels.get());
    modelsContent_->setVisible(uiState_.showAllModels.get());
    header(providerHeader_, t("Use my own API key / provider (Optional)", "Kendi API anahtarımı kullanmak istiyorum (İsteğe bağlı)"),
           uiState_.showOwnKeySection.get());
    providerContent_->setVisible(uiState_.showOwnKeySection.get());
    header(advancedHeader_,
           t("Advanced settings (Catalog sync & manual endpoint)", "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)"),
           uiState_.showAdvancedSettings.get());
    advancedContent_->setVisible(uiState_.showAdvancedSettings.get());
}

void IvraAIUnifiedSettingsCard::fillQuickPicks(const std::vector<IvraUnifiedModelRowItem>& rows) {
    const IvraAIConfig config = config_.get();
    quickHeading_->setText(q(t("2. Quick Model Selection", "2. Hızlı Model Seçimi")));
    quickSubheading_->setText(q(t("Not sure which to pick? Auto selects the best model for each task.",
                                  "Emin değilseniz Otomatik seçeneği sizin için en uygun modeli seçer.")));
    activeCapsule_->setText(q(t("Active", "Aktif") + ": " + aiselection::activeModelName(rows, config.model)));
    activeCapsule_->setStyleSheet(QStringLiteral("color:%1;background:%2;border:1px solid %3;border-radius:10px;"
                                                 "padding:4px 9px;")
                                      .arg(rgba(accent_), rgba(withAlpha(accent_, 0.14)), rgba(withAlpha(accent_, 0.35))));

    // The cast relies on the constructor having installed a QGridLayout on quickGrid_; another
    // kind of layout there would make it invalid. The old tiles are removed because a tile's look
    // and text are fixed when it is made.
    auto* grid = static_cast<QGridLayout*>(quickGrid_->layout());
    clearLayout(grid);
    const auto picks = aiselection::quickPickRows(rows);
    // `row` is a reference to one of the optional picks, so `picks` has to stay alive as long as
    // the tiles array. Both are locals of this call.
    struct Tile {
        const std::optional<IvraUnifiedModelRowItem>& row;
        std::string title, badge, description;
        QColor badgeTint;
    };
    const QColor success = toQColor(IvraGlassTokens::success);
    // Tests that there is a pick before looking into it. The result decides between the wording
    // for a model that is ready to run and the one for a model that is not installed yet.
    const bool freeInstalled = picks.freeLocal && picks.freeLocal->isInstalledLocally;
    const Tile tiles[] = {
        {picks.automatic, t("Auto", "Otomatik"), t("Recommended", "Önerilen"),
         t("Picks fast models for simple tasks and strong models for complex ones.",
           "Basit işlerde hızlı, zor işlerde güçlü modeli sizin yerinize kendi seçer."),
         success},
        {picks.fast, t("Fast & Economical", "Hızlı & Ekonomik"), t("Everyday", "Günlük"),
         t("Great for summaries, quick answers, and everyday tasks.", "Özetleme, hızlı yanıtlar ve günlük kullanım için ideal."),
         toQColor(IvraGlassTokens::accentCyan)},
        {picks.mostCapable, t("Most Capable", "En Güçlü"), t("Detailed", "Detaylı"),
         t("Best for deep analysis, coding, and complex multi-step work.", "Detaylı analiz, kodlama ve karmaşık görevler için."),
         accent_},
        {picks.freeLocal, t("Free (Local)", "Ücretsiz (Yerel)"),
         freeInstalled ? t(aisettings::linuxtext::readyLocallyEn, aisettings::linuxtext::readyLocallyTr) : t("Offline", "Çevrimdışı"),
         freeInstalled ? t(aisettings::linuxtext::runsLocallyEn, "Kredi harcamadan doğrudan bilgisayarınızda çalışır.")
                       : t(aisettings::linuxtext::runsWhenOllamaOpenEn,
                           "Ollama kuruluysa kredi harcamadan bilgisayarınızda ücretsiz çalışır."),
         success},
    };
    int index = 0;
    for (const Tile& tile : tiles) {
        if (!tile.row) continue;  // a missing tile leaves no gap
        const bool selected = aiselection::isRowSelected(*tile.row, config.model);
        // For the chosen model the tile's usual badge gives way to the selected mark, and its tint
        // changes to the success colour with it.
        const std::string badge = selected ? "✓ " + t("Selected", "Seçili") : tile.badge;
        auto* button = new ChoiceTile(q(tile.title), q(badge), q(tile.description), q(tile.row->displayName), selected, accent_,
                                      selected ? success : tile.badgeTint);
        button->setObjectName(q("quickPick/" + tile.row->id));
        ivraSetAccessibleName(button, q(tile.title));
        // Copied because the click comes long after this function has returned, when `picks` and
        // the array no longer exist. The lambda keeps its own copy of the row.
        const IvraUnifiedModelRowItem row = *tile.row;
        connect(button, &QPushButton::clicked, this, [this, row] { applyModelSelection(row); });
        // Two tiles per line, counted over the tiles actually placed. If the third pick is
        // missing, the other three land at (0,0), (0,1) and (1,0).
        grid->addWidget(button, index / 2, index % 2);
        button->show();  // added to a parent that may already be on screen
        ++index;
    }
}

void IvraAIUnifiedSettingsCard::fillModelList(const std::vector<IvraUnifiedModelRowItem>& rows) {
    const IvraLanguage lang = language();
    const IvraAIConfig config = config_.get();
    searchField_->setPlaceholderText(
        q(t("Search models (ChatGPT, Claude, Gemini, free…)", "Model ara (ChatGPT, Claude, Gemini, ücretsiz…)")));
    ivraSetAccessibleName(searchField_, searchField_->placeholderText());
    // Only a differing text is written, because QLineEdit::setText() moves the cursor to the end.
    // While the user types in the middle of the query, the state already equals the field and the
    // cursor stays where it is.
    setTextIfDifferent(searchField_, q(uiState_.searchQuery.get()));
    clearSearch_->setVisible(!uiState_.searchQuery->empty());
    ivraSetAccessibleName(clearSearch_, q(t("Clear search", "Aramayı temizle")));

    // The chips are made anew because their font and colours depend on which category is selected.
    // The layout itself stays and takes the new ones.
    clearLayout(chipRow_->layout());
    for (auto category : allAIModelFilterCategories) {
        const bool selected = category == uiState_.selectedCategory.get();
        auto* chip = new QPushButton(caption(title(category, lang)));
        chip->setObjectName(q("chip/" + std::string(rawValue(category))));
        chip->setCheckable(true);
        chip->setChecked(selected);
        chip->setFont(ivraFont(12, selected ? IvraFontWeight::semibold : IvraFontWeight::medium));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:1px solid %3;border-radius:11px;"
                                           "padding:4px 11px;}")
                                .arg(selected ? QStringLiteral("rgba(0,0,0,0.9)") : rgba(IvraGlassTokens::textPrimary),
                                     selected ? rgba(accent_) : rgba(IvraGlassTokens::surface2),
                                     selected ? QStringLiteral("transparent") : rgba(IvraGlassTokens::borderSubtle)));
        connect(chip, &QPushButton::clicked, this, [this, category] { uiState_.selectedCategory.set(category); });
        chipRow_->layout()->addWidget(chip);
        chip->show();
    }

    // clear() deletes the items, so an item pointer must not be kept past a re-read. This is why a
    // click is resolved through the row's id.
    modelList_->clear();
    for (const auto& row : rows) {
        if (!row.matches(uiState_.selectedCategory.get(), uiState_.searchQuery.get())) continue;
        const bool selected = aiselection::isRowSelected(row, config.model);
        // The delegate does not paint this joined text; it draws from the roles set further down.
        // A selected model "M" by "V" gives "M   — V  ✓", then the summary on its own line if
        // there is one, then the cost, memory and capability joined with " · ". A new detail on
        // the row has to go into both forms.
        std::string title = row.displayName;
        if (row.isManagedAutoRouter) title += "  [" + t("Recommended", "Önerilen") + "]";
        if (row.isInstalledLocally) title += "  [" + t(aisettings::linuxtext::readyLocallyEn, aisettings::linuxtext::readyLocallyTr) + "]";
        title += "   — " + row.vendor + (selected ? "  ✓" : "");
        std::string chips = aisettings::costLabel(row, lang);
        if (auto memory = aisettings::memoryChip(row)) chips += " · " + memory->text;
        if (auto capability = aisettings::capabilityChip(row, lang)) chips += " · " + capability->text;
        std::string text = title;
        if (!row.summaryText.empty()) text += "\n" + row.summaryText;
        text += "\n" + chips;
        // Passing the list as the parent appends the item to it, so no separate add call follows,
        // and the list owns the item.
        auto* item = new QListWidgetItem(q(text), modelList_);
        item->setData(Qt::UserRole, q(row.id));
        // Sets the model's name alone as the accessible text, in place of the text of several
        // lines.
        item->setData(Qt::AccessibleTextRole, q(row.displayName));
        std::vector<aisettings::Chip> badges;
        if (row.isManagedAutoRouter) badges.push_back({t("Recommended", "Önerilen"), aisettings::ChipTint::accent});
        if (row.isInstalledLocally)
            badges.push_back({t(aisettings::linuxtext::readyLocallyEn, aisettings::linuxtext::readyLocallyTr),
                              aisettings::ChipTint::success});
        // The cost chip is there for each row, while memory and capability are added only when
        // they have a value. The chip line is therefore never empty, which fits the fixed share
        // that sizeHint() sets aside for it.
        std::vector<aisettings::Chip> rowChips{aisettings::costChip(row, lang)};
        if (auto memory = aisettings::memoryChip(row)) rowChips.push_back(*memory);
        if (auto capability = aisettings::capabilityChip(row, lang)) rowChips.push_back(*capability);
        item->setData(nameRole, q(row.displayName));
        item->setData(vendorRole, q(row.vendor));
        item->setData(summaryRole, q(row.summaryText));
        item->setData(badgesRole, pillList(badges));
        item->setData(chipsRole, pillList(rowChips));
        item->setData(selectedRole, selected);
        // The row shows at most two lines of the summary; the tooltip is given the whole text.
        item->setToolTip(ivraPlainToolTip(q(row.summaryText)));
    }
    // Counted after the filter, so a search without a hit replaces the list with the message.
    const bool empty = modelList_->count() == 0;
    modelList_->setVisible(!empty);
    emptyLabel_->setVisible(empty);
    emptyLabel_->setText(q(t("No models match this filter.", "Bu filtreyle eşleşen model bulunamadı.")));
}

void IvraAIUnifiedSettingsCard::fillProviderSection() {
    const IvraAIConfig config = config_.get();
    clearLayout(providerTiles_->layout());
    struct Tile {
        IvraAIProvider provider;
        std::string title, subtitle, symbol;
    };
    const Tile tiles[] = {
        {IvraAIProvider::velloroCredits, t("Velloro Credits", "Velloro Kredisi"), std::string(cloud::portalHost), "sparkles"},
        {IvraAIProvider::openAI, t("Own API Key", "Kendi Anahtarım"), t("OpenAI / Compatible", "OpenAI / Uyumlu"), "key.fill"},
        {IvraAIProvider::ollamaLocal, t("Local Ollama", "Yerel Ollama"), t("Free · Offline", "Ücretsiz · Çevrimdışı"),
         "desktopcomputer"},
    };
    for (const Tile& tile : tiles) {
        const bool selected = config.provider == tile.provider;
        auto* button = new ProviderTile(tile.symbol, q(tile.title), q(tile.subtitle), selected, accent_);
        button->setObjectName(q("provider/" + std::string(rawValue(tile.provider))));
        ivraSetAccessibleName(button, q(tile.title));
        // The lambda copies this value; `tile` refers to a local array that is gone by the time of
        // a click.
        const IvraAIProvider provider = tile.provider;
        connect(button, &QPushButton::clicked, this, [this, provider] { selectProvider(provider); });
        providerTiles_->layout()->addWidget(button);
        button->show();
    }

    introLabel_->setText(q(t("Choose whether to use Velloro Credits, your own API key, or local Ollama.",
                             "Velloro kredisi yerine kendi API anahtarınızı veya yerel Ollama motorunu seçebilirsiniz.")));
    keyCaption_->setText(q(t(aisettings::linuxtext::keyStoreCaptionEn, aisettings::linuxtext::keyStoreCaptionTr)));
    savedBadge_->setVisible(hasSavedAPIKey_);
    // Finds the label by the object name given in the constructor. If only one of the two names
    // were changed, findChild() would return null and this line would dereference it.
    savedBadge_->findChild<QLabel*>(QStringLiteral("savedSecurelyText"))->setText(q(t("Saved securely", "Güvenle kayıtlı")));
    const bool ownKey = config.provider == IvraAIProvider::openAI;
    // The key entry is shown for the openAI provider only. Switching to another provider just
    // hides it: selectProvider() calls neither the save nor the clear callback.
    keyBlock_->setVisible(ownKey);
    // The card is told only that a key is saved, not what it is, so the field stays empty and the
    // placeholder carries that news.
    keyField_->setPlaceholderText(hasSavedAPIKey_ ? q(t(aisettings::linuxtext::keySavedPlaceholderEn,
                                                        aisettings::linuxtext::keySavedPlaceholderTr))
                                                  : QStringLiteral("sk-…"));
    ivraSetAccessibleName(keyField_, q(t("API key", "API anahtarı")));
    setTextIfDifferent(keyField_, q(uiState_.apiKeyInput.get()));
    saveKey_->setText(caption(t("Save Key", "Kaydet")));
    // The same blank test as in saveAPIKey(), so the button is not offered when a click would do
    // nothing.
    saveKey_->setEnabled(!isBlankText(uiState_.apiKeyInput.get()));
    clearKey_->setText(q(t("Clear", "Temizle")));
    // Needs both a saved key to remove and a callback that removes it.
    clearKey_->setVisible(hasSavedAPIKey_ && onClearAPIKey_ != nullptr);
    keyFeedback_->setVisible(uiState_.apiKeyFeedback->has_value());
    keyFeedback_->setText(q(uiState_.apiKeyFeedback->value_or("")));

    const bool credits = config.provider == IvraAIProvider::velloroCredits;
    // The credits store is observed, so signing in or out changes the symbol and the hint below
    // with the next re-read.
    const bool signedIn = creditsStore_->isSignedIn.get();
    creditsHintRow_->setVisible(credits);
    creditsHintSymbol_->setPixmap(signedIn ? symbolPixmap("checkmark.seal.fill", 12, toQColor(IvraGlassTokens::success))
                                           : symbolPixmap("info.circle", 12, accent_));
    creditsHintSymbol_->setProperty("symbol", signedIn ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("info.circle"));
    creditsHint_->setText(signedIn ? q(t("Connected automatically with your Velloro account.",
                                         "Velloro hesabınızla otomatik olarak çalışır."))
                                   : q(t("Sign in to Velloro above — no separate API key needed.",
                                         "Yukarıdan Velloro hesabınıza giriş yapın — ayrıca API anahtarı gerekmez.")));
    connectElvanti_->setVisible(onConnectElvanti_ != nullptr);
    connectElvanti_->setText(q(t("Connect Elvanti", "Elvanti Bağla")));
}

void IvraAIUnifiedSettingsCard::fillAdvanced(const std::vector<IvraUnifiedModelRowItem>& rows) {
    const IvraAIConfig config = config_.get();
    const IvraLanguage lang = language();
    // Counts the rows of the whole catalogue and the local models found, whatever the search is
    // set to.
    statusLine_->setText(q(aisettings::catalogStatusLine(catalogStore_->document->catalogVersion, rows.size(),
                                                         catalogStore_->discoveredLocalModels->size(), lang)));
    // While a sync runs the spinner shows and the button is disabled, so a second forced update
    // cannot be started from here. The observed catalogue store brings the card back to normal
    // afterwards.
    const bool syncing = catalogStore_->isSyncing.get();
    updateSpinner_->setVisible(syncing);
    updateButton_->setText(q((syncing ? "" : "⟳ ") + t("Update Model List", "Model Listesini Güncelle")));
    updateButton_->setEnabled(!syncing);
    manualHeading_->setText(q(t("Manual Endpoint & Model Override", "Manuel Uç Nokta & Model Ayarı")));
    endpointLabel_->setText(q(t("Endpoint", "Uç Nokta")));
    modelLabel_->setText(q(t("Model ID", "Model Kimliği")));
    ivraSetAccessibleName(endpointField_, endpointLabel_->text());
    ivraSetAccessibleName(modelField_, modelLabel_->text());
    // The defaults of the chosen provider appear only while a field is empty; they are shown as
    // hints and are not written to the configuration.
    endpointField_->setPlaceholderText(q(defaultEndpoint(config.provider)));
    modelField_->setPlaceholderText(q(defaultModel(config.provider)));
    // Carries values that were changed elsewhere, for example by picking a model or a provider,
    // into the manual fields. While the user types here, the configuration already holds the same
    // text, so the field and its cursor are left alone.
    setTextIfDifferent(endpointField_, q(config.endpointURL));
    setTextIfDifferent(modelField_, q(config.model));
}

}  // namespace ivra::ui
