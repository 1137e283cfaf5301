// The Recovery Vault tab over the real view model and the real vault, in
// scratch folders, offscreen: protect a fixture Desktop, capture, notice a
// deletion, restore it byte for byte, filter, search, remove and clear; and
// screenshots of its main states in English and Turkish.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <cstdlib>
#include <filesystem>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKitUI/HostileText.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Vault/ProtectedFoldersCard.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultView.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultWidgets.hpp"
#include "LumbraApp/Views/Vault/VaultEntriesCard.hpp"
#include "StudioViewHarness.hpp"

using namespace lumbra::app;
using namespace lumbra::app::testing;
using lumbra::testing::readFile;
using lumbra::testing::writeFile;
namespace fs = std::filesystem;

namespace {

/// The quick-protect buttons join "Desktop" to the home folder: point it at the fixture.
class ScopedHome {
public:
    // Copies the old value before overwriting it, because the pointer from getenv may not survive
    // the setenv call. HOME belongs to the whole process, so everything that reads it while this
    // object lives sees the fixture.
    explicit ScopedHome(const std::string& home) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        setenv("HOME", home.c_str(), 1);
    }
    // A HOME that was not set before is removed again instead of being left as an empty string.
    ~ScopedHome() {
        if (old_) setenv("HOME", old_->c_str(), 1);
        else unsetenv("HOME");
    }

private:
    // Empty when HOME was unset, which differs from a HOME set to an empty string.
    std::optional<std::string> old_;
};

/// A fixture home whose Desktop holds three small files.
struct VaultFixture {
    // The harness must stay the first member: the two below build their paths from it, and since
    // members are destroyed in reverse order, HOME is restored before the harness goes.
    StudioHarness harness;
    ScopedHome home{harness.path("home")};
    std::string desktop = harness.path("home/Desktop");

    // Tests rely on these exact contents: the files hold 30, 22 and 8 bytes, and the deletion
    // questions below quote sums of them. The explicit length 22 covers the whole literal, four
    // raw bytes and 18 characters of text.
    VaultFixture() {
        fs::create_directories(desktop);
        writeFile(desktop + "/report.txt", "quarterly figures, first draft");
        writeFile(desktop + "/IMG_0042.jpg", std::string("\xFF\xD8\xFF\xE0 not really a jpeg", 22));
        writeFile(desktop + "/notes.md", "# notes\n");
    }
    // The destructor body runs before any member is destroyed, so watching ends while the model,
    // the folders and HOME are still in place.
    ~VaultFixture() { harness.model->recoveryVault->stopWatching(); }
    RescueStudioViewModel& model() { return *harness.model; }
};

// Clicks and then waits until the work started by the click has settled, so the caller can check
// the result right away. A failed ASSERT leaves only this helper; the calling test goes on.
void click(QAbstractButton* button, StudioHarness& harness) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisibleTo(button->window()));
    QTest::mouseClick(button, Qt::LeftButton);
    settleAll(harness);
}

TEST(VaultTab, TheWindowShowsTheVaultOnItsTab) {
    StudioHarness harness;
    MainRescueStudioView window(*harness.model);
    EXPECT_NE(dynamic_cast<RecoveryVaultView*>(window.tabPage(RescueStudioTab::recoveryVault)), nullptr);
}

TEST(VaultTab, TheFiguresGridMakesAsManyColumnsAsFit) {
    StudioHarness harness;
    RecoveryVaultView view(*harness.model);
    view.show();
    // Columns of at least 155 with 10 between them: 1400 wide holds 8, so four cards fill half a row;
    // 600 holds 3, so the fourth card wraps.
    const struct {
        int width;
        bool oneRow;
    } cases[] = {{1400, true}, {600, false}};
    // One view is resized for both widths, so the grid has to reflow in place; settling lets the
    // new layout take effect before positions are read.
    for (const auto& c : cases) {
        view.resize(c.width, 900);
        settleAll(harness);
        QWidget* strip = view.findChild<QWidget*>(QStringLiteral("vaultFigures"));
        ASSERT_NE(strip, nullptr);
        QWidget* first = strip->findChild<QWidget*>(QStringLiteral("vaultFigure0"));
        QWidget* last = strip->findChild<QWidget*>(QStringLiteral("vaultFigure3"));
        // Equal y positions of the first and fourth card mean that they share a row.
        EXPECT_EQ(first->y() == last->y(), c.oneRow) << c.width;
        // 320 is the width of two minimum columns and their gap. Four cards stretched over 1400
        // would each be about 342 wide and fail here.
        EXPECT_LT(first->width(), 2 * 155 + 10) << c.width << ": a card never spreads over free columns";
        if (c.oneRow) {
            // Four of eight columns end near the middle of the strip, so three quarters leaves
            // room for rounding and still catches cards that spread out.
            EXPECT_LT(last->geometry().right(), strip->width() * 3 / 4) << "free columns stay after the cards";
        }
    }
}

