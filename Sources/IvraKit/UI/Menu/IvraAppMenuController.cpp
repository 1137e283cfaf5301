/*
 * Builds a menu bar from a description and keeps its captions, visibility and enabled states
 * current. Items come in two kinds: bound ones, whose predicates and action sit in itemBindings_
 * and are checked before the action runs, and standard ones, which run their command directly and
 * only have their title refreshed. Opening a menu leads to menuNeedsUpdate, closing it to
 * releaseShortcuts, and triggering a bound item to handleMenuAction. The tables are keyed by raw
 * action and menu pointers, so entries must be erased before a rebuild deletes what they point to.
 */
#include "IvraKit/UI/Menu/IvraAppMenuController.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "IvraKit/Localization/IvraText.hpp"

namespace ivra::ui {

// Assembles Qt's portable text form and lets QKeySequence parse it: "z" with command and shift
// gives "Ctrl+Shift+Z", and "," with command gives "Ctrl+,".
QKeySequence ivraMenuShortcut(const std::string& keyEquivalent, std::uint32_t modifiers) {
    if (keyEquivalent.empty()) return {};
    QString text;
    if (modifiers & IvraKeyModifiers::command) text += QStringLiteral("Ctrl+");
    if (modifiers & IvraKeyModifiers::control) text += QStringLiteral("Meta+");
    if (modifiers & IvraKeyModifiers::option) text += QStringLiteral("Alt+");
    if (modifiers & IvraKeyModifiers::shift) text += QStringLiteral("Shift+");
    text += QString::fromStdString(keyEquivalent).toUpper();
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

namespace {

/// A title as Qt shows it: a single "&" would make a mnemonic of the next
/// character (underlined, and answering Alt), so it is doubled to read as written.
QString menuCaption(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

/// The widget a text command goes to: the focused text field itself, or the
/// line edit inside an editable combo box or a spin box.
QWidget* textTarget() {
    QWidget* focus = QApplication::focusWidget();
    // qobject_cast gives null for a null pointer, so with no focused widget both tests fail and
    // null is returned.
    if (auto* combo = qobject_cast<QComboBox*>(focus); combo != nullptr && combo->isEditable()) return combo->lineEdit();
    // QAbstractSpinBox keeps its lineEdit() accessor protected, so the field is looked up as a
    // child.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus)) return spin->findChild<QLineEdit*>();
    return focus;
}

/// What the responder chain does with a standard text command: the focused
/// text field's slot of that name (undo, redo, cut, copy, paste, selectAll).
void sendTextCommand(const char* slot) {
    // The slot is looked up by name at run time. A focused widget without such a slot, a button
    // for example, makes invokeMethod fail and nothing else happens.
    if (QWidget* target = textTarget()) QMetaObject::invokeMethod(target, slot);
}

// An open QMenu is a top-level widget too; it is left out so that minimising and raising windows
// does not touch it.
std::vector<QWidget*> visibleTopLevels() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !qobject_cast<QMenu*>(widget)) windows.push_back(widget);
    }
    return windows;
}

}  // namespace

bool IvraAppMenuController::isTextInputFocused() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return false;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
        qobject_cast<QAbstractSpinBox*>(focus)) {
        return true;
    }
    // An editable combo box holds the focus on behalf of its inner line edit, so the QLineEdit
    // test above does not catch it. One that only offers a list does not count as text input.
    auto* combo = qobject_cast<QComboBox*>(focus);
    return combo != nullptr && combo->isEditable();
}

std::string IvraAppMenuController::text(std::string_view en, std::string_view tr) const {
    // The language is asked for on each call, which is what lets a stored title closure give a new
    // caption after a language switch.
    return ivraText(en, tr, std::nullopt, options_.language ? options_.language() : IvraLanguage::current());
}

// The strings are held by value but the controller by pointer, so the closure must not be called
// after the controller is gone.
IvraTitleClosure IvraAppMenuController::pair(std::string en, std::string tr) const {
    return [this, en = std::move(en), tr = std::move(tr)] { return text(en, tr); };
}

