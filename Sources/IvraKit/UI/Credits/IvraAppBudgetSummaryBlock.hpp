#pragma once
// This app's spending today and this month against its caps, with the
// account's budget warnings. Read-only: the embedding view hands it new values
// whenever the credits store publishes.

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Cloud/IvraCreditsRecords.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

class QLabel;
class QVBoxLayout;

namespace ivra::ui {

class IvraAppBudgetSummaryBlock : public QWidget {
public:
    IvraAppBudgetSummaryBlock(std::string appName, std::optional<IvraAppBudgetStatus> budget,
                              std::vector<IvraBudgetWarning> warnings, IvraLanguage language, QWidget* parent = nullptr);

    /// Redraws for new values; the same values leave the widgets alone.
    void setContent(std::string appName, std::optional<IvraAppBudgetStatus> budget,
                    std::vector<IvraBudgetWarning> warnings, IvraLanguage language);

private:
    void rebuild();

    std::string appName_;
    std::optional<IvraAppBudgetStatus> budget_;
    std::vector<IvraBudgetWarning> warnings_;
    IvraLanguage language_;
    QVBoxLayout* stack_ = nullptr;
};

}  // namespace ivra::ui
