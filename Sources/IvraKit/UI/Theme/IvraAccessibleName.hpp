#pragma once
// Accessible names given on every refresh. QWidget announces each name it is
// given as a change, so a view that names its controls each time it rereads
// its state has a screen reader read the same name again and again.

class QString;
class QWidget;

namespace ivra::ui {

/// Names `widget` `name` when that is not its name already; only a new name
/// is announced.
void ivraSetAccessibleName(QWidget* widget, const QString& name);

}  // namespace ivra::ui
