// Language controls: text direction, the follow-the-system state, the menu
// entries and their check marks, the globe button's label and the picker's width.

#include <gtest/gtest.h>

#include <QAction>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QRawFont>
#include <QTextLayout>

#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Language/IvraLanguageControls.hpp"

namespace ivra::ui {
namespace {

// The state object, the menu button and the picker are checked against the stored preference they
// share in the standard defaults store. Tests whose outcome hangs on that preference set it first,
// since the store outlives a single control; no value removes the key, as if nobody had ever
// chosen. They then make choices through callbacks, menu actions or the combo box's signal, and
// read back both what the owner was told and what was stored. Tests that look into the menu emit
// its aboutToShow by hand, which prepares it without putting a popup on the screen.
void storePreference(const std::optional<std::string>& code) {
    DefaultsStore store = DefaultsStore::standard();
    if (code) store.setString(IvraLanguage::defaultsKey, *code);
    else store.removeValue(IvraLanguage::defaultsKey);
}

TEST(IvraLanguageControls, LayoutDirection) {
    for (const IvraLanguage language : IvraLanguage::allCases()) {
        // The loop covers all cases, so a language added later is expected to run left to right
        // until it is named here.
        const bool rtl = language == IvraLanguage::ar || language == IvraLanguage::fa || language == IvraLanguage::he;
        EXPECT_EQ(ivraLayoutDirection(language), rtl ? Qt::RightToLeft : Qt::LeftToRight) << language.rawValue();
    }
    QWidget widget;
    // Two different languages on purpose: setting a Portuguese locale afterwards must leave the
    // Hebrew direction as it was.
    ivraContentLayoutDirection(widget, IvraLanguage::he);
    ivraLocaleEnvironment(widget, IvraLanguage::ptBR);
    EXPECT_EQ(widget.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(widget.locale().name(), QStringLiteral("pt_BR"));
}

TEST(IvraLanguageControls, StateStartsFromTheStoredPreference) {
    ivra::testing::ScopedEnglishInterface english;
    const struct {
        std::optional<std::string> stored;
        // A missing key, an empty value and "system" in any of these spellings follow the system;
        // a language code does not.
        bool following;
    } cases[] = {{std::nullopt, true}, {"System", true}, {"SYSTEM", true}, {"", true}, {"de", false}};
    for (const auto& c : cases) {
        storePreference(c.stored);
        // The state reads the store when it is made, so each case needs a new one.
        EXPECT_EQ(IvraLanguagePickerState().isFollowingSystem(), c.following) << c.stored.value_or("(none)");
    }
    IvraLanguagePickerState state;
    storePreference("system");
    // The state was made while "de" from the last case was stored, so it starts as not following.
    // It has to read the store again to notice the change.
    state.syncFromDefaults();
    EXPECT_TRUE(state.isFollowingSystem());
}

TEST(IvraLanguageControls, ChoicesAndTheirEffects) {
    ivra::testing::ScopedEnglishInterface english;
    storePreference(std::nullopt);
    IvraLanguagePickerState state;
    // Following the system: only the system entry is checked, not even English.
    auto choices = ivraLanguageChoices(IvraLanguage::en, state.isFollowingSystem());
    // The system entry and 37 languages.
    ASSERT_EQ(choices.size(), 38u);
    EXPECT_EQ(choices[0].title, "System Language (English)");
    EXPECT_TRUE(choices[0].checked);
    EXPECT_EQ(std::count_if(choices.begin(), choices.end(), [](const auto& c) { return c.checked; }), 1);

    std::vector<IvraLanguage> reported;
    const auto onSelect = [&](IvraLanguage language) {
        IvraLanguage::setCurrent(language);  // an owner that stores what it is told
        reported.push_back(language);
    };
    // The callback stores the language it is given, here English, yet "system" must be what
    // remains stored. The owner's own write must not turn following the system into a fixed choice
    // of English.
    state.chooseSystem(onSelect);
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "system");
    EXPECT_EQ(reported.back(), IvraLanguage::en);

    state.chooseLanguage(IvraLanguage::tr, onSelect);
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "tr");
    EXPECT_FALSE(state.isFollowingSystem());
    // The same language again still stores it and reports it.
    storePreference("system");
    state.chooseLanguage(IvraLanguage::tr, onSelect);
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "tr");
    // One report for each choice: English for the system, then Turkish twice.
    EXPECT_EQ(reported.size(), 3u);

    choices = ivraLanguageChoices(IvraLanguage::tr, state.isFollowingSystem());
    // The words follow the language passed in, while the brackets still name the system's
    // language.
    EXPECT_EQ(choices[0].title, "Sistem Dili (English)");
    EXPECT_FALSE(choices[0].checked);
    const auto turkish = std::find_if(choices.begin(), choices.end(), [](const auto& c) { return c.checked; });
    ASSERT_NE(turkish, choices.end());
    EXPECT_EQ(turkish->language, IvraLanguage::tr);
}

