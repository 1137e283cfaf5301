#pragma once
// Line edits as assistive technology reads them. A screen reader asks for the
// word (or sentence) around the caret whenever the caret moves by word; after
// typing, or once a path is filled in, the caret stands at the end of the text.
// Qt's own line edit interface (up to at least 6.4) looks for that word with a
// boundary finder that steps past the end of the text and never stops, so one
// such question freezes the application for good; so does a word asked for at
// the very start of a text that begins with a space or a slash. This interface
// is Qt's own in every other answer (role, names, states, caret, selection,
// editing, the other lookups); it finds the word and sentence boundaries
// itself, with every step bounded by the text, and answers at or past the end
// of the text with nothing, as the character lookup does.

#include <QAccessible>

class QAccessibleInterface;
class QObject;
class QString;

namespace ivra::ui {

/// The interface for QLineEdit (any line edit, editable combo boxes' fields
/// included); none for other objects, nor for the field a spin box draws,
/// which Qt leaves to the spin box as it always has.
QAccessibleInterface* ivraAccessibleLineEditFactory(const QString& className, QObject* object);

/// Installs the factory; once per application, before the first line edit is
/// asked for (called by ivraInstallApplicationStyle).
void ivraInstallAccessibleLineEdits();

/// The word or sentence of `text` at `offset` as a screen reader asks for it:
/// from the nearest item boundary at or before `offset` to the next one after
/// it (Qt's own rule, the one its text cursor moves by). At or past the end,
/// or before the start, nothing, with both offsets -1. `boundary` is
/// WordBoundary or SentenceBoundary.
QString ivraTextAtBoundary(const QString& text, int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                           int* endOffset);

}  // namespace ivra::ui