// The steps build on each other: the capture supplies the copies, the edit tests a second sync,
// the deletion needs a captured file, and the restore needs the deleted row. Moving one step
// changes the counts and toasts expected after it.
TEST(VaultTab, ProtectCaptureNoticeADeletionAndRestoreTheOriginalBytes) {
    VaultFixture f;
    RecoveryVaultView view(f.model());
    view.resize(1100, 900);
    view.show();
    settleAll(f.harness);
    ProtectedFoldersCard& folders = *view.protectedFoldersCard();
    VaultEntriesCard& entries = *view.entriesCard();

    // Nothing protected: the sync button cannot run, the note shows, the list is empty.
    EXPECT_FALSE(view.syncButton()->isEnabled());
    EXPECT_FALSE(folders.emptyNote()->isHidden());
    EXPECT_TRUE(folders.folderList()->isHidden());
    EXPECT_EQ(folders.quickProtectButton(0)->text(), "+ Desktop");
    EXPECT_TRUE(folders.quickProtectButton(0)->isEnabled());
    EXPECT_TRUE(entries.clearButton()->isHidden());
    EXPECT_FALSE(entries.emptyState()->isHidden());
    EXPECT_EQ(entries.emptyText()->text(),
              "Vault is empty. Protect Desktop or a folder above to capture instant zero-space clones.");
    EXPECT_EQ(entries.allPill()->text(), "All (0)");
    EXPECT_EQ(entries.deletedOnlyPill()->text(), "Deleted Only (0)");

    // The watcher would also notice the deletion below; with it paused, only
    // "Check Deleted Status" can.
    click(folders.autoWatchSwitch(), f.harness);
    EXPECT_FALSE(f.model().vaultConfig->autoWatchEnabled);
    EXPECT_FALSE(folders.autoWatchSwitch()->isChecked());

    // "+ Desktop": every quick button waits while the capture runs, then
    // Desktop reads as protected and stays disabled.
    QTest::mouseClick(folders.quickProtectButton(0), Qt::LeftButton);
    // The plain mouse click is used here because click() would wait for the capture to end. This
    // runs just enough main-thread work to show the state while it is running.
    f.harness.drainMain();
    processEvents();
    EXPECT_TRUE(f.model().isSnapshottingVault);
    for (std::size_t index = 0; index < 3; ++index) EXPECT_FALSE(folders.quickProtectButton(index)->isEnabled());
    EXPECT_TRUE(view.syncButton()->isBusy());
    // Choosing a custom folder stays possible during a capture, unlike the quick buttons.
    EXPECT_TRUE(folders.customFolderButton()->isEnabled());
    settleAll(f.harness);
    EXPECT_EQ(f.harness.toast(), "Protected 'Desktop' in Recovery Vault (3 file(s) cloned).");
    EXPECT_EQ(folders.quickProtectButton(0)->text(), "\u2713 Desktop");
    EXPECT_FALSE(folders.quickProtectButton(0)->isEnabled());
    EXPECT_TRUE(folders.quickProtectButton(1)->isEnabled());
    EXPECT_TRUE(folders.emptyNote()->isHidden());
    ASSERT_EQ(folders.stopButtons().size(), 1u);
    // Figure 0 counts protected folders and figure 1 captured files, here one Desktop with its
    // three files.
    EXPECT_EQ(view.figureValue(0)->text(), "1");
    EXPECT_EQ(view.figureValue(1)->text(), "3");
    EXPECT_TRUE(view.syncButton()->isEnabled());
    EXPECT_FALSE(view.syncButton()->isBusy());
    ASSERT_EQ(entries.rows().size(), 3u);
    EXPECT_FALSE(entries.clearButton()->isHidden());

    // Capture again after an edit.
    writeFile(f.desktop + "/notes.md", "# notes\nsecond line\n");
    click(view.syncButton(), f.harness);
    EXPECT_EQ(f.harness.toast(), "Vault synced: 1 new/updated file(s) cloned, 2 unchanged.");

    // The file goes on disk; nothing changes until the status is checked.
    const std::string original = readFile(f.desktop + "/report.txt");
    fs::remove(f.desktop + "/report.txt");
    processEvents();
    ASSERT_NE(entries.rowNamed("report.txt"), nullptr);
    EXPECT_FALSE(entries.rowNamed("report.txt")->isDeleted());
    click(entries.checkDeletedButton(), f.harness);
    // The row is looked up again after the click instead of being kept from before it, because the
    // check may replace the list's widgets.
    VaultEntryRow* deleted = entries.rowNamed("report.txt");
    ASSERT_NE(deleted, nullptr);
    EXPECT_TRUE(deleted->isDeleted());
    EXPECT_EQ(deleted->stateBadge()->text(), "DELETED");
    EXPECT_EQ(deleted->restoreButton()->text(), "Restore Original");
    EXPECT_EQ(deleted->restoreButton()->kind(), ivra::ui::IvraButtonKind::primary);
    EXPECT_EQ(deleted->folderLabel()->fullText(), "~/Desktop");
    // The full path hangs on the label's parent widget, not on the label, whose own text is the
    // shortened folder.
    EXPECT_EQ(deleted->folderLabel()->parentWidget()->toolTip().toStdString(), f.desktop + "/report.txt");
    EXPECT_EQ(entries.rowNamed("notes.md")->stateBadge()->text(), "LIVE");
    EXPECT_EQ(entries.rowNamed("notes.md")->restoreButton()->text(), "Restore Copy");
    EXPECT_EQ(view.figureValue(2)->text(), "1");
    EXPECT_EQ(entries.deletedOnlyPill()->text(), "Deleted Only (1)");

    // The deleted-only filter keeps just that row.
    click(entries.deletedOnlyPill(), f.harness);
    EXPECT_TRUE(f.model().vaultFilterDeletedOnly);
    ASSERT_EQ(entries.rows().size(), 1u);
    EXPECT_EQ(entries.rows().front()->entry().fileName, "report.txt");

    // "Restore Original" puts the same bytes back at the original path.
    click(entries.rows().front()->restoreButton(), f.harness);
    EXPECT_EQ(f.harness.toast(), "Restored 'report.txt' safely.");
    ASSERT_TRUE(fs::exists(f.desktop + "/report.txt"));
    EXPECT_EQ(readFile(f.desktop + "/report.txt"), original);
    // The restore also reveals the file through the workspace, which the harness records. The list
    // is checked first because back() on an empty one is undefined.
    ASSERT_FALSE(f.harness.workspace->revealed.empty());
    EXPECT_EQ(f.harness.workspace->revealed.back(), fs::path(f.desktop + "/report.txt"));
    // Back on disk, the deleted-only list is empty and says why.
    EXPECT_TRUE(entries.rows().empty());
    EXPECT_EQ(entries.emptyText()->text(),
              "No deleted files in vault right now. Every shielded file is still present on disk.");
    // The restored file no longer passes the deleted-only filter, so the filter must be switched
    // off before its row can be found.
    click(entries.allPill(), f.harness);
    EXPECT_FALSE(entries.rowNamed("report.txt")->isDeleted());
}

