#include "LumbraApp/App/LumbraAppDelegate.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Logging/AppLogger.hpp"
#include "IvraKit/System/IvraFeedbackService.hpp"
#include "IvraKit/UI/HotKeys/IvraGlobalHotkeyManager.hpp"
#include "IvraKit/UI/Menu/IvraAppMenuController.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "LumbraApp/App/StudioDesktopSeams.hpp"
#include "LumbraApp/App/StudioTaskbar.hpp"
#include "LumbraApp/Controllers/MenuBarRescueController.hpp"
#include "LumbraApp/Controllers/RescueStudioWindowController.hpp"
#include "LumbraApp/Views/Shared/RescueQuestionBox.hpp"
#include "LumbraCore/Services/LumbraSuiteLink.hpp"

namespace lumbra::app {

bool StudioDesktop::hasTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool StudioDesktop::confirmQuit(const QuitConfirmationTexts& texts) {
    // Over the studio window when it is the active one, else over the screen.
    QWidget* over = QApplication::activeWindow();
    if (over != nullptr && over->windowType() == Qt::Popup) over = nullptr;
    const std::vector<RescueQuestionChoice> choices{{texts.keepRunning, ivra::ui::IvraQuestionRole::cancel, {}},
                                                    {texts.stopAndQuit, ivra::ui::IvraQuestionRole::destructive, {}}};
    return RescueQuestionBox::ask(over, QStringLiteral("quitQuestion"), texts.message, texts.informativeText, choices,
                                  0) == 1;
}

std::function<void(StudioEnvironment&)> LumbraAppDelegate::adjustEnvironment;

LumbraAppDelegate::LumbraAppDelegate(ContentFactory content, std::shared_ptr<StudioDesktop> desktop,
                                     std::optional<StudioEnvironment> environment)
    : desktop_(desktop ? std::move(desktop) : std::make_shared<StudioDesktop>()), content_(std::move(content)) {
    QPointer<LumbraAppDelegate> self(this);
    const auto dialogParent = [self]() -> QWidget* {
        if (self && self->studioWindowController_) return self->studioWindowController_->window();
        return nullptr;
    };
    help_ = std::make_shared<AccessHelpPresenter>(
        [self] { return self && self->viewModel_ ? self->viewModel_->language.get() : ivra::IvraLanguage::current(); },
        dialogParent);
    StudioEnvironment studio = environment ? std::move(*environment) : desktopStudioEnvironment(dialogParent, help_);
    if (!environment && adjustEnvironment) adjustEnvironment(studio);
    // The quit waits for these threads (a test's own executor runs nothing by itself).
    if (!studio.executor) studio.executor = std::make_shared<CountedThreadExecutor>();
    workers_ = std::dynamic_pointer_cast<CountedThreadExecutor>(studio.executor);
    viewModel_ = std::make_unique<RescueStudioViewModel>(std::move(studio));
    hotkeyManager_ = std::make_unique<ivra::ui::IvraGlobalHotkeyManager>();
}

LumbraAppDelegate::~LumbraAppDelegate() {
    if (qApp) qApp->removeEventFilter(this);
    if (mountInfoFD_ >= 0) ::close(mountInfoFD_);
    delete menuController_.data();
}

void LumbraAppDelegate::applicationDidFinishLaunching() {
    // 1. The launch line of the log.
    const auto version = ivra::IvraAppVersion::current(ivra::IvraBundleInfo::main(), "1.0.0", "100");
    ivra::IvraAppLogger::shared("Lumbra")->info("Lumbra " + version.detailedDisplay() + " launched", "lifecycle");

    // 2. The main menu.
    setupMainMenu();

    // 3. The taskbar entry follows the setting.
    applyTaskbarPolicy(viewModel_->settings->hideDockIcon);

    // 4. The window's owner; the window itself comes on first show.
    QPointer<LumbraAppDelegate> self(this);
    studioWindowController_ = std::make_unique<RescueStudioWindowController>(*viewModel_, content_);
    studioWindowController_->setMenuBar(menuController_ ? menuController_->mainMenu() : nullptr);
    studioWindowController_->setCloseHandler([self] { return self ? self->closeStudioWindowRequested() : true; });

    // 5. The tray item (only where a tray host shows it).
    if (desktop_->hasTray()) {
        menuBarController_ = std::make_unique<MenuBarRescueController>(*viewModel_, [self] {
            if (self) self->openStudioWindow();
        });
    }

    // 6, 7. The view model's callbacks.
    viewModel_->onHideDockIconChanged = [self](bool hide) {
        if (self) self->applyTaskbarPolicy(hide);
    };
    viewModel_->onOpenStudioRequested = [self] {
        if (self) self->openStudioWindow();
    };

    // 8. The global hot key; a combination already taken leaves the app without it.
    hotkeyManager_->registerHotkey({studioHotkeyKeyCode, studioHotkeyModifiers}, [self] {
        if (self) self->openStudioWindow();
    });

    // 9. Mounts and unmounts.
    registerWorkspaceObservers();

    // 10. Commands from the suite's other apps.
    registerSuiteCommandBus();

    // 11. The vault's folder watcher.
    viewModel_->startVaultWatcherIfEnabled();

    // A session save the last run could not finish is named, and what it left removed.
    viewModel_->reportUnfinishedSessionSaves();

    // 12. The window, unless the app starts in the tray only (which needs a tray to come back from).
    if (!viewModel_->settings->startInMenuBarOnly || !menuBarController_) openStudioWindow();

    // 13. The first refresh.
    viewModel_->refreshAll(true);

    // Quitting from anywhere (the menu, the session) asks first while work runs.
    qApp->installEventFilter(this);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [self] {
        if (self) self->applicationWillTerminate();
    });
    if (!qEnvironmentVariableIsEmpty("LUMBRA_STUDIO_STATE_FILE")) {
        stateDumpBinding_ = std::make_unique<ivra::ui::ViewBinding>(this, [self] {
            if (self) self->writeStateDump();
        });
        stateDumpBinding_->observe(viewModel_->objectWillChange);
        stateDumpBinding_->rereadNow();
    }
}

