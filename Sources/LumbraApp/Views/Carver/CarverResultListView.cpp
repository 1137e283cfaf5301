#include "LumbraApp/Views/Carver/CarverResultListView.hpp"

#include <QScrollBar>

#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarvedItemDelegate.hpp"
#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"

namespace lumbra::app {

CarverResultListView::CarverResultListView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QListView(parent),
      model_(new CarvedItemListModel(viewModel, this)),
      delegate_(new CarvedItemDelegate(*model_, this)),
      binding_(this, [this, &viewModel] {
          // Flat rows are all equal, so the list places any number of them without asking each
          // its size; the grouped list's header rows are lower than its item rows.
          setUniformItemSizes(!viewModel.carveGroupByFolder.get());
          model_->refresh();
      }) {
    setObjectName(QStringLiteral("carveResultList"));
    setAccessibleName(QStringLiteral("Results"));
    setModel(model_);
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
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

}  // namespace lumbra::app