TEST(VaultTab, SearchRemoveClearAndStopShielding) {
    VaultFixture f;
    RecoveryVaultView view(f.model());
    view.resize(1100, 900);
    view.show();
    // The folder is added through the model, not by a button, as protecting is only the setup
    // here.
    f.model().addVaultFolder(f.desktop);
    settleAll(f.harness);
    VaultEntriesCard& entries = *view.entriesCard();
    ProtectedFoldersCard& folders = *view.protectedFoldersCard();
    ASSERT_EQ(entries.rows().size(), 3u);

    // Caseless over name, path and extension; a miss with the filter off shows the vault-empty text.
    QTest::keyClicks(entries.searchField(), QStringLiteral("  img_"));
    settleAll(f.harness);
    ASSERT_EQ(entries.rows().size(), 1u);
    EXPECT_EQ(entries.rows().front()->entry().fileName, "IMG_0042.jpg");
    // The pill counts the whole vault, not the search result, so it stays at 3 with one row
    // showing.
    EXPECT_EQ(entries.allPill()->text(), "All (3)");
    entries.searchField()->clear();
    QTest::keyClicks(entries.searchField(), QStringLiteral("zzz"));
    settleAll(f.harness);
    EXPECT_TRUE(entries.rows().empty());
    EXPECT_EQ(entries.emptyText()->text(),
              "Vault is empty. Protect Desktop or a folder above to capture instant zero-space clones.");
    entries.searchField()->clear();
    // Every fixture name contains a dot, so this query brings all three rows back.
    QTest::keyClicks(entries.searchField(), QStringLiteral("."));
    settleAll(f.harness);
    ASSERT_EQ(entries.rows().size(), 3u);

    // "Remove from Vault" asks first, naming the copy and its size; "Cancel" keeps it.
    const auto answer = [&](ivra::ui::IvraQuestionRole role) {
        ivra::ui::IvraQuestionBox* question = view.deletionQuestion();
        ASSERT_NE(question, nullptr);
        answerQuestion(*question, role);
        settleAll(f.harness);
        EXPECT_EQ(view.deletionQuestion(), nullptr);
    };
    click(entries.rowNamed("notes.md")->removeButton(), f.harness);
    ASSERT_NE(view.deletionQuestion(), nullptr);
    EXPECT_EQ(view.deletionQuestion()->options().title.toStdString(), "Remove from Vault?");
    EXPECT_EQ(view.deletionQuestion()->options().message.toStdString(),
              "This permanently deletes 1 retained copy (8 B) of notes.md from the Recovery Vault.");
    // The default button is the one that keeps the copy, so accepting the default deletes nothing.
    EXPECT_EQ(view.deletionQuestion()->button(view.deletionQuestion()->options().defaultChoice)->text(), "Cancel");
    answer(ivra::ui::IvraQuestionRole::cancel);
    EXPECT_EQ(entries.rows().size(), 3u);
    ASSERT_NE(entries.rowNamed("notes.md"), nullptr);
    // Asked again and confirmed, it goes; the file on disk stays.
    click(entries.rowNamed("notes.md")->removeButton(), f.harness);
    answer(ivra::ui::IvraQuestionRole::destructive);
    EXPECT_EQ(entries.rows().size(), 2u);
    EXPECT_EQ(entries.rowNamed("notes.md"), nullptr);
    EXPECT_TRUE(fs::exists(f.desktop + "/notes.md"));

    // "Stop Shielding" keeps the vaulted files.
    ASSERT_EQ(folders.stopButtons().size(), 1u);
    click(folders.stopButtons().front(), f.harness);
    EXPECT_EQ(f.harness.toast(), "Removed 'Desktop' from Vault protection.");
    EXPECT_FALSE(folders.emptyNote()->isHidden());
    EXPECT_EQ(folders.quickProtectButton(0)->text(), "+ Desktop");
    EXPECT_TRUE(folders.quickProtectButton(0)->isEnabled());
    EXPECT_EQ(view.figureValue(0)->text(), "0");
    EXPECT_EQ(entries.rows().size(), 2u);
    // Two entries are still in the vault, yet with no folder left there is nothing to sync.
    EXPECT_FALSE(view.syncButton()->isEnabled());

    // "Clear Vault" names every copy and their size; "Cancel" keeps them all.
    click(entries.clearButton(), f.harness);
    ASSERT_NE(view.deletionQuestion(), nullptr);
    EXPECT_EQ(view.deletionQuestion()->options().title.toStdString(), "Clear Recovery Vault?");
    // What remains is report.txt with 30 bytes and IMG_0042.jpg with 22, hence 52 B. The removed
    // notes.md no longer counts.
    EXPECT_EQ(view.deletionQuestion()->options().message.toStdString(),
              "This permanently deletes 2 retained copies (52 B) from the Recovery Vault.");
    answer(ivra::ui::IvraQuestionRole::cancel);
    EXPECT_EQ(entries.rows().size(), 2u);
    // Confirmed, it empties the vault and hides itself.
    click(entries.clearButton(), f.harness);
    answer(ivra::ui::IvraQuestionRole::destructive);
    EXPECT_EQ(f.harness.toast(), "Cleared all cached Recovery Vault snapshots.");
    EXPECT_TRUE(entries.rows().empty());
    EXPECT_TRUE(entries.clearButton()->isHidden());
    EXPECT_EQ(entries.allPill()->text(), "All (0)");
}

