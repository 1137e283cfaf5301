#pragma once
// Combo boxes as assistive technology reads them. On Linux Qt names a combo
// box by its current value and expects a label relation to say what it is;
// screen readers then announce "2 GB, combo box" with no word of what the
// limit is. Here a combo box that has an accessible name is named by it, and
// its value stays its current text. Qt's AT-SPI bridge passes no value of a
// combo box on, so a box is named by its label and its chosen option together
// (ivraLabelComboBox), and choosing another option renames it.

class QAccessibleInterface;
class QComboBox;
class QObject;
class QString;

namespace ivra::ui {

/// The interface for combo boxes (any QComboBox); none for other objects.
QAccessibleInterface* ivraAccessibleComboBoxFactory(const QString& className, QObject* object);

/// Installs the factory; once per application, before the first combo box is
/// asked for (called by ivraInstallApplicationStyle).
void ivraInstallAccessibleComboBoxes();

/// "Deleted Cache Limit: 2 GB": a box's accessible name from what it is and
/// the option it shows; the label alone while it shows none.
QString ivraComboBoxAccessibleName(const QString& label, const QString& option);

/// Names `box` by `label` and its chosen option, and again whenever the option
/// or its text changes; assistive technology hears each new name (a name
/// change event). Call it again with the label in a newly chosen language.
void ivraLabelComboBox(QComboBox& box, const QString& label);

}  // namespace ivra::ui