TEST(IvraLanguageControls, MenuButtonLabelTooltipAndMenu) {
    ivra::testing::ScopedEnglishInterface english;
    const struct {
        IvraLanguage language;
        const char* code;
    } labels[] = {{IvraLanguage::ptBR, "PT"},     {IvraLanguage::ptPT, "PT-PT"}, {IvraLanguage::zhHans, "ZH"},
                  {IvraLanguage::zhHant, "ZH-TW"}, {IvraLanguage::nb, "NB"},     {IvraLanguage::de, "DE"}};
    // Portuguese and Chinese each have one variant with the bare code and one that keeps a region,
    // so two entries never share a label.
    for (const auto& c : labels) EXPECT_EQ(c.language.shortCode(), c.code);

    storePreference("tr");
    IvraLanguage selection = IvraLanguage::tr;
    // The button keeps the pointer and writes choices through it, so the selection is declared
    // first and outlives it. The tooltip is in Turkish, after the selection, though the interface
    // is English.
    IvraLanguageMenuButton button(&selection);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Dil"));
    EXPECT_FALSE(button.state().isFollowingSystem());
    emit button.languageMenu()->aboutToShow();
    const QList<QAction*> actions = button.languageMenu()->actions();
    // The 38 entries and the separator after the system entry.
    ASSERT_EQ(actions.size(), 39);
    EXPECT_TRUE(actions[1]->isSeparator());
    for (QAction* action : actions) {
        if (action->text() == QStringLiteral("English")) action->trigger();
    }
    EXPECT_EQ(selection, IvraLanguage::en);
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "en");
    // Uses the list fetched before the first choice, so choosing a language must not delete the
    // menu's actions.
    actions[0]->trigger();
    EXPECT_TRUE(button.state().isFollowingSystem());
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "system");
}

TEST(IvraLanguageControls, TheMenuOpensDarkLikeTheWindowsOtherMenus) {
    ivra::testing::ScopedEnglishInterface english;
    IvraLanguage selection = IvraLanguage::en;
    IvraLanguageMenuButton button(&selection);
    QMenu* menu = button.languageMenu();
    emit menu->aboutToShow();
    // The menu is never shown, so its style has to be applied by hand before the size hint is
    // taken.
    menu->ensurePolished();
    menu->resize(menu->sizeHint());
    QImage image(menu->size(), QImage::Format_ARGB32_Premultiplied);
    // Starts white, so a ground that the menu leaves unpainted fails the check for darkness.
    image.fill(Qt::white);
    menu->render(&image);
    // Between the items' text, near the right edge: the menu's ground.
    const QColor ground = image.pixelColor(image.width() - 6, image.height() / 2);
    EXPECT_LT(ground.lightness(), 80) << ground.name().toStdString();
    EXPECT_EQ(menu->styleSheet(), ivraDarkMenuStyleSheet());
}

// Each language is listed by its own name in its own script: the menu's font,
// with the fallback fonts the desktop package lists install, has a glyph for
// every character (a missing one is drawn as an empty box, glyph 0).
TEST(IvraLanguageControls, EveryNativeNameInTheMenuHasItsGlyphs) {
    ivra::testing::ScopedEnglishInterface english;
    IvraLanguage selection = IvraLanguage::en;
    IvraLanguageMenuButton button(&selection);
    QMenu* menu = button.languageMenu();
    emit menu->aboutToShow();
    menu->ensurePolished();
    int names = 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        ++names;
        QTextLayout layout(action->text(), menu->font());
        layout.beginLayout();
        // Wide enough to keep a name on one line, as only the text on this one line is laid out.
        layout.createLine().setLineWidth(10000);
        layout.endLayout();
        // The layout falls back to other fonts for characters the menu's font lacks and gives a
        // separate run for each font, so a name in mixed scripts has several to check.
        for (const QGlyphRun& run : layout.glyphRuns())
            EXPECT_FALSE(run.glyphIndexes().contains(0u))
                << action->text().toStdString() << ": no installed font draws part of it (" << run.rawFont().familyName().toStdString()
                << ")";
    }
    // Without the count, an empty menu would pass.
    EXPECT_EQ(names, 38);
}

TEST(IvraLanguageControls, PickerWidthAndSelection) {
    ivra::testing::ScopedEnglishInterface english;
    storePreference("de");
    std::vector<IvraLanguage> chosen;
    // This form takes the selection as a value and reports choices through the callback; the one
    // below writes through a pointer.
    IvraLanguagePicker untitled(std::nullopt, IvraLanguage::de, false, [&](IvraLanguage l) { chosen.push_back(l); });
    untitled.resize(600, 40);
    // The combo box gets its real width once the picker is shown and laid out.
    untitled.show();
    EXPECT_LE(untitled.comboBox()->width(), IvraLanguagePicker::maximumWidth);
    EXPECT_GE(untitled.comboBox()->width(), IvraLanguagePicker::minimumWidth);
    EXPECT_EQ(untitled.comboBox()->currentText(), QStringLiteral("Deutsch (German)"));
    // QComboBox emits activated for a user's choice and not when code sets the index, so the
    // signal is sent by hand. Row 0 is the system entry.
    emit untitled.comboBox()->activated(0);
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "system");
    // Choosing the system is reported to the owner too, exactly once.
    ASSERT_EQ(chosen.size(), 1u);

    IvraLanguage selection = IvraLanguage::tr;
    IvraLanguagePicker titled(std::nullopt, &selection, true);
    // The title comes in the selected language, Turkish, and not in that of the interface.
    EXPECT_EQ(titled.findChild<QLabel*>()->text(), QStringLiteral("Dil"));
}

}  // namespace
}  // namespace ivra::ui