TEST(VaultTab, NamesFromDiskAreShownAsPlainText) {
    // A folder or file name that looks like markup is shown as written, not
    // rendered: "<h1>" must neither enlarge the row nor disappear.
    VaultFixture f;
    RecoveryVaultView view(f.model());
    view.resize(1100, 900);
    view.show();
    const std::string folder = f.harness.path("home/<h1>Big");
    fs::create_directories(folder);
    writeFile(folder + "/<b>bold", "tagged");
    f.model().addVaultFolder(folder);
    settleAll(f.harness);
    ASSERT_EQ(view.protectedFoldersCard()->stopButtons().size(), 1u);
    // The row is reached through its stop button, and the name label is then found by its exact
    // text, tag included.
    QWidget* row = view.protectedFoldersCard()->stopButtons().front()->parentWidget();
    QLabel* name = nullptr;
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label->text() == "<h1>Big") name = label;
    ASSERT_NE(name, nullptr);
    const int lineHeight = QFontMetrics(name->font()).height();
    // A rendered heading would be taller than one line of the label's font; two pixels are allowed
    // for rounding.
    EXPECT_LE(name->sizeHint().height(), lineHeight + 2);
    // If the tag were swallowed, the label would be only about as wide as "Big".
    EXPECT_GT(name->sizeHint().width(), QFontMetrics(name->font()).horizontalAdvance("Big"));
    VaultEntryRow* entry = view.entriesCard()->rowNamed("<b>bold");
    ASSERT_NE(entry, nullptr);
    // The extra 10 covers letters that come out wider in bold, so a rendered "<b>" cannot pass as
    // the longer plain name.
    EXPECT_GT(entry->nameLabel()->sizeHint().width(),
              QFontMetrics(entry->nameLabel()->font()).horizontalAdvance("bold") + 10);
    // The folder's tooltip (a tooltip renders what looks like markup) holds the path as written.
    const QString tip = entry->folderLabel()->parentWidget()->toolTip();
    QTextDocument shown;
    shown.setHtml(tip);
    // Qt decides by content whether a tooltip is rich text. If it would be, the text is read from
    // the rendered document; otherwise the helper gives it as read. Either way the path must end
    // with both tags visible.
    EXPECT_TRUE((Qt::mightBeRichText(tip) ? shown.toPlainText() : ivra::ui::testing::toolTipAsRead(tip)).endsWith(QStringLiteral("/<h1>Big/<b>bold")))
        << tip.toStdString();
}