void LumbraAppDelegate::setupMainMenu() {
    QPointer<LumbraAppDelegate> self(this);
    RescueStudioViewModel* model = viewModel_.get();
    auto options = studioMenuOptions(
        *viewModel_,
        [self] {
            if (self) self->openStudioWindow();
        },
        [model] {
            ivra::IvraFeedbackService::openInBrowser(
                "Lumbra", ivra::IvraAppVersion::current(ivra::IvraBundleInfo::main(), "1.0.0", "100"),
                ivra::IvraFeedbackKind::feature, model->language.get());
        });
    menuController_ = new ivra::ui::IvraAppMenuController(std::move(options));
    // Where the bar's titles are always in view they follow the language together.
    languageBinding_ = std::make_unique<ivra::ui::ViewBinding>(menuController_, [self] {
        if (self && self->menuController_) self->menuController_->refreshTitles();
    });
    languageBinding_->observe(viewModel_->language);
    // Qt's own dialogs (the file choosers) speak the studio's language from the start.
    qtTranslationBinding_ = std::make_unique<ivra::ui::ViewBinding>(this, [self] {
        if (self) self->qtTranslation_.apply(self->viewModel_->language.get());
    });
    qtTranslationBinding_->observe(viewModel_->language);
    qtTranslationBinding_->rereadNow();
    // A disk is named when it is listed (an image card by its file, in the
    // interface language): another language lists the disks again, the list
    // shown staying until the new one replaces it.
    listedLanguage_ = viewModel_->language.get();
    diskNamesBinding_ = std::make_unique<ivra::ui::ViewBinding>(this, [self] {
        if (!self || self->viewModel_->language.get() == self->listedLanguage_) return;
        self->listedLanguage_ = self->viewModel_->language.get();
        self->requestListing();
    });
    diskNamesBinding_->observe(viewModel_->language);
}

void LumbraAppDelegate::applyTaskbarPolicy(bool hideFromTaskbar) {
    hiddenFromTaskbar_ = hideFromTaskbar;
    if (studioWindowController_ && studioWindowController_->window())
        setSkipTaskbar(*studioWindowController_->window(), hideFromTaskbar);
}

