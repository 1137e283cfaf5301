#include "LumbraApp/App/LumbraMain.hpp"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Theme/IvraApplicationStyle.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/App/StudioInstanceService.hpp"
#include "LumbraApp/App/StudioOpenedPaths.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"

namespace lumbra::app {

namespace {

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}

/// The end of the session (SIGTERM, SIGHUP) and Ctrl+C quit through the same
/// clean-up as the menu's Quit, so device sessions close and unmounted disks
/// are mounted again.
void quitOnTerminationSignals() {
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char bytes[16];
        while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (LumbraMain::strongDelegate) LumbraMain::strongDelegate->terminateWithoutAsking();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

QtMessageHandler forwardedMessages = nullptr;

/// Qt's X11 layer ends the program with exit(1) when its connection to the X
/// server breaks (the session's end), right after saying so in this warning:
/// no quit event and no aboutToQuit come first. The clean-up runs here, on
/// the main thread, so the workers have stopped and the sessions are released
/// before exit() destroys the static objects the workers use.
void endCleanlyWhenTheDisplayIsLost(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (forwardedMessages) forwardedMessages(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke"))) return;
    if (qApp == nullptr || QThread::currentThread() != qApp->thread()) return;
    if (LumbraMain::strongDelegate) LumbraMain::strongDelegate->applicationWillTerminate();
}

}  // namespace

LumbraAppDelegate* LumbraMain::strongDelegate = nullptr;

// The window is built on first show, after the delegate exists.
LumbraAppDelegate::ContentFactory LumbraMain::contentFactory = [](QWidget* parent) -> QWidget* {
    auto* content = new MainRescueStudioView(LumbraMain::strongDelegate->viewModel(), parent);
    content->setObjectName("studioContent");
    return content;
};

int LumbraMain::main(int argc, char** argv) {
    // The arguments keep their bytes: a name that is not UTF-8 still opens its file.
    std::vector<std::string> arguments;
    std::error_code noFolder;
    const std::string workingDirectory = std::filesystem::current_path(noFolder).string();
    for (int index = 1; index < argc; ++index) {
        const std::string argument = normalizeOpenedArgument(argv[index], workingDirectory);
        if (!argument.empty()) arguments.push_back(argument);
    }

    // A second start hands its arguments to the first and ends before any window exists.
    StudioInstanceService::Outcome outcome = StudioInstanceService::Outcome::noBus;
    std::string failure;
    std::vector<std::string> busArguments;
    for (const std::string& argument : arguments) busArguments.push_back(openedArgumentForBus(argument));
    std::unique_ptr<StudioInstanceService> instance = StudioInstanceService::claim(busArguments, outcome, failure);
    if (outcome == StudioInstanceService::Outcome::handedOver) return 0;
    if (outcome == StudioInstanceService::Outcome::failed) {
        std::fprintf(stderr, "lumbra-studio: Lumbra is already running but did not answer: %s\n", failure.c_str());
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("Lumbra");
    QApplication::setOrganizationName("Velloro");
    QGuiApplication::setDesktopFileName("org.velloro.lumbra");
    // Closing the last window is the delegate's decision (the tray keeps the app running).
    QApplication::setQuitOnLastWindowClosed(false);
    ivra::QtMainQueue::installForApplication();
    ivra::ui::ivraInstallApplicationFont();
    ivra::ui::ivraInstallApplicationStyle();
    ivra::ui::ivraKeepAltSpaceForTheDesktop();

    auto owner = std::make_unique<LumbraAppDelegate>(contentFactory);
    strongDelegate = owner.get();
    LumbraAppDelegate* delegate = owner.get();
    if (instance) {
        // Calls are handled in their own turn of the event loop, never inside the bus's dispatch.
        instance->onActivate = [] {
            QTimer::singleShot(0, qApp, [] {
                if (strongDelegate) strongDelegate->applicationShouldHandleReopen();
            });
        };
        instance->onOpen = [](const std::vector<std::string>& opened) {
            QTimer::singleShot(0, qApp, [opened] {
                if (!strongDelegate) return;
                if (opened.empty()) strongDelegate->applicationShouldHandleReopen();
                else strongDelegate->openArguments(opened);
            });
        };
        instance->attachToEventLoop();
    }
    quitOnTerminationSignals();
    forwardedMessages = qInstallMessageHandler(endCleanlyWhenTheDisplayIsLost);
    delegate->applicationDidFinishLaunching();
    if (!arguments.empty()) delegate->openArguments(arguments);
    const int status = application.exec();
    delegate->applicationWillTerminate();
    if (delegate->workStillRunning()) {
        // The clean-up has run (sessions released, disks mounted again), but a
        // task still waits in the kernel and may return at any moment into the
        // view model and the statics it uses. They are left in place: the
        // process ends here, without destroying them under it.
        std::fputs("lumbra-studio: a background task is still waiting on a device; quitting without it\n", stderr);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    instance.reset();
    strongDelegate = nullptr;
    qInstallMessageHandler(forwardedMessages);
    owner.reset();
    return status;
}

}  // namespace lumbra::app
