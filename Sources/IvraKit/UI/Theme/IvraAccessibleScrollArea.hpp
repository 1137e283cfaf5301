#pragma once
// Scroll areas as assistive technology reads them. A scroll area's children
// are its viewport and the scroll bars that show, so their number changes as
// the window is resized; a screen reader asks for the count and then for each
// child, with any number of resizes in between. Qt's own interface for scroll
// areas (up to at least 6.4) reads its list at whatever index it is asked for,
// out of its bounds too, and takes the application down. This one works out
// the children at every call and answers an index outside them with none.

class QAccessibleInterface;
class QObject;
class QString;

namespace ivra::ui {

/// The interface for QScrollArea and any other QAbstractScrollArea that Qt
/// answers with its plain scroll-area interface; none for other objects, so
/// item views, text editors and every area with an interface of its own keep
/// theirs. Same role (client) and children as Qt's: the viewport, then the
/// horizontal and the vertical scroll bar's container while that bar shows,
/// then the corner widget while it shows.
QAccessibleInterface* ivraAccessibleScrollAreaFactory(const QString& className, QObject* object);

/// Installs the factory; once per application, before the first scroll area
/// is asked for (called by ivraInstallApplicationStyle).
void ivraInstallAccessibleScrollAreas();

}  // namespace ivra::ui
