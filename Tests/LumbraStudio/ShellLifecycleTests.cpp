// The tray item's status title, when quitting asks first, the quit texts and
// the order of the clean-up at quit.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <thread>

#include "LumbraApp/App/LumbraAppDelegate.hpp"
#include "LumbraApp/App/StudioShellRules.hpp"
#include "LumbraApp/Controllers/MenuBarRescueController.hpp"
#include "LumbraApp/Controllers/RescueStudioWindowController.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"
#include "ShellTestSupport.hpp"

namespace lumbra::app::testing {
namespace {

// Tests the shell at two levels. The rules for the mount table, status title, popover place, quit
// texts and clean-up order are called directly with prepared input. The quit tests drive a
// LumbraAppDelegate on a fake desktop: they set the view model's busy flags instead of starting
// jobs, except for one real session save, and then quit through the delegate, the window or a
// running event loop. Window and tray tests build their controllers straight on the harness's
// model.
CarveScanProgress progress(std::uint64_t scanned, std::uint64_t total) {
    CarveScanProgress p;
    p.bytesScanned = scanned;
    p.totalBytes = total;
    return p;
}

// A change of the mount table refreshes the disks only when a volume comes
// or goes: mounts of no device (tmpfs, proc, a FUSE server's) come and go
// beside the studio every second on some machines.
TEST(ShellMountChanges, OnlyAVolumeMountedOrUnmountedChangesTheVolumeMounts) {
    // One volume on /dev/sda1 beside two mounts without a device. The cases append a line or cut
    // lines out by searching for "23 22" and "24 22", so these must stay the first matches, at the
    // start of the proc and tmpfs lines.
    const std::string base =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:22 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "24 22 0:25 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,mode=755\n";
    const struct {
        const char* name;
        std::string table;
        bool volumesChange;
    } cases[] = {
        {"the same table", base, false},
        {"a tmpfs mounted", base + "40 24 0:61 / /run/scratch rw - tmpfs tmpfs rw\n", false},
        {"a FUSE server mounted", base + "41 22 0:62 / /mnt/served rw - fuse.faultfs faultfs rw\n", false},
        {"a proc mount gone", base.substr(0, base.find("23 22")) + base.substr(base.find("24 22")), false},
        {"a card mounted", base + "42 22 7:0 / /media/user/CARD rw - vfat /dev/loop0 rw\n", true},
        {"a Btrfs volume mounted", base + "43 22 0:44 /@home /home rw - btrfs /dev/sdb2 rw\n", true},
        {"a volume mounted somewhere else",
         std::string("22 1 8:1 / /mnt/elsewhere rw,relatime shared:1 - ext4 /dev/sda1 rw\n") +
             base.substr(base.find("23 22")),
         true},
        {"the root volume gone", base.substr(base.find("23 22")), true},
    };
    const std::vector<std::string> before = volumeMounts(base);
    EXPECT_EQ(before.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the entries themselves, not just their number: the volume mounted at
        // /mnt/elsewhere leaves as many device lines as before and must still count as a change.
        EXPECT_EQ(volumeMounts(c.table) != before, c.volumesChange);
    }
}

// The percentage needs both a running carve and a first report; otherwise the item count is shown,
// and a count of zero gives an empty title. A total of 0 must give 0% rather than a division by
// zero, and 9 of 8 MiB, which is 112.5%, stops at 100%.
TEST(ShellStatusTitle, ProgressWhileScanningElseTheFoundItems) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    struct Case {
        const char* name;
        bool carving;
        std::optional<CarveScanProgress> progress;
        std::size_t items;
        std::string title;
    };
    const std::vector<Case> cases{
        {"8 MiB source at 1 MiB rounds 12.5 up", true, progress(MiB, 8 * MiB), 0, " 13%"},
        {"no total yet", true, progress(4096, 0), 3, " 0%"},
        {"overshoot is capped", true, progress(9 * MiB, 8 * MiB), 0, " 100%"},
        {"scan done with 12 items", false, progress(MiB, MiB), 12, " 12"},
        {"carving before the first report shows the items", true, std::nullopt, 12, " 12"},
        {"nothing", false, std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusTitle(c.carving, c.progress, c.items), c.title);
    }
}

TEST(ShellStatusTitle, TheTrayItemFollowsTheViewModelUntilTornDown) {
    StudioHarness harness;
    MenuBarRescueController controller(*harness.model, [] {});
    EXPECT_EQ(controller.statusTitle(), "");
    harness.model->carveProgress = progress(1, 8);
    harness.model->isCarving = true;
    // Pending events run before the title is read, so an update that the controller has queued is
    // counted. 1 of 8 bytes is 12.5%, shown as 13%.
    processQtEvents();
    EXPECT_EQ(controller.statusTitle(), " 13%");
    controller.tearDown();
    EXPECT_EQ(controller.statusItem(), nullptr);
    // With no carve and no items a live title would become empty again, so the old " 13%" shows
    // that the controller no longer follows the model.
    harness.model->isCarving = false;
    processQtEvents();
    EXPECT_EQ(controller.statusTitle(), " 13%") << "after tear-down no change reaches the title";
}

TEST(ShellStatusTitle, ThePopoverGoesUnderTheTrayIconOrAtTheCursorInsideTheScreen) {
    const QRect screen(0, 0, 1600, 1000);
    const QSize size(344, 340);
    // Centred under the icon the popover would start at x = 1511 - 172 = 1339 and end at 1683,
    // past the screen's 1600, so it moves left to 1600 - 344 = 1256. Its top is the icon's bottom
    // edge, 0 + 24.
    EXPECT_EQ(popoverFrame(QRect(1500, 0, 24, 24), {}, screen, size), QRect(1256, 24, 344, 340));
    // QRect::center() rounds down in whole pixels: the icon from 800 to 823 has its centre at 811,
    // and 811 - 172 gives 639, not 640. Below the icon there is no room for 340 pixels, so the top
    // is 976 - 340 = 636.
    EXPECT_EQ(popoverFrame(QRect(800, 976, 24, 24), {}, screen, size), QRect(639, 636, 344, 340))
        << "a tray at the bottom opens the popover above the icon";
    EXPECT_EQ(popoverFrame(QRect(), QPoint(100, 200), screen, size), QRect(100, 200, 344, 340));
    // An empty icon rectangle makes the cursor the top left corner. From (1590, 990) the popover
    // would leave the screen on both axes, so it is pushed back to 1600 - 344 = 1256 and 1000 -
    // 340 = 660.
    EXPECT_EQ(popoverFrame(QRect(), QPoint(1590, 990), screen, size), QRect(1256, 660, 344, 340));
}

/// A desktop whose quit alert answers what the test says and counts its showings.
class FakeDesktop final : public StudioDesktop {
public:
    bool hasTray() const override { return tray; }
    // Answers at once, without a modal dialog that would block the test. True stands for "Stop &
    // Quit", false for "Keep Running".
    bool confirmQuit(const QuitConfirmationTexts& texts) override {
        shown.push_back(texts);
        return answerStopAndQuit;
    }
    // Set this before applicationDidFinishLaunching(): the launch decides by it whether there is a
    // tray controller or a window that opens at once.
    bool tray = true;
    bool answerStopAndQuit = false;
    std::vector<QuitConfirmationTexts> shown;
};

// Members are destroyed in reverse order, so the delegate goes first, while the desktop and the
// harness whose environment it was given still exist.
struct DelegateFixture {
    StudioHarness harness;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<LumbraAppDelegate> delegate;

