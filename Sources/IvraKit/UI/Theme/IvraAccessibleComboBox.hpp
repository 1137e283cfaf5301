#pragma once
// Combo boxes as assistive technology reads them. On Linux Qt names a combo
// box by its current value and expects a label relation to say what it is;
// screen readers then announce "2 GB, combo box" with no word of what the
// limit is. Here a combo box that has an accessible name is named by it, and
// its value stays its current text.

class QAccessibleInterface;
class QObject;
class QString;

namespace ivra::ui {

/// The interface for combo boxes (any QComboBox); none for other objects.
QAccessibleInterface* ivraAccessibleComboBoxFactory(const QString& className, QObject* object);

/// Installs the factory; once per application, before the first combo box is
/// asked for (called by ivraInstallApplicationStyle).
void ivraInstallAccessibleComboBoxes();

}  // namespace ivra::ui