void LumbraAppDelegate::openStudioWindow() {
    if (!studioWindowController_) return;
    QWidget* window = studioWindowController_->ensureWindow();
    if (window->isMinimized()) window->showNormal();
    setSkipTaskbar(*window, hiddenFromTaskbar_);
    window->show();
    window->raise();
    window->activateWindow();
}

bool LumbraAppDelegate::applicationShouldHandleReopen() {
    if (studioWindowController_) openStudioWindow();
    return true;
}

bool LumbraAppDelegate::applicationShouldTerminate() {
    if (!quitNeedsConfirmation(*viewModel_)) return true;
    return desktop_->confirmQuit(quitConfirmationTexts(viewModel_->language.get(), viewModel_->isSavingSession.get(),
                                                       viewModel_->hasActiveWorkThatQuitStops()));
}

bool LumbraAppDelegate::closeStudioWindowRequested() {
    // With a tray item the app goes on there; without one, closing the window is quitting.
    if (menuBarController_) return true;
    // A quit under way closes the window: its answer was given (or a signal
    // quits, which asks nobody), and one quit asks once.
    if (quitConfirmed_ || terminated_) return true;
    if (!applicationShouldTerminate()) return false;
    quitConfirmed_ = true;
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    return true;
}

bool LumbraAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit && !terminated_) {
        if (!quitConfirmed_ && !applicationShouldTerminate()) {
            event->ignore();
            return true;
        }
        quitConfirmed_ = true;
        // The answer holds for this quit only: should a window refuse to close and the
        // quit not happen, the next one asks again.
        QTimer::singleShot(0, this, [this] { quitConfirmed_ = false; });
    }
    return QObject::eventFilter(watched, event);
}

void LumbraAppDelegate::terminateWithoutAsking() {
    quitConfirmed_ = true;
    QCoreApplication::quit();
}

TerminationSteps LumbraAppDelegate::terminationSteps() {
    RescueStudioViewModel* model = viewModel_.get();
    TerminationSteps steps;
    steps.unregisterHotkeys = [this] { hotkeyManager_->unregisterAll(); };
    steps.stopVaultWatcher = [model] {
        if (model->recoveryVault) model->recoveryVault->stopWatching();
    };
    steps.unmountTrackedSnapshots = [model] { model->unmountTrackedSnapshots(); };
    steps.stopActiveWork = [model, workers = workers_] {
        // Every worker, not only the clone's: a cancelled scan may still be inside a
        // read or a digest, and after the clean-up the process's statics go away.
        const auto deadline = std::chrono::steady_clock::now() + quitEngineStopLimit;
        model->stopEngineTasksForQuit(quitEngineStopLimit);
        if (workers) {
            using std::chrono::milliseconds;
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            workers->waitUntilIdle(std::max(left, milliseconds(0)));
        }
        // A session being saved is not stopped: the quit waits for its file,
        // and gives it up only past a long bound, leaving a note for the next
        // start and never touching the session's folder itself.
        if (!model->waitForSessionSavesForQuit(quitSessionSaveLimit)) model->abandonSessionSavesForQuit();
    };
    steps.releaseRawSessions = [model] { model->releaseAllRawSessionsSync(true); };
    steps.stopSuiteListener = [this] {
        if (suiteCommandObserver_) {
            suiteCommandObserver_->cancel();
            suiteCommandObserver_.reset();
        }
    };
    steps.stopMountObservers = [this] {
        for (const auto& observer : workspaceObservers_) delete observer.data();
        workspaceObservers_.clear();
    };
    steps.clearLiveTile = [] { clearScanLiveTile(); };
    steps.tearDownTrayItem = [this] {
        if (menuBarController_) menuBarController_->tearDown();
    };
    return steps;
}

void LumbraAppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    if (studioWindowController_) studioWindowController_->saveFrame();
    runTerminationSteps(terminationSteps());
}

bool LumbraAppDelegate::workStillRunning() const {
    return workers_ && !workers_->waitUntilIdle(std::chrono::milliseconds(0));
}

