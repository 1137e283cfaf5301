/*
 * Answers Qt's accessibility queries about line edits with an interface of its own. Once the
 * installer has registered the factory, Qt calls it with an object and its class name, and gets an
 * interface that reads and edits the live field and keeps no copy of its text. What may be read
 * out depends on the field's echo mode, which the reading methods check first. Requests for the
 * word or sentence at an offset go through a free function that works on a plain string, the
 * others through Qt's default text handling.
 */
#include "IvraKit/UI/Theme/IvraAccessibleLineEdit.hpp"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QValidator>

namespace ivra::ui {

namespace {

class AccessibleLineEdit final : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface {
public:
    // An object connected to one of these signals is reported as controlled by the field in the
    // accessibility relations.
    explicit AccessibleLineEdit(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    // The caller casts the returned void pointer straight back to the interface it asked for. With
    // several base classes each has its own address within the object, so the static_cast must
    // come first; a plain this would point at the wrong part.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        QString text;
        // A visible text is the value as it stands. In the other echo modes except NoEcho it
        // becomes one asterisk per character, so "abc" reads as "***"; NoEcho leaves it empty.
        if (kind == QAccessible::Value && field()->echoMode() == QLineEdit::Normal) text = field()->text();
        else if (kind == QAccessible::Value && field()->echoMode() != QLineEdit::NoEcho)
            text = QString(field()->text().size(), QLatin1Char('*'));
        if (text.isEmpty()) text = QAccessibleWidget::text(kind);
        // The placeholder serves as the description only when the base class found none, so an
        // explicit description wins.
        if (text.isEmpty() && kind == QAccessible::Description) text = field()->placeholderText();
        return text;
    }

    void setText(QAccessible::Text kind, const QString& text) override {
        if (kind != QAccessible::Value) {
            QAccessibleWidget::setText(kind, text);
            return;
        }
        QString accepted = text;
        if (const QValidator* validator = field()->validator()) {
            int position = 0;
            // QLineEdit::setText does not consult the validator, so it is asked here. Only
            // Acceptable passes: with a range of 10 to 99, "5" is merely Intermediate and leaves
            // the field unchanged. The validator may rewrite its argument, which is why a copy is
            // checked and then set.
            if (validator->validate(accepted, position) != QValidator::Acceptable) return;
        }
        field()->setText(accepted);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        if (field()->isReadOnly()) state.readOnly = true;
        if (field()->echoMode() != QLineEdit::Normal) state.passwordEdit = true;
        state.selectableText = true;
        return state;
    }

