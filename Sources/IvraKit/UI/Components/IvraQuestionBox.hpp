#pragma once
// The kit's one question box: a modal question drawn in the window's dark
// glass look (the palette's ground, white text at the glass opacities, the
// warning symbol, glass and primary buttons). Title, message and captions are
// shown as written: plain text, and an "&" is an ampersand, never a keyboard
// mnemonic. Buttons are as wide as their captions in every language.
//
// Keyboard: the default choice has the focus when the box opens; Tab and the
// arrow keys move between the buttons, Space or Return presses the focused one,
// Escape (and closing the window) answers the cancel choice. Alt+Space, the
// desktop's window-menu key, presses nothing.

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QMarginsF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/DesignTokens/IvraProductPalette.hpp"

namespace ivra::ui {

class IvraLabelButton;

/// What a choice does, as far as its look goes: a destructive choice's caption is
/// drawn in the danger colour; the default choice is drawn as the primary button.
enum class IvraQuestionRole { cancel, accept, destructive };

struct IvraQuestionChoice {
    QString caption;
    IvraQuestionRole role = IvraQuestionRole::accept;
};

struct IvraQuestionOptions {
    QString title;
    QString message;
    /// Laid out from the trailing edge: the first choice is the rightmost button.
    std::vector<IvraQuestionChoice> choices;
    /// Has the focus when the box opens and is drawn as the primary button.
    std::size_t defaultChoice = 0;
    /// Answered by Escape and by closing the window.
    std::size_t cancelChoice = 0;
    IvraProductPalette palette = IvraProductPalette::deepCrimson;
    /// A name of the kit's symbol table.
    std::string symbol = "exclamationmark.triangle.fill";
};

/// Colours, type and metrics of the box, computable without a display.
struct IvraQuestionBoxPresentation {
    IvraProductPalette palette = IvraProductPalette::deepCrimson;
    QColor border;           ///< hairline round the box, so it stands apart from the window behind
    QColor titleColor;
    QColor messageColor;
    QColor symbolColor;
    QColor destructiveColor;  ///< caption of a destructive choice
    QColor focusRing;
    QFont titleFont;
    QFont messageFont;
    QMarginsF padding;        ///< round the content
    qreal symbolSide = 0;
    qreal symbolGap = 0;      ///< between the symbol and the text column
    qreal titleGap = 0;       ///< between the title and the message
    qreal buttonsGap = 0;     ///< between the text and the buttons
    qreal buttonSpacing = 0;  ///< between two buttons
    qreal textWidth = 0;      ///< the text column's width, unless the buttons need more
};

IvraQuestionBoxPresentation ivraQuestionBoxPresentation(IvraProductPalette palette);

/// Where everything goes in a box whose buttons have `buttonSizes` (in choice order).
struct IvraQuestionBoxLayout {
    QSizeF size;
    QRectF symbol;
    QRectF title;
    QRectF message;
    std::vector<QRectF> buttons;  ///< in choice order; the first is the trailing one
};

/// Title and message wrap at word boundaries, or anywhere inside a word too long for
/// a line (a path); the text column widens when the buttons need more room.
IvraQuestionBoxLayout ivraQuestionBoxLayout(const IvraQuestionBoxPresentation& style, const QString& title,
                                            const QString& message, const std::vector<QSizeF>& buttonSizes);

/// The lines `text` is drawn in at `width`: broken as the box breaks its title and
/// message, with a size kept on one line with its unit ("48.3 MB").
QStringList ivraQuestionBoxLines(const QString& text, const QFont& font, qreal width);

class IvraQuestionBox : public QDialog {
public:
    /// A box over `parent`'s window (centred on it), or over the screen without one.
    /// Indices in `options` outside the choices fall back to the first choice.
    explicit IvraQuestionBox(IvraQuestionOptions options, QWidget* parent = nullptr);

    const IvraQuestionOptions& options() const { return options_; }
    IvraQuestionBoxPresentation presentation() const;
    IvraQuestionBoxLayout boxLayout() const;
    IvraLabelButton* button(std::size_t choice) const;
    std::size_t choiceCount() const { return buttons_.size(); }

    /// Called once with the answered choice: a button, Return, Escape or closing the window.
    void setAnswerHandler(std::function<void(std::size_t)> handler) { onAnswer_ = std::move(handler); }
    /// The answer given, if any.
    std::optional<std::size_t> answer() const { return answer_; }
    /// Answers `choice` as its button would.
    void choose(std::size_t choice);
    /// Closes the box without an answer (the question no longer applies).
    void withdraw();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Escape and closing the window come here.
    void reject() override;

private:
    std::vector<QSizeF> buttonSizes() const;
    void placeButtons();
    void moveFocus(int step);

    IvraQuestionOptions options_;
    std::vector<IvraLabelButton*> buttons_;
    std::function<void(std::size_t)> onAnswer_;
    std::optional<std::size_t> answer_;
    bool closed_ = false;
};

}  // namespace ivra::ui
