/*
 * Compares before setting, so repeating an unchanged name never reaches
 * QWidget::setAccessibleName.
 */
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"

#include <QWidget>

namespace ivra::ui {

void ivraSetAccessibleName(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

}  // namespace ivra::ui