    // The text interface. A hidden text is neither read out nor measured by word.

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // A line edit has at most one selection, index 0. Three characters selected from 2 give 2
        // and 5; with nothing selected selectionStart() is -1, and so are both offsets.
        if (selectionIndex != 0) return;
        *startOffset = field()->selectionStart();
        *endOffset = *startOffset + static_cast<int>(field()->selectedText().size());
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        // Callers give an end offset, QLineEdit wants a length: 2 to 5 becomes start 2, length 3.
        if (selectionIndex == 0) field()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }

    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset || field()->echoMode() != QLineEdit::Normal) return {};
        return field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(field()->text().size()); }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        if (hidden(startOffset, endOffset)) return {};
        return QAccessibleTextInterface::textBeforeOffset(caretFor(offset), boundary, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        if (hidden(startOffset, endOffset)) return {};
        return QAccessibleTextInterface::textAfterOffset(caretFor(offset), boundary, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        if (hidden(startOffset, endOffset)) return {};
        // Words and sentences are cut by ivraTextAtBoundary; the other boundary types stay with
        // Qt's default.
        if (boundary == QAccessible::WordBoundary || boundary == QAccessible::SentenceBoundary) {
            const QString all = field()->text();
            // -1 is the end of the text, as Qt reads it.
            const int at = offset == -1 ? static_cast<int>(all.size()) : caretFor(offset);
            return ivraTextAtBoundary(all, at, boundary, startOffset, endOffset);
        }
        return QAccessibleTextInterface::textAtOffset(caretFor(offset), boundary, startOffset, endOffset);
    }

    QRect characterRect(int offset) const override {
        // text() returns nothing for a hidden field or an offset past the end, so neither gets a
        // rectangle.
        const QString character = text(offset, offset + 1);
        if (character.isEmpty()) return {};
        // Where the field's own text layout puts the character, from the left of its text.
        QTextLayout layout(field()->displayText(), field()->font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // The huge width keeps the whole text on one line; a narrower one could wrap it, and x
        // would then count from the start of a later line.
        if (line.isValid()) line.setLineWidth(1e6);
        layout.endLayout();
        const int x = line.isValid() ? static_cast<int>(line.cursorToX(offset)) : 0;
        const QFontMetrics metrics(field()->font());
        QRect rect(x, field()->textMargins().top(), metrics.horizontalAdvance(character), metrics.height());
        rect.moveTo(field()->mapToGlobal(rect.topLeft()));
        return rect;
    }
    int offsetAtPoint(const QPoint& point) const override {
        return field()->cursorPositionAt(field()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // The field scrolls to keep its caret in view, so the end is visited first and the start
        // last, which leaves the start visible. The caret stays there.
        field()->setCursorPosition(endIndex);
        field()->setCursorPosition(startIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        // A line edit has no text attributes.
        *startOffset = *endOffset = offset;
        return {};
    }

    // The editable text interface.

    void deleteText(int startOffset, int endOffset) override {
        // The edit is made on a copy and set as a whole, which also moves the caret to the end and
        // clears the undo history. The same holds for the two methods below.
        field()->setText(field()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override { field()->setText(field()->text().insert(offset, text)); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        field()->setText(field()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    QLineEdit* field() const { return static_cast<QLineEdit*>(widget()); }
    /// -2 is where the caret stands.
    int caretFor(int offset) const { return offset == -2 ? field()->cursorPosition() : offset; }
    // Both tests the echo mode and fills in the result: when true, the offsets are already -1 and
    // the caller returns an empty string at once.
    bool hidden(int* startOffset, int* endOffset) const {
        if (field()->echoMode() == QLineEdit::Normal) return false;
        *startOffset = *endOffset = -1;
        return true;
    }
};

// The finder also stops at places that neither start nor end a word or sentence, such as between a
// comma and the space after it. This mask tells the real edges from those.
constexpr QTextBoundaryFinder::BoundaryReasons itemEdges =
    QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;

}  // namespace

// Returns the stretch between the two item edges around the offset, which may be a gap between
// words. In "one two", offset 5 gives "two" with 4 and 7, and offset 3 gives the space with 3 and
// 4. An offset outside the text gives an empty string and -1 for both.
QString ivraTextAtBoundary(const QString& text, int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                           int* endOffset) {
    *startOffset = *endOffset = -1;
    const int length = static_cast<int>(text.size());
    if (offset < 0 || offset >= length) return {};
    QTextBoundaryFinder finder(
        boundary == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence : QTextBoundaryFinder::Word, text);
    // Back to the nearest edge of an item at or before the offset; the start
    // of the text when there is none. Every step moves towards the start.
    finder.setPosition(offset);
    int start = offset;
    while (!(finder.boundaryReasons() & itemEdges)) {
        const int previous = finder.toPreviousBoundary();
        // The finder returns -1 when nothing lies before it, so this covers that as well as
        // reaching 0.
        if (previous <= 0) {
            start = 0;
            break;
        }
        start = previous;
    }
    // On to the next edge after it; the end of the text when there is none.
    // Every step moves towards the end.
    finder.setPosition(start);
    int end = length;
    // The test against start ends the loop on the finder's -1; reaching the length leaves end at
    // its default.
    for (int next = finder.toNextBoundary(); next > start && next < length; next = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & itemEdges) {
            end = next;
            break;
        }
    }
    *startOffset = start;
    *endOffset = end;
    return text.mid(start, end - start);
}

QAccessibleInterface* ivraAccessibleLineEditFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QLineEdit")) return nullptr;
    auto* field = qobject_cast<QLineEdit*>(object);
    // A spin box's inner field carries this object name. Returning null leaves it to Qt's other
    // factories.
    if (field == nullptr || field->objectName() == QLatin1String("qt_spinbox_lineedit")) return nullptr;
    return new AccessibleLineEdit(field);
}

// Qt keeps an interface once it has made one for an object, so this must run before the first line
// edit is queried.
void ivraInstallAccessibleLineEdits() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&ivraAccessibleLineEditFactory);
}

}  // namespace ivra::ui