// The title is resolved here for the first caption only. A menu whose title can change must also
// be put into menuTitleUpdaters_ by the caller. Both connections have the controller as context,
// so they end with it.
QMenu* IvraAppMenuController::newMenu(const IvraTitleClosure& title, QWidget* parent) {
    auto* menu = new QMenu(menuCaption(title()), parent);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] { releaseShortcuts(menu); });
    return menu;
}

// Makes an item whose trigger goes through handleMenuAction. The action is a child of the menu,
// which menuNeedsUpdate relies on when it decides what to delete in a rebuild.
QAction* IvraAppMenuController::addBound(QMenu* menu, ItemBinding binding, const std::string& key,
                                         std::uint32_t modifiers) {
    auto* item = new QAction(menuCaption(binding.title()), menu);
    if (!key.empty()) item->setShortcut(ivraMenuShortcut(key, modifiers));
    if (binding.isHidden) item->setVisible(!binding.isHidden());
    connect(item, &QAction::triggered, this, [this, item] { handleMenuAction(item); });
    // Moving empties the local binding, so its title and isHidden have to be used before this
    // line.
    itemBindings_[item] = std::move(binding);
    menu->addAction(item);
    return item;
}

// Makes an item that runs its command with no validation: it gets no entry in itemBindings_, only
// one in titleUpdaters_ for its caption.
QAction* IvraAppMenuController::addStandard(QMenu* menu, const IvraTitleClosure& title, const std::string& key,
                                            std::uint32_t modifiers, std::function<void()> command) {
    auto* item = new QAction(menuCaption(title()), menu);
    if (!key.empty()) item->setShortcut(ivraMenuShortcut(key, modifiers));
    connect(item, &QAction::triggered, this, [command = std::move(command)] { command(); });
    titleUpdaters_[item] = title;
    menu->addAction(item);
    return item;
}

IvraAppMenuController::IvraAppMenuController(IvraAppMenuOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Created without a parent, since the window that takes the bar becomes its owner.
    mainMenu_ = new QMenuBar();
    const IvraTitleClosure windowTitle = pair("Window", "Pencere");
    // Created early but added to the bar at the end, which puts it after the custom menus.
    windowsMenu_ = newMenu(windowTitle, mainMenu_);

    // The app menu: its title is the app's name in every language.
    const std::string appName = options_.appName;
    QMenu* appMenu = newMenu([appName] { return appName; }, mainMenu_);
    mainMenu_->addMenu(appMenu);
    if (options_.onOpenSettings) {
        const IvraTitleClosure settings = options_.settingsTitle ? options_.settingsTitle : pair("Settings…", "Ayarlar…");
        // The braces fill ItemBinding in order: title, isEnabled, isHidden, skipWhenEditingText,
        // action. An empty predicate means enabled and visible.
        addBound(appMenu, {settings, nullptr, nullptr, false, options_.onOpenSettings}, ",", IvraKeyModifiers::command);
        appMenu->addSeparator();
    }
    addBound(appMenu,
             {pair("Send Feedback & Ideas…", "Geri Bildirim & Fikir Gönder…"), nullptr, nullptr, false,
              [this] {
                  // The item is there even without a handler; choosing it then does nothing.
                  if (options_.onSendFeedback) options_.onSendFeedback();
              }},
             "", 0);
    appMenu->addSeparator();
    // Hiding the app minimises its windows. "Hide Others" and "Show All" are
    // left out: a client cannot hide or reveal other programs' windows here.
    addStandard(appMenu, [this, appName] { return text("Hide " + appName, appName + " Uygulamasını Gizle"); }, "h",
                IvraKeyModifiers::command, [] {
                    for (QWidget* window : visibleTopLevels()) window->showMinimized();
                });
    appMenu->addSeparator();
    addStandard(appMenu, [this, appName] { return text("Quit " + appName, appName + " Uygulamasından Çık"); }, "q",
                IvraKeyModifiers::command, [] {
                    // Qt's quit asks the application first (an app may refuse while work runs)
                    // and only then closes the windows; closing them here first would
                    // hide them even when the quit is then refused.
                    QCoreApplication::quit();
                });

    if (!options_.fileMenuItems.empty()) {
        const IvraTitleClosure fileTitle = pair("File", "Dosya");
        QMenu* file = newMenu(fileTitle, mainMenu_);
        // Registered so that refreshTitles and the menu's next opening resolve the title again.
        // The app menu needs no entry because its title does not change.
        menuTitleUpdaters_[file] = fileTitle;
        appendElements(options_.fileMenuItems, file);
        mainMenu_->addMenu(file);
    }

    const IvraTitleClosure editTitle = pair("Edit", "Düzen");
    QMenu* edit = newMenu(editTitle, mainMenu_);
    menuTitleUpdaters_[edit] = editTitle;
    populateEditMenu(edit, options_.editOverrides);
    mainMenu_->addMenu(edit);

    // Custom menus keep the order of the options and stand between Edit and Window.
    for (const IvraCustomMenu& custom : options_.customMenus) {
        QMenu* menu = newMenu(custom.title, mainMenu_);
        menuTitleUpdaters_[menu] = custom.title;
        appendElements(custom.elements, menu);
        mainMenu_->addMenu(menu);
    }

    windowsMenu_->setTitle(menuCaption(windowTitle()));
    menuTitleUpdaters_[windowsMenu_] = windowTitle;
    addStandard(windowsMenu_, pair("Minimize", "Küçült"), "m", IvraKeyModifiers::command, [] {
        if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
    });
    // With an empty closeWindowKeyEquivalent the item is added without a shortcut.
    addStandard(windowsMenu_, pair("Close Window", "Pencereyi Kapat"), options_.closeWindowKeyEquivalent,
                options_.closeWindowModifiers, [] {
                    if (QWidget* window = QApplication::activeWindow()) window->close();
                });
    windowsMenu_->addSeparator();
    addStandard(windowsMenu_, pair("Bring All to Front", "Tümünü Öne Getir"), "", 0, [] {
        QWidget* active = QApplication::activeWindow();
        for (QWidget* window : visibleTopLevels()) {
            if (window != active) window->raise();
        }
        // The active window is raised last, so that it ends up above the others that were just
        // raised.
        if (active != nullptr) active->raise();
    });
    mainMenu_->addMenu(windowsMenu_);
}

