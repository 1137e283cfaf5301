#pragma once
// The result list as assistive technology reads it. Qt's item-view interface
// gives a list row only "checked" or not, and tells whether an item is open
// only in a tree; the list's group headers are rows of a flat list that open
// and close, and a group whose items are partly chosen is neither checked nor
// unchecked. This interface reads each row's states from the list's model:
// checkable, checked or partly checked, and for a group header expandable
// and expanded or collapsed.

class QAccessibleInterface;
class QObject;
class QString;

namespace lumbra::app {

/// The interface for the carver's result list; none for other objects.
QAccessibleInterface* carverResultListAccessibleFactory(const QString& className, QObject* object);

class CarverResultListView;

/// Installs the factory (once) and makes it the interface of `list`, whose
/// model is set.
void installCarverResultListAccessibility(CarverResultListView& list);

}  // namespace lumbra::app
