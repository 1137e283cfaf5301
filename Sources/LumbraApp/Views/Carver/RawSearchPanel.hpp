#pragma once
// The raw text and hex search panel of the carver's toolbar: the query, the
// mode picker and "Search Sectors", then, once there are matches, their count
// with "Add All to Recovery List" and a strip of the first match chips. A chip
// opens its match in the inspector. The query, mode and matches live in the
// view model, so closing the panel loses nothing.

#include <QAbstractButton>
#include <QFrame>

#include <vector>

#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;

/// One match: its offset over one line of its snippet.
class RawMatchChip : public QAbstractButton {
public:
    RawMatchChip(const QString& offset, const QString& snippet, QWidget* parent = nullptr);
    QString offsetText() const { return offset_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString offset_;
    QString snippet_;
};

class RawSearchPanel : public QFrame {
public:
    explicit RawSearchPanel(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);

    QLineEdit* queryField() const { return query_; }
    QComboBox* modePicker() const { return mode_; }
    ivra::ui::IvraLabelButton* searchButton() const { return search_; }
    QLabel* matchHeader() const { return header_; }
    ivra::ui::IvraLabelButton* addAllButton() const { return addAll_; }
    const std::vector<RawMatchChip*>& chips() const { return chips_; }
    QWidget* matchRow() const { return matchRow_; }

private:
    void reread();

    RescueStudioViewModel& viewModel_;
    QLineEdit* query_ = nullptr;
    QComboBox* mode_ = nullptr;
    ivra::ui::IvraLabelButton* search_ = nullptr;
    QWidget* matchRow_ = nullptr;
    QLabel* header_ = nullptr;
    ivra::ui::IvraLabelButton* addAll_ = nullptr;
    QScrollArea* strip_ = nullptr;
    QHBoxLayout* chipLayout_ = nullptr;
    std::vector<RawMatchChip*> chips_;
    std::vector<Uuid> shownChips_;
    bool filling_ = false;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
