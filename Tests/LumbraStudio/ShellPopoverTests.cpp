// The tray popover: its texts and figures for a state and a language, every
// control named, and its screenshots in English and Turkish for review.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>

#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/Views/Shell/MenuBarRescuePopoverView.hpp"
#include "ShellTestSupport.hpp"

namespace lumbra::app::testing {
namespace {

// The first two arguments are the vault's total and its deleted entries, the fifth is the carved
// count: 5 total with 0 deleted gives the plain figure "5" and no restore button, and 1234 comes
// out as "1234".
TEST(ShellPopover, FiguresAndTheRestoreButtonByStateAndLanguage) {
    const auto en = popoverPresentation(5, 0, 2, 3, 1234, ivra::IvraLanguage::en);
    EXPECT_FALSE(en.showsRestore);
    EXPECT_FALSE(en.vault.highlight) << "entries without deleted ones stay plain";
    EXPECT_EQ(en.vault.value, "5");
    EXPECT_EQ(en.carved.value, "1234") << "no grouping separators";
    EXPECT_EQ(en.snapshots.title, "Btrfs");

    // One deleted entry is enough to bring up the restore button and the vault highlight together.
    // The button's text carries the deleted count, 1, not the total of 5.
    const auto one = popoverPresentation(5, 1, 0, 0, 0, ivra::IvraLanguage::en);
    EXPECT_TRUE(one.showsRestore);
    EXPECT_TRUE(one.vault.highlight);
    EXPECT_EQ(one.restore, "Restore 1 Deleted Vault File(s)");

    // The figures are those of the English case above, so a text that differs here differs by
    // language alone. "Btrfs" and "SMART" are the same in both languages.
    const auto tr = popoverPresentation(5, 1, 0, 0, 0, ivra::IvraLanguage::tr);
    EXPECT_EQ(tr.restore, "1 Silinen Kasa Dosyasını Kurtar");
    EXPECT_EQ(tr.openStudio, "Stüdyoyu Aç");
    EXPECT_EQ(tr.vault.title, "Kasa");
    EXPECT_EQ(tr.trash.title, "Çöp");
    EXPECT_EQ(tr.carved.title, "Bulgu");
    EXPECT_EQ(tr.snapshots.title, "Btrfs");
    EXPECT_EQ(tr.diskUtility, "SMART");
    EXPECT_EQ(tr.openVault, "Kurtarma Kasası'nı Aç (CoW)");
}

// The view gets the model and a callback for opening the studio. Counting the calls of that
// callback and reading the model afterwards shows both halves of a click.
TEST(ShellPopover, ButtonsOpenTheStudioOnTheirTab) {
    StudioHarness harness;
    int opened = 0;
    MenuBarRescuePopoverView view(*harness.model, [&opened] { ++opened; });
    // The search goes by the visible text and also finds hidden children, so the view need not be
    // shown. The null is cast because both returns of a lambda with a deduced type must have the
    // same type.
    const auto button = [&view](const QString& text) {
        for (auto* candidate : view.findChildren<QAbstractButton*>())
            if (candidate->text() == text) return candidate;
        ADD_FAILURE() << "no button " << text.toStdString();
        return static_cast<QAbstractButton*>(nullptr);
    };
    button("Open Recovery Vault (CoW)")->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(harness.model->activeTab.get(), RescueStudioTab::recoveryVault);
    EXPECT_FALSE(harness.model->vaultFilterDeletedOnly.get());
    // The vault holds no deleted entries here, hence the 0 in the text. The click before left the
    // filter off, so finding it on now shows that this button sets it.
    button("Restore 0 Deleted Vault File(s)")->click();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(harness.model->vaultFilterDeletedOnly.get());
    button("SMART")->click();
    EXPECT_EQ(opened, 2) << "the disk utility's button leaves the studio closed";
}

TEST(ShellPopover, TheActionButtonsCarryTheirSymbols) {
    StudioHarness harness;
    MenuBarRescuePopoverView view(*harness.model, [] {});
    // The texts are the English labels for an empty vault and must match exactly, since the text
    // is the key by which each button is found.
    const struct {
        const char* text;
        const char* symbol;
        ivra::ui::IvraButtonKind kind;
    } cases[] = {
        {"Restore 0 Deleted Vault File(s)", "arrow.uturn.backward.circle.fill", ivra::ui::IvraButtonKind::primary},
        {"Quick Scan Desktop", "menubar.dock.rectangle", ivra::ui::IvraButtonKind::glass},
        {"Open Recovery Vault (CoW)", "lock.shield.fill", ivra::ui::IvraButtonKind::glass},
        {"Demo Scan", "sparkles", ivra::ui::IvraButtonKind::glass},
        {"SMART", "externaldrive.fill.badge.checkmark", ivra::ui::IvraButtonKind::glass},
    };
    for (const auto& c : cases) {
        ivra::ui::IvraLabelButton* found = nullptr;
        // The cast gives null for a button of another class, so the assertion below catches a
        // missing label and a wrong widget type alike. It has to stop the test there, because the
        // next lines read through the pointer.
        for (auto* candidate : view.findChildren<QAbstractButton*>())
            if (candidate->text() == QString::fromUtf8(c.text)) found = dynamic_cast<ivra::ui::IvraLabelButton*>(candidate);
        ASSERT_NE(found, nullptr) << c.text;
        EXPECT_EQ(found->symbol(), c.symbol) << c.text;
        EXPECT_EQ(found->kind(), c.kind) << c.text;
    }
}

TEST(ShellPopover, EveryControlIsNamedAndTheScreenshotsAreWritten) {
    // The pictures go under the build folder. A later run finds the folder there and writes over
    // the same names.
    const QString folder = QString(LUMBRA_BINARY_DIR) + "/rendered/LumbraStudio";
    QDir().mkpath(folder);
    for (const ivra::IvraLanguage language : {ivra::IvraLanguage(ivra::IvraLanguage::en),
                                              ivra::IvraLanguage(ivra::IvraLanguage::tr)}) {
        SCOPED_TRACE(language.rawValue());
        StudioHarness harness;
        harness.model->language = language;
        // The summary is read, changed in two counts and put back whole, which keeps its other
        // fields as the harness set them.
        RecoveryVaultSummary summary = harness.model->vaultSummary.get();
        summary.totalEntries = 42;
        summary.deletedEntriesCount = 3;
        harness.model->vaultSummary = summary;
        // The items are default-constructed: what counts for the popover is how many there are.
        harness.model->carvedItems.set(std::vector<RecoverableFileItem>(1234));
        MenuBarRescuePopoverView view(*harness.model, [] {});
        // The popover's own fixed size makes the width check at the end a check of the real
        // layout, not of a window that grew to fit its labels.
        view.setFixedSize(MenuBarRescuePopoverView::contentWidth, MenuBarRescuePopoverView::contentHeight);
        view.show();
        processQtEvents();
        for (auto* button : view.findChildren<QAbstractButton*>()) {
            if (!button->isVisible()) continue;
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->text().toStdString();
            // Equality alone would also pass for a button with neither text nor name, which is why
            // the check for an empty name stands before it.
            EXPECT_EQ(button->accessibleName(), button->text());
        }
        const QString name = QString("%1/popover-%2.png").arg(folder, QString::fromStdString(std::string(language.rawValue())));
        EXPECT_TRUE(view.grab().save(name)) << name.toStdString();
        // Nothing is cut off: every button gets the width its label asks for.
        for (auto* button : view.findChildren<QAbstractButton*>()) {
            if (button->isVisible()) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace lumbra::app::testing
