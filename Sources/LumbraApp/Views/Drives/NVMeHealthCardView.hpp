#pragma once
// The health card of the machine's NVMe drive: a header row (status symbol,
// title with the model, one-line summary, chevron) that opens and closes the
// grid of eight metric pills. The open flag lives in the view model, so it
// survives tab switches; the stroke turns to the warning colour while the
// drive is not healthy.

#include <QAbstractButton>

#include <optional>
#include <vector>

#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"

class QLabel;

namespace ivra::ui {
class IvraDisclosureAnimator;
}

namespace lumbra::app {

class RescueStudioViewModel;

/// One metric: the label over the value, white or in the warning colour.
class NVMeMetricPillView : public QWidget {
public:
    explicit NVMeMetricPillView(QWidget* parent = nullptr);
    void setPill(const NVMeMetricPill& pill);
    const NVMeMetricPill& pill() const { return pill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NVMeMetricPill pill_;
    QLabel* label_;
    QLabel* value_;
};

class NVMeHealthCardView : public RescueCardFrame {
public:
    /// The metric grid opens and closes over this time.
    static constexpr int detailsDisclosureMilliseconds = 180;

    explicit NVMeHealthCardView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);
    void setReport(const tessul::NVMeSmartReport& report, bool expanded, ivra::IvraLanguage language);

    QAbstractButton* headerButton() const { return header_; }
    std::string statusSymbol() const { return statusSymbol_; }
    std::string chevronSymbol() const { return chevronSymbol_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* summaryLabel() const { return summary_; }
    QWidget* details() const { return details_; }
    ivra::ui::IvraDisclosureAnimator* detailsDisclosure() const { return detailsReveal_; }
    const std::vector<NVMeMetricPillView*>& pills() const { return pills_; }

private:
    RescueStudioViewModel& viewModel_;
    QAbstractButton* header_;
    QLabel* status_;
    QLabel* title_;
    QLabel* summary_;
    QLabel* chevron_;
    QWidget* details_;
    ivra::ui::IvraDisclosureAnimator* detailsReveal_;
    std::vector<NVMeMetricPillView*> pills_;
    std::string statusSymbol_;
    std::string chevronSymbol_;
};

}  // namespace lumbra::app