TEST(VaultTab, AtMost150RowsAndTurkishCaptions) {
    VaultFixture f;
    RecoveryVaultView view(f.model());
    view.resize(1100, 900);
    view.show();
    std::vector<lumbra::RecoveryVaultEntry> many;
    for (int index = 0; index < 160; ++index) {
        lumbra::RecoveryVaultEntry entry;
        entry.id = lumbra::Uuid::random();
        entry.fileName = "file" + std::to_string(index) + ".txt";
        entry.originalPath = f.desktop + "/" + entry.fileName;
        many.push_back(entry);
    }
    // The list is put straight into the model: the 160 entries have no copies in the vault and no
    // files on disk, which is enough to test the row limit.
    f.model().vaultEntries = many;
    settleAll(f.harness);
    // A copy of the row list from before the language change. Later only its size is used, to show
    // that translating adds or drops no row.
    const auto rows = view.entriesCard()->rows();
    ASSERT_EQ(rows.size(), 150u);
    EXPECT_EQ(rows.front()->entry().fileName, "file0.txt");
    EXPECT_EQ(rows.back()->entry().fileName, "file149.txt");
    EXPECT_EQ(view.entriesCard()->allPill()->text(), "All (160)");

    lumbra::RecoveryVaultConfig config;
    // This path equals HOME plus "/Desktop" because the fixture redirects HOME, so the first quick
    // button reads as protected without any capture.
    config.protectedFolders = {f.desktop};
    f.model().vaultConfig = config;
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    settleAll(f.harness);
    EXPECT_EQ(view.protectedFoldersCard()->quickProtectButton(0)->text(), "\u2713 Masaüstü");
    EXPECT_EQ(view.protectedFoldersCard()->quickProtectButton(1)->text(), "+ Belgeler");
    EXPECT_EQ(view.syncButton()->text(), "Şimdi Kasa Yedeği Al");
    EXPECT_EQ(view.entriesCard()->allPill()->text(), "Tümü (160)");
    EXPECT_EQ(rows.size(), view.entriesCard()->rows().size());
    // file0.txt was never written to the fixture Desktop, and its row reads as deleted.
    EXPECT_EQ(view.entriesCard()->rows().front()->stateBadge()->text(), "SİLİNDİ");
}

