#pragma once
// The carver's result toolbar (search field, file-system scan checkbox,
// integrity, size and sort pickers, the action row and the raw search panel's
// slot) and the category pill row with the flat/grouped switch. Every control
// writes a view-model field or calls an action; nothing is kept here.

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/Views/Carver/CarverResultPresentation.hpp"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;

namespace ivra::ui {
class IvraDisclosureAnimator;
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;
class RawSearchPanel;

/// A capsule with a caption or a symbol, filled with the accent when selected.
class CarverCapsuleButton : public QAbstractButton {
public:
    CarverCapsuleButton(std::string symbol, qreal horizontalPadding, QWidget* parent = nullptr);
    void setSelectedLook(bool selected);
    bool selectedLook() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    qreal horizontalPadding_;
    bool selected_ = false;
};

class CarverResultToolbar : public QWidget {
public:
    explicit CarverResultToolbar(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    QCheckBox* fileSystemScanBox() const { return fileSystems_; }
    QComboBox* integrityPicker() const { return integrity_; }
    QComboBox* sizePicker() const { return size_; }
    QComboBox* sortPicker() const { return sort_; }
    ivra::ui::IvraLabelButton* selectAllButton() const { return selectAll_; }
    ivra::ui::IvraLabelButton* clearButton() const { return clear_; }
    ivra::ui::IvraLabelButton* saveSessionButton() const { return save_; }
    ivra::ui::IvraLabelButton* loadSessionButton() const { return load_; }
    ivra::ui::IvraLabelButton* rawSearchButton() const { return rawSearch_; }
    ivra::ui::IvraLabelButton* reportButton() const { return report_; }
    RawSearchPanel* rawSearchPanel() const { return panel_; }

private:
    void reread();

    RescueStudioViewModel& viewModel_;
    QLineEdit* search_ = nullptr;
    QCheckBox* fileSystems_ = nullptr;
    QComboBox* integrity_ = nullptr;
    QComboBox* size_ = nullptr;
    QComboBox* sort_ = nullptr;
    ivra::ui::IvraLabelButton* selectAll_ = nullptr;
    ivra::ui::IvraLabelButton* clear_ = nullptr;
    ivra::ui::IvraLabelButton* save_ = nullptr;
    ivra::ui::IvraLabelButton* load_ = nullptr;
    ivra::ui::IvraLabelButton* rawSearch_ = nullptr;
    ivra::ui::IvraLabelButton* report_ = nullptr;
    RawSearchPanel* panel_ = nullptr;
    ivra::ui::IvraDisclosureAnimator* panelReveal_ = nullptr;
    bool filling_ = false;  ///< pickers being refilled: their signals are not the user's
    ivra::ui::ViewBinding binding_;
};

class CarverCategoryPillRow : public QWidget {
public:
    explicit CarverCategoryPillRow(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    const std::vector<CarverCapsuleButton*>& pills() const { return pillButtons_; }
    const std::vector<CarverCategoryPill>& pillStates() const { return shown_; }
    CarverCapsuleButton* flatButton() const { return flat_; }
    CarverCapsuleButton* groupedButton() const { return grouped_; }

private:
    void reread();

    RescueStudioViewModel& viewModel_;
    QHBoxLayout* pillLayout_ = nullptr;
    std::vector<CarverCapsuleButton*> pillButtons_;
    std::vector<CarverCategoryPill> shown_;
    CarverCapsuleButton* flat_ = nullptr;
    CarverCapsuleButton* grouped_ = nullptr;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
