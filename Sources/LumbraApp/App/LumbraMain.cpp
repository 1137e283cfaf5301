#include "LumbraApp/App/LumbraMain.hpp"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "Platform/Devices/DeviceChild.hpp"
#include "Platform/Devices/DeviceLastClose.hpp"
#include "Platform/Devices/DiskToolAdapter.hpp"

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
StudioInstanceService* ownedName = nullptr;

void endEveryConnection();
void leaveLastDeviceClosesToAChild();

/// The process ends here, past the clean-up, without destroying the static
/// objects that a thread still running may use: the name goes first and every
/// connection with it, and the last close of a device that does not answer
/// is left to a child.
[[noreturn]] void endWithoutStaticDestructors(int status) {
    std::fflush(nullptr);
    if (ownedName) ownedName->giveUpName();
    endEveryConnection();
    leaveLastDeviceClosesToAChild();
    std::_Exit(status);
}

/// Qt's X11 layer ends the program with exit(1) when its connection to the X
/// server breaks (the session's end), right after saying so in this warning:
/// no quit event and no aboutToQuit come first. The clean-up runs here, on
/// the main thread, and the program ends here too, whichever came first, the
/// display's end or a signal: exit() would destroy the static objects under
/// the threads that are still running (the bus's, a listing's, a task that
/// waits on a device).
void endCleanlyWhenTheDisplayIsLost(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (forwardedMessages) forwardedMessages(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke"))) return;
    if (qApp == nullptr || QThread::currentThread() != qApp->thread()) return;
    platform::giveUpFileSystemProbes();
    platform::keepBlockDevicesUntilTheEnd();
    if (LumbraMain::strongDelegate) LumbraMain::strongDelegate->applicationWillTerminate();
    endWithoutStaticDestructors(1);
}

/// A thread that waits in the kernel on a device keeps the process, and every
/// descriptor it holds, until the device answers: for a dead disk that may be
/// never. Its connections (the X server, the session and accessibility
/// buses) end here, whoever holds their descriptors: the window goes, a
/// screen reader's call fails at once instead of waiting on a process that
/// will not answer, and what is left holds nothing of the desktop's.
/// Standard input, output and error stay.
void endEveryConnection() {
    std::signal(SIGPIPE, SIG_IGN);  // a thread still writing to one gets EPIPE, not a signal
    for (const int fd : platform::openDescriptorsOfKind(S_IFSOCK)) ::shutdown(fd, SHUT_RDWR);
}

/// The last close of a block device drops the device's cached pages, and
/// waits in the kernel for those still being read: on a device that does not
/// answer, for as long as it does not, where not even SIGKILL reaches it. The
/// studio's own exit would be that last close. Its descriptors of block devices
/// are therefore handed to the device child, started in its mode for this
/// (DeviceLastClose.hpp), which keeps them open until every thread of the
/// studio has gone: the studio's closes are then not the last ones, and the
/// wait, if any, is the child's. The child is a small program of its own, so
/// that what waits holds nothing of the studio's memory, and is given only
/// those descriptors, each device's lock, a pidfd of the studio and /dev/null
/// for its standard streams (nobody reading the studio's output waits on it
/// either). Like every other process that may wait on a device, it holds the
/// device's lock through that close: where a probe left behind already waits
/// on the device, it waits for that one to end first, asleep, so that one
/// process at most waits in the kernel for each device, and later requests
/// are refused at once. Where the child cannot be started, the closes are the
/// studio's.
void leaveLastDeviceClosesToAChild() {
    const std::vector<int> devices = platform::openDescriptorsOfKind(S_IFBLK);
    const std::string& program = platform::deviceChildProgram();
    if (devices.empty() || program.empty()) return;
    // One lock for each device, whatever number of descriptors reads it.
    struct HeldDevice {
        dev_t device = 0;
        int lock = -1;
        std::vector<int> descriptors;
    };
    std::vector<HeldDevice> held;
    for (const int fd : devices) {
        struct stat seen {};
        const dev_t device = ::fstat(fd, &seen) == 0 ? seen.st_rdev : 0;
        auto one = std::find_if(held.begin(), held.end(), [&](const HeldDevice& each) { return each.device == device; });
        if (one == held.end()) one = held.insert(held.end(), {device, device != 0 ? platform::deviceLockFile(device) : -1, {}});
        one->descriptors.push_back(fd);
    }
    // The studio's end, which the child waits for: readable once every
    // thread of it has gone, each with its references to the devices.
    const int studioEnded = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    // The child's descriptors: the pidfd at 3, then every device's
    // descriptors, then the locks, above them so that its exit, should it come
    // first, closes the devices while the locks are still held. Each is first
    // copied above those numbers, so that no move meets another's source.
    std::vector<int> given;
    if (studioEnded >= 0) given.push_back(studioEnded);
    for (const HeldDevice& one : held) given.insert(given.end(), one.descriptors.begin(), one.descriptors.end());
    for (const HeldDevice& one : held)
        if (one.lock >= 0) given.push_back(one.lock);
    const int firstGiven = STDERR_FILENO + 1;
    const int pastGiven = firstGiven + static_cast<int>(given.size());
    std::vector<int> copies;
    bool ready = nothing >= 0;
    for (const int fd : given) {
        copies.push_back(ready ? ::fcntl(fd, F_DUPFD_CLOEXEC, pastGiven) : -1);
        ready = ready && copies.back() >= 0;
    }
    std::vector<std::string> arguments{std::string(platform::deviceLastCloseCommand), std::to_string(::getpid()),
                                       studioEnded >= 0 ? std::to_string(firstGiven) : "-"};
    int next = firstGiven + (studioEnded >= 0 ? 1 : 0);
    int nextLock = next + static_cast<int>(devices.size());
    for (const HeldDevice& one : held) {
        std::string argument = (one.lock >= 0 ? std::to_string(nextLock++) : "-") + ":";
        for (std::size_t index = 0; index < one.descriptors.size(); ++index)
            argument += (index > 0 ? "," : "") + std::to_string(next++);
        arguments.push_back(std::move(argument));
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int failure = ready ? 0 : EBADF;
    bool actionsMade = false;
    bool attributesMade = false;
    if (failure == 0 && (failure = ::posix_spawn_file_actions_init(&actions)) == 0) actionsMade = true;
    if (failure == 0 && (failure = ::posix_spawnattr_init(&attributes)) == 0) attributesMade = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO && failure == 0; ++fd)
        failure = ::posix_spawn_file_actions_adddup2(&actions, nothing, fd);
    for (std::size_t index = 0; index < copies.size() && failure == 0; ++index)
        failure = ::posix_spawn_file_actions_adddup2(&actions, copies[index], firstGiven + static_cast<int>(index));
    if (failure == 0) failure = ::posix_spawn_file_actions_addclosefrom_np(&actions, pastGiven);
    sigset_t none;
    sigemptyset(&none);
    if (failure == 0) failure = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (failure == 0) failure = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (failure == 0) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        char* noEnvironment[] = {nullptr};
        pid_t child = -1;
        failure = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), noEnvironment);
    }
    if (actionsMade) ::posix_spawn_file_actions_destroy(&actions);
    if (attributesMade) ::posix_spawnattr_destroy(&attributes);
    for (const int copy : copies)
        if (copy >= 0) ::close(copy);
    if (nothing >= 0) ::close(nothing);
    if (studioEnded >= 0) ::close(studioEnded);
    for (const HeldDevice& one : held)
        if (one.lock >= 0) ::close(one.lock);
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
    // A quit must end the studio while a device holds one of its reads: devices
    // are read through the kernel's cache, where the ending signal reaches a
    // waiting read, and directly only near a block known to fail.
    lumbra::RawSourceReader::readBlockDevicesDirectly(false);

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
    ownedName = instance.get();
    quitOnTerminationSignals();
    forwardedMessages = qInstallMessageHandler(endCleanlyWhenTheDisplayIsLost);
    // A quit's first step, before the delegate's clean-up (connected after
    // this one): from here on no close the studio makes of a block device is
    // its last one. The clean-up closes sessions, and a session whose open
    // ends during the quit is closed on a worker as soon as it arrives: on a
    // device that does not answer, such a last close would keep the thread,
    // and the process, waiting in the kernel. The duplicates kept instead
    // are left to the device child with the other descriptors.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { platform::keepBlockDevicesUntilTheEnd(); });
    delegate->applicationDidFinishLaunching();
    if (!arguments.empty()) delegate->openArguments(arguments);
    const int status = application.exec();
    // A disk listing under way ends without the file systems it has not
    // read yet, so the clean-up does not wait out a device that does not answer.
    platform::giveUpFileSystemProbes();
    platform::keepBlockDevicesUntilTheEnd();
    delegate->applicationWillTerminate();
    if (delegate->workStillRunning()) {
        // The clean-up has run (sessions released, disks mounted again), but a
        // task still waits in the kernel and may return at any moment into the
        // view model and the statics it uses. They are left in place: the
        // process ends here, without destroying them under it. The name goes
        // first and every connection with it, since a thread that cannot be
        // ended keeps the process's descriptors for as long as it waits: the
        // next start owns the name and opens its window at once. The last
        // close of a device that does not answer is left to a child.
        std::fputs("lumbra-studio: a background task is still waiting on a device; quitting without it\n", stderr);
        endWithoutStaticDestructors(status);
    }
    ownedName = nullptr;
    instance.reset();
    strongDelegate = nullptr;
    qInstallMessageHandler(forwardedMessages);
    owner.reset();
    // Every thread has returned, but the devices' duplicates kept since the
    // quit's start are still open: their last close, too, is the child's.
    leaveLastDeviceClosesToAChild();
    return status;
}

}  // namespace lumbra::app
