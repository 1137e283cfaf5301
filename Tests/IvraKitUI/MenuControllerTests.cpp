// The main-menu model and controller: the bar's menus, titles per language,
// validation (also for shortcuts), Edit overrides, the language submenu and
// binding tables that do not grow over repeated rebuilds.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/UI/Menu/IvraAppMenuController.hpp"
#include "IvraKit/UI/Menu/IvraMenuModel.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra::ui {
namespace {

using Titles = std::vector<std::string>;

/// What Qt shows for a caption: "&&" reads "&", a single "&" only marks the
/// next character as the keyboard mnemonic and is not shown.
std::string shownCaption(const QString& caption) {
    // Walks the caption once. "Send Feedback && Ideas" comes out as "Send Feedback & Ideas", and
    // "&File" as "File". The tests compare this form, so they do not depend on which letter
    // carries the mnemonic.
    QString shown;
    for (qsizetype index = 0; index < caption.size(); ++index) {
        // Skipping one "&" and then taking the next character unseen covers both cases, since that
        // character may itself be "&". An "&" at the very end has nothing after it and is kept.
        if (caption[index] == QLatin1Char('&') && index + 1 < caption.size()) ++index;
        shown += caption[index];
    }
    return shown.toStdString();
}


// The titles come in bar order, so comparing the whole list checks position as well as wording.
// Each bar action must carry a menu, because it is dereferenced without a check.
Titles barTitles(QMenuBar* bar) {
    Titles titles;
    for (QAction* action : bar->actions()) titles.push_back(shownCaption(action->menu()->title()));
    return titles;
}

// Finds a menu by the title it shows at this moment. After a language change the lookup needs the
// new title once that menu has been updated, and the old one until then. A title that is not on
// the bar gives nullptr.
QMenu* menuNamed(QMenuBar* bar, const std::string& title) {
    for (QAction* action : bar->actions()) {
        if (shownCaption(action->menu()->title()) == title) return action->menu();
    }
    return nullptr;
}

// Separators are written as "---", so a comparison also fixes where the groups of a menu begin and
// end.
Titles itemTitles(QMenu* menu) {
    Titles titles;
    for (QAction* action : menu->actions()) titles.push_back(action->isSeparator() ? "---" : shownCaption(action->text()));
    return titles;
}

// Returns the first item with that shown title, or nullptr. The menu keeps ownership of the
// action, so callers must not delete it.
QAction* itemNamed(QMenu* menu, const std::string& title) {
    for (QAction* action : menu->actions()) {
        if (shownCaption(action->text()) == title) return action;
    }
    return nullptr;
}

/// A shown, active window whose child can take the keyboard focus.
struct FocusWindow {
    // Declared before the button because members are initialised in this order and the button
    // takes the window as its parent. The window deletes its children, so the raw button pointer
    // needs no delete.
    QWidget window;
    QPushButton* button = new QPushButton(QStringLiteral("plain"), &window);
    FocusWindow() {
        new QVBoxLayout(&window);
        window.layout()->addWidget(button);
        window.show();
        // Keyboard focus belongs to the active window. Without activation, setFocus would only be
        // remembered and QApplication::focusWidget() would not report the widget.
        QApplication::setActiveWindow(&window);
    }
    void focus(QWidget* widget) {
        // Adding a parentless widget to the layout makes it a child of the window, which then owns
        // it. The button already has a parent and is not added a second time.
        if (widget->parentWidget() == nullptr) window.layout()->addWidget(widget);
        widget->show();
        widget->setFocus(Qt::OtherFocusReason);
        // Lets pending show and focus events arrive before the caller asks who has the focus.
        QApplication::processEvents();
    }
};

class MenuTest : public ::testing::Test {
protected:
    // Builds the smallest set of options the tests start from: no Settings action, no File items,
    // no Edit overrides. The closures capture the fixture, so a controller made from them must not
    // outlive the test; the tests keep theirs as locals.
    IvraAppMenuOptions options() {
        IvraAppMenuOptions result;
        result.appName = "Lumbra";
        // Handed over as a function, not a value, so a test can assign `language` after the
        // controller is built and see the change at the next menu update.
        result.language = [this] { return language; };
        result.closeWindowKeyEquivalent = "w";
        result.onSendFeedback = [this] { ++feedbackOpened; };
        return result;
    }

