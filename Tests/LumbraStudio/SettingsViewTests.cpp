// The settings tab over the real view model, settings store and vault: the
// switches rewrite the settings file at once (read back with jq), the
// retention pickers show what the vault holds and ask before a lowered limit
// deletes copies, and the catalog opens and closes. Screenshots of its states
// go under <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <vector>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Settings/RescueSettingsPresentation.hpp"
#include "LumbraApp/Views/Settings/RescueSettingsView.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "StudioViewHarness.hpp"

using namespace lumbra;
using namespace lumbra::app;
using namespace lumbra::app::testing;
using lumbra::app::testing::grabWidget;
using lumbra::testing::haveProgram;
using lumbra::testing::runProgram;
using lumbra::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Puts a settings view over the harness's own model. The view holds on to that model, so `harness`
// has to stay declared before `view`: it is then built first and destroyed last.
struct SettingsFixture {
    StudioHarness harness;
    RescueSettingsView view;
    SettingsFixture() : view(*harness.model) {
        view.resize(1000, 900);
        view.show();
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    // The file lies in the harness's own directory, so the tests read what the model under test
    // has saved.
    std::string settingsFile() const { return harness.path("settings") + "/settings.json"; }
    /// jq's answer for `filter` over the settings file, without the newline.
    std::string jq(const std::string& filter) const {
        // With -c jq prints compact JSON on one line, which lets the tests compare whole arrays
        // such as [] as plain strings.
        const auto result = runProgram({"jq", "-c", filter, settingsFile()});
        EXPECT_EQ(result.exitCode, 0) << filter;
        std::string out = result.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Picks an option as a user would. A caption that is not in the list fails the assertion,
    // which leaves this helper but not the test that called it.
    void choose(QComboBox* picker, const QString& caption) {
        const int index = picker->findText(caption);
        ASSERT_GE(index, 0) << caption.toStdString();
        picker->setCurrentIndex(index);
        // QComboBox sends activated() for a user's choice and not for setCurrentIndex(), so the
        // helper sends it by hand.
        emit picker->activated(index);
    }
};

TEST(SettingsWindow, TheWindowShowsTheSettingsViewOnItsTab) {
    StudioHarness harness;
    MainRescueStudioView window(*harness.model);
    // The cast gives null for a missing page as well as for a page of another type, so one check
    // covers both.
    EXPECT_NE(dynamic_cast<RescueSettingsView*>(window.tabPage(RescueStudioTab::settings)), nullptr);
}

// Clicks the switches and reads the file straight after each click, without settling first, so a
// save put off until later would fail. The expected values come from the state before the click,
// which keeps the test independent of the defaults.
TEST(SettingsToggles, EachSwitchRewritesTheSettingsFileAtOnce) {
    if (!haveProgram("jq")) GTEST_SKIP() << "jq is not installed (scripts/deps/rescue.txt)";
    SettingsFixture f;
    // Collects the calls from here on; the count further down depends on the exact number of
    // clicks in between.
    std::vector<bool> taskbarCalls;
    f.model().onHideDockIconChanged = [&](bool hide) { taskbarCalls.push_back(hide); };
    const bool guardBefore = f.model().settings->enforceSameVolumeGuard;
    EXPECT_EQ(f.view.sameVolumeGuardToggle()->isChecked(), guardBefore);

    f.view.sameVolumeGuardToggle()->click();
    EXPECT_EQ(f.jq(".enforceSameVolumeGuard"), guardBefore ? "false" : "true");
    // The second click brings the guard back to where it began, so both directions are saved once.
    f.view.sameVolumeGuardToggle()->click();
    EXPECT_EQ(f.jq(".enforceSameVolumeGuard"), guardBefore ? "true" : "false");
    EXPECT_EQ(f.model().settings->enforceSameVolumeGuard, guardBefore);

    struct Case {
        QCheckBox* toggle;
        const char* key;
    };
    // Each of these two is clicked once and stays changed, unlike the guard.
    for (const Case& c : {Case{f.view.deduplicateToggle(), ".deduplicateBySHA256"},
                          Case{f.view.hideTaskbarIconToggle(), ".hideDockIcon"}}) {
        SCOPED_TRACE(c.key);
        const std::string before = f.jq(c.key);
        c.toggle->click();
        EXPECT_EQ(f.jq(c.key), before == "true" ? "false" : "true");
        EXPECT_EQ(c.toggle->isChecked(), before != "true");
    }
    // Every save hands the taskbar policy over, not only the taskbar switch's.
    ASSERT_EQ(taskbarCalls.size(), 4u);
    EXPECT_EQ(taskbarCalls.back(), f.model().settings->hideDockIcon);
    EXPECT_EQ(f.jq(".hideDockIcon"), f.model().settings->hideDockIcon ? "true" : "false");

    // Categories: turning every one off saves an empty set; turning one on saves it alone.
    for (QCheckBox* box : f.view.categoryToggles())
        if (box->isChecked()) box->click();
    EXPECT_EQ(f.jq(".enabledCategories"), "[]");
    f.view.categoryToggles()[2]->click();
    // The file holds the category's raw English value, not a caption in the current language.
    EXPECT_EQ(f.jq(".enabledCategories"), "[\"Videos\"]");
    // Settling gives the view the chance to refresh from the model: the saved set must come back
    // as one box on, and an empty set must not have turned into all on.
    settleAll(f.harness);
    EXPECT_TRUE(f.view.categoryToggles()[2]->isChecked());
    EXPECT_FALSE(f.view.categoryToggles()[0]->isChecked());
}

// Changes the language on a view that is already showing; the captions are read after settling,
// once the change has reached the widgets. German goes back to the English captions, which also
// shows that no Turkish text is left behind.
TEST(SettingsCategories, CaptionsFollowTheLanguage) {
    SettingsFixture f;
    EXPECT_EQ(f.view.categoryToggles().front()->text(), "Photos");
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    settleAll(f.harness);
    EXPECT_EQ(f.view.categoryToggles().front()->text(), "Fotoğraflar");
    EXPECT_EQ(f.view.categoryToggles().back()->text(), "Diğer");
    EXPECT_EQ(f.view.hideTaskbarIconToggle()->text(), "Görev Çubuğu İkonunu Gizle (Tepsi Modu)");
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::de);
    settleAll(f.harness);
    EXPECT_EQ(f.view.categoryToggles().front()->text(), "Photos");
}

// Follows a limit from the picker through the vault and back. The vault is empty here and the
// chosen limits are higher than those in force, so nothing has to be deleted.
TEST(SettingsRetention, PickersShowTheVaultsLimitsAndChangeThemThroughTheVault) {
    SettingsFixture f;
    EXPECT_EQ(f.view.deletedCacheLimitPicker()->currentText(), "2 GB");
    EXPECT_EQ(f.view.singleFileLimitPicker()->currentText(), "250 MB");
    EXPECT_EQ(f.view.revisionsPerFilePicker()->currentText(), "3");

    f.choose(f.view.deletedCacheLimitPicker(), "10 GB");
    // Handles what is already waiting without settling everything, so the next check sees the
    // moment between the choice and the vault's answer.
    f.harness.drainMain();
    processEvents();
    // Until the vault has taken it, the picker shows the limit in force.
    EXPECT_EQ(f.view.deletedCacheLimitPicker()->currentText(), "2 GB");
    settleAll(f.harness);
    EXPECT_EQ(f.model().vaultConfig->maxVaultBytes, 10'737'418'240);
    // A second engine opened on the same directory has to read the limit from disk, so this shows
    // it was stored and not just kept in the model.
    EXPECT_EQ(RecoveryVaultEngine(f.harness.path("vault")).currentConfig().maxVaultBytes, 10'737'418'240);
    EXPECT_EQ(f.view.deletedCacheLimitPicker()->currentText(), "10 GB");

    f.choose(f.view.singleFileLimitPicker(), "1 GB");
    settleAll(f.harness);
    EXPECT_EQ(f.model().vaultConfig->maxSingleFileBytes, 1'073'741'824);

    // A limit set elsewhere (decimal 10 GB from the command line) selects nothing.
    f.model().recoveryVault->updateRetentionLimits(10'000'000'000, std::nullopt, std::nullopt);
    // The vault was changed behind the model's back, so the model has to be told to read it again.
    f.model().refreshVaultState();
    settleAll(f.harness);
    // An index of -1 is QComboBox's empty selection: 10'000'000'000 lies below the 10'737'418'240
    // of "10 GB" and is not rounded to it. The next choice shows that the picker still works from
    // this state.
    EXPECT_EQ(f.view.deletedCacheLimitPicker()->currentIndex(), -1);
    f.choose(f.view.deletedCacheLimitPicker(), "25 GB");
    settleAll(f.harness);
    EXPECT_EQ(f.model().vaultConfig->maxVaultBytes, 26'843'545'600);
    EXPECT_EQ(f.view.deletedCacheLimitPicker()->currentText(), "25 GB");

    f.view.showVaultButton()->click();
    // The harness's workspace records the folders it is asked to reveal, so no file manager has to
    // open.
    ASSERT_FALSE(f.harness.workspace->revealed.empty());
    EXPECT_EQ(f.harness.workspace->revealed.back(), f.model().recoveryVault->baseDirectory());
    EXPECT_TRUE(fs::is_directory(f.model().recoveryVault->baseDirectory()));
}

// Builds a history of three copies of one file, then lowers the limit to one twice: the first time
// the answer is no and everything stays, the second time yes and two copies go.
TEST(SettingsRetention, ALoweredRevisionLimitAsksFirstAndPrunesOnlyOnYes) {
    SettingsFixture f;
    const std::string docs = f.harness.path("home/Docs");
    fs::create_directories(docs);
    f.model().addVaultFolder(docs);
    settleAll(f.harness);
    const std::string file = docs + "/thesis.txt";
    for (int version = 1; version <= 3; ++version) {
        // The versions are 1000, 2000 and 3000 bytes long, so the size named in the question tells
        // which copies would go.
        writeFile(file, std::string(static_cast<std::size_t>(1000 * version), 'x'));
        // Gives the versions separate times in rising order: three, two and one hours ago.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(4 - version));
        f.model().snapshotVaultNow();
        settleAll(f.harness);
    }
    ASSERT_EQ(f.model().vaultEntries->size(), 3u);

    // Chooses the limit and returns the question that opened. It uses EXPECT because ASSERT needs
    // a function that returns void; the callers assert on the pointer before they use it.
    const auto ask = [&] {
        f.choose(f.view.revisionsPerFilePicker(), "1");
        settleAll(f.harness);
        ivra::ui::IvraQuestionBox* question = f.view.pruneQuestion();
        EXPECT_NE(question, nullptr);
        return question;
    };
    // Answering closes the question, so the pointer must not be used after this; the second round
    // fetches a new one.
    const auto press = [&](ivra::ui::IvraQuestionBox* question, ivra::ui::IvraQuestionRole role) {
        answerQuestion(*question, role);
        settleAll(f.harness);
    };

    ivra::ui::IvraQuestionBox* question = ask();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->options().title, "Delete Recovery Vault History?");
    // The two oldest copies go: 1000 + 2000 = 3000 bytes, shown as 3.0 KB in decimal units.
    EXPECT_EQ(question->options().message,
              "The new limit permanently deletes 2 retained copies (3.0 KB) from the Recovery Vault.");
    // While the question is open the picker is back on the limit in force, not on the one asked
    // for.
    EXPECT_EQ(f.view.revisionsPerFilePicker()->currentText(), "3");
    press(question, ivra::ui::IvraQuestionRole::cancel);
    EXPECT_EQ(f.view.pruneQuestion(), nullptr);
    EXPECT_EQ(f.model().vaultEntries->size(), 3u);
    EXPECT_EQ(f.view.revisionsPerFilePicker()->currentText(), "3");

    question = ask();
    ASSERT_NE(question, nullptr);
    press(question, ivra::ui::IvraQuestionRole::destructive);
    EXPECT_EQ(f.view.pruneQuestion(), nullptr);
    EXPECT_EQ(f.model().vaultEntries->size(), 1u);
    EXPECT_EQ(f.view.revisionsPerFilePicker()->currentText(), "1");
}

// Opens the catalog with the mouse and closes it with click(). The expected count comes from the
// catalog itself, so new signatures do not break this test.
TEST(SettingsCatalog, TheHeaderOpensAndClosesTheChipsWhoseCountTheTitleGives) {
    SettingsFixture f;
    const std::size_t count = FileSignatureCatalog::allSignatures().size();
    EXPECT_EQ(f.view.catalogTitle()->text().toStdString(),
              "Built-In Forensic Signature Catalog (" + std::to_string(count) + " Formats)");
    // The chips exist before the list is first opened; opening it shows them.
    EXPECT_EQ(f.view.catalogChips().size(), count);
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents.
    EXPECT_TRUE(f.view.catalogList()->isHidden());
    EXPECT_EQ(f.view.catalogChevronSymbol(), "chevron.down");

    // Clicks five pixels from the right edge, far from where the title starts, to show that the
    // header takes clicks across its width.
    QTest::mouseClick(f.view.catalogHeader(), Qt::LeftButton, {}, QPoint(f.view.catalogHeader()->width() - 5, 8));
    settleAll(f.harness);
    EXPECT_TRUE(f.model().showSettingsSignatureList.get());
    EXPECT_FALSE(f.view.catalogList()->isHidden());
    EXPECT_EQ(f.view.catalogChevronSymbol(), "chevron.up");
    EXPECT_EQ(f.view.catalogChips().front()->text().toStdString(),
              signatureChipText(FileSignatureCatalog::allSignatures().front()));

    f.view.catalogHeader()->click();
    settleAll(f.harness);
    EXPECT_TRUE(f.view.catalogList()->isHidden());
    EXPECT_EQ(f.view.catalogChevronSymbol(), "chevron.down");
}

// A screen reader hears the catalog header as a button that is collapsed or
// expanded, is told when that changes, and can open and close it with Press.
TEST(SettingsCatalog, TheHeaderTellsAScreenReaderWhetherTheCatalogIsOpen) {
    // An update handler is a plain function pointer, so its lambda can capture nothing; what it
    // fills and compares has to be static.
    static std::vector<QAccessible::State> changes;
    static QObject* watched = nullptr;
    // Statics outlive the test, so a repeated run in the same process would otherwise start with
    // old entries.
    changes.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::StateChanged && event->object() == watched)
            changes.push_back(static_cast<QAccessibleStateChangeEvent*>(event)->changedStates());
    });
    // Puts the previous handler back on every way out, including an ASSERT that returns early. It
    // is declared before the fixture and so runs after the fixture is gone.
    struct Restore {
        QAccessible::UpdateHandler handler;
        ~Restore() {
            QAccessible::installUpdateHandler(handler);
            watched = nullptr;
        }
    } restore{previous};

    SettingsFixture f;
    // Until this is set the handler drops every event that belongs to a widget.
    watched = f.view.catalogHeader();
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(f.view.catalogHeader());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->role(), QAccessible::Button);
    EXPECT_EQ(header->text(QAccessible::Name), f.view.catalogTitle()->text());
    // Compares three things at once: the expanded flag, its opposite the collapsed flag, and the
    // model's value behind both.
    const auto expectOpen = [&](bool open) {
        const QAccessible::State state = header->state();
        EXPECT_TRUE(state.expandable);
        EXPECT_EQ(bool(state.expanded), open);
        EXPECT_EQ(bool(state.collapsed), !open);
        EXPECT_EQ(f.model().showSettingsSignatureList.get(), open);
    };
    expectOpen(false);

    QAccessibleActionInterface* actions = header->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Drops anything told during the setup, so that the count below belongs to the press alone.
    changes.clear();
    actions->doAction(QAccessibleActionInterface::pressAction());
    settleAll(f.harness);
    expectOpen(true);
    // Qt hands the change on only while an assistive technology is attached (none offscreen).
    if (QAccessible::isActive()) {
        ASSERT_EQ(changes.size(), 1u) << "the change is told once";
        // changedStates() marks the flags that changed, not their new values: on opening, one goes
        // on and the other off, so both are set.
        EXPECT_TRUE(changes.front().expanded && changes.front().collapsed);
    }

    f.view.catalogHeader()->click();
    settleAll(f.harness);
    expectOpen(false);
    if (QAccessible::isActive()) {
        // The list was not cleared after the first change, so closing adds the second entry.
        EXPECT_EQ(changes.size(), 2u);
    }
}

TEST(SettingsCatalog, OnScreenTheCatalogSlidesOpenAndShutOverASixthOfASecond) {
    // The test program keeps the disclosures still; this test lets the catalog move.
    const bool before = ivra::ui::IvraDisclosureAnimator::animationsEnabled();
    // The switch is shared by the whole program. It is turned on before the view is built and put
    // back on the last line, so that later tests keep their disclosures still.
    ivra::ui::IvraDisclosureAnimator::setAnimationsEnabled(true);
    SettingsFixture f;
    ivra::ui::IvraDisclosureAnimator* disclosure = f.view.catalogDisclosure();
    EXPECT_EQ(disclosure->duration(), 160);
    EXPECT_TRUE(f.view.catalogList()->isHidden()) << "the first showing does not move";

    f.view.catalogHeader()->click();
    // One pass over the events instead of settling, because the checks below have to look while
    // the 160 ms slide is still running.
    QApplication::processEvents();
    EXPECT_EQ(f.view.catalogChevronSymbol(), "chevron.up") << "the chevron turns at once";
    EXPECT_TRUE(disclosure->isAnimating());
    EXPECT_FALSE(f.view.catalogList()->isHidden());
    // The 2000 ms are an upper bound for a slow machine; the wait ends as soon as the slide does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !disclosure->isAnimating(); }, 2000));
    processEvents();
    // Once open, the list must have no height limit left, or it could not grow when a narrower
    // window wraps the chips onto more rows.
    EXPECT_EQ(f.view.catalogList()->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(f.view.catalogList()->height(), f.view.catalogList()->heightForWidth(f.view.catalogList()->width()));

    f.view.catalogHeader()->click();
    QApplication::processEvents();
    EXPECT_TRUE(disclosure->isAnimating());
    EXPECT_FALSE(f.view.catalogList()->isHidden()) << "still closing";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !disclosure->isAnimating(); }, 2000));
    // The list is hidden at the end of the slide and not at the click, which the "still closing"
    // check above saw.
    EXPECT_TRUE(f.view.catalogList()->isHidden());
    ivra::ui::IvraDisclosureAnimator::setAnimationsEnabled(before);
}