void LumbraAppDelegate::registerWorkspaceObservers() {
    // The mount table signals a change of any mount (mounted or unmounted) as an
    // exceptional condition on its open file; one watcher stands for both.
    mountInfoFD_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountInfoFD_ < 0) return;
    volumeMounts_ = readVolumeMounts();
    auto* notifier = new QSocketNotifier(mountInfoFD_, QSocketNotifier::Exception, this);
    QPointer<LumbraAppDelegate> self(this);
    connect(notifier, &QSocketNotifier::activated, this, [self] {
        if (self) self->refreshAfterMountChange();
    });
    workspaceObservers_.push_back(notifier);
}

std::vector<std::string> LumbraAppDelegate::readVolumeMounts() {
    // The kernel reports a change until the table is read again.
    std::string table;
    char buffer[4096];
    ::lseek(mountInfoFD_, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(mountInfoFD_, buffer, sizeof buffer)) > 0;)
        if (table.size() < (std::size_t{64} << 20)) table.append(buffer, static_cast<std::size_t>(got));
    return volumeMounts(table);
}

namespace {
// The least time from one refresh a mount change starts to the next.
constexpr std::chrono::seconds mountRefreshSpacing{2};
}  // namespace

void LumbraAppDelegate::refreshAfterMountChange() {
    // Only a volume mounted or unmounted refreshes, and one refresh at a
    // time: changes during it are taken in by one more after it, so that
    // mounts made every second elsewhere cannot keep the listing (and its
    // placeholders) going without pause.
    std::vector<std::string> volumes = readVolumeMounts();
    if (volumes == volumeMounts_) return;
    volumeMounts_ = std::move(volumes);
    requestListing();
}

void LumbraAppDelegate::requestListing() {
    if (mountRefreshRunning_) {
        mountRefreshPending_ = true;
        return;
    }
    startMountRefresh();
}

void LumbraAppDelegate::startMountRefresh() {
    mountRefreshRunning_ = true;
    // The list shown stays until the new one replaces it: a volume mounted
    // elsewhere every second must not keep the page in its placeholders.
    mountRefreshStarted_ = std::chrono::steady_clock::now();
    QPointer<LumbraAppDelegate> self(this);
    viewModel_->refreshAll(false, [self] {
        if (!self) return;
        if (!self->mountRefreshPending_) {
            self->mountRefreshRunning_ = false;
            return;
        }
        // The changes gathered meanwhile are taken in by one more, no sooner
        // than a spacing after this one began: each listing starts a child
        // for every device, and mounts may change without pause.
        self->mountRefreshPending_ = false;
        const auto since = std::chrono::steady_clock::now() - self->mountRefreshStarted_;
        const auto wait = std::max(std::chrono::steady_clock::duration::zero(), mountRefreshSpacing - since);
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(wait), self.data(), [self] {
            if (self) self->startMountRefresh();
        });
    });
}

void LumbraAppDelegate::registerSuiteCommandBus() {
    QPointer<LumbraAppDelegate> self(this);
    suiteCommandObserver_ = listenForSuiteCommands(suiteCommandActions(*viewModel_, [self] {
        if (self) self->openStudioWindow();
    }));
}

void LumbraAppDelegate::openArguments(const std::vector<std::string>& arguments) {
    QPointer<LumbraAppDelegate> self(this);
    for (const std::string& argument : arguments) {
        routeOpenedArgument(*viewModel_, argument, [self] {
            if (self) self->openStudioWindow();
        });
    }
}

void LumbraAppDelegate::writeStateDump() {
    // A test hook: the state the desktop tests read back from a real run.
    const QByteArray file = qgetenv("LUMBRA_STUDIO_STATE_FILE");
    const RescueStudioViewModel& model = *viewModel_;
    ivra::json::Value state = ivra::json::Value::object();
    state["activeTab"] = std::string(rawValue(model.activeTab.get()));
    state["selectedCarveSourcePath"] = model.selectedCarveSourcePath.get();
    state["sourceIsImageFile"] = model.sourceIsImageFile.get();
    state["repairInputPath"] = model.repairInputPath.get();
    state["cloneSourcePath"] = model.cloneSourcePath.get();
    state["studioWindowVisible"] =
        studioWindowController_ && studioWindowController_->window() && studioWindowController_->window()->isVisible();
    const std::string temporary = file.toStdString() + ".partial";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << ivra::json::write(state) << "\n";
    }
    std::rename(temporary.c_str(), file.constData());
}

}  // namespace lumbra::app