// mainMenu_ is a QPointer and reads null once a window has deleted the bar, so the test below does
// not touch a dead object.
IvraAppMenuController::~IvraAppMenuController() {
    // A bar that no window took is ours to delete; one in a window goes with it.
    if (mainMenu_ != nullptr && mainMenu_->parent() == nullptr) delete mainMenu_;
}

// Adds the elements in order and calls itself for submenus, so nesting can go to any depth. It
// only appends: a menu that is to be refilled must be emptied and unregistered first.
void IvraAppMenuController::appendElements(const std::vector<IvraMenuElement>& elements, QMenu* menu) {
    for (const IvraMenuElement& element : elements) {
        if (const IvraMenuItem* item = element.asItem()) {
            addBound(menu, {item->title, item->isEnabled, item->isHidden, item->skipWhenEditingText, item->action},
                     item->keyEquivalent, item->modifiers);
        } else if (const IvraMenuDivider* divider = element.asDivider()) {
            QAction* separator = menu->addSeparator();
            if (divider->isHidden) {
                separator->setVisible(!divider->isHidden());
                // A divider has no title and no action, so its visibility check is kept in a table
                // of its own. A divider without isHidden needs no entry.
                hiddenChecks_[separator] = divider->isHidden;
            }
        } else if (const IvraSubmenu* submenu = element.asSubmenu()) {
            QMenu* child = newMenu(submenu->title, menu);
            menuTitleUpdaters_[child] = submenu->title;
            // The submenu's row in its parent is the child's menuAction. With this entry the row
            // gets its caption when the parent opens, before the child itself is opened.
            titleUpdaters_[child->menuAction()] = submenu->title;
            // The closure is kept as well as called: the call below fills the submenu now, so its
            // shortcuts exist before it is first opened, and menuNeedsUpdate calls it again at
            // each opening.
            dynamicSubmenuBuilders_[child] = submenu->items;
            appendElements(submenu->items(), child);
            menu->addMenu(child);
        }
    }
}

