#pragma once
// The desktop program's application delegate: it owns the studio view model,
// the main menu, the tray item, the studio window, the global hot key and the
// observers, runs the launch in its fixed order, asks before quitting while
// long work runs, releases everything in a fixed order at quit, and routes
// opened files, "lumbra:" URLs and suite commands.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/System/IvraSuiteObservation.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "LumbraApp/App/StudioQtTranslation.hpp"
#include "LumbraApp/App/StudioShellRules.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"

class QSocketNotifier;

namespace ivra::ui {
class IvraAppMenuController;
class IvraGlobalHotkeyManager;
}  // namespace ivra::ui

namespace lumbra::app {

class AccessHelpPresenter;
class CountedThreadExecutor;
class MenuBarRescueController;
class RescueStudioWindowController;

/// The platform's questions, answered by the real desktop or by a test's fakes.
class StudioDesktop {
public:
    virtual ~StudioDesktop() = default;
    /// Whether a tray host shows tray items now.
    virtual bool hasTray() const;
    /// The quit confirmation, modal: true when "Stop & Quit" was chosen.
    virtual bool confirmQuit(const QuitConfirmationTexts& texts);
};

class LumbraAppDelegate : public QObject {
public:
    using ContentFactory = std::function<QWidget*(QWidget* parent)>;

    /// Builds the view model with the desktop's environment; touches no window,
    /// menu or observer. `content` builds the studio window's content.
    explicit LumbraAppDelegate(ContentFactory content = {}, std::shared_ptr<StudioDesktop> desktop = nullptr,
                               std::optional<StudioEnvironment> environment = std::nullopt);
    ~LumbraAppDelegate() override;

    /// Changes the desktop's environment before a delegate built without one
    /// hands it to the view model: a test running the program's own main
    /// gives it an opener of its own. Empty in the program.
    static std::function<void(StudioEnvironment&)> adjustEnvironment;

    RescueStudioViewModel& viewModel() { return *viewModel_; }
    ivra::ui::IvraAppMenuController* menuController() const { return menuController_; }
    MenuBarRescueController* menuBarController() const { return menuBarController_.get(); }
    RescueStudioWindowController* studioWindowController() const { return studioWindowController_.get(); }

    /// The launch, in its fixed order.
    void applicationDidFinishLaunching();
    void openStudioWindow();
    /// The desktop asked to show the app again (a second start without arguments).
    bool applicationShouldHandleReopen();
    /// Whether quitting may go on now; asks first while long work runs.
    bool applicationShouldTerminate();
    /// Quits without asking (the session is ending: nobody can answer); the clean-up still runs.
    void terminateWithoutAsking();
    /// The clean-up at quit; runs once.
    void applicationWillTerminate();
    /// After the clean-up: true when a background task has still not returned
    /// (a read of a device that does not answer, which no signal ends).
    bool workStillRunning() const;
    /// Opened files, folders and URLs, routed in order.
    void openArguments(const std::vector<std::string>& arguments);
    /// The steps of the clean-up, bound to this delegate's parts.
    TerminationSteps terminationSteps();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupMainMenu();
    void applyTaskbarPolicy(bool hideFromTaskbar);
    void registerWorkspaceObservers();
    void registerSuiteCommandBus();
    void refreshAfterMountChange();
    /// Lists the disks again without placeholders, or once more after the
    /// listing under way.
    void requestListing();
    void startMountRefresh();
    /// The volume mounts of the mount table as it is now (volumeMounts).
    std::vector<std::string> readVolumeMounts();
    bool closeStudioWindowRequested();
    void writeStateDump();

    std::shared_ptr<StudioDesktop> desktop_;
    std::shared_ptr<AccessHelpPresenter> help_;
    std::shared_ptr<CountedThreadExecutor> workers_;
    std::unique_ptr<RescueStudioViewModel> viewModel_;
    ContentFactory content_;
    QPointer<ivra::ui::IvraAppMenuController> menuController_;
    std::unique_ptr<MenuBarRescueController> menuBarController_;
    std::unique_ptr<RescueStudioWindowController> studioWindowController_;
    std::optional<ivra::SuiteObservation> suiteCommandObserver_;
    std::vector<QPointer<QSocketNotifier>> workspaceObservers_;
    std::unique_ptr<ivra::ui::IvraGlobalHotkeyManager> hotkeyManager_;
    std::unique_ptr<ivra::ui::ViewBinding> languageBinding_;
    std::unique_ptr<ivra::ui::ViewBinding> diskNamesBinding_;
    /// The language the disks were last listed in.
    ivra::IvraLanguage listedLanguage_ = ivra::IvraLanguage::current();
    std::unique_ptr<ivra::ui::ViewBinding> stateDumpBinding_;
    StudioQtTranslation qtTranslation_;
    std::unique_ptr<ivra::ui::ViewBinding> qtTranslationBinding_;
    bool terminated_ = false;
    bool quitConfirmed_ = false;
    bool hiddenFromTaskbar_ = false;
    int mountInfoFD_ = -1;
    /// The volume mounts the last refresh for a mount change saw (volumeMounts).
    std::vector<std::string> volumeMounts_;
    bool mountRefreshRunning_ = false;
    bool mountRefreshPending_ = false;
    std::chrono::steady_clock::time_point mountRefreshStarted_{};
};

}  // namespace lumbra::app