    ivra::testing::ScopedEnglishInterface english;
    IvraLanguage language = IvraLanguage::en;
    int feedbackOpened = 0;
};

TEST_F(MenuTest, BarLayoutTable) {
    auto plain = options();
    // A custom menu without elements still gets its place on the bar, between Edit and Window.
    // File is missing from the expected titles because no File items were given.
    plain.customMenus.emplace_back("Scan", std::vector<IvraMenuElement>{});
    IvraAppMenuController bare(plain);
    EXPECT_EQ(barTitles(bare.mainMenu()), (Titles{"Lumbra", "Edit", "Scan", "Window"}));
    // Without a Settings action the app menu starts with Feedback.
    EXPECT_EQ(itemTitles(menuNamed(bare.mainMenu(), "Lumbra")),
              (Titles{"Send Feedback & Ideas…", "---", "Hide Lumbra", "---", "Quit Lumbra"}));
    EXPECT_EQ(itemTitles(menuNamed(bare.mainMenu(), "Edit")),
              (Titles{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(itemTitles(bare.windowsMenu()), (Titles{"Minimize", "Close Window", "---", "Bring All to Front"}));
    // The options give only the key "w" and leave the modifiers at their default, which must come
    // out as Ctrl.
    EXPECT_EQ(itemNamed(bare.windowsMenu(), "Close Window")->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));

    auto full = options();
    int settingsOpened = 0;
    // With no title function, the item still has to appear, under the standard title "Settings…".
    full.settingsTitle = nullptr;
    full.onOpenSettings = [&] { ++settingsOpened; };
    // An empty key together with modifiers must give no shortcut at all, not one made of modifiers
    // alone. The "No Key" File item below puts the same rule to an ordinary item.
    full.closeWindowKeyEquivalent = "";
    full.closeWindowModifiers = IvraKeyModifiers::command | IvraKeyModifiers::shift;
    full.fileMenuItems = {IvraMenuElement::item([] { return "Open Image…"; }, "o", IvraKeyModifiers::command, nullptr,
                                                nullptr, false, [] {}),
                          IvraMenuElement::item([] { return "No Key"; }, "", IvraKeyModifiers::shift, nullptr, nullptr,
                                                false, [] {})};
    // Only `duplicate` is set here. Duplicate appears between Paste and Select All because it has
    // an action, while the other Edit items are listed with or without an override.
    full.editOverrides = IvraEditMenuOverrides();
    full.editOverrides->duplicate = [] {};
    IvraAppMenuController complete(full);
    EXPECT_EQ(barTitles(complete.mainMenu()), (Titles{"Lumbra", "File", "Edit", "Window"}));
    QMenu* app = menuNamed(complete.mainMenu(), "Lumbra");
    EXPECT_EQ(itemTitles(app).front(), "Settings…");
    EXPECT_EQ(app->actions().front()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    app->actions().front()->trigger();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(itemTitles(menuNamed(complete.mainMenu(), "Edit")),
              (Titles{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Duplicate", "Select All"}));
    EXPECT_TRUE(itemNamed(complete.windowsMenu(), "Close Window")->shortcut().isEmpty());
    QMenu* file = menuNamed(complete.mainMenu(), "File");
    EXPECT_EQ(itemNamed(file, "Open Image…")->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_TRUE(itemNamed(file, "No Key")->shortcut().isEmpty());

    itemNamed(app, "Send Feedback & Ideas…")->trigger();
    EXPECT_EQ(feedbackOpened, 1);
}

// Command becomes Ctrl and option becomes Alt, and the lower-case key letter is matched as a
// capital. An empty key gives an empty sequence even when a modifier is passed.
TEST_F(MenuTest, ShortcutConversion) {
    EXPECT_EQ(ivraMenuShortcut("z", IvraKeyModifiers::command | IvraKeyModifiers::shift),
              QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    EXPECT_EQ(ivraMenuShortcut("h", IvraKeyModifiers::command | IvraKeyModifiers::option),
              QKeySequence(QStringLiteral("Ctrl+Alt+H")));
    EXPECT_TRUE(ivraMenuShortcut("", IvraKeyModifiers::command).isEmpty());
}

TEST_F(MenuTest, TitlesFollowTheLanguageWhenAMenuOpens) {
    auto opts = options();
    // The item's title function reads the fixture's language itself, so this checks that titles
    // supplied by the app are asked for again, like the built-in ones.
    opts.fileMenuItems = {IvraMenuElement::item([this] { return language == IvraLanguage::tr ? "Aç" : "Open"; }, "o",
                                                IvraKeyModifiers::command, nullptr, nullptr, false, [] {})};
    // This menu is given a plain string, so its title must stay the same while its neighbours on
    // the bar change language.
    opts.customMenus.emplace_back("Lumbra Tools", std::vector<IvraMenuElement>{});
    IvraAppMenuController controller(opts);
    language = IvraLanguage::tr;
    // Nothing changes until a menu is about to open.
    EXPECT_EQ(barTitles(controller.mainMenu()), (Titles{"Lumbra", "File", "Edit", "Lumbra Tools", "Window"}));
    // Each top-level menu is updated, since the bar titles and the items of several menus are
    // compared afterwards.
    for (QAction* top : controller.mainMenu()->actions()) controller.menuNeedsUpdate(top->menu());
    EXPECT_EQ(barTitles(controller.mainMenu()), (Titles{"Lumbra", "Dosya", "Düzen", "Lumbra Tools", "Pencere"}));
    EXPECT_EQ(itemTitles(menuNamed(controller.mainMenu(), "Lumbra")),
              (Titles{"Geri Bildirim & Fikir Gönder…", "---", "Lumbra Uygulamasını Gizle", "---",
                      "Lumbra Uygulamasından Çık"}));
    EXPECT_EQ(itemTitles(menuNamed(controller.mainMenu(), "Dosya")), (Titles{"Aç"}));
    EXPECT_EQ(itemTitles(controller.windowsMenu()), (Titles{"Küçült", "Pencereyi Kapat", "---", "Tümünü Öne Getir"}));
    // Through the menu's own signal, as when the user opens it.
    language = IvraLanguage::en;
    // The menu is looked up under its Turkish title because that is still the one shown. The
    // signal goes to this menu alone, so only its own title, third on the bar, is checked
    // afterwards.
    emit menuNamed(controller.mainMenu(), "Düzen")->aboutToShow();
    EXPECT_EQ(barTitles(controller.mainMenu())[2], "Edit");
}

TEST_F(MenuTest, ValidationAndShortcutsTable) {
    // The item's closures hold these by reference. Each case below only assigns them, and the
    // controller must notice without being rebuilt.
    bool enabled = true;
    bool hidden = false;
    int runs = 0;
    auto opts = options();
    // The two actions add 1 and 100 to the same counter, so its value tells which of them ran.
    opts.fileMenuItems = {
        IvraMenuElement::item([] { return "Guarded"; }, "g", IvraKeyModifiers::command, [&] { return enabled; },
                              [&] { return hidden; }, false, [&] { ++runs; }),
        IvraMenuElement::item([] { return "Not While Typing"; }, "t", IvraKeyModifiers::command, nullptr, nullptr, true,
                              [&] { runs += 100; }),
    };
    IvraAppMenuController controller(opts);
    QMenu* file = menuNamed(controller.mainMenu(), "File");
    // Both pointers are fetched once and used across several updates of the File menu, so the test
    // relies on an update keeping these actions and changing only their state.
    QAction* guarded = itemNamed(file, "Guarded");
    QAction* typing = itemNamed(file, "Not While Typing");

    struct Case {
        const char* name;
        bool enabled, hidden;
        bool expectValid;
    };
    // An item is valid only when it is enabled and not hidden. The last case has `enabled` true
    // and must still be refused.
    for (const Case& c : {Case{"enabled", true, false, true}, Case{"disabled", false, false, false},
                          Case{"hidden though enabled", true, true, false}}) {
        enabled = c.enabled;
        hidden = c.hidden;
        runs = 0;
        EXPECT_EQ(controller.validateMenuItem(guarded), c.expectValid) << c.name;
        // Checked before menuNeedsUpdate, so validation itself has to set the visibility. The
        // enabled state is compared only after the update.
        EXPECT_EQ(guarded->isVisible(), !c.hidden) << c.name;
        controller.menuNeedsUpdate(file);
        EXPECT_EQ(guarded->isEnabled(), c.expectValid) << c.name;
        // The shortcut path: the action fires, but runs only when validation allows it now.
        guarded->setEnabled(true);
        // QAction::trigger does nothing on a disabled action. With the item forced on, the
        // "disabled" and "hidden" cases can leave `runs` at 0 only if the controller validates
        // again when the action fires.
        guarded->setVisible(true);
        guarded->trigger();
        EXPECT_EQ(runs, c.expectValid ? 1 : 0) << c.name;
    }

    // A text field with the focus turns off the items that skip while editing.
    FocusWindow window;
    struct FocusCase {
        const char* name;
        QWidget* widget;
        bool isText;
    };
    // For an editable combo box or a spin box the focus widget is the outer control, not the line
    // edit inside it, so the check has to know these types. A plain combo box has the same class
    // as the editable one and must not count as text input.
    auto* editableCombo = new QComboBox;
    editableCombo->setEditable(true);
    const FocusCase focusCases[] = {
        {"line edit", new QLineEdit, true},       {"text edit", new QTextEdit, true},
        {"plain text edit", new QPlainTextEdit, true}, {"editable combo box", editableCombo, true},
        {"spin box", new QSpinBox, true},         {"plain combo box", new QComboBox, false},
        {"push button", window.button, false},
    };
    // The two widgets without text input come after the text fields, so the item must also become
    // valid again once the focus leaves them.
    for (const FocusCase& c : focusCases) {
        window.focus(c.widget);
        // If the focus had not arrived, the checks below would describe some other widget, so the
        // test stops here.
        ASSERT_EQ(QApplication::focusWidget(), c.widget) << c.name;
        EXPECT_EQ(IvraAppMenuController::isTextInputFocused(), c.isText) << c.name;
        EXPECT_EQ(controller.validateMenuItem(typing), !c.isText) << c.name;
        runs = 0;
        typing->trigger();
        EXPECT_EQ(runs, c.isText ? 0 : 100) << c.name;
    }
}

TEST_F(MenuTest, EditOverridesDeferToTheTextField) {
    int undone = 0;
    int duplicated = 0;
    bool canUndo = false;
    auto opts = options();
    opts.editOverrides = IvraEditMenuOverrides();
    opts.editOverrides->undo = [&] { ++undone; };
    opts.editOverrides->canUndo = [&] { return canUndo; };
    opts.editOverrides->duplicate = [&] { ++duplicated; };
    IvraAppMenuController controller(opts);
    QMenu* edit = menuNamed(controller.mainMenu(), "Edit");
    QAction* undo = itemNamed(edit, "Undo");

    FocusWindow window;
    // Focus on a plain button keeps text editing out of the way, so the override and its canUndo
    // decide alone.
    window.focus(window.button);
    EXPECT_FALSE(controller.validateMenuItem(undo));  // canUndo says no
    canUndo = true;
    EXPECT_TRUE(controller.validateMenuItem(undo));
    undo->trigger();
    EXPECT_EQ(undone, 1);

    // With a text field focused Undo is enabled whatever canUndo says, and undoes the typing.
    canUndo = false;
    auto* field = new QLineEdit;
    window.focus(field);
    // Typed in with insert because setText clears a line edit's undo history, which would leave
    // Undo nothing to take back.
    field->insert(QStringLiteral("typed"));
    EXPECT_TRUE(controller.validateMenuItem(undo));
    undo->trigger();
    // The count stays at 1: the command went to the field and the override did not run.
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(field->text(), QString());

    // The text field still has the focus. Unlike Undo, Duplicate goes to its override all the
    // same.
    itemNamed(edit, "Duplicate")->trigger();
    EXPECT_EQ(duplicated, 1);

    // Without an override the standard command goes to the focused field.
    IvraAppMenuController standard(options());
    // setText leaves nothing selected, so the selection compared below can only come from the menu
    // command.
    field->setText(QStringLiteral("all of it"));
    itemNamed(menuNamed(standard.mainMenu(), "Edit"), "Select All")->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("all of it"));
}

TEST_F(MenuTest, DynamicSubmenusAndTheLanguageSubmenu) {
    // Stands for the language the app reports. Choosing an entry does not change it; the test
    // assigns it later, as an app would after applying the choice.
    IvraLanguage shown = IvraLanguage::en;
    std::vector<IvraLanguage> selected;
    auto opts = options();
    opts.customMenus.emplace_back(
        "View", std::vector<IvraMenuElement>{IvraMenuElement::languageSubmenu(
                    [&] { return shown; }, [&](IvraLanguage language) { selected.push_back(language); })});
    IvraAppMenuController controller(opts);
    QMenu* view = menuNamed(controller.mainMenu(), "View");
    QMenu* languages = view->actions().front()->menu();
    ASSERT_NE(languages, nullptr);
    EXPECT_EQ(languages->title(), QStringLiteral("Language"));

    // Following the system: the check is on the system entry only.
    Titles titles = itemTitles(languages);
    // The system entry and the separator take the first two places, which leaves 37 entries after
    // them.
    ASSERT_EQ(titles.size(), 39u);
    EXPECT_EQ(titles[0], "✓ System Language (English)");
    EXPECT_EQ(titles[1], "---");
    // The check mark is part of the title text, so counting the prefix proves that exactly one
    // entry is marked.
    EXPECT_EQ(std::count_if(titles.begin(), titles.end(), [](const std::string& t) { return t.starts_with("✓"); }), 1);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "English"), titles.end());

    // Taken after the first build. Five rebuilds must give the same sizes again, so bindings of
    // replaced items have to be dropped.
    const auto sizes = controller.tableSizes();
    // Choosing German stores it before the app hears of it.
    itemNamed(languages, "Deutsch (German)")->trigger();
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "de");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.back(), IvraLanguage::de);
    shown = IvraLanguage::de;

    // Fetched before the rebuilds, while the title still lacks its check mark, in order to have an
    // item that the next update replaces.
    QAction* stale = itemNamed(languages, "Deutsch (German)");
    for (int opening = 0; opening < 5; ++opening) controller.menuNeedsUpdate(languages);
    EXPECT_EQ(controller.tableSizes(), sizes);
    titles = itemTitles(languages);
    EXPECT_FALSE(titles[0].starts_with("✓")) << titles[0];
    // The system entry keeps naming English although German is now in use: it shows what the
    // system resolves to, not the choice. Only the ending of the title is compared.
    EXPECT_TRUE(titles[0].ends_with(" (English)")) << titles[0];
    EXPECT_NE(std::find(titles.begin(), titles.end(), "✓ Deutsch (German)"), titles.end());
    EXPECT_EQ(std::count_if(titles.begin(), titles.end(), [](const std::string& t) { return t.starts_with("✓"); }), 1);
    // An item removed by a rebuild no longer runs its action.
    controller.handleMenuAction(stale);
    EXPECT_EQ(selected.size(), 1u);

    // The system entry stores "system" and hands over the resolved language, even when the app calls setCurrent.
    opts = options();
    // This setter calls setCurrent, as an app might. The stored code must still read "system"
    // afterwards and not the resolved "en".
    IvraMenuElement submenu = IvraMenuElement::languageSubmenu([&] { return shown; }, [&](IvraLanguage language) {
        IvraLanguage::setCurrent(language);
        selected.push_back(language);
    });
    // The elements are taken straight from the submenu without a controller, and the first one is
    // the system entry.
    const auto elements = submenu.asSubmenu()->items();
    elements.front().asItem()->action();
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "system");
    EXPECT_EQ(selected.back(), IvraLanguage::en);
}

TEST_F(MenuTest, CustomMenuWithAFixedTitleKeepsIt) {
    // The title is a plain string with no language function behind it, so changing the fixture's
    // language gives it nothing to follow.
    const IvraCustomMenu fixed("Lumbra Lab", {});
    language = IvraLanguage::tr;
    EXPECT_EQ(fixed.title(), "Lumbra Lab");
}

}  // namespace
}  // namespace ivra::ui
