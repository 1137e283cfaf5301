#pragma once
// The studio's left column: the six recovery modules as tab buttons with the
// count each one holds, and at the bottom the read-only guard card with the
// button that opens the suite's disk utility.

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/ViewModels/StudioEnums.hpp"

class QLabel;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;

/// The figures the badges are made of.
struct RescueSidebarCounts {
    std::size_t snapshots = 0;
    std::size_t scavengedItems = 0;
    std::size_t carvedItems = 0;
    std::size_t repairReports = 0;
    int vaultTotalEntries = 0;
    int vaultDeletedEntries = 0;
};

RescueSidebarCounts rescueSidebarCounts(const RescueStudioViewModel& viewModel);
/// The badge of a tab; none for a tab without a count or a count below 1.
std::optional<long long> rescueSidebarBadgeCount(RescueStudioTab tab, const RescueSidebarCounts& counts);
std::string rescueTabTitle(RescueStudioTab tab, ivra::IvraLanguage language);

/// What a module row draws beside its symbol: the title at the size it fits
/// (13 down to 11 pixels) and the badge. A count is shown in full unless the
/// title would not fit beside it even at 11 pixels; then it is shortened to
/// thousands ("999K", Turkish "999B") or millions ("12M", "12Mn"). Only a
/// title too long for the row without a badge is elided.
struct RescueSidebarRowText {
    QString title;  ///< as drawn: one line, else two (broken at a space), elided only as the last resort
    int titlePixelSize = 13;
    QString badge;  ///< empty: none
};
RescueSidebarRowText rescueSidebarRowText(const QString& title, std::optional<long long> badge, bool selected,
                                          ivra::IvraLanguage language, qreal rowWidth);
/// A count shortened to whole thousands or millions, rounded down.
QString rescueSidebarShortCount(long long count, ivra::IvraLanguage language);

/// One module row: symbol, title and badge; the selected row is filled and outlined.
class RescueSidebarTabButton : public QAbstractButton {
public:
    RescueSidebarTabButton(RescueStudioTab tab, QWidget* parent = nullptr);
    RescueStudioTab tab() const { return tab_; }
    void setState(const QString& title, std::optional<long long> badge, bool selected,
                  ivra::IvraLanguage language = ivra::IvraLanguage::en);
    bool isSelected() const { return selected_; }
    std::optional<long long> badge() const { return badge_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RescueStudioTab tab_;
    std::optional<long long> badge_;
    bool selected_ = false;
    ivra::IvraLanguage language_ = ivra::IvraLanguage::en;
};

class RescueSidebarView : public QWidget {
public:
    static constexpr int sidebarWidth = 224;

    explicit RescueSidebarView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);
    RescueSidebarTabButton* tabButton(RescueStudioTab tab) const;
    ivra::ui::IvraLabelButton* launchButton() const { return launch_; }
    QLabel* sectionTitle() const { return sectionTitle_; }
    QWidget* guardCard() const { return guardCard_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reread();
    void fitGuardCard();

    RescueStudioViewModel& viewModel_;
    std::array<RescueSidebarTabButton*, 6> buttons_{};
    QLabel* sectionTitle_;
    QLabel* cardTitle_;
    QLabel* cardText_;
    ivra::ui::IvraLabelButton* launch_;
    QWidget* guardCard_;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