    DelegateFixture() {
        // The delegate gets the harness's view model environment; the harness's own model is unused.
        delegate = std::make_unique<LumbraAppDelegate>(LumbraAppDelegate::ContentFactory{}, desktop,
                                                       harness.environment);
    }
    // The model that the delegate's quit rule looks at. Setting a flag on harness.model instead
    // would not change what the delegate decides.
    RescueStudioViewModel& model() { return delegate->viewModel(); }
};

TEST(ShellQuit, AsksOnlyWhileLongWorkRuns) {
    struct Case {
        const char* name;
        std::function<void(RescueStudioViewModel&)> state;
        bool asks;
    };
    const std::vector<Case> cases{
        {"idle", [](RescueStudioViewModel&) {}, false},
        {"disk refresh", [](RescueStudioViewModel& m) { m.isLoadingDisks = true; }, false},
        {"preview", [](RescueStudioViewModel& m) { m.isLoadingPreview = true; }, false},
        {"digest check", [](RescueStudioViewModel& m) { m.isVerifyingForensicDigest = true; }, false},
        {"administrator unlock", [](RescueStudioViewModel& m) { m.isUnlockingRawDevice = true; }, false},
        {"deep scan", [](RescueStudioViewModel& m) { m.isCarving = true; }, true},
        {"clone", [](RescueStudioViewModel& m) { m.isCloning = true; }, true},
        {"recovery", [](RescueStudioViewModel& m) { m.isRecovering = true; }, true},
        {"repair", [](RescueStudioViewModel& m) { m.isRepairing = true; }, true},
        {"partition hunt", [](RescueStudioViewModel& m) { m.isHuntingPartitions = true; }, true},
        {"raw search", [](RescueStudioViewModel& m) { m.isSearchingRawPattern = true; }, true},
        {"vault snapshot", [](RescueStudioViewModel& m) { m.isSnapshottingVault = true; }, true},
        {"session save", [](RescueStudioViewModel& m) { m.isSavingSession = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool stop : {false, true}) {
            // A fresh delegate and desktop for each answer, so the count of shown alerts starts at
            // zero and belongs to one quit attempt.
            DelegateFixture fixture;
            fixture.desktop->answerStopAndQuit = stop;
            // Sets only the flag and starts no job; the rule is tested on the model's state alone.
            c.state(fixture.model());
            const bool quits = fixture.delegate->applicationShouldTerminate();
            EXPECT_EQ(fixture.desktop->shown.size(), c.asks ? 1u : 0u);
            // Idle work quits under both answers because nothing is asked. For a deep scan the
            // result is the answer itself: false cancels the quit and true lets it go on.
            EXPECT_EQ(quits, !c.asks || stop) << "\"Keep Running\" cancels, \"Stop & Quit\" goes on";
        }
    }
}

TEST(ShellQuit, TheAlertTextsFollowTheLanguageWithKeepRunningFirst) {
    const auto en = quitConfirmationTexts(ivra::IvraLanguage::en);
    EXPECT_EQ(en.message, "Active Recovery or Cloning in Progress");
    EXPECT_EQ(en.informativeText,
              "Quitting now will cancel the active scan/clone/recovery job and safely release any read-only device "
              "handles. Do you want to quit anyway?");
    EXPECT_EQ(en.keepRunning, "Keep Running");
    EXPECT_EQ(en.stopAndQuit, "Stop & Quit");
    const auto tr = quitConfirmationTexts(ivra::IvraLanguage::tr);
    EXPECT_EQ(tr.message, "Aktif Kurtarma veya Klonlama İşlemi Sürüyor");
    EXPECT_EQ(tr.keepRunning, "Devam Et");
    EXPECT_EQ(tr.stopAndQuit, "Durdur ve Çık");
    // Only the opening is compared here; the whole Turkish sentence is part of the expected text
    // for a save beside a scan in the next test.
    EXPECT_TRUE(tr.informativeText.starts_with("Şimdi çıkarsanız"));
}

TEST(ShellQuit, TheQuestionNamesASessionBeingSavedWhichTheQuitWaitsFor) {
    struct Case {
        const char* name;
        ivra::IvraLanguage::Case language;
        bool otherWork;
        QuitConfirmationTexts texts;
    };
    // Two things choose the text. A save alone has its own message and the button "Quit After
    // Saving", because nothing is cancelled. With other work running the general alert stays and
    // one sentence about the save is added at its end.
    const Case cases[] = {
        {"only a save, English", ivra::IvraLanguage::en, false,
         {"A Session Is Being Saved",
          "A session is being saved. Quitting now waits until its file is completely written, then quits. Do you "
          "want to quit?",
          "Keep Running", "Quit After Saving"}},
        {"only a save, Turkish", ivra::IvraLanguage::tr, false,
         {"Bir Oturum Kaydediliyor",
          "Bir oturum kaydediliyor. Şimdi çıkarsanız, dosyası tamamen yazılana kadar beklenir, ardından çıkılır. "
          "Çıkmak istiyor musunuz?",
          "Devam Et", "Kaydettikten Sonra Çık"}},
        {"a save and a scan, English", ivra::IvraLanguage::en, true,
         {"Active Recovery or Cloning in Progress",
          "Quitting now will cancel the active scan/clone/recovery job and safely release any read-only device "
          "handles. Do you want to quit anyway? A session is being saved: quitting waits until its file is "
          "completely written.",
          "Keep Running", "Stop & Quit"}},
        {"a save and a scan, Turkish", ivra::IvraLanguage::tr, true,
         {"Aktif Kurtarma veya Klonlama İşlemi Sürüyor",
          "Şimdi çıkarsanız devam eden tarama/klonlama/kurtarma işlemi durdurulacak ve salt-okunur disk "
          "bağlantıları güvenle kapatılacaktır. Yine de çıkmak istiyor musunuz? Bir oturum kaydediliyor: çıkış, "
          "dosyası tamamen yazılana kadar bekler.",
          "Devam Et", "Durdur ve Çık"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateFixture fixture;
        fixture.model().language = ivra::IvraLanguage(c.language);
        fixture.model().isSavingSession = true;
        fixture.model().isCarving = c.otherWork;
        // The fake desktop's answer is left at false, so each quit is refused after exactly one
        // question, and the recorded texts can be compared with the delegate still in use.
        EXPECT_FALSE(fixture.delegate->applicationShouldTerminate());
        ASSERT_EQ(fixture.desktop->shown.size(), 1u);
        const QuitConfirmationTexts& shown = fixture.desktop->shown[0];
        EXPECT_EQ(shown.message, c.texts.message);
        EXPECT_EQ(shown.informativeText, c.texts.informativeText);
        EXPECT_EQ(shown.keepRunning, c.texts.keepRunning);
        EXPECT_EQ(shown.stopAndQuit, c.texts.stopAndQuit);
        fixture.model().isCarving = false;
    }
}

TEST(ShellQuit, WithoutATrayClosingTheWindowIsQuittingThroughTheSameQuestion) {
    DelegateFixture fixture;
    fixture.desktop->tray = false;
    fixture.delegate->applicationDidFinishLaunching();
    ASSERT_EQ(fixture.delegate->menuBarController(), nullptr);
    auto* window = fixture.delegate->studioWindowController()->window();
    ASSERT_NE(window, nullptr) << "without a tray the window opens even when the app starts in the tray only";
    fixture.model().isCloning = true;
    fixture.desktop->answerStopAndQuit = false;
    // QWidget::close() returns false when the window refuses its close event, so the refusal can
    // be seen here without running the event loop.
    EXPECT_FALSE(window->close()) << "\"Keep Running\" keeps the window";
    EXPECT_EQ(fixture.desktop->shown.size(), 1u);
    fixture.delegate->applicationWillTerminate();
}

/// Runs the application's loop until `quit` has ended it, or at most `limit`
/// (a refused quit leaves the loop running). True when the quit ended it.
bool quitFromTheLoop(const std::function<void()>& quit, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    bool ended = true;
    // Posted rather than called, so that the quit runs inside exec(). Called before it, a quit
    // would find no loop to end.
    QTimer::singleShot(0, qApp, quit);
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, qApp, [&ended] {
        ended = false;
        // exit() ends the loop directly, while quit() goes through the windows' close and can be
        // refused again. Only this path sets ended to false, which is how the caller tells a
        // refused quit from one that went through.
        QCoreApplication::exit(0);
    });
    // The timer is local, so after a quit that succeeds it dies with this function and cannot end
    // the loop of a later case. A refused quit runs for the full limit, three seconds by default.
    fallback.start(limit);
    QApplication::exec();
    return ended;
}

TEST(ShellQuit, OneQuitAsksOnceAndASignalNeverAsks) {
    // Without a tray closing the window is quitting: the window's close, which a
    // quit goes through, must not ask again what the quit already settled.
    struct Case {
        const char* name;
        std::function<void(LumbraAppDelegate&)> quit;
        bool answer;
        std::size_t questions;
        bool quits;
    };
    // The signal row has false as its answer on purpose of the check: if a question were asked
    // there, it would be refused, the loop would run into the fallback, and both the count and the
    // result would be wrong.
    const std::vector<Case> cases{
        {"Quit, Stop & Quit", [](LumbraAppDelegate&) { QCoreApplication::quit(); }, true, 1, true},
        {"Quit, Keep Running", [](LumbraAppDelegate&) { QCoreApplication::quit(); }, false, 1, false},
        {"window closed, Stop & Quit",
         [](LumbraAppDelegate& d) { d.studioWindowController()->window()->close(); }, true, 1, true},
        {"SIGTERM, SIGHUP or Ctrl+C", [](LumbraAppDelegate& d) { d.terminateWithoutAsking(); }, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateFixture fixture;
        fixture.desktop->tray = false;
        fixture.desktop->answerStopAndQuit = c.answer;
        fixture.delegate->applicationDidFinishLaunching();
        // Set after the launch and before the loop starts, so the quit posted into the loop finds
        // long work running.
        fixture.model().isCloning = true;
        LumbraAppDelegate& delegate = *fixture.delegate;
        EXPECT_EQ(quitFromTheLoop([&] { c.quit(delegate); }), c.quits);
        EXPECT_EQ(fixture.desktop->shown.size(), c.questions);
        fixture.model().isCloning = false;
        // Called however the loop ended, since a refused quit has left the delegate running. A
        // repeated clean-up does nothing, so this also holds after a quit that went through.
        fixture.delegate->applicationWillTerminate();
    }
}

TEST(ShellQuit, AQuitDuringASlowSessionSaveEndsWithTheWholeFileWritten) {
    // The save outlasts the wait a cancelled engine gets (as a 248 MiB session
    // on a slow disk does); every way of quitting goes through the clean-up.
    struct Case {
        const char* name;
        std::function<void(LumbraAppDelegate&)> quit;
        std::size_t questions;
    };
    const Case cases[] = {
        {"Quit, Quit After Saving", [](LumbraAppDelegate&) { QCoreApplication::quit(); }, 1},
        {"SIGTERM at logout", [](LumbraAppDelegate& d) { d.terminateWithoutAsking(); }, 0},
        {"the display lost", [](LumbraAppDelegate& d) { d.applicationWillTerminate(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioHarness harness([](StudioEnvironment& environment) {
            environment.executor = nullptr;  // the app's own threads, which the quit waits for
            environment.saveSession = [](const RescueScanSession& session, const std::filesystem::path& url,
                                         ivra::IvraLanguage language) {
                // Sleeps 600 ms longer than quitEngineStopLimit before it writes anything. A
                // clean-up that gave the save only that limit would return with no file on disk.
                std::this_thread::sleep_for(quitEngineStopLimit + std::chrono::milliseconds(600));
                RescueSessionStore::save(session, url, language);
            };
        });
        auto desktop = std::make_shared<FakeDesktop>();
        desktop->tray = false;
        desktop->answerStopAndQuit = true;
        // Built by hand instead of through DelegateFixture, because the delegate needs the
        // environment with the slow save that was set up above.
        LumbraAppDelegate delegate({}, desktop, harness.environment);
        delegate.applicationDidFinishLaunching();
        RescueStudioViewModel& model = delegate.viewModel();
        const std::string source = harness.path("card.img");
        model.selectCarveDevice(source);
        std::vector<RecoverableFileItem> items;
        for (int index = 0; index < 2000; ++index) {
            RecoverableFileItem item;
            item.id = Uuid::random();
            item.displayName = "Found_" + std::to_string(index) + ".jpg";
            item.sourcePath = source;
            // Offsets run from 4096 for the first item to 4096 * 2000 = 8192000 for the last. With
            // a length of 2048 each, no two items overlap.
            item.byteOffset = 4096 * static_cast<std::uint64_t>(index + 1);
            item.byteLength = 2048;
            items.push_back(item);
        }
        model.carvedItems = items;
        const std::string file = harness.path("saved/Lumbra-Session.lumbra-session.json");
        // The answer for the file chooser must be in place before the save is started, as the save
        // takes its destination from there.
        harness.panels->answers = {file};
        model.saveCurrentScanSession();
        // The save has to be still running at this point; otherwise the quit would have nothing to
        // wait for and the checks below would prove nothing.
        ASSERT_TRUE(model.isSavingSession.get());

        // A lost display leaves no loop to quit, so the clean-up is called straight away. The
        // other cases get 60 seconds, as the loop may have to last through the slow save. Nothing
        // calls the clean-up after them here: the quit itself must have led to the finished file.
        if (std::string(c.name) == "the display lost") c.quit(delegate);
        else EXPECT_TRUE(quitFromTheLoop([&] { c.quit(delegate); }, std::chrono::seconds(60)));
        EXPECT_EQ(desktop->shown.size(), c.questions);
        // The clean-up returned only once the file was whole.
        const bool written = std::filesystem::exists(file);
        EXPECT_TRUE(written) << "the quit ended before the session was written";
        // Skips the checks that need the file, so a failure in this case does not keep the next
        // ones from running.
        if (!written) continue;
        EXPECT_EQ(RescueSessionStore::load(file).items.size(), items.size());
        std::size_t others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(harness.path("saved")))
            others += entry.path() != file ? 1 : 0;
        EXPECT_EQ(others, 0u) << "a temporary file was left beside the session";
        // Either no folder or an empty one counts as tidy; a file left inside means that the note
        // of an unfinished save was not removed.
        EXPECT_TRUE(!std::filesystem::exists(harness.path("settings/unfinished-session-saves")) ||
                    std::filesystem::is_empty(harness.path("settings/unfinished-session-saves")))
            << "a finished save left its note";
    }
}

TEST(ShellQuit, CleanUpRunsItsStepsInOrderWhateverEarlierStepsFound) {
    std::vector<std::string> ran;
    // The returned callback outlives this call, so it holds its own copy of the name, while the
    // log is shared by reference and collects the steps in the order they run.
    const auto step = [&ran](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    TerminationSteps steps;
    steps.unregisterHotkeys = step("hotkeys");
    steps.stopVaultWatcher = step("vault watcher");
    steps.unmountTrackedSnapshots = step("snapshots");
    steps.stopActiveWork = step("stop work with bounded wait");
    steps.releaseRawSessions = step("raw sessions");
    steps.stopSuiteListener = step("suite listener");
    steps.stopMountObservers = step("mount observers");
    steps.clearLiveTile = step("live tile");
    steps.tearDownTrayItem = step("tray item");
    // The order comes from runTerminationSteps, not from the assignments above, so the log is
    // compared as a whole list: a swapped pair fails even though all nine steps ran.
    runTerminationSteps(steps);
    EXPECT_EQ(ran, (std::vector<std::string>{"hotkeys", "vault watcher", "snapshots", "stop work with bounded wait",
                                             "raw sessions", "suite listener", "mount observers", "live tile",
                                             "tray item"}));
    ran.clear();
    // An empty std::function throws when called, so the runner has to test each step first. Nine
    // steps less this one leave eight.
    steps.stopSuiteListener = nullptr;  // no suite token: that step is skipped, the others run
    runTerminationSteps(steps);
    EXPECT_EQ(ran.size(), 8u);
}

// Qt's own dialogs (the file choosers) speak the studio's language from the
// launch on and follow a change of it; the delegate takes its catalog away with it.
TEST(ShellLaunch, QtsOwnDialogsFollowTheStudiosLanguage) {
    const QString english = QStringLiteral("File &name:");
    // translate() returns the source text when no installed catalog has an entry for it. English
    // is therefore the key itself, and a different result shows that a catalog is active.
    const auto chooserLabel = [] { return QCoreApplication::translate("QFileDialog", "File &name:"); };
    {
        DelegateFixture fixture;
        // Set before the launch, so the first check covers the catalog installed at launch and not
        // one loaded by a later change.
        fixture.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
        fixture.delegate->applicationDidFinishLaunching();
        EXPECT_NE(chooserLabel(), english);
        fixture.model().language = ivra::IvraLanguage(ivra::IvraLanguage::en);
        processQtEvents();
        EXPECT_EQ(chooserLabel(), english);
        fixture.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
        processQtEvents();
        EXPECT_NE(chooserLabel(), english);
        fixture.delegate->applicationWillTerminate();
    }
    // The language was last Turkish, so English here means that the catalog was removed with the
    // delegate and not merely switched.
    EXPECT_EQ(chooserLabel(), english);
}

TEST(ShellQuit, TheDelegatesCleanUpTearsDownOnceAndLeavesTheTray) {
    DelegateFixture fixture;
    fixture.delegate->applicationDidFinishLaunching();
    ASSERT_NE(fixture.delegate->menuBarController(), nullptr);
    ASSERT_NE(fixture.delegate->menuBarController()->statusItem(), nullptr);
    fixture.delegate->applicationWillTerminate();
    // The tray controller itself stays alive after the clean-up; only its status item is gone, so
    // the pointer can still be followed here.
    EXPECT_EQ(fixture.delegate->menuBarController()->statusItem(), nullptr);
    fixture.delegate->applicationWillTerminate();  // a second call does nothing
}

}  // namespace
}  // namespace lumbra::app::testing

namespace lumbra::app::testing {
namespace {

TEST(ShellStudioWindow, BuiltOnceAndItsFrameComesBackAtTheNextLaunch) {
    StudioHarness harness;
    int built = 0;
    // Counts how often the content is built. The widget gets the window as its parent, which then
    // owns and deletes it.
    const auto content = [&built](QWidget* parent) {
        ++built;
        return new QWidget(parent);
    };
    QRect saved;
    {
        // The inner scope destroys this controller before the next one is made. Both share the
        // harness, so the frame can only come back from what the first one stored there.
        RescueStudioWindowController controller(*harness.model, content);
        EXPECT_EQ(controller.window(), nullptr) << "nothing is built before the first show";
        auto* window = controller.ensureWindow();
        EXPECT_EQ(window->windowTitle().toStdString(), "Lumbra — by Velloro");
        EXPECT_EQ(window->size(), QSize(1280, 820));
        EXPECT_EQ(window->minimumSize(), QSize(1020, 660));
        window->show();
        // Different from the default 1280 x 820 and above the minimum of 1020 x 660, so the size
        // is not clamped and a window that merely opened at its default would fail the last check.
        window->setGeometry(40, 50, 1100, 700);
        processQtEvents();
        // Read back instead of reusing the numbers above, because the window system may adjust a
        // requested frame.
        saved = window->geometry();
        window->close();
        EXPECT_EQ(controller.ensureWindow(), window) << "closing keeps the window";
        EXPECT_EQ(built, 1);
    }
    RescueStudioWindowController next(*harness.model, content);
    EXPECT_EQ(next.ensureWindow()->geometry(), saved);
}

}  // namespace
}  // namespace lumbra::app::testing

namespace lumbra::app::testing {
namespace {

TEST(ShellTrayPopover, ClicksToggleAFreshPopoverAndItsOpenButtonClosesIt) {
    StudioHarness harness;
    int opened = 0;
    MenuBarRescueController controller(*harness.model, [&opened] { ++opened; });
    controller.togglePopover();
    // A QPointer turns null when its widget is deleted, so the later check proves that the popover
    // is destroyed and not just hidden.
    QPointer<MenuBarRescuePopoverView> first = controller.popover();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(344, 340));
    controller.togglePopover();
    processQtEvents();
    EXPECT_FALSE(first) << "a closed popover is gone";
    // The click that closed a popup as a click outside it does not reopen it at once.
    controller.togglePopover();
    EXPECT_EQ(controller.popover(), nullptr);
    // Outlasts the short time after a close in which a click is ignored; without the wait the next
    // toggle would open nothing.
    QTest::qWait(350);
    controller.togglePopover();
    ASSERT_NE(controller.popover(), nullptr);
    // Searches by the English caption. If no button carried it, nothing would be clicked and the
    // count of opened windows would stay at 0.
    for (auto* button : controller.popover()->findChildren<QAbstractButton*>()) {
        if (button->text() == "Open Studio") button->click();
    }
    processQtEvents();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(controller.popover(), nullptr) << "the open button closes the popover first";
}

}  // namespace
}  // namespace lumbra::app::testing
