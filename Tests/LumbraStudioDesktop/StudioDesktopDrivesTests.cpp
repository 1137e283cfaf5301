// The studio driven on a private X server with a tray host, by real pointer,
// wheel and key events (xdotool), over four roads:
//  - a clone started twice to the same typed destination asks the second time,
//    and "Cancel" leaves the first image and its map as they were;
//  - "Release & Remount Drives" pressed while a loop device is cloned is
//    refused with a toast, and the clone ends with the device's digest;
//  - Alt+Space on the tabs holding "Release & Remount Drives" and
//    "Close & Remount" releases nothing;
//  - a wheel notch over the raw-search matches moves the strip sideways;
//  - Space on the focused "Virtual Disk Images" header is heard on the
//    accessibility bus, as a screen reader listening there hears it;
//  - Space on a focused result row is heard there as the row's checked state;
//  - Tab from the open "Virtual Disk Images" header goes through each image
//    card's buttons, and the focus ring shows on each.
//  - a focused image card's "Raw Carve" keeps the focus while the card's
//    volume is listed mounted and unmounted every second, and no focus is
//    told on the accessibility bus;
//  - Space on that "Raw Carve" opens the carver, whose first control is the
//    first focus told on the bus.
//
// Each road runs the program's own main (LumbraMain::main) in a child process
// of this program on the private display, with a driver thread beside it that
// finds where widgets are on the screen and reads what the view model holds;
// every input reaches the window through the X server. A hang ends as a
// failure after a bounded wait.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraQuestionBox.hpp"
#include "LumbraApp/App/LumbraMain.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultListView.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Drives/DriveCardView.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsView.hpp"
#include "AtSpiListener.hpp"
#include "StudioDesktopSession.hpp"
#include "Support/FaultFs.hpp"

extern char** environ;

