// Captions are shown as written: an "&" in a caption is a character, never a
// keyboard mnemonic. Every button of every tab and of the popover, in both
// languages, is checked for a shortcut that Qt took from its caption.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeySequence>

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Shell/MenuBarRescuePopoverView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using namespace lumbra::app::testing;

/// The buttons under `root` whose shortcut is the mnemonic Qt reads from their caption.
QStringList buttonsWithMnemonics(QWidget* root) {
    QStringList found;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        if (!mnemonic.isEmpty() && button->shortcut() == mnemonic)
            found << button->objectName() + QStringLiteral(": \"") + button->text() + QLatin1Char('"');
    }
    return found;
}

TEST(CaptionMnemonics, NoButtonOfAnyTabOrOfThePopoverTakesItsCaptionsAmpersandAsAShortcut) {
    for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        SCOPED_TRACE(language == ivra::IvraLanguage::tr ? "tr" : "en");
        StudioHarness harness;
        harness.model->language = ivra::IvraLanguage(language);
        MainRescueStudioView view(*harness.model);
        view.resize(1280, 860);
        view.show();
        settleAll(harness);
        QStringList ampersands;
        for (const RescueStudioTab tab : allRescueStudioTabs) {
            harness.model->activeTab = tab;
            settleAll(harness);
            for (QAbstractButton* button : view.findChildren<QAbstractButton*>())
                if (button->text().contains(QLatin1Char('&')) && !ampersands.contains(button->text()))
                    ampersands << button->text();
            const QStringList found = buttonsWithMnemonics(&view);
            EXPECT_TRUE(found.isEmpty()) << rawValue(tab) << ":\n" << found.join(QLatin1Char('\n')).toStdString();
        }
        // The check must have met captions that hold an "&" (the sidebar's among them).
        EXPECT_FALSE(ampersands.isEmpty());

        MenuBarRescuePopoverView popover(*harness.model, [] {});
        popover.show();
        settleAll(harness);
        const QStringList found = buttonsWithMnemonics(&popover);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace lumbra::app
