#pragma once
// Choosing the interface language in any window: a language's text direction
// and locale for a widget tree, the remembered follow-the-system choice, the
// pop-up picker and the compact globe button with its menu.

#include <QComboBox>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"

class QLabel;
class QMenu;

namespace ivra::ui {

/// Right-to-left for Arabic, Persian and Hebrew.
Qt::LayoutDirection ivraLayoutDirection(IvraLanguage language);
/// Sets the locale of `widget` and its children to the language's ("pt-BR" as pt_BR).
void ivraLocaleEnvironment(QWidget& widget, IvraLanguage language);
/// Sets the layout direction of `widget` and its children to the language's.
void ivraContentLayoutDirection(QWidget& widget, IvraLanguage language);

/// Whether the stored preference is to follow the system. Each control owns one.
class IvraLanguagePickerState {
public:
    IvraLanguagePickerState();
    bool isFollowingSystem() const { return isFollowingSystem_; }
    /// Re-reads the stored preference.
    void syncFromDefaults();

    /// Stores "system", then hands `onSelect` the resolved system language while
    /// the store is guarded, so an owner that calls `setCurrent` keeps "system".
    void chooseSystem(const std::function<void(IvraLanguage)>& onSelect);
    /// Stores `language` (even when it is already current) and reports it.
    void chooseLanguage(IvraLanguage language, const std::function<void(IvraLanguage)>& onSelect);

private:
    bool isFollowingSystem_;
};

/// One entry of the language menus: the system entry (no language) or a language.
struct IvraLanguageChoice {
    std::optional<IvraLanguage> language;
    std::string title;
    bool checked = false;
};

/// The system entry followed by every language sorted by English name; the
/// check mark is on the system entry while following the system, else on `language`.
std::vector<IvraLanguageChoice> ivraLanguageChoices(IvraLanguage language, bool isFollowingSystem);

/// "Language" / "Dil": the tooltip and the picker's default title.
std::string ivraLanguageTitle(IvraLanguage language);

/// A pop-up picker of the language, with an optional title.
class IvraLanguagePicker : public QWidget {
public:
    IvraLanguagePicker(std::optional<std::string> title, IvraLanguage language, bool showTitle,
                       std::function<void(IvraLanguage)> onSelect, QWidget* parent = nullptr);
    /// The two-way form: the chosen language is written into `selection`.
    IvraLanguagePicker(std::optional<std::string> title, IvraLanguage* selection, bool showTitle,
                       QWidget* parent = nullptr);

    QComboBox* comboBox() const { return combo_; }
    const IvraLanguagePickerState& state() const { return state_; }
    static constexpr int minimumWidth = 190;
    static constexpr int maximumWidth = 260;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();
    void chosen(int index);

    IvraLanguage language_;
    std::function<void(IvraLanguage)> onSelect_;
    IvraLanguagePickerState state_;
    QLabel* label_ = nullptr;
    QComboBox* combo_;
    bool filling_ = false;
};

/// The globe capsule with the language's short code; a click opens the menu.
class IvraLanguageMenuButton : public QToolButton {
public:
    IvraLanguageMenuButton(IvraLanguage language, std::function<void(IvraLanguage)> onSelect, QWidget* parent = nullptr);
    IvraLanguageMenuButton(IvraLanguage* selection, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    /// The menu as it is about to open (rebuilt each time).
    QMenu* languageMenu() const { return menu_; }
    const IvraLanguagePickerState& state() const { return state_; }
    IvraLanguage language() const { return language_; }
    /// Follows a language chosen elsewhere: the capsule's code, tooltip and check mark change in place.
    void setLanguage(IvraLanguage language);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildMenu();

    IvraLanguage language_;
    std::function<void(IvraLanguage)> onSelect_;
    IvraLanguagePickerState state_;
    QMenu* menu_;
};

}  // namespace ivra::ui
