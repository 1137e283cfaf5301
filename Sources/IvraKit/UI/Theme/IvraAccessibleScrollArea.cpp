#include "IvraKit/UI/Theme/IvraAccessibleScrollArea.hpp"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace ivra::ui {

namespace {

class AccessibleScrollArea final : public QAccessibleWidget {
public:
    explicit AccessibleScrollArea(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return static_cast<int>(children().size()); }

    QAccessibleInterface* child(int index) const override {
        const QWidgetList now = children();
        if (index < 0 || index >= now.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(now.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        auto* widget = qobject_cast<QWidget*>(child->object());
        return widget != nullptr ? static_cast<int>(children().indexOf(widget)) : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        if (!area()->isVisible()) return nullptr;
        for (QWidget* shown : children())
            if (QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(shown);
        return nullptr;
    }

private:
    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }

    /// What the area holds now: the viewport, each bar's container while the bar shows, the corner widget.
    QWidgetList children() const {
        QWidgetList list;
        if (QWidget* viewport = area()->viewport()) list.append(viewport);
        for (QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()})
            if (bar != nullptr && bar->isVisible() && bar->parentWidget() != nullptr) list.append(bar->parentWidget());
        if (QWidget* corner = area()->cornerWidget(); corner != nullptr && corner->isVisible()) list.append(corner);
        return list;
    }
};

}  // namespace

QAccessibleInterface* ivraAccessibleScrollAreaFactory(const QString& className, QObject* object) {
    // Qt asks with each class name from the object's own up to QObject and
    // takes the first answer, so item views and text editors are answered
    // under their own class names before these two are reached.
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea")) return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area != nullptr ? new AccessibleScrollArea(area) : nullptr;
}

void ivraInstallAccessibleScrollAreas() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&ivraAccessibleScrollAreaFactory);
}

}  // namespace ivra::ui