// Shows the whole studio window on its settings tab, once per language. The body of the
// constructor runs after the members are built, so the tab is switched in a window that already
// exists.
class SettingsScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    SettingsScreenshots() {
        harness.model->activeTab = RescueStudioTab::settings;
        settleAll(harness);
        // Cleared after settling, so that the pictures do not show disks still loading.
        harness.model->isLoadingDisks = false;
        processEvents();
    }
    void shoot(const std::string& name) {
        settleAll(harness);
        writeScreenshot(window, name, ivra::IvraLanguage(GetParam()));
    }
    // The order of these members matters: the shot is built over the harness, and the window and
    // view are taken from the shot. GetParam() can be used here because googletest sets the
    // parameter before it builds the fixture.
    StudioHarness harness;
    StudioShot shot{harness, GetParam()};
    ivra::ui::IvraStudioWindow& window = shot.window();
    MainRescueStudioView* view = &shot.view();
};

TEST_P(SettingsScreenshots, CollapsedExpandedAndThePruneQuestion) {
    shoot("settings-tab");
    // Set in the model rather than by a click; shoot() settles first, so the list is open when the
    // picture is taken.
    harness.model->showSettingsSignatureList = true;
    shoot("settings-catalog-open");

    auto* settings = dynamic_cast<RescueSettingsView*>(view->tabPage(RescueStudioTab::settings));
    ASSERT_NE(settings, nullptr);
    // Places a made-up pending change straight into the model, so the question opens with 12
    // copies and 48.3 MB without a vault that holds them.
    PendingVaultRetention pending;
    pending.maxRevisionsPerFile = 1;
    pending.copiesToRemove = 12;
    pending.bytesToRemove = 48'300'000;
    harness.model->pendingVaultRetention = pending;
    settleAll(harness);
    ASSERT_NE(settings->pruneQuestion(), nullptr);
    // The question over the window, as it opens there.
    writeQuestionScreenshot(window, *settings->pruneQuestion(), "settings-prune-question", ivra::IvraLanguage(GetParam()));
    // Withdraws the pending change, so the question is gone before the window is destroyed.
    harness.model->cancelVaultRetention();
    settleAll(harness);
}

// The last argument ends the test names in "en" or "tr" instead of an index.
INSTANTIATE_TEST_SUITE_P(Languages, SettingsScreenshots,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