// Walks a fixed table of commands. Without an override a command goes to the focused text field;
// with one it becomes a bound item that runs the override, unless text is being edited. Duplicate
// has no standard text slot, so it appears only with an override and runs that override even
// during text editing.
void IvraAppMenuController::populateEditMenu(QMenu* menu, const std::optional<IvraEditMenuOverrides>& overrides) {
    struct Command {
        const char* en;
        const char* tr;
        const char* key;
        std::uint32_t modifiers;
        // Pointers to members let one loop pick each command's own override and predicate out of
        // the overrides.
        IvraAction IvraEditMenuOverrides::*override;
        IvraPredicate IvraEditMenuOverrides::*canRun;
        const char* slot;  ///< the standard text command; none for Duplicate
    };
    constexpr std::uint32_t cmd = IvraKeyModifiers::command;
    const Command commands[] = {
        {"Undo", "Geri Al", "z", cmd, &IvraEditMenuOverrides::undo, &IvraEditMenuOverrides::canUndo, "undo"},
        {"Redo", "Yinele", "z", cmd | IvraKeyModifiers::shift, &IvraEditMenuOverrides::redo,
         &IvraEditMenuOverrides::canRedo, "redo"},
        {nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {"Cut", "Kes", "x", cmd, &IvraEditMenuOverrides::cut, nullptr, "cut"},
        {"Copy", "Kopyala", "c", cmd, &IvraEditMenuOverrides::copy, nullptr, "copy"},
        {"Paste", "Yapıştır", "v", cmd, &IvraEditMenuOverrides::paste, nullptr, "paste"},
        {"Duplicate", "Çoğalt", "d", cmd, &IvraEditMenuOverrides::duplicate, nullptr, nullptr},
        {"Select All", "Tümünü Seç", "a", cmd, &IvraEditMenuOverrides::selectAll, nullptr, "selectAll"},
    };
    for (const Command& command : commands) {
        // The row of nulls stands for the separator between Redo and Cut.
        if (command.en == nullptr) {
            menu->addSeparator();
            continue;
        }
        // Without any overrides this is an empty action, which leads to the standard branch below.
        const IvraAction override = overrides ? (*overrides).*(command.override) : IvraAction();
        const IvraTitleClosure title = pair(command.en, command.tr);
        if (!override) {
            if (command.slot != nullptr) {
                addStandard(menu, title, command.key, command.modifiers, [slot = command.slot] { sendTextCommand(slot); });
            }
            continue;
        }
        IvraPredicate isEnabled;
        if (command.canRun != nullptr) {
            // Reading overrides is valid here: a non-empty override can only have come from it.
            const IvraPredicate canRun = (*overrides).*(command.canRun);
            // The app's predicate speaks for the app's own undo or redo, not for a text field's.
            // If canUndo says false while a line edit has the focus, Undo still stays enabled and
            // the shortcut reaches the line edit. A missing predicate counts as true.
            isEnabled = [canRun] { return isTextInputFocused() || !canRun || canRun(); };
        }
        IvraAction action = override;
        if (command.slot != nullptr) {
            // While text is being edited the text field keeps its own command.
            action = [override, slot = command.slot] {
                // The focus is tested when the command runs, not when the menu is built, so the
                // same item serves both cases.
                if (isTextInputFocused()) sendTextCommand(slot);
                else override();
            };
        }
        addBound(menu, {title, isEnabled, nullptr, false, action}, command.key, command.modifiers);
    }
}

// The one rule for whether a bound item may run, used both for its look in an open menu and right
// before its action. Hidden items are refused first, then those that give way to text editing; an
// item without isEnabled is allowed.
bool IvraAppMenuController::bindingAllows(const ItemBinding& binding) const {
    if (binding.isHidden && binding.isHidden()) return false;
    if (binding.skipWhenEditingText && isTextInputFocused()) return false;
    return !binding.isEnabled || binding.isEnabled();
}

bool IvraAppMenuController::validateMenuItem(QAction* item) {
    const auto found = itemBindings_.find(item);
    if (found == itemBindings_.end()) return true;
    const ItemBinding& binding = found->second;
    item->setText(menuCaption(binding.title()));
    item->setVisible(!(binding.isHidden && binding.isHidden()));
    // The enabled state is only returned; menuNeedsUpdate passes it to setEnabled.
    return bindingAllows(binding);
}

// Goes through the three tables that hold titles; visibility and enabled states stay as they are.
// The tables hold raw pointers, so the menus must still exist when this is called.
void IvraAppMenuController::refreshTitles() {
    for (const auto& [menu, title] : menuTitleUpdaters_) menu->setTitle(menuCaption(title()));
    for (const auto& [item, title] : titleUpdaters_) item->setText(menuCaption(title()));
    for (const auto& [item, binding] : itemBindings_) item->setText(menuCaption(binding.title()));
}

void IvraAppMenuController::menuNeedsUpdate(QMenu* menu) {
    if (const auto title = menuTitleUpdaters_.find(menu); title != menuTitleUpdaters_.end()) {
        menu->setTitle(menuCaption(title->second()));
    }
    if (const auto builder = dynamicSubmenuBuilders_.find(menu); builder != dynamicSubmenuBuilders_.end()) {
        // Has to come before the actions are removed, because it finds the entries by walking the
        // menu's current actions.
        unregisterBindings(menu);
        const QList<QAction*> items = menu->actions();
        for (QAction* item : items) {
            menu->removeAction(item);
            // A submenu's row belongs to the child menu and goes with it, while other actions are
            // deleted only if this menu is their parent. deleteLater keeps them alive until
            // control returns to the event loop, in case one is still in use further up the call.
            if (QMenu* child = item->menu()) child->deleteLater();
            else if (item->parent() == menu) item->deleteLater();
        }
        // Erasing other entries has left the builder iterator valid, but appendElements may add
        // nested submenus to the same table and cause a rehash, so builder must not be used after
        // this line.
        appendElements(builder->second(), menu);
        return;
    }
    for (QAction* item : menu->actions()) {
        // validateMenuItem already sets text and visibility for bound items, so the two table
        // lookups below are for standard items, submenu rows and dividers.
        if (itemBindings_.contains(item)) {
            item->setEnabled(validateMenuItem(item));
            continue;
        }
        if (const auto title = titleUpdaters_.find(item); title != titleUpdaters_.end()) {
            item->setText(menuCaption(title->second()));
        }
        if (const auto hidden = hiddenChecks_.find(item); hidden != hiddenChecks_.end()) {
            item->setVisible(!hidden->second());
        }
    }
}

// Qt ignores the shortcut of a disabled or hidden action. If Undo was disabled at the last opening
// and the user then makes a change, Ctrl+Z would stay dead until the menu was opened again.
// Dividers and standard items are left alone.
void IvraAppMenuController::releaseShortcuts(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        if (itemBindings_.contains(item)) {
            item->setEnabled(true);
            item->setVisible(true);
        }
    }
}

