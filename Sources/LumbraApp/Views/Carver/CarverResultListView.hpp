#pragma once
// The left pane of the carver's results: the filtered items, flat or grouped
// by folder, as one list view over `CarvedItemListModel` and its painting
// delegate. It follows the view model through a binding and keeps no state.

#include <QListView>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"

namespace lumbra::app {

class RescueStudioViewModel;
class CarvedItemListModel;
class CarvedItemDelegate;

class CarverResultListView : public QListView {
public:
    explicit CarverResultListView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    CarvedItemListModel* listModel() const { return model_; }
    CarvedItemDelegate* rowDelegate() const { return delegate_; }
    /// Applies pending view-model changes now instead of on the next event-loop turn.
    void refreshNow() { binding_.rereadNow(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    CarvedItemListModel* model_;
    CarvedItemDelegate* delegate_;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
