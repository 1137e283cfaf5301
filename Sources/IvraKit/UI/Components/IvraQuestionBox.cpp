/*
 * Shows a modal, frameless question and delivers at most one answer. ivraQuestionBoxLayout
 * computes every rectangle from the style, the texts and the buttons' size hints; sizeHint,
 * placeButtons and paintEvent each run it afresh, so they agree while those inputs stay the same.
 * Clicks, Return and Escape all lead to choose(), which closes the dialog and then calls the
 * handler, while withdraw() closes it silently. Both check closed_, so the first one wins.
 * buttons_ runs parallel to the choices, and an index means the same in both.
 */
#include "IvraKit/UI/Components/IvraQuestionBox.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraKeyboardFocusRing.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

namespace {

// Measuring, painting and ivraQuestionBoxLines all wrap with this option, so their line breaks
// match.
QTextOption wrapping() {
    QTextOption option(Qt::AlignLeft);
    // Words wrap at their boundaries; a path longer than a line breaks inside.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays `text` out at `width` into `layout` and returns its height.
qreal layOut(QTextLayout& layout, qreal width) {
    // The option has to be set before the layout begins. createLine returns an invalid line once
    // the text is used up, which ends the loop.
    layout.setTextOption(wrapping());
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A zero or negative width is taken as 1.
        line.setLineWidth(std::max<qreal>(1, width));
        // Each line is placed below the ones before it; without this they would all be drawn at
        // the top. Three lines of 18 return 54.
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// A size stays on one line with its unit: "48.3 MB" never ends a line at "48.3".
QString keepingSizesWhole(QString text) {
    // The unit is only looked ahead at, so the match is the digit and the space. The word boundary
    // leaves "3 Bytes" alone, since "B" must end the word.
    static const QRegularExpression sizeSpace(QStringLiteral("(\\d) (?=(?:B|KB|MB|GB|TB|KiB|MiB|GiB|TiB)\\b)"));
    // One character replaces one, so the text's length and offsets stay as they were.
    return text.replace(sizeSpace, QStringLiteral("\\1") + QChar(0x00A0));
}

qreal textHeight(const QString& text, const QFont& font, qreal width) {
    if (text.isEmpty()) return 0;
    QTextLayout layout(keepingSizesWhole(text), font);
    // Rounded up so that what follows starts on a whole unit below the text: 35.2 becomes 36.
    return std::ceil(layOut(layout, width));
}

void paintText(QPainter& painter, const QString& text, const QFont& font, const QColor& color, const QRectF& rect) {
    if (text.isEmpty()) return;
    QTextLayout layout(keepingSizesWhole(text), font);
    layOut(layout, rect.width());
    painter.setPen(color);
    layout.draw(&painter, rect.topLeft());
}

// An index out of range falls back to the first choice. With no choices the result is still 0, so
// code that indexes buttons_ with it checks for an empty list first.
std::size_t validIndex(std::size_t index, std::size_t count) { return index < count ? index : 0; }

}  // namespace

QStringList ivraQuestionBoxLines(const QString& text, const QFont& font, qreal width) {
    QStringList lines;
    if (text.isEmpty()) return lines;
    // Line offsets are taken from this string, so the returned lines carry the non-breaking spaces
    // as painted.
    const QString shown = keepingSizesWhole(text);
    QTextLayout layout(shown, font);
    layOut(layout, width);
    for (int index = 0; index < layout.lineCount(); ++index) {
        const QTextLine line = layout.lineAt(index);
        lines << shown.mid(line.textStart(), line.textLength());
    }
    return lines;
}

IvraQuestionBoxPresentation ivraQuestionBoxPresentation(IvraProductPalette palette) {
    IvraQuestionBoxPresentation style;
    style.palette = palette;
    style.border = toQColor(IvraGlassTokens::borderStrong);
    style.titleColor = toQColor(IvraGlassTokens::textPrimary);
    style.messageColor = toQColor(IvraGlassTokens::textSecondary);
    style.symbolColor = toQColor(IvraGlassTokens::warning);
    style.destructiveColor = toQColor(IvraGlassTokens::danger);
    style.focusRing = toQColor(IvraGlassTokens::accentCyan);
    style.titleFont = ivraFont(IvraTextStyle::title3, IvraFontWeight::semibold);
    style.messageFont = ivraFont(IvraTextStyle::body);
    style.padding = QMarginsF(22, 22, 22, 20);
    style.symbolSide = 34;
    style.symbolGap = 16;
    style.titleGap = 8;
    style.buttonsGap = 22;
    style.buttonSpacing = 10;
    style.textWidth = 360;
    return style;
}

IvraQuestionBoxLayout ivraQuestionBoxLayout(const IvraQuestionBoxPresentation& style, const QString& title,
                                            const QString& message, const std::vector<QSizeF>& buttonSizes) {
    IvraQuestionBoxLayout layout;
    qreal rowWidth = 0;
    qreal rowHeight = 0;
    for (const QSizeF& size : buttonSizes) {
        // Rounded per button, exactly as in the placing loop below, so the row takes the width
        // reserved for it.
        rowWidth += std::ceil(size.width());
        rowHeight = std::max(rowHeight, std::ceil(size.height()));
    }
    // The guard also keeps the unsigned size() - 1 from wrapping round when there are no buttons.
    if (buttonSizes.size() > 1) rowWidth += style.buttonSpacing * static_cast<qreal>(buttonSizes.size() - 1);
    const qreal lead = style.symbolSide + style.symbolGap;
    // The text width is a minimum that a wide row stretches: the lead is 34 + 16 = 50, giving 410,
    // but three buttons of 150 with two gaps of 10 need 470, and the column becomes 420.
    const qreal contentWidth = std::max(lead + style.textWidth, rowWidth);
    const qreal column = contentWidth - lead;

    const qreal left = style.padding.left();
    const qreal top = style.padding.top();
    layout.symbol = QRectF(left, top, style.symbolSide, style.symbolSide);
    const qreal titleHeight = textHeight(title, style.titleFont, column);
    layout.title = QRectF(left + lead, top, column, titleHeight);
    // The gap separates two texts, so it is dropped when either one is empty.
    const qreal messageTop = top + titleHeight + (title.isEmpty() || message.isEmpty() ? 0 : style.titleGap);
    layout.message = QRectF(left + lead, messageTop, column, textHeight(message, style.messageFont, column));
    // With a short text the symbol reaches lower, and the buttons have to clear that instead.
    const qreal textBottom = std::max(layout.symbol.bottom(), layout.message.bottom());

    // Every button takes the row's height; the first choice sits at the trailing edge.
    const qreal rowTop = textBottom + style.buttonsGap;
    // Walks leftwards from the trailing edge. At left 22 and content width 410 it starts at 432: a
    // first button of 100 spans 332 to 432, then a second of 80 spans 242 to 322.
    qreal right = left + contentWidth;
    for (const QSizeF& size : buttonSizes) {
        const qreal width = std::ceil(size.width());
        layout.buttons.emplace_back(right - width, rowTop, width, rowHeight);
        right -= width + style.buttonSpacing;
    }
    layout.size = QSizeF(left + contentWidth + style.padding.right(),
                         rowTop + rowHeight + style.padding.bottom());
    return layout;
}

IvraQuestionBox::IvraQuestionBox(IvraQuestionOptions options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), options_(std::move(options)) {
    // Alt+Space is the desktop's window-menu key, never a press of a button here.
    ivraKeepAltSpaceForTheDesktop();
    // Its buttons' focus is drawn by the box itself.
    setProperty(ivraDrawsOwnFocusProperty, true);
    // Both indexes are made valid before the loop below compares against the default and before
    // anything looks up a button by them.
    options_.defaultChoice = validIndex(options_.defaultChoice, options_.choices.size());
    options_.cancelChoice = validIndex(options_.cancelChoice, options_.choices.size());
    setModal(true);
    setWindowTitle(options_.title);
    ivraSetAccessibleName(this, options_.title);
    setAccessibleDescription(options_.message);
    setAttribute(Qt::WA_OpaquePaintEvent);
    const IvraQuestionBoxPresentation style = presentation();
    for (std::size_t index = 0; index < options_.choices.size(); ++index) {
        const IvraQuestionChoice& choice = options_.choices[index];
        const bool primary = index == options_.defaultChoice;
        // The caption as written: the kit's buttons take no "&" for a mnemonic.
        auto* button = new IvraLabelButton(primary ? IvraButtonKind::primary : IvraButtonKind::glass, "", choice.caption, this);
        button->setFocusPolicy(Qt::StrongFocus);
        // A destructive choice that is also the default keeps the primary style's own text colour.
        if (!primary && choice.role == IvraQuestionRole::destructive) button->setLabelColor(style.destructiveColor);
        // The index is captured by value, so the order of buttons_ must not change after
        // construction.
        QObject::connect(button, &QAbstractButton::clicked, this, [this, index] { choose(index); });
        // The filter lets the box see the arrow keys and focus changes before the button does.
        button->installEventFilter(this);
        // The box owns the buttons as their parent; this list only points to them.
        buttons_.push_back(button);
    }
    // Tab follows the buttons from the trailing one (the order they are read in) to the leading one.
    for (std::size_t index = 1; index < buttons_.size(); ++index) setTabOrder(buttons_[index - 1], buttons_[index]);
    if (!buttons_.empty()) buttons_[options_.defaultChoice]->setFocus();
    resize(sizeHint());
    // Called directly because Qt holds back a hidden widget's resize event until it is shown.
    placeButtons();
}

IvraQuestionBoxPresentation IvraQuestionBox::presentation() const { return ivraQuestionBoxPresentation(options_.palette); }

std::vector<QSizeF> IvraQuestionBox::buttonSizes() const {
    std::vector<QSizeF> sizes;
    for (const IvraLabelButton* button : buttons_) sizes.emplace_back(button->sizeHint());
    return sizes;
}

IvraQuestionBoxLayout IvraQuestionBox::boxLayout() const {
    return ivraQuestionBoxLayout(presentation(), options_.title, options_.message, buttonSizes());
}

// Gives null for a choice out of range, so callers have to check.
IvraLabelButton* IvraQuestionBox::button(std::size_t choice) const {
    return choice < buttons_.size() ? buttons_[choice] : nullptr;
}

QSize IvraQuestionBox::sizeHint() const {
    const QSizeF size = boxLayout().size;
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void IvraQuestionBox::placeButtons() {
    const IvraQuestionBoxLayout layout = boxLayout();
    for (std::size_t index = 0; index < buttons_.size(); ++index) buttons_[index]->setGeometry(layout.buttons[index].toRect());
}

void IvraQuestionBox::choose(std::size_t choice) {
    // A second click or key press after the box has closed is dropped here, as is a choice without
    // a button.
    if (closed_ || choice >= buttons_.size()) return;
    closed_ = true;
    answer_ = choice;
    // The result is shifted by one because 0 is QDialog::Rejected: choice 0 ends as 1, choice 2 as
    // 3. The box is closed before the handler runs, and the handler is moved to a local so that it
    // outlives the member it came from.
    QDialog::done(static_cast<int>(choice) + 1);
    // The handler may delete the box: nothing of it is touched afterwards.
    if (auto handler = std::move(onAnswer_)) handler(choice);
}

// Closes without an answer: the handler is dropped uncalled and answer_ is left as it was.
void IvraQuestionBox::withdraw() {
    if (closed_) return;
    closed_ = true;
    onAnswer_ = nullptr;
    QDialog::done(QDialog::Rejected);
}

// QDialog sends Escape and a close request here. They count as picking the cancel choice, so the
// handler still hears of them; only a box without buttons closes silently.
void IvraQuestionBox::reject() {
    if (buttons_.empty()) {
        withdraw();
        return;
    }
    choose(options_.cancelChoice);
}

void IvraQuestionBox::moveFocus(int step) {
    if (buttons_.empty()) return;
    const auto focused = std::find(buttons_.begin(), buttons_.end(), focusWidget());
    const auto count = static_cast<int>(buttons_.size());
    // With the focus on no button, the step is counted from the default choice.
    const int from = focused == buttons_.end() ? static_cast<int>(options_.defaultChoice)
                                               : static_cast<int>(focused - buttons_.begin());
    // C++ keeps the sign in a remainder, so the count is added and the remainder taken again: from
    // 0 with step -1 and 3 buttons, -1 becomes 2, the last button.
    buttons_[static_cast<std::size_t>(((from + step) % count + count) % count)]->setFocus(Qt::TabFocusReason);
}

void IvraQuestionBox::keyPressEvent(QKeyEvent* event) {
    // Enter on the keypad carries the keypad modifier; masking it makes both keys count as plain.
    // With Shift or Ctrl held the event goes on to QDialog.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // The focused button answers; without one, the default choice.
        const auto focused = std::find(buttons_.begin(), buttons_.end(), focusWidget());
        // QDialog's own Return handling looks for a QPushButton, which these are not, so the click
        // is made here. It can run the handler, which may delete the box, so nothing follows but
        // the return.
        if (focused != buttons_.end()) (*focused)->click();
        else if (!buttons_.empty()) buttons_[options_.defaultChoice]->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool IvraQuestionBox::eventFilter(QObject* watched, QEvent* event) {
    // The focus ring is drawn by the box round the focused button.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    // The arrows go from button to button here, in the row's order (a button alone
    // would look for a neighbour by geometry and stop at the row's ends).
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys can carry the keypad modifier too, as they do on macOS.
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The first choice is the trailing button: the left arrow goes to the next one.
            if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Up) {
                moveFocus(1);
                // Returning true keeps the key from the button, which would otherwise move the
                // focus a second time.
                return true;
            }
            if (key->key() == Qt::Key_Right || key->key() == Qt::Key_Down) {
                moveFocus(-1);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void IvraQuestionBox::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeButtons();
}

void IvraQuestionBox::showEvent(QShowEvent* event) {
    // Size hints may have changed since construction, for example through a new label set on
    // button(). If the size comes out the same no resize event follows, so the buttons are placed
    // explicitly.
    resize(sizeHint());
    placeButtons();
    // A frameless box gets no placement from the window manager: centred on the
    // parent's window, or on the screen under the pointer.
    QRect area;
    if (QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr; owner != nullptr && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()) ? QGuiApplication::screenAt(QCursor::pos())
                                                                            : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // Without a valid area the position is left alone. The move comes before QDialog::showEvent
    // because a dialog already moved is not given Qt's default placement. A box 454 wide on a
    // centre of x = 960 starts at 733.
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(event);
    // Leaves the focus alone if a button already has it, so showing the box again does not reset
    // the user's place.
    if (!buttons_.empty() && std::find(buttons_.begin(), buttons_.end(), focusWidget()) == buttons_.end())
        buttons_[options_.defaultChoice]->setFocus();
}

void IvraQuestionBox::paintEvent(QPaintEvent*) {
    const IvraQuestionBoxPresentation style = presentation();
    const IvraQuestionBoxLayout layout = boxLayout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds(rect());
    // Drawn first and over the whole box: with WA_OpaquePaintEvent set, Qt clears nothing
    // beforehand, and everything else goes on top.
    ivraPaintGround(painter, bounds, style.palette);
    ivraPaintHairline(painter, bounds, 0, style.border);
    ivraPaintSymbol(painter, options_.symbol, layout.symbol, style.symbolColor);
    paintText(painter, options_.title, style.titleFont, style.titleColor, layout.title);
    paintText(painter, options_.message, style.messageFont, style.messageColor, layout.message);
    for (const IvraLabelButton* button : buttons_) {
        if (!button->hasFocus()) continue;
        const IvraButtonPresentation look = button->presentation();
        // The ring reaches 3 units beyond the button, and its radius grows by the same 3 to keep
        // the corners parallel. The 2-unit stroke lies inside that edge, leaving 1 unit of ground
        // between ring and button.
        const QRectF ring = QRectF(button->geometry()).adjusted(-3, -3, 3, 3);
        ivraPaintHairlineWidth(painter, ring, look.cornerRadius + 3, style.focusRing, 2);
    }
}

}  // namespace ivra::ui
