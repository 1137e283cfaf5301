#include "IvraKit/UI/Layout/IvraTabOrder.hpp"

#include <QWidget>

namespace ivra::ui {

void ivraPlaceInTabOrderAfter(QWidget* holder, const std::vector<QWidget*>& stops) {
    // QWidget::setTabOrder ties only widgets that take the focus; the holder
    // takes it for as long as the row is tied to it, and is no Tab stop after.
    const Qt::FocusPolicy policy = holder->focusPolicy();
    if (policy == Qt::NoFocus) holder->setFocusPolicy(Qt::TabFocus);
    QWidget* previous = holder;
    for (QWidget* stop : stops) {
        if (stop->focusPolicy() == Qt::NoFocus || stop->window() != holder->window()) continue;
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
    if (policy == Qt::NoFocus) holder->setFocusPolicy(policy);
}

}  // namespace ivra::ui
