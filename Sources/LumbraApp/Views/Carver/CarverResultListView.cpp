#include "LumbraApp/Views/Carver/CarverResultListView.hpp"

#include <QAccessible>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarvedItemDelegate.hpp"
#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultAccessibility.hpp"

namespace lumbra::app {

namespace {

/// The list's rows are chosen by their check state (the recovery selection),
/// not by the view's own selection, which stays empty. A request to select
/// one row (as an item view's accessibility toggle makes) flips that row's
/// check state; the view's other selection requests change nothing. The
/// list's own accessibility interface toggles rows through the model.
class CheckingSelectionModel final : public QItemSelectionModel {
public:
    explicit CheckingSelectionModel(CarvedItemListModel* model) : QItemSelectionModel(model), rows_(model) {}

    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
        if (command == QItemSelectionModel::Select && index.isValid() && index.model() == rows_)
            rows_->toggleChecked(index.row());
    }
    void select(const QItemSelection&, QItemSelectionModel::SelectionFlags) override {}

private:
    CarvedItemListModel* rows_;
};

}  // namespace

CarverResultListView::CarverResultListView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QListView(parent),
      model_(new CarvedItemListModel(viewModel, this)),
      delegate_(new CarvedItemDelegate(*model_, this)),
      binding_(this, [this, &viewModel] {
          // Flat rows are all equal, so the list places any number of them without asking each
          // its size; the grouped list's header rows are lower than its item rows.
          setUniformItemSizes(!viewModel.carveGroupByFolder.get());
          const QString name = QString::fromStdString(ivra::ivraText("Results", "Sonuçlar", std::nullopt, viewModel.language.get()));
          ivra::ui::ivraSetAccessibleName(this, name);
          model_->refresh();
      }) {
    setObjectName(QStringLiteral("carveResultList"));
    setModel(model_);
    QItemSelectionModel* plain = selectionModel();
    setSelectionModel(new CheckingSelectionModel(model_));
    delete plain;
    installCarverResultListAccessibility(*this);
    setItemDelegate(delegate_);
    // Rows are ticked one by one; the accessibility toggle needs a mode that lets a row be chosen.
    setSelectionMode(QAbstractItemView::MultiSelection);
    // Reached with Tab, so a keyboard user can walk the rows; a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    // The studio's ground shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    verticalScrollBar()->setSingleStep(18);
    ivra::ui::ivraApplyDarkScrollBars(*this);

    binding_.observe(viewModel.carvedItems);
    binding_.observe(viewModel.selectedCarveCategory);
    binding_.observe(viewModel.carveSearchQuery);
    binding_.observe(viewModel.carveIntegrityFilter);
    binding_.observe(viewModel.carveMinSizeFilter);
    binding_.observe(viewModel.carveSortOrder);
    binding_.observe(viewModel.carveGroupByFolder);
    binding_.observe(viewModel.collapsedFolderGroups);
    binding_.observe(viewModel.selectedCarveIDs);
    binding_.observe(viewModel.inspectedItem);
    binding_.observe(viewModel.language);
    binding_.observe(viewModel.selectedCarveSourcePath);
    binding_.rereadNow();
}

void CarverResultListView::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        // Return does what a click on the row does: an item is inspected, a group opens or closes.
        const int row = currentIndex().row();
        auto& viewModel = model_->viewModel();
        if (const auto* item = model_->itemAt(row)) {
            viewModel.inspectCarvedItem(RecoverableFileItem(*item));
            return event->accept();
        }
        if (const auto* group = model_->groupAt(row)) {
            viewModel.toggleFolderGroupExpanded(std::string(group->folder));
            return event->accept();
        }
    }
    QListView::keyPressEvent(event);
}

void CarverResultListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // Qt tells the list's own focus once this handler is done, after any row's:
    // the row where the next key acts is told last, so that a screen reader
    // following the focus is on it when Space checks it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!hasFocus() || !QAccessible::isActive()) return;
            const QModelIndex current = currentIndex();
            if (!current.isValid()) return;
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(current.row());
            QAccessible::updateAccessibility(&focus);
        },
        Qt::QueuedConnection);
}

}  // namespace lumbra::app