// Screenshots inside the studio window, on its own ground.
class VaultScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    // Runs after the members below are built. Automatic watching is paused so that a deletion
    // shows up only when a test refreshes the vault, and the toast is dismissed after that step so
    // that none is left over from the setup.
    VaultScreenshots() {
        window.resize(1280, 900);
        f.model().isLoadingDisks = false;
        f.model().activeTab = RescueStudioTab::recoveryVault;
        settleAll(f.harness);
        f.model().toggleVaultAutoWatch(false);
        f.model().dismissToast();
        settleAll(f.harness);
    }
    RecoveryVaultView& vault() { return *dynamic_cast<RecoveryVaultView*>(view->tabPage(RescueStudioTab::recoveryVault)); }
    // Takes one picture in the language of the current parameter. The scroll position is set only
    // after settling, because the bar's maximum is known once the layout is done; the events are
    // then processed so the picture shows the new position.
    void shoot(const std::string& name, bool scrolledToEnd = false) {
        f.model().dismissToast();
        settleAll(f.harness);
        QTest::qWait(250);
        QScrollBar* bar = vault().scrollArea()->verticalScrollBar();
        bar->setValue(scrolledToEnd ? bar->maximum() : 0);
        processEvents();
        writeScreenshot(window, name, ivra::IvraLanguage(GetParam()));
    }
    // Leaves four entries, one of them deleted. The capture must settle before the photo is
    // removed, or there would be no copy of it, and the refresh then marks it as gone. The long
    // name tests how a row copes with little width.
    void fillVault() {
        writeFile(f.desktop + "/Quarterly Report — final version for the board meeting.docx", std::string(48'210, 'r'));
        f.model().addVaultFolder(f.desktop);
        settleAll(f.harness);
        fs::remove(f.desktop + "/IMG_0042.jpg");
        f.model().refreshVaultState();
        settleAll(f.harness);
    }

    // The order matters: the shot is built from the fixture's harness, and the two members after
    // it point into the shot. Destruction runs the other way, so the window goes before the model
    // it shows.
    VaultFixture f;
    lumbra::app::testing::StudioShot shot{f.harness, GetParam()};
    ivra::ui::IvraStudioWindow& window = shot.window();
    MainRescueStudioView* view = &shot.view();
};

TEST_P(VaultScreenshots, EmptyVault) {
    shoot("vault-empty");
    // Everything fits: the tab does not scroll.
    EXPECT_EQ(vault().scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_P(VaultScreenshots, VaultWithEntries) {
    fillVault();
    // The three fixture files and the report added by fillVault; the removed photo keeps its row
    // because its copy remains.
    EXPECT_EQ(vault().entriesCard()->rows().size(), 4u);
    shoot("vault-entries");
    shoot("vault-entries-end", true);
}

TEST_P(VaultScreenshots, Filters) {
    fillVault();
    f.model().vaultFilterDeletedOnly = true;
    shoot("vault-filter-deleted", true);
    // Switched off again so that the next picture shows a search miss alone and not the text of
    // the deleted-only filter.
    f.model().vaultFilterDeletedOnly = false;
    f.model().vaultSearchQuery = std::string("no such file");
    shoot("vault-search-miss", true);
}

TEST_P(VaultScreenshots, ClearVaultQuestion) {
    fillVault();
    shoot("vault-entries");
    f.model().askToPurgeVault();
    settleAll(f.harness);
    ivra::ui::IvraQuestionBox* question = vault().deletionQuestion();
    ASSERT_NE(question, nullptr);
    writeQuestionScreenshot(window, *question, "vault-clear-question", ivra::IvraLanguage(GetParam()));
    // Cancelling through the model must close the question and keep all four entries, as the count
    // below confirms.
    f.model().cancelVaultDeletion();
    settleAll(f.harness);
    EXPECT_EQ(vault().entriesCard()->rows().size(), 4u);
}

TEST_P(VaultScreenshots, NarrowWindow) {
    fillVault();
    window.resize(860, 900);
    // Set by hand, with no capture behind it, so the busy look holds still for the picture. It is
    // reset afterwards because nothing else would clear it.
    f.model().isSnapshottingVault = true;
    shoot("vault-narrow-syncing");
    f.model().isSnapshottingVault = false;
}

// Each test above runs once per language, and the suffix "en" or "tr" makes the two runs distinct
// in the test names.
INSTANTIATE_TEST_SUITE_P(Languages, VaultScreenshots, ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
