#pragma once
// The whole menu bar of an app: app, File, Edit, custom and Window menus, as a
// QMenuBar placed in the window (Qt makes it the desktop's global menu where
// one is offered). Every title is a closure resolved again each time its menu
// opens, so the menus follow the interface language without a rebuild, and
// every bound item is validated again before its action runs, whether it was
// chosen from the menu or reached through its shortcut.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "IvraKit/UI/Menu/IvraMenuModel.hpp"

class QAction;
class QKeySequence;
class QMenu;
#include <QMenuBar>
class QWidget;

namespace ivra::ui {

/// A shortcut of the menu descriptions as a Qt key sequence: command becomes
/// Ctrl, control Meta, option Alt. Empty for an empty key.
QKeySequence ivraMenuShortcut(const std::string& keyEquivalent, std::uint32_t modifiers);

struct IvraAppMenuOptions {
    std::string appName;
    std::function<IvraLanguage()> language;
    IvraTitleClosure settingsTitle;  ///< empty: "Settings…" / "Ayarlar…"
    IvraAction onOpenSettings;       ///< the Settings item exists only with this
    std::vector<IvraMenuElement> fileMenuItems;  ///< the File menu exists only when not empty
    std::optional<IvraEditMenuOverrides> editOverrides;
    std::vector<IvraCustomMenu> customMenus;
    std::string closeWindowKeyEquivalent;
    std::uint32_t closeWindowModifiers = IvraKeyModifiers::command;
    /// What the Feedback item does: the app opens the web feedback page here.
    IvraAction onSendFeedback;
};

class IvraAppMenuController : public QObject {
public:
    explicit IvraAppMenuController(IvraAppMenuOptions options, QObject* parent = nullptr);
    ~IvraAppMenuController() override;

    /// The menu bar; the window takes it (`QMainWindow::setMenuBar` or a layout's menu bar).
    QMenuBar* mainMenu() const { return mainMenu_; }
    QMenu* windowsMenu() const { return windowsMenu_; }

    /// Sets a bound item's title and visibility; whether it is enabled. Unbound items are enabled.
    bool validateMenuItem(QAction* item);
    /// Before a menu opens: its title, its items' titles and states, or a dynamic submenu rebuilt.
    void menuNeedsUpdate(QMenu* menu);
    /// Every menu's and item's title again for the language now: where the bar's
    /// titles are always visible, a language switch changes them all together.
    void refreshTitles();
    /// Runs the item's action when validation allows it now; anything else is ignored.
    void handleMenuAction(QAction* item);

    /// A line edit, text edit, plain text edit, editable combo box or spin box has the keyboard focus.
    static bool isTextInputFocused();

    struct TableSizes {
        std::size_t itemBindings, hiddenChecks, titleUpdaters, menuTitleUpdaters, dynamicSubmenuBuilders;
        friend bool operator==(const TableSizes&, const TableSizes&) = default;
    };
    TableSizes tableSizes() const;

private:
    struct ItemBinding {
        IvraTitleClosure title;
        IvraPredicate isEnabled;
        IvraPredicate isHidden;
        bool skipWhenEditingText = false;
        IvraAction action;
    };

    std::string text(std::string_view en, std::string_view tr) const;
    IvraTitleClosure pair(std::string en, std::string tr) const;
    QMenu* newMenu(const IvraTitleClosure& title, QWidget* parent);
    QAction* addBound(QMenu* menu, ItemBinding binding, const std::string& key, std::uint32_t modifiers);
    QAction* addStandard(QMenu* menu, const IvraTitleClosure& title, const std::string& key, std::uint32_t modifiers,
                         std::function<void()> command);
    void appendElements(const std::vector<IvraMenuElement>& elements, QMenu* menu);
    void populateEditMenu(QMenu* menu, const std::optional<IvraEditMenuOverrides>& overrides);
    void unregisterBindings(QMenu* menu);
    /// After a menu closes its bound items are enabled and shown again, so that
    /// their shortcuts reach `handleMenuAction`, which validates them anew.
    void releaseShortcuts(QMenu* menu);
    bool bindingAllows(const ItemBinding& binding) const;

    IvraAppMenuOptions options_;
    QPointer<QMenuBar> mainMenu_;
    QMenu* windowsMenu_ = nullptr;
    std::unordered_map<QAction*, ItemBinding> itemBindings_;
    std::unordered_map<QAction*, IvraPredicate> hiddenChecks_;
    std::unordered_map<QAction*, IvraTitleClosure> titleUpdaters_;
    std::unordered_map<QMenu*, IvraTitleClosure> menuTitleUpdaters_;
    std::unordered_map<QMenu*, IvraMenuItemsClosure> dynamicSubmenuBuilders_;
};

}  // namespace ivra::ui