void IvraAppMenuController::handleMenuAction(QAction* item) {
    const auto found = itemBindings_.find(item);
    // An item already unregistered by a rebuild but still waiting for its deletion ends here.
    if (found == itemBindings_.end()) return;
    // A copy: the action may rebuild the menu that holds this binding.
    const ItemBinding binding = found->second;
    // The state may have changed since the menu was drawn, and a shortcut arrives with no menu
    // opened at all, so the predicates are asked again.
    if (!bindingAllows(binding) || !binding.action) return;
    binding.action();
}

// Forgets everything inside the menu, at any depth, without deleting it. The menu's own title and
// builder entries stay, since menuNeedsUpdate still needs them for the refill. A leftover key
// would be a dangling pointer and could match a new action created at the same address.
void IvraAppMenuController::unregisterBindings(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        itemBindings_.erase(item);
        hiddenChecks_.erase(item);
        titleUpdaters_.erase(item);
        if (QMenu* child = item->menu()) {
            unregisterBindings(child);
            // The child menu is about to be deleted, so its own entries go too, after the
            // recursion has cleared its items.
            menuTitleUpdaters_.erase(child);
            dynamicSubmenuBuilders_.erase(child);
        }
    }
}

// A rebuild that yields the same elements leaves the five counts unchanged; a count that grows
// from one opening to the next would mean entries were left behind. The values follow the field
// order of TableSizes.
IvraAppMenuController::TableSizes IvraAppMenuController::tableSizes() const {
    return {itemBindings_.size(), hiddenChecks_.size(), titleUpdaters_.size(), menuTitleUpdaters_.size(),
            dynamicSubmenuBuilders_.size()};
}

}  // namespace ivra::ui
