#pragma once
// Text we did not write (names and bytes from a disk, paths, a server's or a
// catalog's texts) reaches Qt as text, never as markup. Qt takes any string
// that looks like markup for rich text in a label left at its automatic format
// and in every tooltip, and rich text opens the files an <img> names on the UI
// thread. The rule for the whole code base lives here:
//   - a label that may show such text is Qt::PlainText (the kit's and the
//     studio's label helpers make every label so; rich text only where our own
//     texts ask for it);
//   - a tooltip that quotes such text is set with ivraSetPlainToolTip;
//   - a window title that holds such text goes through ivraPlainWindowTitle.

#include <QString>

class QLabel;
class QWidget;

namespace ivra::ui {

/// `text` as a tooltip that Qt shows as written. Text Qt would not take for
/// markup is returned unchanged; otherwise an invisible word joiner (U+2060)
/// follows each "<" and the "&" of each "&lt;", so Qt::mightBeRichText is false
/// and nothing in it is read as a tag or an entity.
QString ivraPlainToolTip(const QString& text);

/// `text` as a window title that Qt shows and announces as written: Qt takes
/// "[*]" in a title for the place of its modified marker and drops it, so each
/// "[*]" is doubled, which Qt turns back into one.
QString ivraPlainWindowTitle(const QString& text);

/// Gives `widget` the tooltip `text`, shown as written (ivraPlainToolTip), and
/// hands assistive technology `text` itself as the description: the joiners
/// are there only for Qt's markup test and are no part of what is said.
void ivraSetPlainToolTip(QWidget& widget, const QString& text);

/// Makes `label` plain text and shows `text` in it.
void ivraSetPlainText(QLabel* label, const QString& text);

}  // namespace ivra::ui
