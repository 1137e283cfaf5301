#pragma once
// The kit's AI settings card: a host embeds it to let the user pick the AI
// back-end and model. It edits the host's configuration through a binding and
// hands an own API key to the host's callbacks; it never stores a key itself.
// While shown it refreshes the account (when stale) and then the catalog with
// local discovery; hiding it ends that chain.

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "IvraKit/Cloud/IvraAIConfig.hpp"
#include "IvraKit/Cloud/IvraAIModelCatalogStore.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Cloud/IvraUnifiedCatalogBuilder.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsUIState.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"

class QLabel;
class QLineEdit;
class QListWidget;
class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace ivra::ui {

class IvraCreditsAndBudgetSection;
class IvraSpinner;

/// The host's configuration value: read it, replace it whole.
struct IvraAIConfigBinding {
    std::function<IvraAIConfig()> get;
    std::function<void(const IvraAIConfig&)> set;
};

class IvraAIUnifiedSettingsCard : public QWidget {
public:
    IvraAIUnifiedSettingsCard(IvraAIConfigBinding config, bool hasSavedAPIKey,
                              std::function<void(const std::string&)> onSaveAPIKey,
                              std::function<void()> onClearAPIKey, std::function<void()> onConnectElvanti,
                              QColor accentColor, std::optional<IvraLanguage> language,
                              std::shared_ptr<IvraCreditsAccountStore> creditsStore,
                              std::shared_ptr<IvraAIModelCatalogStore> catalogStore, QWidget* parent = nullptr);
    ~IvraAIUnifiedSettingsCard() override;

    IvraAIUnifiedSettingsUIState& uiState() { return uiState_; }
    IvraCreditsAndBudgetSection* creditsSection() const { return creditsSection_; }
    /// The host passes a changed flag after it stored or removed the key.
    void setHasSavedAPIKey(bool saved);
    /// The host tells the card that its configuration changed elsewhere.
    void configurationDidChange() { binding_.scheduleReread(); }
    /// Re-reads everything now (a first fill, or a test that does not wait a turn).
    void rereadNow() { binding_.rereadNow(); }

    /// Whole-value choice for a row; the tiles and the model list use it.
    void applyModelSelection(const IvraUnifiedModelRowItem& row);
    void selectProvider(IvraAIProvider provider);
    void saveAPIKey();
    void clearAPIKey();
    void updateModelList();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string t(std::string_view en, std::string_view tr) const { return uiState_.t(en, tr, languageOverride_); }
    IvraLanguage language() const { return uiState_.effectiveLanguage(languageOverride_); }
    void reread();
    QWidget* makeDisclosure(const QString& objectName, Published<bool>& expanded, QWidget* content,
                            QPushButton** header);
    void fillQuickPicks(const std::vector<IvraUnifiedModelRowItem>& rows);
    void fillModelList(const std::vector<IvraUnifiedModelRowItem>& rows);
    void fillProviderSection();
    void fillAdvanced(const std::vector<IvraUnifiedModelRowItem>& rows);

    IvraAIConfigBinding config_;
    bool hasSavedAPIKey_;
    std::function<void(const std::string&)> onSaveAPIKey_;
    std::function<void()> onClearAPIKey_;
    std::function<void()> onConnectElvanti_;
    QColor accent_;
    std::optional<IvraLanguage> languageOverride_;
    std::shared_ptr<IvraCreditsAccountStore> creditsStore_;
    std::shared_ptr<IvraAIModelCatalogStore> catalogStore_;
    IvraAIUnifiedSettingsUIState uiState_;
    ViewBinding binding_;
    std::vector<IvraUnifiedModelRowItem> rows_;
    // Each showing gets a new number; work started for an older showing stops.
    std::shared_ptr<int> showing_ = std::make_shared<int>(0);
    // Cancels the account refresh of the current showing when the card is hidden.
    std::stop_source showingStop_;

    IvraCreditsAndBudgetSection* creditsSection_ = nullptr;
    QLabel* quickHeading_ = nullptr;
    QLabel* quickSubheading_ = nullptr;
    QLabel* activeCapsule_ = nullptr;
    QWidget* quickGrid_ = nullptr;

    QPushButton* modelsHeader_ = nullptr;
    QWidget* modelsContent_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QAbstractButton* clearSearch_ = nullptr;
    QWidget* chipRow_ = nullptr;
    QListWidget* modelList_ = nullptr;
    QLabel* emptyLabel_ = nullptr;

    QPushButton* providerHeader_ = nullptr;
    QWidget* providerContent_ = nullptr;
    QLabel* introLabel_ = nullptr;
    QWidget* providerTiles_ = nullptr;
    QLabel* keyCaption_ = nullptr;
    QWidget* savedBadge_ = nullptr;
    QWidget* keyBlock_ = nullptr;
    QLineEdit* keyField_ = nullptr;
    QPushButton* saveKey_ = nullptr;
    QPushButton* clearKey_ = nullptr;
    QLabel* keyFeedback_ = nullptr;
    QWidget* creditsHintRow_ = nullptr;
    QLabel* creditsHintSymbol_ = nullptr;
    QLabel* creditsHint_ = nullptr;
    QPushButton* connectElvanti_ = nullptr;

    QPushButton* advancedHeader_ = nullptr;
    QWidget* advancedContent_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    IvraSpinner* updateSpinner_ = nullptr;
    QLabel* manualHeading_ = nullptr;
    QLabel* endpointLabel_ = nullptr;
    QLabel* modelLabel_ = nullptr;
    QLineEdit* endpointField_ = nullptr;
    QLineEdit* modelField_ = nullptr;
};

}  // namespace ivra::ui
