// The main menu's table in both languages with its shortcuts, what its items
// do, and the bar's titles following a language switch together.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "IvraKit/UI/Menu/IvraAppMenuController.hpp"
#include "LumbraApp/App/LumbraAppDelegate.hpp"
#include "LumbraApp/App/StudioShellRules.hpp"
#include "ShellTestSupport.hpp"

namespace lumbra::app::testing {
namespace {

/// What Qt shows for a caption: "&&" reads "&", a single "&" only marks the
/// next character as the keyboard mnemonic and is not shown.
std::string shownCaption(const QString& caption) {
    QString shown;
    for (qsizetype index = 0; index < caption.size(); ++index) {
        // Skips the marker and keeps what follows: "&File" gives "File", and in "Disks && Btrfs"
        // the first "&" is dropped and the second is copied. The length check keeps a lone "&" at
        // the very end, where there is no next character to read.
        if (caption[index] == QLatin1Char('&') && index + 1 < caption.size()) ++index;
        shown += caption[index];
    }
    return shown.toStdString();
}

// The index is the place in the bar, counted from 0 for the app menu. In the studio's menu 1 is
// File, 2 Edit, 3 Rescue and 4 Window; a custom menu added in between would shift these numbers.
QMenu* topMenu(ivra::ui::IvraAppMenuController& controller, int index) {
    return controller.mainMenu()->actions().at(index)->menu();
}

std::vector<std::pair<std::string, std::string>> itemsOf(QMenu* menu) {
    std::vector<std::pair<std::string, std::string>> items;
    for (QAction* action : menu->actions()) {
        // A separator becomes a dash with no shortcut, so its place in the menu is compared too.
        // QKeySequence::toString() uses the portable form by default, which gives "Ctrl+O"
        // whatever the language of the interface.
        if (action->isSeparator()) items.emplace_back("—", "");
        else items.emplace_back(shownCaption(action->text()), action->shortcut().toString().toStdString());
    }
    return items;
}

// The menu options capture this to count window showings, so a fixture must stay where it was
// built and not be copied or moved. The controller is declared last and is therefore destroyed
// before the harness whose model it uses.
struct MenuFixture {
    StudioHarness harness;
    int windowShown = 0;
    std::unique_ptr<ivra::ui::IvraAppMenuController> controller;

    MenuFixture() {
        controller = std::make_unique<ivra::ui::IvraAppMenuController>(
            studioMenuOptions(*harness.model, [this] { ++windowShown; }));
    }
    // Looks through the menus from left to right and returns the first item whose shown caption
    // matches, so titles must be given in the model's current language and without mnemonic marks.
    QAction* find(const std::string& title) {
        for (QAction* top : controller->mainMenu()->actions())
            for (QAction* action : top->menu()->actions())
                if (shownCaption(action->text()) == title) return action;
        // ADD_FAILURE only records the failure and lets the test go on, so the caller receives the
        // null pointer.
        ADD_FAILURE() << "no item " << title;
        return nullptr;
    }
    void open(QMenu* menu) { controller->menuNeedsUpdate(menu); }
};

TEST(ShellMenu, TheTableInBothLanguagesWithItsShortcuts) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    struct Language {
        ivra::IvraLanguage language;
        std::vector<std::string> bar;
        Items file, rescue;
    };
    const std::vector<Language> languages{
        {ivra::IvraLanguage::en,
         {"Lumbra", "File", "Edit", "Rescue", "Window"},
         {{"Open Disk Image (.img/.raw/.dmg)…", "Ctrl+O"}, {"Run Instant Demo Scan", "Ctrl+Shift+D"}},
         {{"Refresh Disks & Btrfs Snapshots", "Ctrl+R"},
          {"—", ""},
          {"Btrfs Snapshots & Quick Scan", "Ctrl+1"},
          {"Recovery Vault (CoW)", "Ctrl+2"},
          {"Deep Raw Carver", "Ctrl+3"},
          {"Corrupted Media Repair", "Ctrl+4"},
          {"Forensic Disk Cloner", "Ctrl+5"}}},
        {ivra::IvraLanguage::tr,
         {"Lumbra", "Dosya", "Düzen", "Kurtarma", "Pencere"},
         {{"Disk İmajı Aç (.img/.raw/.dmg)…", "Ctrl+O"}, {"Anlık Demo Kurtarma Taraması", "Ctrl+Shift+D"}},
         {{"Diskleri & Btrfs Snapshot'ları Yenile", "Ctrl+R"},
          {"—", ""},
          {"Btrfs Snapshot & Hızlı Tarama", "Ctrl+1"},
          {"Kurtarma Kasası (CoW)", "Ctrl+2"},
          {"Derin Ham Kazıma", "Ctrl+3"},
          {"Bozuk Medya Onarım", "Ctrl+4"},
          {"Adli Disk Klonlayıcı", "Ctrl+5"}}},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.language.rawValue());
        MenuFixture fixture;
        fixture.harness.model->language = l.language;
        // No delegate is there to follow the language, so the titles are refreshed by hand after
        // it is set.
        fixture.controller->refreshTitles();
        std::vector<std::string> bar;
        for (QAction* top : fixture.controller->mainMenu()->actions()) bar.push_back(shownCaption(top->menu()->title()));
        EXPECT_EQ(bar, l.bar);
        EXPECT_EQ(itemsOf(topMenu(*fixture.controller, 1)), l.file);
        EXPECT_EQ(itemsOf(topMenu(*fixture.controller, 3)), l.rescue);
        // The app menu's settings item and the window menu's close item are the builder's own.
        EXPECT_EQ(topMenu(*fixture.controller, 0)->actions().at(0)->shortcut().toString().toStdString(), "Ctrl+,");
        bool closeWindow = false;
        for (QAction* action : topMenu(*fixture.controller, 4)->actions())
            closeWindow |= action->shortcut().toString() == "Ctrl+W";
        EXPECT_TRUE(closeWindow);
    }
}