namespace lumbra::app::testing {
namespace {

constexpr const char* roadVariable = "LUMBRA_DRIVES_ROAD";
constexpr const char* folderVariable = "LUMBRA_DRIVES_FOLDER";
constexpr const char* deviceVariable = "LUMBRA_DRIVES_DEVICE";
constexpr const char* imagesVariable = "LUMBRA_DRIVES_IMAGES";
/// Added to the name of each picture a road takes, so that roads run at once in other surroundings keep their own.
constexpr const char* pictureVariable = "LUMBRA_DRIVES_PICTURE_SUFFIX";

using namespace std::chrono_literals;

// MARK: commands

/// Runs a program to its end without fork's hazards in a threaded process:
/// its exit status (128 + the signal's number when a signal ended it), or -1
/// when it could not start or did not end within `limit`. With `withErrors`,
/// what it writes to its standard error joins `output`.
int runCommand(const std::vector<std::string>& command, std::string* output = nullptr,
               std::chrono::milliseconds limit = commandLimit, bool withErrors = false) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    int status = 0;
    for (;;) {
        pollfd waiting{fds[0], POLLIN, 0};
        if (poll(&waiting, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t count = read(fds[0], buffer, sizeof buffer);
            if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(fds[0]);
            // What it said before it was stopped tells where it waited.
            if (output != nullptr) *output = text;
            return -1;
        }
    }
    char buffer[4096];
    ssize_t count;
    while ((count = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    close(fds[0]);
    if (output != nullptr) *output = text;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The SHA-256 of a file or device as `sha256sum` prints it (empty on failure).
std::string sha256sum(const std::string& path) {
    std::string output;
    if (runCommand({"sha256sum", path}, &output, 300s) != 0) return {};
    return output.substr(0, output.find(' '));
}

bool hasTool(const char* tool) { return runCommand({"sh", "-c", std::string("command -v ") + tool}) == 0; }

/// `size` bytes of a seeded pseudo-random stream at `offset` of `path` (the file is created when missing).
void writeNoise(const std::string& path, std::uint64_t offset, std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// MARK: the driver, in the child beside the program's event loop

class Driver {
public:
    /// Runs `work` on the program's UI thread and waits for it.
    template <class Work>
    auto onMain(Work work) -> decltype(work()) {
        using Result = decltype(work());
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(qApp, [&] { work(); }, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(qApp, [&] { result = work(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    RescueStudioViewModel& model() { return LumbraMain::strongDelegate->viewModel(); }

    /// Waits until `condition`, read on the UI thread, holds.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = reactionLimit) {
        return StudioDesktopSession::waitUntil([&] { return onMain([&] { return condition(); }); }, limit);
    }

    /// The first shown widget named `name` (under `within` when given).
    static QWidget* shown(const QString& name, QWidget* within = nullptr) {
        const QList<QWidget*> widgets = within ? within->findChildren<QWidget*>(name) : QApplication::allWidgets();
        for (QWidget* widget : widgets)
            if (widget->objectName() == name && widget->isVisible()) return widget;
        return nullptr;
    }

    /// Where a shown widget is on the screen (empty while it is not shown).
    QRect screenRect(const std::function<QWidget*()>& find) {
        return onMain([&] {
            QWidget* widget = find();
            if (widget == nullptr || !widget->isVisible()) return QRect();
            return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        });
    }
    QRect screenRect(const QString& name) {
        return screenRect([name] { return shown(name); });
    }
    /// Where the widget named `name` is, in words: for a failure's message.
    std::string whereIs(const QString& name) {
        return onMain([&] {
            std::string where;
            for (QWidget* widget : QApplication::allWidgets()) {
                if (widget->objectName() != name) continue;
                QWidget* hidden = widget;
                while (hidden != nullptr && hidden->isVisible() == widget->isVisible() && !hidden->isHidden())
                    hidden = hidden->parentWidget();
                where += std::string(widget->isVisible() ? " shown " : " not shown ") + std::to_string(widget->width()) +
                         "x" + std::to_string(widget->height()) +
                         (hidden != nullptr && !widget->isVisible()
                              ? " (hidden by " + hidden->objectName().toStdString() + " " +
                                    hidden->metaObject()->className() + ")"
                              : std::string());
            }
            return (where.empty() ? std::string(" nowhere") : where) + "; the open tab is " +
                   std::string(rawValue(model().activeTab.get()));
        });
    }
    /// Waits for a widget to be shown and laid out, then its place.
    QRect waitForRect(const std::function<QWidget*()>& find, std::chrono::milliseconds limit = reactionLimit) {
        QRect rect;
        StudioDesktopSession::waitUntil(
            [&] {
                rect = screenRect(find);
                return rect.width() > 1 && rect.height() > 1;
            },
            limit);
        return rect;
    }
    QRect waitForRect(const QString& name) {
        return waitForRect([name] { return shown(name); });
    }
    /// Gives the shown widget named `name` the keyboard focus, waiting while
    /// a disk refresh hides it for a moment; false when it never took it.
    bool focusShown(const QString& name) {
        return waitFor([&] {
            QWidget* widget = shown(name);
            if (widget == nullptr) return false;
            if (QApplication::focusWidget() != widget) widget->setFocus(Qt::TabFocusReason);
            return QApplication::focusWidget() == widget;
        });
    }

    void focusWindow() {
        const auto window = onMain([] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->windowTitle() == QString::fromUtf8(windowTitle))
                    return static_cast<unsigned long long>(top->winId());
            return 0ULL;
        });
        ASSERT_NE(window, 0ULL) << "no studio window is shown";
        runCommand({"xdotool", "windowfocus", "--sync", std::to_string(window)});
    }
    void click(const QRect& rect) {
        ASSERT_TRUE(rect.isValid()) << "nothing to click";
        const QPoint centre = rect.center();
        ASSERT_EQ(runCommand({"xdotool", "mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()),
                              "click", "1"}),
                  0);
    }
    void key(const std::string& keys) { ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", keys}), 0); }
    /// Clicks into a field, empties it and types `text` into it.
    void typeInto(const QString& field, const std::string& text) {
        // The tab may still be laying out (the drive chips above a field arrive
        // when the disks are listed), so the field can move between reading its
        // place and the click: click where it is until it holds the focus.
        bool focused = false;
        for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
            const QRect rect = waitForRect(field);
            if (!rect.isValid()) break;
            click(rect);
            focused = waitFor([&] { return QApplication::focusWidget() == shown(field); }, 2s);
        }
        ASSERT_TRUE(focused) << "the field " << field.toStdString() << " never took the focus: it is" << whereIs(field);
        key("ctrl+a");
        key("BackSpace");
        ASSERT_EQ(runCommand({"xdotool", "type", "--delay", "8", text}), 0);
    }
    void openTab(RescueStudioTab tab) {
        const QString name = QString::fromUtf8(rawValue(tab).data(), static_cast<int>(rawValue(tab).size()));
        click(waitForRect([name] { return shown(name, shown(QStringLiteral("rescueSidebar"))); }));
        ASSERT_TRUE(waitFor([&] { return model().activeTab.get() == tab; })) << "the tab did not open: " << name.toStdString();
    }
    /// A screenshot of a screen region, kept under the build's rendered folder; its pixels, or empty on failure.
    std::string screenshot(const QRect& rect, const std::string& name) {
        const std::string folder = std::string(LUMBRA_BINARY_DIR) + "/rendered/LumbraStudioDesktop";
        std::filesystem::create_directories(folder);
        const char* suffix = std::getenv(pictureVariable);
        const std::string png = folder + "/" + name + (suffix != nullptr ? suffix : "") + ".png";
        const std::string geometry = std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+" +
                                     std::to_string(rect.x()) + "+" + std::to_string(rect.y());
        if (runCommand({"import", "-window", "root", "-crop", geometry, "+repage", png}) != 0) return {};
        std::string pixels;
        if (runCommand({"convert", png, "-depth", "8", "rgb:-"}, &pixels) != 0) return {};
        return pixels;
    }
};

/// The shown drive picker's "Release & Remount Drives" button (the cloner and the carver each have a picker).
QAbstractButton* releaseDrivesButton() {
    QWidget* picker = Driver::shown(QStringLiteral("connectedDrivePicker"));
    if (picker == nullptr) return nullptr;
    for (QAbstractButton* button : picker->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        if (button->isVisible()) return button;
    return nullptr;
}

/// The carver's "Close & Remount" button in its open-session strip.
QAbstractButton* closeAndRemountButton() {
    QWidget* strip = Driver::shown(QStringLiteral("rawSessionStrip"));
    if (strip == nullptr) return nullptr;
    for (QAbstractButton* button : strip->findChildren<QAbstractButton*>())
        if (button->isVisible()) return button;
    return nullptr;
}

/// Types the cloner's source and destination and presses Start.
void startClone(Driver& driver, const std::string& source, const std::string& destination) {
    driver.typeInto(QStringLiteral("cloneSourceField"), source);
    driver.typeInto(QStringLiteral("cloneDestinationField"), destination);
    ASSERT_TRUE(driver.waitFor([&] {
        return driver.model().cloneSourcePath.get() == source && driver.model().cloneDestinationPath.get() == destination;
    })) << "the typed paths did not reach the view model: it holds \"" << driver.onMain([&] {
        return driver.model().cloneSourcePath.get() + "\" and \"" + driver.model().cloneDestinationPath.get();
    }) << "\"";
    driver.click(driver.waitForRect(QStringLiteral("cloneStartButton")));
}

/// Waits for the clone to end; the map it ended with.
std::optional<ForensicImageMap> waitForCloneEnd(Driver& driver, std::chrono::milliseconds limit) {
    std::optional<ForensicImageMap> map;
    const bool ended = driver.waitFor(
        [&] {
            const RescueStudioViewModel& model = driver.model();
            if (model.isCloning.get() || !model.lastForensicMap->has_value()) return false;
            map = model.lastForensicMap.get();
            return true;
        },
        limit);
    if (!ended) return std::nullopt;
    return map;
}

// MARK: the roads

void cloneTwiceToATypedPath(Driver& driver, const std::string& folder) {
    const std::string source = folder + "/card.img";
    const std::string image = folder + "/Backup.img";
    const std::string map = image + ".lumbra.map.json";
    driver.focusWindow();
    driver.openTab(RescueStudioTab::forensicClone);
    startClone(driver, source, image);
    const auto first = waitForCloneEnd(driver, 60s);
    ASSERT_TRUE(first.has_value()) << "the first clone did not end";
    ASSERT_TRUE(std::filesystem::exists(image) && std::filesystem::exists(map));
    const std::string imageBefore = sha256sum(image);
    const std::string mapBefore = sha256sum(map);
    ASSERT_EQ(imageBefore, sha256sum(source));

    // The source changes, so that an image written again could not match the first by chance.
    writeNoise(source, 0, 1 << 20, 99);
    if (driver.model().activeTab.get() != RescueStudioTab::forensicClone) driver.openTab(RescueStudioTab::forensicClone);
    // The path is typed again, as a person who starts over would.
    startClone(driver, source, image);
    const QRect question = driver.waitForRect([] { return Driver::shown(QStringLiteral("cloneDestinationQuestion")); });
    ASSERT_TRUE(question.isValid()) << "the second Start did not ask about the existing image";
    const auto captions = driver.onMain([] {
        std::vector<std::string> texts;
        if (auto* box = dynamic_cast<ivra::ui::IvraQuestionBox*>(Driver::shown(QStringLiteral("cloneDestinationQuestion"))))
            for (std::size_t index = 0; index < box->choiceCount(); ++index)
                texts.push_back(box->button(index)->text().toStdString());
        return texts;
    });
    EXPECT_EQ(std::set<std::string>(captions.begin(), captions.end()),
              (std::set<std::string>{"Resume from Map", "Replace Image", "Cancel"}));
    EXPECT_FALSE(driver.screenshot(question, "clone-destination-question-desktop").empty());
    const QRect cancel = driver.screenRect([] {
        auto* box = dynamic_cast<ivra::ui::IvraQuestionBox*>(Driver::shown(QStringLiteral("cloneDestinationQuestion")));
        if (box == nullptr) return static_cast<QWidget*>(nullptr);
        for (std::size_t index = 0; index < box->choiceCount(); ++index)
            if (box->button(index)->text() == QStringLiteral("Cancel")) return static_cast<QWidget*>(box->button(index));
        return static_cast<QWidget*>(nullptr);
    });
    driver.click(cancel);
    ASSERT_TRUE(driver.waitFor([&] {
        return Driver::shown(QStringLiteral("cloneDestinationQuestion")) == nullptr &&
               !driver.model().pendingCloneDestination->has_value();
    })) << "Cancel did not close the question";
    // Whatever the answer started would have run by now: nothing runs, nothing was written.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(driver.waitFor([&] { return !driver.model().isCloning.get(); }, 60s));
    EXPECT_EQ(sha256sum(image), imageBefore) << "the first image was written again";
    EXPECT_EQ(sha256sum(map), mapBefore) << "the first image's map was written again";
}

void releaseDuringALoopDeviceClone(Driver& driver, const std::string& folder, const std::string& device) {
    const std::string image = folder + "/loop.img";
    driver.focusWindow();
    driver.openTab(RescueStudioTab::forensicClone);
    startClone(driver, device, image);
    // The device's session shows the button once the clone has it open.
    const QRect release = driver.waitForRect(releaseDrivesButton, 60s);
    ASSERT_TRUE(release.isValid()) << "no \"Release & Remount Drives\" while the device is cloned";
    ASSERT_TRUE(driver.onMain([&] { return driver.model().isCloning.get(); }))
        << "the clone ended before the button could be pressed: the device is too small for this machine";
    driver.click(release);
    const std::string refusal =
        "A clone, scan, search or recovery is still reading the drive: wait for it to finish or cancel it, then "
        "release it.";
    bool refusedWhileCloning = false;
    const bool toasted = driver.waitFor([&] {
        const RescueStudioViewModel& model = driver.model();
        if (model.toastMessage.get() != std::optional<std::string>(refusal)) return false;
        refusedWhileCloning = model.isCloning.get() && model.unlockedDevicePaths().count(device) == 1;
        return true;
    });
    ASSERT_TRUE(toasted) << "no refusal: " << driver.onMain([&] { return driver.model().toastMessage->value_or("no toast"); });
    EXPECT_TRUE(refusedWhileCloning) << "the refusal came after the clone or without the device's session";
    EXPECT_TRUE(driver.onMain([] { return Driver::shown(QStringLiteral("forensicClonerView")) != nullptr; }));
    const QRect window = driver.screenRect([] { return Driver::shown(QStringLiteral("studioContent")); });
    EXPECT_FALSE(driver.screenshot(window, "release-refused-during-clone").empty());

    const auto map = waitForCloneEnd(driver, 300s);
    ASSERT_TRUE(map.has_value()) << "the clone did not end";
    const std::string digest = sha256sum(device);
    ASSERT_FALSE(digest.empty());
    EXPECT_EQ(map->sha256.value_or("no digest"), digest) << "the clone's digest differs from the device's";
    EXPECT_EQ(sha256sum(image), digest) << "the image differs from the device";
    EXPECT_TRUE(driver.onMain([&] { return driver.model().unlockedDevicePaths().count(device) == 1; }))
        << "the refused release closed the session all the same";
}

void altSpaceReleasesNothing(Driver& driver, const std::string& folder, const std::string& device) {
    driver.focusWindow();
    driver.openTab(RescueStudioTab::forensicClone);
    // A clone of the device leaves its session open, and with it the picker's button.
    startClone(driver, device, folder + "/small.img");
    ASSERT_TRUE(waitForCloneEnd(driver, 60s).has_value()) << "the clone did not end";
    ASSERT_TRUE(driver.waitForRect(releaseDrivesButton).isValid()) << "no \"Release & Remount Drives\" after the clone";
    const auto sessionOpen = [&] {
        return driver.onMain([&] { return driver.model().unlockedDevicePaths().count(device) == 1; });
    };
    ASSERT_TRUE(sessionOpen());
    // Alt+Space, pressed as often as a window could hold shortcuts on it. A
    // caption's "&" taken for a mnemonic grabs Alt+Space: alone it clicks its
    // button, shared with other captions it moves the keyboard focus to each
    // of them in turn, one Space away from a click.
    const auto pressAltSpace = [&](const std::string& where) {
        for (int press = 1; press <= 6; ++press) {
            SCOPED_TRACE(where + ", press " + std::to_string(press));
            driver.focusWindow();
            driver.key("alt+space");
            std::this_thread::sleep_for(150ms);
            driver.onMain([] { QApplication::processEvents(); });
            std::this_thread::sleep_for(150ms);
            EXPECT_TRUE(sessionOpen()) << "Alt+Space released the device's session";
            const std::string focused = driver.onMain([] {
                QWidget* focus = QApplication::focusWidget();
                const bool release = focus != nullptr && (focus == releaseDrivesButton() || focus == closeAndRemountButton());
                return release ? static_cast<QAbstractButton*>(focus)->text().toStdString() : std::string();
            });
            EXPECT_EQ(focused, "") << "Alt+Space put the keyboard focus on a release button";
        }
    };
    pressAltSpace("the cloner's tab");
    EXPECT_TRUE(driver.waitForRect(releaseDrivesButton, 2s).isValid());

    // The carver holding the device: its open-session strip offers "Close & Remount".
    driver.openTab(RescueStudioTab::deepCarve);
    driver.typeInto(QStringLiteral("carveSourceField"), device);
    const QRect closeRemount = driver.waitForRect(closeAndRemountButton);
    ASSERT_TRUE(closeRemount.isValid()) << "no \"Close & Remount\" for the device's session";
    pressAltSpace("the carver's tab");
    EXPECT_TRUE(driver.waitForRect(closeAndRemountButton, 2s).isValid());
    const QRect window = driver.screenRect([] { return Driver::shown(QStringLiteral("studioContent")); });
    EXPECT_FALSE(driver.screenshot(window, "alt-space-keeps-the-session").empty());

    // The button itself still releases: what was watched above can change.
    driver.click(driver.waitForRect(closeAndRemountButton));
    EXPECT_TRUE(driver.waitFor([&] { return driver.model().unlockedDevicePaths().count(device) == 0; }))
        << "the button did not close the session";
}

void wheelMovesTheMatchStrip(Driver& driver, const std::string& folder) {
    const std::string source = folder + "/marks.img";
    driver.focusWindow();
    driver.openTab(RescueStudioTab::deepCarve);
    driver.typeInto(QStringLiteral("carveSourceField"), source);
    ASSERT_TRUE(driver.waitFor([&] { return driver.model().selectedCarveSourcePath.get() == source; }));
    driver.click(driver.waitForRect(QStringLiteral("carveRawSearchToggle")));
    driver.typeInto(QStringLiteral("rawSearchQuery"), "WHEELMARK");
    // The panel the toggle opened may still be laying out, so the button can
    // move between reading its place and the click: click where it is until
    // the search has started.
    const auto searched = [&] {
        return driver.model().isSearchingRawPattern.get() || !driver.model().rawPatternMatches->empty();
    };
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        driver.click(driver.waitForRect(QStringLiteral("rawSearchStart")));
        started = driver.waitFor(searched, 3s);
    }
    ASSERT_TRUE(started) << "Start never started the search: it is" << driver.whereIs(QStringLiteral("rawSearchStart"));
    ASSERT_TRUE(driver.waitFor(
        [&] { return !driver.model().isSearchingRawPattern.get() && driver.model().rawPatternMatches->size() >= 40; },
        60s))
        << "the search found " << driver.onMain([&] { return driver.model().rawPatternMatches->size(); }) << " matches";
    const auto scrollBar = [] {
        auto* strip = qobject_cast<QScrollArea*>(Driver::shown(QStringLiteral("rawSearchMatchStrip")));
        return strip ? strip->horizontalScrollBar() : nullptr;
    };
    // More chips than fit: the strip has somewhere to go.
    ASSERT_TRUE(driver.waitFor([&] { return scrollBar() && scrollBar()->maximum() > 0; }))
        << "the matches fit the strip: nothing to scroll";
    const QRect strip = driver.waitForRect(QStringLiteral("rawSearchMatchStrip"));
    ASSERT_EQ(driver.onMain([&] { return scrollBar()->value(); }), 0);
    const QPoint centre = strip.center();
    ASSERT_EQ(runCommand({"xdotool", "mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())}), 0);
    std::this_thread::sleep_for(200ms);
    const std::string before = driver.screenshot(strip, "match-strip-before-wheel");
    ASSERT_FALSE(before.empty());

    ASSERT_EQ(runCommand({"xdotool", "click", "5"}), 0);  // one notch down
    EXPECT_TRUE(driver.waitFor([&] { return scrollBar()->value() > 0; })) << "a notch down left the strip where it was";
    std::string after;
    EXPECT_TRUE(StudioDesktopSession::waitUntil([&] {
        after = driver.screenshot(strip, "match-strip-after-wheel");
        return !after.empty() && after != before;
    })) << "the strip looks the same after the notch";

    ASSERT_EQ(runCommand({"xdotool", "click", "4"}), 0);  // and back up
    EXPECT_TRUE(driver.waitFor([&] { return scrollBar()->value() == 0; })) << "a notch up did not bring it back";
}

/// Space on the focused disk-image header, pressed through the X server, is
/// told on the accessibility bus each time: as the expanded state's change or
/// as a new description, which then holds the state word in the studio's
/// language. Whichever of the two the bridge passes on, a screen reader
/// following the focus hears the header open and close.
/// A disk image of 64 MB the test adds to the listed disks, as a bound loop device is listed.
tessul::PhysicalDiskInfo imageDisk(const std::string& id, const std::string& name) {
    tessul::PhysicalDiskInfo image;
    image.id = id;
    image.mediaName = name;
    image.sizeBytes = 64'000'000;
    image.isDiskImage = true;
    image.busProtocol = tessul::DiskBusProtocol::diskImage;
    return image;
}

/// `boundImages`: the kernel names of images the parent bound as loop devices
/// (none: the road adds one to the list).
void imagesDisclosureIsHeard(Driver& driver, AtSpiListener& ear, const std::vector<std::string>& boundImages) {
    driver.focusWindow();
    ASSERT_TRUE(driver.waitFor([&] { return !driver.model().isLoadingDisks.get(); }, 60s)) << "the disks were never listed";
    // A disk image beside whatever this machine has: the tab shows "Virtual Disk Images (n)".
    // A change of this machine's mount table lists its disks again: an image
    // bound as a loop device stays listed, one added to the list goes, and the
    // header with it unless the machine has images of its own.
    if (boundImages.empty()) {
        driver.onMain([&] {
            auto disks = driver.model().disks.get();
            disks.push_back(imageDisk("loop7", "card.img"));
            driver.model().disks = disks;
        });
    } else {
        ASSERT_TRUE(driver.waitFor(
            [&] {
                for (const tessul::PhysicalDiskInfo& disk : driver.model().disks.get())
                    if (disk.id == boundImages.front()) return true;
                return false;
            },
            60s))
            << "the bound image was never listed";
    }
    driver.onMain([&] { driver.model().showVirtualDiskImages = false; });
    driver.openTab(RescueStudioTab::snapshots);
    const QString toggleName = QStringLiteral("virtualImagesToggle");
    ASSERT_TRUE(driver.waitForRect(toggleName).isValid()) << "no \"Virtual Disk Images\" header";
    ASSERT_TRUE(driver.focusShown(toggleName)) << "the header never took the focus";
    const std::string path = driver.onMain([&] {
        QWidget* toggle = Driver::shown(toggleName);
        if (toggle == nullptr) return std::string();
        return "/org/a11y/atspi/accessible/" +
               std::to_string(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(toggle)));
    });
    ASSERT_FALSE(path.empty()) << "the header went away";
    const auto describe = [&](std::size_t from) {
        std::string heard;
        const auto events = ear.events();
        for (std::size_t index = from; index < events.size(); ++index)
            if (events[index].path == path)
                heard += " " + events[index].member + ":" + events[index].kind + "=" + std::to_string(events[index].detail);
        return heard.empty() ? std::string(" nothing") : heard;
    };
    const struct {
        ivra::IvraLanguage language;
        bool opens;
        const char* word;
    } presses[] = {
        {ivra::IvraLanguage::en, true, "Expanded"},
        {ivra::IvraLanguage::en, false, "Collapsed"},
        {ivra::IvraLanguage::tr, true, "Genişletildi"},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.word);
        // As the header's language menu does it.
        driver.onMain([&] {
            driver.model().language = press.language;
            ivra::IvraLanguage::setCurrent(press.language);
        });
        // The new language reaches the header before the press.
        driver.waitFor([&] { return driver.model().language.get() == press.language; });
        std::this_thread::sleep_for(300ms);
        const std::size_t before = ear.events().size();
        driver.key("space");
        ASSERT_TRUE(driver.waitFor([&] { return driver.model().showVirtualDiskImages.get() == press.opens; }))
            << "Space on the header did not " << (press.opens ? "open" : "close") << " the list";
        std::string sender;
        const bool heard = StudioDesktopSession::waitUntil([&] {
            const auto events = ear.events();
            for (std::size_t index = before; index < events.size(); ++index) {
                const auto& event = events[index];
                if (event.path != path) continue;
                if ((event.member == "StateChanged" && event.kind == "expanded") ||
                    (event.member == "PropertyChange" && event.kind == "accessible-description")) {
                    sender = event.sender;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(heard) << "a screen reader heard from the header:" << describe(before);
        if (heard) {
            EXPECT_EQ(ear.textProperty(sender, path, "Description"), press.word);
        }
        EXPECT_TRUE(driver.onMain([&] { return QApplication::focusWidget() == Driver::shown(toggleName); }))
            << "the header lost the focus";
    }
    // Another language lists the disks again: the image cards are named in it
    // once that listing is in, which may wait for one a mount change began.
    EXPECT_TRUE(driver.waitFor(
        [&] {
            for (const tessul::PhysicalDiskInfo& disk : driver.model().disks.get())
                if (disk.mediaName.starts_with("Disk Image")) return false;
            return true;
        },
        20s))
        << "an image card kept its English name after the change to Turkish";
    // The list opens with a short reveal, and a change of the mount table
    // shows the drives' placeholders while they are listed: the picture shows
    // the tab settled.
    const auto settled = std::chrono::steady_clock::now() + 500ms;
    driver.waitFor([settled] { return std::chrono::steady_clock::now() >= settled; }, 2s);
    driver.waitFor([&] {
        auto* view = dynamic_cast<QuickAndSnapshotsView*>(Driver::shown(QStringLiteral("quickAndSnapshotsView")));
        return view != nullptr && !driver.model().isLoadingDisks.get() &&
               !view->drivesAreaFade(view->drivesAreaShown())->isAnimating() &&
               !view->drivesAreaFade(DrivesArea::placeholders)->isAnimating();
    });
    const QRect window = driver.screenRect([] { return Driver::shown(QStringLiteral("studioContent")); });
    EXPECT_FALSE(driver.screenshot(window, "images-header-heard-turkish").empty());
}

/// The AT-SPI path of a row of the carver's result list.
std::string resultRowPath(int row) {
    auto* list = qobject_cast<QAbstractItemView*>(Driver::shown(QStringLiteral("carveResultList")));
    QAccessibleInterface* table = list != nullptr ? QAccessible::queryAccessibleInterface(list) : nullptr;
    QAccessibleInterface* item = table != nullptr ? table->child(row) : nullptr;
    return item != nullptr ? "/org/a11y/atspi/accessible/" + std::to_string(QAccessible::uniqueId(item)) : std::string();
}

/// Space on the focused result row, pressed through the X server, is told on
/// the accessibility bus as the row's checked state, set or cleared, in
/// English and in Turkish: a screen reader following the focus hears each
/// pick, not only the recovery button's new count elsewhere.
void rowCheckIsHeard(Driver& driver, AtSpiListener& ear) {
    driver.focusWindow();
    driver.openTab(RescueStudioTab::deepCarve);
    driver.onMain([&] { driver.model().runSyntheticDemoScan(); });
    ASSERT_TRUE(driver.waitFor(
        [&] { return !driver.model().isCarving.get() && driver.model().carvedItems->size() >= 3; }, 60s))
        << "the demo scan listed nothing";
    const QString listName = QStringLiteral("carveResultList");
    ASSERT_TRUE(driver.waitForRect(listName).isValid()) << "no result list";
    constexpr int row = 1;
    // Tab into the list from the control before it, as a keyboard user comes:
    // the last focus told is the row where Space acts, whose check is then heard.
    const bool before = driver.waitFor([&] {
        QWidget* list = Driver::shown(listName);
        if (list == nullptr) return false;
        QWidget* stop = list->previousInFocusChain();
        while (stop != list && !((stop->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && stop->isVisible() &&
                                 stop->isEnabled() && stop->focusProxy() == nullptr))
            stop = stop->previousInFocusChain();
        if (stop == list) return false;
        stop->setFocus(Qt::TabFocusReason);
        return QApplication::focusWidget() == stop;
    });
    ASSERT_TRUE(before) << "the control before the result list never took the focus";
    const std::size_t tabbed = ear.events().size();
    driver.key("Tab");
    ASSERT_TRUE(driver.waitFor([&] { return QApplication::focusWidget() == Driver::shown(listName); }))
        << "Tab did not reach the result list";
    const auto lastFocus = [&] {
        std::string path = "nothing";
        const auto events = ear.events();
        for (std::size_t index = tabbed; index < events.size(); ++index)
            if (events[index].member == "StateChanged" && events[index].kind == "focused" && events[index].detail == 1)
                path = events[index].path;
        return path;
    };
    // What the bus tells comes a moment later.
    std::this_thread::sleep_for(500ms);
    const std::string currentPath = driver.onMain([&] {
        auto* list = qobject_cast<QAbstractItemView*>(Driver::shown(listName));
        return list != nullptr ? resultRowPath(list->currentIndex().row()) : std::string();
    });
    const std::string listPath = driver.onMain([&] {
        return "/org/a11y/atspi/accessible/" +
               std::to_string(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(Driver::shown(listName))));
    });
    ASSERT_FALSE(currentPath.empty()) << "no row is current after Tab";
    std::string focusedPath;
    EXPECT_TRUE(StudioDesktopSession::waitUntil([&] { return (focusedPath = lastFocus()) == currentPath; }))
        << "the last focus heard after Tab is " << (focusedPath == listPath ? "the list's own" : focusedPath)
        << ", not its current row's";
    // The row Space acts on, and whether it was chosen before.
    const std::optional<Uuid> spacedId = driver.onMain([&]() -> std::optional<Uuid> {
        auto* list = qobject_cast<QAbstractItemView*>(Driver::shown(listName));
        if (list == nullptr || !list->currentIndex().isValid()) return std::nullopt;
        return static_cast<CarverResultListView*>(list)->listModel()->itemAt(list->currentIndex().row())->id;
    });
    ASSERT_TRUE(spacedId.has_value()) << "no row is current after Tab";
    const auto spacedChosen = [&] { return driver.model().selectedCarveIDs->count(*spacedId) == 1; };
    const bool spacedBefore = driver.onMain(spacedChosen);
    const std::size_t spaced = ear.events().size();
    driver.key("space");
    std::string heardFirst;
    EXPECT_TRUE(StudioDesktopSession::waitUntil([&] {
        const auto events = ear.events();
        for (std::size_t index = spaced; index < events.size(); ++index)
            if (events[index].member == "StateChanged" && events[index].kind == "checked") {
                heardFirst = events[index].path;
                return heardFirst == lastFocus();
            }
        return false;
    })) << "the first Space after Tab was heard from " << (heardFirst.empty() ? "nothing" : heardFirst)
        << ", while the focus is on " << lastFocus();
    // The row as it was, before another row becomes current: a key the X
    // server has not delivered yet would act on that one.
    driver.key("space");
    ASSERT_TRUE(driver.waitFor([&] { return spacedChosen() == spacedBefore; }))
        << "the second Space did not give the row its check back";
    const std::optional<Uuid> id = driver.onMain([&]() -> std::optional<Uuid> {
        auto* list = qobject_cast<QAbstractItemView*>(Driver::shown(listName));
        if (list == nullptr) return std::nullopt;
        list->setCurrentIndex(list->model()->index(row, 0));
        return static_cast<CarverResultListView*>(list)->listModel()->itemAt(row)->id;
    });
    ASSERT_TRUE(id.has_value()) << "the result list went away";
    const auto chosen = [&] { return driver.model().selectedCarveIDs->count(*id) == 1; };
    const bool chosenFirst = driver.onMain(chosen);
    const struct {
        ivra::IvraLanguage language;
        bool checked;
    } presses[] = {
        {ivra::IvraLanguage::en, !chosenFirst},
        {ivra::IvraLanguage::en, chosenFirst},
        {ivra::IvraLanguage::tr, !chosenFirst},
        {ivra::IvraLanguage::tr, chosenFirst},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(std::string(press.language.rawValue()) + (press.checked ? ", checked" : ", unchecked"));
        driver.onMain([&] { driver.model().language = press.language; });
        driver.waitFor([&] { return driver.model().language.get() == press.language; });
        std::this_thread::sleep_for(300ms);
        const std::string path = driver.onMain([&] { return resultRowPath(row); });
        ASSERT_FALSE(path.empty());
        const std::size_t before = ear.events().size();
        driver.key("space");
        ASSERT_TRUE(driver.waitFor([&] { return chosen() == press.checked; })) << "Space did not change the row's check";
        std::string heard;
        const bool told = StudioDesktopSession::waitUntil([&] {
            heard.clear();
            const auto events = ear.events();
            for (std::size_t index = before; index < events.size(); ++index) {
                const auto& event = events[index];
                if (event.path != path) continue;
                heard += " " + event.member + ":" + event.kind + "=" + std::to_string(event.detail);
                if (event.member == "StateChanged" && event.kind == "checked" && event.detail == (press.checked ? 1 : 0))
                    return true;
            }
            return false;
        });
        EXPECT_TRUE(told) << "a screen reader heard from the row:" << (heard.empty() ? " nothing" : heard);
        EXPECT_TRUE(driver.onMain([&] { return QApplication::focusWidget() == Driver::shown(listName); }))
            << "the list lost the focus";
    }
    const QRect window = driver.screenRect([] { return Driver::shown(QStringLiteral("studioContent")); });
    EXPECT_FALSE(driver.screenshot(window, "result-row-check-heard-turkish").empty());
}

/// Tab from the open "Virtual Disk Images" header, pressed through the X
/// server, reaches each image card's "Raw Carve" and "Clone Image" in the
/// list's order, each shown with the focus ring around it. `boundImages` are
/// the kernel names of two images the parent bound as loop devices, which
/// every listing lists; without them the road adds two images to the list,
/// which the next listing takes away again.
void imageCardsFollowTheirHeader(Driver& driver, const std::vector<std::string>& boundImages) {
    driver.focusWindow();
    ASSERT_TRUE(driver.waitFor([&] { return !driver.model().isLoadingDisks.get(); }, 60s)) << "the disks were never listed";
    // Each listing whose disks differ from the one before it, counted on the
    // UI thread: another test's loop device that comes and goes moves the
    // focus off its card (to the header) even when the list ends as it began.
    std::atomic<int> listingChanges = 0;
    ivra::Subscription countingListings;
    driver.onMain([&] {
        const auto idsOf = [](const std::vector<tessul::PhysicalDiskInfo>& disks) {
            std::vector<std::string> ids;
            for (const tessul::PhysicalDiskInfo& disk : disks) ids.push_back(disk.id);
            return ids;
        };
        countingListings = driver.model().disks.subscribe(
            [&listingChanges, idsOf, last = idsOf(driver.model().disks.get())](const auto& disks) mutable {
                auto ids = idsOf(disks);
                if (ids != last) ++listingChanges;
                last = std::move(ids);
            });
    });
    // Read on the UI thread.
    const auto listsBoundImages = [&] {
        const auto& disks = driver.model().disks.get();
        return std::all_of(boundImages.begin(), boundImages.end(), [&](const std::string& image) {
            return std::any_of(disks.begin(), disks.end(), [&](const auto& disk) { return disk.id == image; });
        });
    };
    // A loop device that another test binds or lets go while Tab walks makes
    // the studio list other disks, which rebuilds the cards under the walk:
    // such a walk proves nothing and is made again, while the machine lets one
    // through within a couple of minutes.
    const auto walking = std::chrono::steady_clock::now();
    const auto mayWalkAgain = [&] { return std::chrono::steady_clock::now() - walking < 120s; };
    for (int attempt = 1;; ++attempt) {
        if (boundImages.empty()) {
            driver.onMain([&] {
                auto disks = driver.model().disks.get();
                for (const char* name : {"card.img", "phone.img"})
                    disks.push_back(imageDisk("loop" + std::to_string(disks.size() + 40), name));
                driver.model().disks = disks;
            });
        } else {
            ASSERT_TRUE(driver.waitFor(listsBoundImages, 60s)) << "the two bound images were never listed";
        }
        driver.onMain([&] { driver.model().showVirtualDiskImages = true; });
        driver.openTab(RescueStudioTab::snapshots);
        const QString toggleName = QStringLiteral("virtualImagesToggle");
        ASSERT_TRUE(driver.waitForRect(toggleName).isValid()) << "no \"Virtual Disk Images\" header";
        // The list opens with a short reveal.
        std::this_thread::sleep_for(500ms);
        const int changesBefore = listingChanges;
        // What Tab should reach: each image card's buttons, by their captions and cards.
        const auto expected = driver.onMain([&] {
            std::vector<std::string> names;
            auto* view = dynamic_cast<QuickAndSnapshotsView*>(Driver::shown(QStringLiteral("quickAndSnapshotsView")));
            if (view == nullptr) return names;
            for (DriveCardView* card : view->imageCards())
                for (QWidget* button :
                     {static_cast<QWidget*>(card->rawCarveButton()), static_cast<QWidget*>(card->cloneButton())})
                    names.push_back(card->accessibleName().toStdString() + ": " + button->accessibleName().toStdString());
            return names;
        });
        // This machine's own loop devices are listed beside the two; a listing
        // since they were added may have taken the added two away.
        if (expected.size() < 4 && mayWalkAgain()) continue;
        ASSERT_GE(expected.size(), 4u) << "the two images' cards are not listed";
        const auto focusedName = [&] {
            return driver.onMain([] {
                QWidget* focus = QApplication::focusWidget();
                if (focus == nullptr) return std::string("nothing");
                auto* card = dynamic_cast<DriveCardView*>(focus->parentWidget());
                return (card != nullptr ? card->accessibleName().toStdString() + ": " : std::string()) +
                       focus->accessibleName().toStdString();
            });
        };
        ASSERT_TRUE(driver.focusShown(toggleName)) << "the header never took the focus";
        // The walk is made without a pause, so that other tests' devices
        // have as little time as can be to change the list under it.
        std::vector<std::string> reached;
        for (std::size_t index = 0; index < expected.size(); ++index) {
            driver.key("Tab");
            std::string now;
            StudioDesktopSession::waitUntil([&] {
                now = focusedName();
                return now == expected[index] || listingChanges != changesBefore;
            });
            reached.push_back(now);
            if (now != expected[index] || listingChanges != changesBefore) break;
        }
        if (listingChanges != changesBefore && mayWalkAgain()) continue;
        EXPECT_EQ(reached, expected) << "Tab from the open header did not go through each card's buttons in order"
                                     << (listingChanges != changesBefore ? " (the disks listed changed on the way, "
                                                                           "after " + std::to_string(attempt) + " walks)"
                                                                         : "");
        if (reached != expected) break;
        // The ring drawn around each button of the two images' cards as the
        // keyboard's focus, as the screen shows it.
        int shot = 0;
        for (const std::string& name : expected) {
            if (name.find("(card.img)") == std::string::npos && name.find("(phone.img)") == std::string::npos) continue;
            const QRect around = driver.screenRect([&]() -> QWidget* {
                auto* view = dynamic_cast<QuickAndSnapshotsView*>(Driver::shown(QStringLiteral("quickAndSnapshotsView")));
                if (view == nullptr) return nullptr;
                for (DriveCardView* card : view->imageCards())
                    for (QWidget* button :
                         {static_cast<QWidget*>(card->rawCarveButton()), static_cast<QWidget*>(card->cloneButton())})
                        if (card->accessibleName().toStdString() + ": " + button->accessibleName().toStdString() ==
                            name) {
                            button->setFocus(Qt::TabFocusReason);
                            return card;
                        }
                return nullptr;
            });
            if (!around.isValid()) continue;  // its card went with a listing since
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(driver.screenshot(around, "image-card-focus-" + std::to_string(++shot)).empty());
        }
        break;
    }
    driver.onMain([&] { countingListings.cancel(); });
}

/// The disks are listed while one of them does not answer: the held device
/// is shown with the others, and the list does not wait for it. The parent
/// lets the device answer again once the road has written "listed".
void disksListedBesideAHeldDevice(Driver& driver, const std::string& folder, const std::string& device) {
    const bool listed = driver.waitFor([&] { return !driver.model().isLoadingDisks.get(); }, 30s);
    std::ofstream(folder + "/listed") << "listed";
    ASSERT_TRUE(listed) << "the disks were never listed while " << device << " did not answer";
    const std::string name = device.substr(device.rfind('/') + 1);
    EXPECT_TRUE(driver.onMain([&] {
        for (const tessul::PhysicalDiskInfo& disk : driver.model().disks.get())
            if (disk.id == name) return true;
        return false;
    })) << name << " is not among the listed disks";
}

/// The Drives page while the parent mounts and unmounts a volume of a bound
/// ext4 image every second, as a backup or automount tool does: the image
/// stays listed under its header, never behind placeholders, for the whole
/// watch. `boundImages`: the image's kernel name.
void imagesKeptWhileMountsChange(Driver& driver, const std::vector<std::string>& boundImages) {
    ASSERT_FALSE(boundImages.empty()) << "no image was bound";
    ASSERT_TRUE(driver.waitFor(
        [&] {
            if (driver.model().isLoadingDisks.get()) return false;
            for (const tessul::PhysicalDiskInfo& disk : driver.model().disks.get())
                if (disk.id == boundImages.front()) return true;
            return false;
        },
        60s))
        << "the bound image was never listed";
    driver.openTab(RescueStudioTab::snapshots);
    const QString toggleName = QStringLiteral("virtualImagesToggle");
    ASSERT_TRUE(driver.waitForRect(toggleName).isValid()) << "no \"Virtual Disk Images\" header";
    int samples = 0;
    std::vector<std::string> missed;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 12s) {
        const std::string seen = driver.onMain([&] {
            if (driver.model().isLoadingDisks.get()) return std::string("placeholders");
            if (Driver::shown(toggleName) == nullptr) return std::string("no header");
            return std::string();
        });
        ++samples;
        if (!seen.empty()) missed.push_back(std::to_string(samples) + ": " + seen);
        if (samples == 30) {
            const QRect window = driver.screenRect([] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && top->windowTitle() == QString::fromUtf8(windowTitle)) return top;
                return static_cast<QWidget*>(nullptr);
            });
            driver.screenshot(window, "drives-while-a-volume-comes-and-goes");
        }
        std::this_thread::sleep_for(200ms);
    }
    std::string list;
    for (const std::string& miss : missed) list += "\n  sample " + miss;
    EXPECT_TRUE(missed.empty()) << missed.size() << " of " << samples << " samples did not show the image list:" << list;
}

/// The texts shown on `card` now.
std::vector<std::string> shownTexts(const QWidget& card) {
    std::vector<std::string> texts;
    for (const QLabel* label : card.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) texts.push_back(label->text().toStdString());
    return texts;
}

/// An image listed with one volume among the disks, its card on the
/// "Virtual Disk Images" list, and that card's "Raw Carve" given the focus.
///
/// `boundImages`: the kernel name of an image the parent bound as a loop
/// device, which every listing lists, so that a listing of this machine's
/// disks meanwhile (another program's loop device come or gone) keeps the
/// card; without one the road adds an image to the list.
struct FocusedImageCard {
    explicit FocusedImageCard(Driver& driver) : driver(driver) {}

    Driver& driver;
    tessul::PhysicalDiskInfo image;
    QPointer<QWidget> button;

    /// The list as now listed, with the image's volume mounted or not.
    void list(bool mounted) {
        auto disks = driver.model().disks.get();
        auto listed = std::find_if(disks.begin(), disks.end(), [&](const auto& disk) { return disk.id == image.id; });
        if (listed == disks.end()) listed = disks.insert(disks.end(), image);
        listed->volumes = image.volumes;
        listed->volumes[0].isMounted = mounted;
        if (mounted) listed->volumes[0].mountPoint = "/media/user/CARD";
        listed->volumes[0].freeBytes = mounted ? 45'000'000 : 0;
        driver.model().disks = disks;
    }
    DriveCardView* card() const {
        auto* view = dynamic_cast<QuickAndSnapshotsView*>(Driver::shown(QStringLiteral("quickAndSnapshotsView")));
        if (view == nullptr) return nullptr;
        for (DriveCardView* card : view->imageCards())
            if (card->disk().id == image.id && card->isVisible()) return card;
        return nullptr;
    }
    /// Lists the image, opens its card's tab and focuses its "Raw Carve".
    void focus(const std::vector<std::string>& boundImages) {
        driver.focusWindow();
        ASSERT_TRUE(driver.waitFor([&] { return !driver.model().isLoadingDisks.get(); }, 60s))
            << "the disks were never listed";
        const std::string id = boundImages.empty() ? std::string("loop47") : boundImages.front();
        if (!boundImages.empty()) {
            ASSERT_TRUE(driver.waitFor(
                [&] {
                    for (const tessul::PhysicalDiskInfo& disk : driver.model().disks.get())
                        if (disk.id == id) return true;
                    return false;
                },
                60s))
                << "the bound image was never listed";
        }
        image = imageDisk(id, "card.img");
        tessul::DiskVolumeInfo volume;
        volume.id = id + "p1";
        volume.wholeDiskID = id;
        volume.name = "CARD";
        volume.fileSystem = tessul::DiskFileSystemKind::exFAT;
        volume.totalBytes = 60'000'000;
        image.volumes = {volume};
        driver.onMain([&] {
            list(true);
            driver.model().showVirtualDiskImages = true;
        });
        driver.openTab(RescueStudioTab::snapshots);
        ASSERT_TRUE(driver.waitForRect([&]() -> QWidget* {
            DriveCardView* shown = card();
            return shown != nullptr ? shown->rawCarveButton() : nullptr;
        }).isValid()) << "the image's card shows no \"Raw Carve\"";
        const bool focused = driver.waitFor([&] {
            DriveCardView* shown = card();
            if (shown == nullptr || shown->rawCarveButton() == nullptr) return false;
            button = shown->rawCarveButton();
            if (QApplication::focusWidget() != button) button->setFocus(Qt::TabFocusReason);
            return QApplication::focusWidget() == button;
        });
        ASSERT_TRUE(focused) << "the card's \"Raw Carve\" never took the focus";
    }
};

/// The AT-SPI path of `widget`.
std::string accessiblePath(QWidget* widget) {
    QAccessibleInterface* shown = widget != nullptr ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return shown != nullptr ? "/org/a11y/atspi/accessible/" + std::to_string(QAccessible::uniqueId(shown)) : std::string();
}

/// The objects told focused on the accessibility bus from event `from` on, in order.
std::vector<std::string> focusesTold(const AtSpiListener& ear, std::size_t from) {
    std::vector<std::string> told;
    const auto events = ear.events();
    for (std::size_t index = from; index < events.size(); ++index)
        if (events[index].member == "StateChanged" && events[index].kind == "focused" && events[index].detail == 1)
            told.push_back(events[index].path);
    return told;
}

/// An image card's "Raw Carve" holds the focus while the image's volume is
/// listed mounted and unmounted every second, as a listing tells it while an
/// automount tool mounts it and lets it go: each listing writes what changed
/// on the card (its usage texts), but the focus stays on the same button and
/// no focus is told on the accessibility bus, so a screen reader does not read
/// the card again and again.
void cardFocusKeptWhileItsVolumeChanges(Driver& driver, AtSpiListener& ear, const std::vector<std::string>& boundImages) {
    FocusedImageCard focused(driver);
    focused.focus(boundImages);
    if (::testing::Test::HasFatalFailure()) return;
    const auto list = [&](bool mounted) { focused.list(mounted); };
    const auto imageCard = [&] { return focused.card(); };
    QPointer<QWidget>& button = focused.button;
    const std::string path = driver.onMain([&] { return accessiblePath(button); });
    // What the bus tells of the focus given just now comes a moment later.
    std::this_thread::sleep_for(1s);
    const std::size_t before = ear.events().size();
    std::atomic<int> focusMoves = 0;
    QMetaObject::Connection counting;
    driver.onMain([&] {
        counting = QObject::connect(qApp, &QApplication::focusChanged, [&focusMoves] { ++focusMoves; });
    });
    std::set<std::vector<std::string>> shown;
    std::vector<std::string> lost;
    int samples = 0;
    for (int second = 0; second < 10; ++second) {
        const bool mounted = second % 2 == 1;
        driver.onMain([&] { list(mounted); });
        for (int sample = 0; sample < 5; ++sample) {
            std::this_thread::sleep_for(200ms);
            driver.onMain([&] {
                ++samples;
                if (DriveCardView* card = imageCard()) shown.insert(shownTexts(*card));
                if (button == nullptr || QApplication::focusWidget() != button) {
                    QWidget* focus = QApplication::focusWidget();
                    lost.push_back("sample " + std::to_string(samples) + ": on " +
                                   (focus != nullptr ? focus->accessibleName().toStdString() : std::string("nothing")));
                }
            });
        }
        if (second == 4) {
            const QRect window = driver.screenRect([] { return Driver::shown(QStringLiteral("studioContent")); });
            driver.screenshot(window, "image-card-focused-while-its-volume-comes-and-goes");
        }
    }
    driver.onMain([&] { QObject::disconnect(counting); });
    // The bus is given the time to tell what the last listing may have moved.
    std::this_thread::sleep_for(1s);
    EXPECT_GE(shown.size(), 2u) << "the card never changed while its volume came and went: the road proves nothing";
    std::string listed;
    for (const std::string& one : lost) listed += "\n  " + one;
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << samples << " samples found the focus elsewhere:" << listed;
    EXPECT_EQ(focusMoves.load(), 0) << "the focus moved " << focusMoves.load() << " times in the window";
    const std::vector<std::string> told = focusesTold(ear, before);
    std::string heard;
    for (const std::string& one : told) heard += "\n  " + (one == path ? std::string("the button itself") : one);
    EXPECT_TRUE(told.empty()) << "a screen reader was told of the focus " << told.size() << " times:" << heard;
}

/// Space on a focused image card's "Raw Carve" opens the carver on the
/// image's device with the focus on the carver's first control, and that
/// control is the first a screen reader hears focused after the button: no
/// control of the window (a header button) is told in between as the card's
/// page goes.
void rawCarveFocusHeard(Driver& driver, AtSpiListener& ear, const std::vector<std::string>& boundImages) {
    FocusedImageCard focused(driver);
    focused.focus(boundImages);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string buttonPath = driver.onMain([&] { return accessiblePath(focused.button); });
    const auto told = [&](const std::string& path, std::size_t from) {
        const auto focuses = focusesTold(ear, from);
        return std::find(focuses.begin(), focuses.end(), path) != focuses.end();
    };
    // The focus given to the button is heard before the press.
    ASSERT_TRUE(StudioDesktopSession::waitUntil([&] { return told(buttonPath, 0); }))
        << "a screen reader never heard the card's \"Raw Carve\" focused";
    const std::size_t before = ear.events().size();
    driver.key("space");
    QPointer<QWidget> first;
    ASSERT_TRUE(driver.waitFor([&] {
        auto* carver = dynamic_cast<DeepCarveView*>(Driver::shown(QStringLiteral("deepCarveView")));
        if (driver.model().activeTab.get() != RescueStudioTab::deepCarve || carver == nullptr) return false;
        first = carver->firstControl();
        return first != nullptr && QApplication::focusWidget() == first;
    })) << "Space on \"Raw Carve\" did not open the carver with the focus on its first control";
    const std::string firstPath = driver.onMain([&] { return accessiblePath(first); });
    ASSERT_TRUE(StudioDesktopSession::waitUntil([&] { return told(firstPath, before); }))
        << "a screen reader never heard the carver's first control focused";
    const std::vector<std::string> heard = focusesTold(ear, before);
    std::string sender;
    for (const auto& event : ear.events())
        if (event.path == firstPath) sender = event.sender;
    std::string order;
    for (const std::string& one : heard)
        order += "\n  " + (one == firstPath ? std::string("the carver's first control")
                                            : one + " \"" + ear.textProperty(sender, one, "Name") + "\"");
    // The bus may still tell the button's own focus, given just before the press.
    const auto firstHeard = std::find(heard.begin(), heard.end(), firstPath);
    EXPECT_TRUE(std::all_of(heard.begin(), firstHeard, [&](const std::string& one) { return one == buttonPath; }))
        << "a screen reader heard, in order:" << order;
    const QRect window = driver.screenRect([] { return Driver::shown(QStringLiteral("studioContent")); });
    EXPECT_FALSE(driver.screenshot(window, "raw-carve-opened-from-an-image-card").empty());
}

// MARK: the tests

/// What else the machine does while a road runs.
enum class Surroundings {
    /// Nothing: the roads alone.
    quiet,
    /// A loop device whose FUSE server holds every request, as a card that
    /// stopped answering, for the whole road and the studio's quit; and a
    /// folder mounted and unmounted every second, so that the studio lists its
    /// disks again and again while it is driven.
    heldDeviceAndChangingMounts,
};

std::string surroundingsName(const ::testing::TestParamInfo<Surroundings>& info) {
    return info.param == Surroundings::quiet ? "Alone" : "BesideAHeldDeviceAndChangingMounts";
}

/// What the parent prepares for a road: a scratch folder and, for some of them, loop devices.
class StudioDesktopDrives : public ::testing::TestWithParam<Surroundings> {
protected:
    /// The time a studio has to end once its road is done, however its devices answer.
    static constexpr auto quitLimit = 30s;

    void SetUp() override {
        if (!session.start()) GTEST_SKIP() << session.skipReason();
        for (const char* tool : {"import", "convert", "sha256sum"})
            if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (imagemagick, coreutils)";
        folder = session.home() + "/drives";
        std::filesystem::create_directories(folder);
        if (GetParam() == Surroundings::heldDeviceAndChangingMounts) surround();
    }
    void TearDown() override {
        if (churning.joinable()) {
            stopChurning = true;
            churning.join();
        }
        // The server's end fails what still waits on it, and the loop devices let go.
        held.reset();
        for (const std::string& bound : devices) runCommand({"losetup", "-d", bound});
    }

    /// Why this machine cannot lend a loop device (empty when it can).
    static std::string noLoopDevices() {
        if (geteuid() != 0) return "needs root to attach and read a loop device";
        if (!hasTool("losetup")) return "losetup is not installed (util-linux)";
        return {};
    }
    /// Attaches `backing` to a free loop device: its path, or empty when none could be attached.
    std::string attach(const std::string& backing) {
        std::string output;
        if (runCommand({"losetup", "-f", "--show", backing}, &output) != 0 || output.rfind("/dev/loop", 0) != 0)
            return {};
        devices.push_back(output.substr(0, output.find('\n')));
        return devices.back();
    }
    /// Attaches `backing` as the road's device; false when none could be attached.
    bool attachLoopDevice(const std::string& backing) {
        device = attach(backing);
        return !device.empty();
    }

    /// Binds a small image file of each name to a loop device, where the
    /// machine lends them: their kernel names, which every listing of the
    /// disks lists (empty where it does not: the road adds images to the list).
    std::string bindImages(const std::vector<std::string>& names) {
        std::string bound;
        if (!noLoopDevices().empty()) return bound;
        for (const std::string& name : names) {
            writeNoise(folder + "/" + name, 0, 1 << 20, 37);
            const std::string path = attach(folder + "/" + name);
            if (path.empty()) return {};
            bound += path.substr(path.rfind('/') + 1) + " ";
        }
        return bound;
    }

    /// The held device and the mount that comes and goes.
    void surround() {
        if (const std::string reason = noLoopDevices(); !reason.empty()) GTEST_SKIP() << reason;
        if (const auto why = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *why;
        writeNoise(folder + "/beside.img", 0, 4 << 20, 31);
        std::filesystem::create_directory(folder + "/beside");
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.name = "beside.img";
        held = std::make_unique<lumbra::testsupport::FaultFsMount>(folder + "/beside.img", folder + "/beside", options);
        ASSERT_TRUE(held->ok()) << "the FUSE server did not start";
        if (attach(held->file().string()).empty()) GTEST_SKIP() << "no loop device could be attached over the FUSE file";
        held->hold();
        const std::string churn = folder + "/churn";
        std::filesystem::create_directory(churn);
        if (mount("lumbra-churn", churn.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
        umount2(churn.c_str(), MNT_DETACH);
        churning = std::thread([this, churn] {
            for (bool mounted = false; !stopChurning; mounted = !mounted) {
                if (mounted) umount2(churn.c_str(), MNT_DETACH);
                else mount("lumbra-churn", churn.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k");
                for (int tenth = 0; tenth < 10 && !stopChurning; ++tenth) std::this_thread::sleep_for(100ms);
            }
            umount2(churn.c_str(), MNT_DETACH);
        });
    }

    /// Runs the road in a child of this program on the private display. The
    /// child ends within `quitLimit` of its road, also while a device does
    /// not answer; a child that does not is let go by releasing the device.
    void drive(const std::string& road, std::chrono::milliseconds limit) {
        setenv(roadVariable, road.c_str(), 1);
        setenv(folderVariable, folder.c_str(), 1);
        setenv(deviceVariable, device.c_str(), 1);
        setenv(pictureVariable, held ? "-beside-a-held-device" : "", 1);
        const std::string driven = folder + "/driven";
        std::filesystem::remove(driven);
        std::atomic<bool> ended = false;
        std::atomic<bool> heldAtQuit = false;
        std::thread watch;
        if (held) {
            watch = std::thread([&] {
                const auto start = std::chrono::steady_clock::now();
                std::optional<std::chrono::steady_clock::time_point> quit;
                while (!ended) {
                    const auto now = std::chrono::steady_clock::now();
                    if (!quit && std::filesystem::exists(driven)) quit = now;
                    // A child held in the kernel is reaped only once the device answers.
                    if ((quit && now - *quit > quitLimit) || now - start > limit - 1s) {
                        heldAtQuit = quit.has_value();
                        held->release();
                        return;
                    }
                    std::this_thread::sleep_for(100ms);
                }
            });
        }
        std::string output;
        const int status =
            runCommand({"/proc/self/exe", "--gtest_filter=StudioDesktopDrivesWindow.*"}, &output, limit, true);
        ended = true;
        if (watch.joinable()) watch.join();
        unsetenv(roadVariable);
        EXPECT_FALSE(heldAtQuit) << "the road was driven, but the studio did not end within "
                                 << std::chrono::seconds(quitLimit).count() << " s of its quit while "
                                 << devices.front() << " did not answer";
        ASSERT_NE(status, -1) << "the road did not end within its time: the window waits on something\n" << output;
        EXPECT_EQ(status, 0) << output;
        // Passed, or the road passed and the quit ended the program without
        // it, as it does while a task still waits on a device that does not
        // answer (one of the other tests' held devices, too).
        const bool quitWithoutTheTask =
            output.find("a background task is still waiting on a device; quitting without it") != std::string::npos &&
            contents(driven) == "passed";
        EXPECT_TRUE(output.find("[  PASSED  ] 1 test") != std::string::npos || quitWithoutTheTask) << output;
    }

    StudioDesktopSession session;
    std::string folder;
    /// The road's own loop device, when it has one.
    std::string device;
    /// Every loop device attached here.
    std::vector<std::string> devices;
    std::unique_ptr<lumbra::testsupport::FaultFsMount> held;
    std::thread churning;
    std::atomic<bool> stopChurning = false;
};

INSTANTIATE_TEST_SUITE_P(Roads, StudioDesktopDrives,
                         ::testing::Values(Surroundings::quiet, Surroundings::heldDeviceAndChangingMounts),
                         surroundingsName);

TEST_P(StudioDesktopDrives, ASecondCloneToATypedPathAsksAndCancelKeepsTheFirstImageAndMap) {
    writeNoise(folder + "/card.img", 0, 4 << 20, 7);
    drive("clone-twice", 240s);
}

TEST_P(StudioDesktopDrives, ReleaseDuringALoopDeviceCloneIsRefusedAndTheCloneKeepsTheDevicesDigest) {
    if (const std::string reason = noLoopDevices(); !reason.empty()) GTEST_SKIP() << reason;
    // Large enough that the clone is still reading when the button is pressed: the
    // image's digest and the flush to the disk alone outlast a click.
    const std::string backing = folder + "/device.bin";
    writeNoise(backing, 0, 8 << 20, 11);
    for (std::uint64_t mib = 128; mib < 1024; mib += 128) writeNoise(backing, mib << 20, 1 << 20, mib);
    writeNoise(backing, (1024 - 1) << 20, 1 << 20, 13);
    if (!attachLoopDevice(backing)) GTEST_SKIP() << "no loop device could be attached (losetup -f --show failed)";
    drive("release-during-clone", 480s);
}

TEST_P(StudioDesktopDrives, AltSpaceReleasesNoSessionOnTheTabsThatOfferARelease) {
    if (const std::string reason = noLoopDevices(); !reason.empty()) GTEST_SKIP() << reason;
    const std::string backing = folder + "/device.bin";
    writeNoise(backing, 0, 8 << 20, 17);
    if (!attachLoopDevice(backing)) GTEST_SKIP() << "no loop device could be attached (losetup -f --show failed)";
    drive("alt-space", 240s);
}

TEST_P(StudioDesktopDrives, SpaceOnTheDiskImageHeaderIsHeardOnTheAccessibilityBus) {
    // The listener of the road itself starts in the child; this one tells whether the bus can start.
    AtSpiListener probe;
    if (!probe.start()) GTEST_SKIP() << probe.failure();
    setenv(imagesVariable, bindImages({"card.img"}).c_str(), 1);
    drive("images-heard", 240s);
    unsetenv(imagesVariable);
}

TEST_P(StudioDesktopDrives, SpaceOnAFocusedResultRowIsHeardAsItsCheckedStateInBothLanguages) {
    AtSpiListener probe;
    if (!probe.start()) GTEST_SKIP() << probe.failure();
    drive("row-check-heard", 240s);
}

TEST_P(StudioDesktopDrives, TabFromTheOpenImageHeaderGoesThroughEachImageCardsButtons) {
    setenv(imagesVariable, bindImages({"card.img", "phone.img"}).c_str(), 1);
    drive("image-cards-tab", 240s);
    unsetenv(imagesVariable);
}

TEST_P(StudioDesktopDrives, TheDisksAreListedWhileOneDeviceDoesNotAnswer) {
    if (const std::string reason = noLoopDevices(); !reason.empty()) GTEST_SKIP() << reason;
    if (const auto why = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *why;
    // A loop device over a file whose FUSE server holds every request, as a
    // card that stopped answering in the middle of a read.
    writeNoise(folder + "/held.img", 0, 4 << 20, 29);
    std::filesystem::create_directory(folder + "/served");
    lumbra::testsupport::FaultFsOptions options;
    options.directIo = true;
    const lumbra::testsupport::FaultFsMount served(folder + "/held.img", folder + "/served", options);
    ASSERT_TRUE(served.ok()) << "the FUSE server did not start";
    if (!attachLoopDevice(served.file().string())) GTEST_SKIP() << "no loop device could be attached over the FUSE file";
    served.hold();
    // A thread blocked on the device ends only once it answers, and the
    // program's exit waits for that thread: the hold ends when the road has
    // seen the list, or after a minute.
    std::thread releaser([&] {
        for (int tenth = 0; tenth < 600 && !std::filesystem::exists(folder + "/listed"); ++tenth)
            std::this_thread::sleep_for(100ms);
        served.release();
    });
    drive("held-device", 240s);
    releaser.join();
}

TEST_P(StudioDesktopDrives, TheImageListStaysWhileAVolumeIsMountedAndUnmountedEverySecond) {
    if (GetParam() != Surroundings::quiet) GTEST_SKIP() << "the road brings its own changing mount";
    if (const std::string reason = noLoopDevices(); !reason.empty()) GTEST_SKIP() << reason;
    if (!hasTool("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed (e2fsprogs)";
    const std::string image = folder + "/backup.img";
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 16 << 20);
    ASSERT_EQ(runCommand({"mkfs.ext4", "-q", "-F", image}), 0) << "mkfs.ext4 failed";
    if (!attachLoopDevice(image)) GTEST_SKIP() << "no loop device could be attached (losetup -f --show failed)";
    const std::string target = folder + "/backup";
    std::filesystem::create_directory(target);
    if (mount(device.c_str(), target.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0)
        GTEST_SKIP() << "the ext4 image could not be mounted: " << std::strerror(errno);
    umount2(target.c_str(), 0);
    churning = std::thread([this, target] {
        for (bool mounted = false; !stopChurning; mounted = !mounted) {
            if (mounted) umount2(target.c_str(), 0);
            else mount(device.c_str(), target.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr);
            for (int tenth = 0; tenth < 10 && !stopChurning; ++tenth) std::this_thread::sleep_for(100ms);
        }
        umount2(target.c_str(), MNT_DETACH);
    });
    setenv(imagesVariable, device.substr(device.rfind('/') + 1).c_str(), 1);
    drive("images-kept-while-mounts-change", 240s);
    unsetenv(imagesVariable);
    stopChurning = true;
    churning.join();
}

TEST_P(StudioDesktopDrives, AFocusedImageCardKeepsTheFocusWhileItsVolumeIsListedMountedAndUnmounted) {
    if (GetParam() != Surroundings::quiet) GTEST_SKIP() << "the road lists the disks itself; another listing would undo it";
    AtSpiListener probe;
    if (!probe.start()) GTEST_SKIP() << probe.failure();
    setenv(imagesVariable, bindImages({"card.img"}).c_str(), 1);
    drive("card-focus-kept-while-its-volume-changes", 240s);
    unsetenv(imagesVariable);
}

TEST_P(StudioDesktopDrives, SpaceOnAnImageCardsRawCarveIsHeardAsTheCarversFirstControlFirst) {
    if (GetParam() != Surroundings::quiet) GTEST_SKIP() << "the road lists the disks itself; another listing would undo it";
    AtSpiListener probe;
    if (!probe.start()) GTEST_SKIP() << probe.failure();
    setenv(imagesVariable, bindImages({"card.img"}).c_str(), 1);
    drive("raw-carve-focus-heard", 240s);
    unsetenv(imagesVariable);
}

TEST_P(StudioDesktopDrives, AWheelNotchMovesAMatchStripThatHoldsMoreThanFits) {
    // A small image with a mark every 16 KiB: far more matches than the strip shows.
    const std::string image = folder + "/marks.img";
    writeNoise(image, 0, 2 << 20, 23);
    for (std::uint64_t offset = 4096; offset < (2 << 20); offset += 16384) {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file << "WHEELMARK";
    }
    drive("wheel", 240s);
}

/// The child's half: the program and its driver. Skipped unless a test above started it.
TEST(StudioDesktopDrivesWindow, DriveTheStudio) {
    const char* road = std::getenv(roadVariable);
    if (road == nullptr) GTEST_SKIP() << "runs only inside StudioDesktopDrives";
    const std::string name = road;
    const std::string folder = std::getenv(folderVariable);
    const std::string device = std::getenv(deviceVariable) ? std::getenv(deviceVariable) : "";
    std::vector<std::string> images;
    std::istringstream words(std::getenv(imagesVariable) ? std::getenv(imagesVariable) : "");
    for (std::string word; words >> word;) images.push_back(word);

    // A screen reader listening before the program starts, so that the program joins the accessibility bus.
    std::unique_ptr<AtSpiListener> ear;
    if (name == "images-heard" || name == "row-check-heard" || name == "card-focus-kept-while-its-volume-changes" ||
        name == "raw-carve-focus-heard") {
        ear = std::make_unique<AtSpiListener>();
        ASSERT_TRUE(ear->start()) << ear->failure();
    }

    std::atomic<bool> driven = false;
    std::thread driver([&] {
        // The program's event loop runs once its window is shown.
        const bool started = StudioDesktopSession::waitUntil(
            [] {
                std::string windows;
                return QCoreApplication::instance() != nullptr &&
                       runCommand({"xdotool", "search", "--onlyvisible", "--name", windowTitle}, &windows) == 0 &&
                       !windows.empty();
            });
        if (started) {
            Driver studio;
            if (name == "clone-twice") cloneTwiceToATypedPath(studio, folder);
            else if (name == "release-during-clone") releaseDuringALoopDeviceClone(studio, folder, device);
            else if (name == "alt-space") altSpaceReleasesNothing(studio, folder, device);
            else if (name == "wheel") wheelMovesTheMatchStrip(studio, folder);
            else if (name == "images-heard") imagesDisclosureIsHeard(studio, *ear, images);
            else if (name == "row-check-heard") rowCheckIsHeard(studio, *ear);
            else if (name == "image-cards-tab") imageCardsFollowTheirHeader(studio, images);
            else if (name == "held-device") disksListedBesideAHeldDevice(studio, folder, device);
            else if (name == "images-kept-while-mounts-change") imagesKeptWhileMountsChange(studio, images);
            else if (name == "card-focus-kept-while-its-volume-changes") cardFocusKeptWhileItsVolumeChanges(studio, *ear, images);
            else if (name == "raw-carve-focus-heard") rawCarveFocusHeard(studio, *ear, images);
            else ADD_FAILURE() << "no road named " << name;
            driven = true;
        } else {
            ADD_FAILURE() << "the studio showed no window";
        }
        // The parent gives the studio a bounded time to end from here. The
        // road's verdict goes with it: a quit that finds a task still waiting
        // on a device ends the program without returning here.
        std::ofstream(folder + "/driven") << (driven && !::testing::Test::HasFailure() ? "passed" : "failed");
        // Quits as the session's end does: through the clean-up, without a question.
        kill(getpid(), SIGTERM);
    });
    char program[] = "lumbra-studio";
    char* argv[] = {program, nullptr};
    const int status = LumbraMain::main(1, argv);
    driver.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(driven);
}

}  // namespace
}  // namespace lumbra::app::testing