TEST(ShellMenu, ItemsBringTheWindowForwardExceptRefresh) {
    struct Case {
        const char* title;
        int windowShown;
        std::optional<RescueStudioTab> tab;
    };
    const std::vector<Case> cases{
        {"Refresh Disks & Btrfs Snapshots", 0, std::nullopt},
        {"Btrfs Snapshots & Quick Scan", 1, RescueStudioTab::snapshots},
        {"Recovery Vault (CoW)", 1, RescueStudioTab::recoveryVault},
        {"Deep Raw Carver", 1, RescueStudioTab::deepCarve},
        {"Corrupted Media Repair", 1, RescueStudioTab::mediaRepair},
        {"Forensic Disk Cloner", 1, RescueStudioTab::forensicClone},
        {"Settings…", 1, RescueStudioTab::settings},
        {"Open Disk Image (.img/.raw/.dmg)…", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        MenuFixture fixture;
        // A known starting tab: an item without a tab of its own, such as the refresh, must leave
        // it at recoveryVault, which is what value_or expects below.
        fixture.harness.model->activeTab = RescueStudioTab::recoveryVault;
        // Cleared first, so that a true value after the action can only come from the refresh it
        // started.
        fixture.harness.model->isLoadingDisks = false;
        fixture.controller->handleMenuAction(fixture.find(c.title));
        EXPECT_EQ(fixture.windowShown, c.windowShown);
        EXPECT_EQ(fixture.harness.model->activeTab.get(), c.tab.value_or(RescueStudioTab::recoveryVault));
        if (c.windowShown == 0) {
            EXPECT_TRUE(fixture.harness.model->isLoadingDisks.get()) << "the refresh ran";
        }
    }
}

TEST(ShellMenu, DemoScanAndOpenDiskImageGoThroughTheRunningScanRule) {
    MenuFixture fixture;
    RescueStudioViewModel& model = *fixture.harness.model;
    model.selectedCarveSourcePath = "/dev/sdb";
    model.isCarving = true;
    // This answer stays in the queue while the scan blocks the picker, and is used by the last
    // attempt, after the scan has ended.
    fixture.harness.panels->answers.push_back("/home/me/other.img");

    fixture.controller->handleMenuAction(fixture.find("Open Disk Image (.img/.raw/.dmg)…"));
    EXPECT_TRUE(fixture.harness.panels->askedTitles.empty()) << "no picker while the scan runs";
    EXPECT_EQ(model.selectedCarveSourcePath.get(), "/dev/sdb");
    EXPECT_EQ(fixture.harness.toast(), "A scan is already running: wait for it to finish or cancel it.");

    // Both refusals show the same text, so the toast is cleared to make sure that the second one
    // comes from the demo scan.
    fixture.harness.toastMessageReset();
    fixture.controller->handleMenuAction(fixture.find("Run Instant Demo Scan"));
    EXPECT_EQ(model.selectedCarveSourcePath.get(), "/dev/sdb") << "no demo image replaced the running scan's source";
    EXPECT_EQ(fixture.harness.toast(), "A scan is already running: wait for it to finish or cancel it.");
    // The window is brought forward for both items even though the running scan refuses them, so
    // the user sees the toast that says why.
    EXPECT_EQ(fixture.windowShown, 2);

    model.isCarving = false;
    fixture.controller->handleMenuAction(fixture.find("Open Disk Image (.img/.raw/.dmg)…"));
    EXPECT_EQ(model.selectedCarveSourcePath.get(), "/home/me/other.img");
}

TEST(ShellMenu, TheBarsTitlesChangeTogetherWhenTheLanguageChanges) {
    // The delegate's menu follows the view model's language without any menu being opened.
    StudioHarness harness;
    LumbraAppDelegate delegate({}, nullptr, harness.environment);
    delegate.applicationDidFinishLaunching();
    auto* controller = delegate.menuController();
    ASSERT_NE(controller, nullptr);
    delegate.viewModel().language = ivra::IvraLanguage::tr;
    processQtEvents();
    std::vector<std::string> bar;
    // The titles are compared without shownCaption, so this list also requires that they hold no
    // mnemonic mark.
    for (QAction* top : controller->mainMenu()->actions()) bar.push_back(top->menu()->title().toStdString());
    EXPECT_EQ(bar, (std::vector<std::string>{"Lumbra", "Dosya", "Düzen", "Kurtarma", "Pencere"}));
    // Index 4 is the third item after the separator: refresh is 0, the separator 1, snapshots 2
    // and the vault 3. It shows that the items inside a menu change language along with the bar.
    EXPECT_EQ(itemsOf(controller->mainMenu()->actions().at(3)->menu()).at(4).first, "Derin Ham Kazıma");
    delegate.applicationWillTerminate();
}

}  // namespace
}  // namespace lumbra::app::testing
