// The studio window's chrome on a real X server: it renders with its title
// bar, menu bar, version capsule and feedback button; menus change language on
// their next opening; the capsule opens Version & Logs; a global hot key fires
// when xdotool sends it, with NumLock off and on.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <xcb/xcb.h>

#include <cstring>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/HotKeys/IvraGlobalHotkeyManager.hpp"
#include "IvraKit/UI/Language/IvraLanguageControls.hpp"
#include "IvraKit/UI/Menu/IvraAppMenuController.hpp"
#include "IvraKit/UI/Panels/IvraFloatingPanels.hpp"
#include "IvraKit/UI/Version/IvraFeedbackButton.hpp"
#include "IvraKit/UI/Version/IvraVersionAndLogsView.hpp"
#include "IvraKit/UI/Version/IvraVersionBadgeButton.hpp"
#include "IvraKitUI/UiTestSupport.hpp"
#include "Platform/FileManagerReveal.hpp"
#include "DesktopBounds.hpp"
#include "XvfbSession.hpp"

namespace ivra::ui {
namespace {

using testing::renderedPath;

/// Waits, running the event loop, until `done` holds or `limit` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testing::reactionLimit) {
    QElapsedTimer timer;
    timer.start();
    // The condition is asked before the clock, so one that already holds returns at once without
    // running any events.
    while (!done() && timer.elapsed() < limit.count()) {
        // Handles what is queued, for up to 20 ms, and does not block for new events; the short
        // qWait after it keeps the loop from spinning and gives deferred deletions a chance to
        // run.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    // Asks once more, so a condition that came true during the last pass still counts. The
    // predicate may run many times and must not change what it checks.
    return done();
}

// Builds one window per test, with a menu bar, a version badge and a log of known content. Members
// are destroyed in reverse order of declaration: the window goes before the menus, the logger and
// the scratch folder they were built on. `badge` is a plain pointer because its layout hands it to
// the window, so it must not be deleted here or used after the window.
class StudioWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        IVRA_REQUIRE_XVFB();
        // The version callback supplies the `v1.0.0#7` that the copied log lines are later checked
        // for.
        logger = std::make_shared<IvraAppLogger>("Lumbra", scratch.path() / "logs", IvraAppLogger::defaultMaxFileBytes,
                                                 IvraAppLogger::defaultMaxRotatedFiles,
                                                 [] { return IvraAppVersion{"1.0.0", "7"}; }, fileManager);
        // Three rows with rising levels. The sheet test counts on exactly this set and order:
        // three entries, the error newest, and two left once the filter is set to warn.
        logger->info("scan started on /dev/sdb", "scan");
        logger->warn("sector 2048 unreadable, retrying", "imaging");
        logger->error("device vanished", "disk");

        IvraAppMenuOptions options;
        options.appName = "Lumbra";
        // The language is passed as a function, not a value, so the menus can ask for it again
        // after they are built. The Turkish test depends on that.
        options.language = [] { return IvraLanguage::current(); };
        options.closeWindowKeyEquivalent = "w";
        options.onSendFeedback = [this] { ++feedbackOpened; };
        // The title is a function too, for the same reason: a string fixed here would stay English
        // after the language changes.
        options.fileMenuItems = {IvraMenuElement::item(
            [] { return ivraText("Open Disk Image…", "Disk Görüntüsü Aç…"); }, "o", IvraKeyModifiers::command, nullptr,
            nullptr, false, [] {})};
        // `options` is moved from and must not be read after this line.
        menus = std::make_unique<IvraAppMenuController>(std::move(options));

        window = std::make_unique<IvraStudioWindow>();
        window->setMenuBar(menus->mainMenu());
        auto* header = window->headerBar()->contentLayout();
        auto* title = new QLabel(QStringLiteral("Lumbra"));
        title->setFont(QFont(title->font().family(), 15, QFont::Bold));
        QPalette titlePalette = title->palette();
        titlePalette.setColor(QPalette::WindowText, Qt::white);  // over the dark ground, as the app's title is
        title->setPalette(titlePalette);
        header->addWidget(title);
        // The badge shares the `feedbackOpened` counter with the menu's feedback entry, so a test
        // has to know which of the two it triggered.
        badge = new IvraVersionBadgeButton("Lumbra", {"1.0.0", "7"}, logger, IvraProductPalette::deepCrimson,
                                           IvraLanguage::en, false, true, [this] { ++feedbackOpened; });
        header->addWidget(badge);
        header->addStretch();
        header->addWidget(new IvraLanguageMenuButton(IvraLanguage::en, [](IvraLanguage) {}));
        window->setContent(new IvraGroundBackground(IvraProductPalette::deepCrimson));
        window->resize(900, 560);
        window->show();
        // Position, visibility and focus mean little before the window is exposed. A fatal failure
        // here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    ivra::testing::ScopedEnglishInterface english;
    ivra::testing::ScratchFolder scratch;
    std::shared_ptr<platform::FakeFileManagerReveal> fileManager = std::make_shared<platform::FakeFileManagerReveal>();
    std::shared_ptr<IvraAppLogger> logger;
    std::unique_ptr<IvraAppMenuController> menus;
    std::unique_ptr<IvraStudioWindow> window;
    IvraVersionBadgeButton* badge = nullptr;
    int feedbackOpened = 0;
};

// Index 0 is the application menu, 1 is File and 2 is Edit. The index must be in range, and an
// action without a submenu gives null.
QMenu* topMenu(QMenuBar* bar, int index) { return bar->actions().at(index)->menu(); }

TEST_F(StudioWindowTest, RendersWithTitleBarMenuBarCapsuleAndFeedbackButton) {
    // Guards the whole run: on the offscreen platform the other checks could pass without an X
    // server being involved.
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QMenuBar* bar = menus->mainMenu();
    EXPECT_FALSE(bar->isNativeMenuBar()) << "no global menu service on a bare X server";
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(badge->capsule()->isVisible());
    ASSERT_NE(badge->feedbackButton(), nullptr);
    EXPECT_TRUE(badge->feedbackButton()->isVisible());

    const QImage shot = window->grab().toImage();
    ASSERT_TRUE(shot.save(renderedPath(QStringLiteral("studio-window-xvfb.png"))));
    // The close button sits where the desktop's layout puts it, centred on the header line below the menu bar.
    QAbstractButton* closeButton = window->windowButtons()->closeButton();
    ASSERT_TRUE(closeButton->isVisible());
    // Both rectangles are mapped into window coordinates, since the button and the header have
    // different parents and their own positions could not be compared.
    const QRect close(closeButton->mapTo(window.get(), QPoint(0, 0)), closeButton->size());
    const QRect header(window->headerBar()->mapTo(window.get(), QPoint(0, 0)), window->headerBar()->size());
    EXPECT_GE(header.top(), bar->height());
    // The tolerance takes up integer rounding of the centre. With the header's top at 30, a centre
    // at 55, 56 or 57 passes.
    EXPECT_NEAR(close.center().y(), header.top() + 26, 1);
    // The header leaves room for the buttons on either side.
    EXPECT_GE(badge->mapTo(window.get(), QPoint()).x(), window->metrics().leadingClearance);
    // The desktop's layout may put the close button on either side, so the half it sits in picks
    // the check. In a 900 wide window, a button whose left edge is at 860 needs a right margin of
    // at least 40; one on the left must end before the badge begins.
    if (close.center().x() > window->width() / 2) {
        EXPECT_GE(window->headerBar()->contentLayout()->contentsMargins().right(), window->width() - close.left());
    } else {
        EXPECT_GE(badge->mapTo(window.get(), QPoint()).x(), close.right());
    }

    badge->feedbackButton()->button()->click();
    EXPECT_EQ(feedbackOpened, 1);
}

TEST_F(StudioWindowTest, TurkishTitlesOnTheNextOpening) {
    QMenuBar* bar = menus->mainMenu();
    EXPECT_EQ(topMenu(bar, 2)->title(), QStringLiteral("Edit"));
    // Only the setting changes here. The title still reads Edit on the next line, because the
    // menus fetch their texts when they open.
    IvraLanguage::setCurrent(IvraLanguage::tr);
    EXPECT_EQ(topMenu(bar, 2)->title(), QStringLiteral("Edit")) << "nothing changes before the menu opens";

    QMenu* edit = topMenu(bar, 2);
    // Making the action active pops its menu up without entering a blocking loop, so the test can
    // go on and read the menu while it is open.
    bar->setActiveAction(edit->menuAction());
    ASSERT_TRUE(waitFor([&] { return edit->isVisible(); }));
    EXPECT_EQ(edit->title(), QStringLiteral("Düzen"));
    EXPECT_EQ(edit->actions().front()->text(), QStringLiteral("Geri Al"));
    QImage shot = window->grab().toImage();
    shot.save(renderedPath(QStringLiteral("studio-menu-turkish-xvfb.png")));
    // Closed before the next one is opened, so that each wait for visibility concerns only its own
    // menu.
    edit->hide();

    QMenu* app = topMenu(bar, 0);
    bar->setActiveAction(app->menuAction());
    ASSERT_TRUE(waitFor([&] { return app->isVisible(); }));
    // The application menu carries the program's name, which is the same in both languages; its
    // entries are what show the translation.
    EXPECT_EQ(app->title(), QStringLiteral("Lumbra"));
    EXPECT_EQ(app->actions().at(2)->text(), QStringLiteral("Lumbra Uygulamasını Gizle"));
    app->hide();

    QMenu* file = topMenu(bar, 1);
    bar->setActiveAction(file->menuAction());
    ASSERT_TRUE(waitFor([&] { return file->isVisible(); }));
    EXPECT_EQ(file->title(), QStringLiteral("Dosya"));
    EXPECT_EQ(file->actions().front()->text(), QStringLiteral("Disk Görüntüsü Aç…"));
    file->hide();
    // The language is set through a static call and does not belong to this window, so it is put
    // back for whatever runs next.
    IvraLanguage::setCurrent(IvraLanguage::en);
}

TEST_F(StudioWindowTest, CapsuleOpensVersionAndLogs) {
    QTest::mouseClick(badge->capsule(), Qt::LeftButton);
    // No wait is needed: the click is delivered synchronously and the sheet is already presented
    // when mouseClick returns.
    ASSERT_TRUE(badge->isSheetPresented());
    QDialog* sheet = badge->sheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->width(), 720);
    EXPECT_GE(sheet->height(), 560);
    IvraVersionAndLogsView* page = badge->sheetView();

    // The release history of the shipped release log, newest first.
    const auto shipped = IvraReleaseLogReader::load(LUMBRA_SOURCE_DIR "/Resources/release-log.jsonl", "Lumbra");
    // Without this, two empty lists would compare equal below and the history check would prove
    // nothing.
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(page->releases(), shipped);
    EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("ivraReleaseBlock")).size(), qsizetype(shipped.size()));
    // The newest log rows.
    ASSERT_EQ(page->entries().size(), 3u);
    EXPECT_EQ(page->entries().front().message, "device vanished");
    sheet->grab().save(renderedPath(QStringLiteral("version-and-logs-xvfb.png")));

    // The filter keeps the chosen level and those above it: of info, warn and error, the last two
    // remain.
    page->levelButton(IvraLogLevel::warn)->click();
    ASSERT_EQ(page->entries().size(), 2u);
    page->copyButton()->click();
    const QString copied = QApplication::clipboard()->text();
    const QStringList lines = copied.split(QLatin1Char('\n'));
    // Exactly two pieces also means that the copied text has no trailing newline, which would add
    // an empty third one.
    ASSERT_EQ(lines.size(), 2) << copied.toStdString();
    // Only the end of the line is compared, as the start varies from run to run. The copy runs
    // oldest first, the reverse of the list on the page, so the warning comes before the error.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[WARN] [v1.0.0#7] [imaging] sector 2048 unreadable, retrying")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("[ERROR] [v1.0.0#7] [disk] device vanished"))) << lines[1].toStdString();
    EXPECT_EQ(page->copyButton()->text(), QStringLiteral("Copied"));

    page->folderButton()->click();
    EXPECT_EQ(fileManager->revealedFiles.size(), 1u);

    // Clearing must empty the page and also remove the current log file from disk, which the two
    // checks cover separately.
    page->clearButton()->click();
    EXPECT_TRUE(page->entries().empty());
    EXPECT_FALSE(std::filesystem::exists(logger->currentLogFileURL()));

    // Escape closes the sheet; the focus goes back to the capsule that opened
    // it, and the capsule opens a fresh one.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !badge->isSheetPresented(); }));
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == badge->capsule(); }))
        << "the focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    // The next Tab goes on from the capsule, to the feedback button after it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), badge->feedbackButton()->button());
    QTest::mouseClick(badge->capsule(), Qt::LeftButton);
    ASSERT_TRUE(badge->isSheetPresented());
    // The first sheet's button was left reading Copied, so Copy here shows that the page was built
    // anew and not shown again.
    EXPECT_EQ(badge->sheetView()->copyButton()->text(), QStringLiteral("Copy"));
    badge->closeSheet();
}

TEST(IvraFloatingPanelX11, PanelAsksForEveryDesktop) {
    IVRA_REQUIRE_XVFB();
    IvraFloatingPanelController controller(QSizeF(240, 120), false, nullptr);
    controller.show(true, std::nullopt, [] { return new QLabel(QStringLiteral("floating")); });
    ASSERT_TRUE(controller.isVisible());
    EXPECT_TRUE(controller.panel()->isSticky());
    // This is Qt's own connection. The server handles one connection's requests in order, so the
    // query below sees the properties that were already sent over it.
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const auto atom = [&](const char* name) {
        // The 1 asks only for an atom that exists already: an unknown name gives XCB_ATOM_NONE and
        // does not create one. Replies are allocated by xcb and freed by the caller.
        auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr);
        xcb_atom_t value = XCB_ATOM_NONE;
        if (reply != nullptr) value = reply->atom;
        free(reply);
        return value;
    };
    // Offset and length count 32-bit units, so a length of 1 asks for one value and the reply must
    // hold 4 bytes.
    auto* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(controller.panel()->winId()),
                         atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(xcb_get_property_value_length(reply), 4);
    // With all bits set, the window manager hints specification means every desktop; any other
    // value would be a desktop's index.
    EXPECT_EQ(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)), 0xFFFFFFFFu);
    free(reply);
}

/// Records the modifier state of the key presses the X server delivers.
class KeyStateRecorder : public QAbstractNativeEventFilter {
public:
    std::vector<std::uint16_t> states;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
            states.push_back(static_cast<const xcb_key_press_event_t*>(message)->state);
        }
        // Returning false lets the event travel on. Returning true would swallow the key press
        // before other handlers could see it.
        return false;
    }
};

// A failed assertion leaves only this helper, and the calling test continues. Success means that
// xdotool has ended, not that our event loop has seen the key, so callers wait for the effect.
void xdotool(const std::vector<std::string>& arguments) {
    const auto tool = IvraBinaryLocator::locate("xdotool", std::nullopt);
    ASSERT_TRUE(tool) << "xdotool";
    const IvraProcessResult result = IvraProcessRunner::run(*tool, arguments);
    ASSERT_EQ(result.exitCode, 0) << result.stderrString();
}

TEST(IvraGlobalHotkeyX11, FiresFromXdotoolAlsoWithNumLock) {
    IVRA_REQUIRE_XVFB();
    if (!IvraBinaryLocator::locate("xdotool", std::nullopt)) GTEST_SKIP() << "xdotool is not installed";
    IvraGlobalHotkeyManager manager;
    ASSERT_TRUE(manager.isAvailable());
    int fired = 0;
    // `fired` is captured by reference and changes only while events are processed, which is why
    // the checks go through waitFor.
    const auto id = manager.registerHotkey({15, 0x1A00}, [&] { ++fired; });  // control-option-shift-R
    ASSERT_TRUE(id) << manager.lastError();

    KeyStateRecorder recorder;
    QCoreApplication::instance()->installNativeEventFilter(&recorder);
    QApplication::processEvents();

    xdotool({"key", "ctrl+alt+shift+r"});
    EXPECT_TRUE(waitFor([&] { return fired == 1; })) << "the combination did not fire";

    // X matches a key grab against the exact modifier state, and NumLock counts as a modifier. A
    // grab for the plain combination alone would miss the next press.
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+alt+shift+r"});
    EXPECT_TRUE(waitFor([&] { return fired == 2; })) << "the combination did not fire with NumLock on";
    ASSERT_FALSE(recorder.states.empty());
    // Shows that the second firing really happened under NumLock; had the toggle done nothing, the
    // count alone would pass too.
    EXPECT_NE(recorder.states.back() & 0x10, 0) << "NumLock (Mod2) was on for the last press";
    // NumLock is a toggle held by the server, so a second press turns it off again for the steps
    // and tests that follow.
    xdotool({"key", "Num_Lock"});

    // Another combination, or one after unregistering, runs nothing.
    xdotool({"key", "ctrl+alt+r"});
    manager.unregister(*id);
    xdotool({"key", "ctrl+alt+shift+r"});
    // Something that must not happen cannot be waited for, so a fixed pause gives a wrong firing
    // time to arrive.
    QTest::qWait(300);
    EXPECT_EQ(fired, 2);
    QCoreApplication::instance()->removeNativeEventFilter(&recorder);
}

TEST(IvraGlobalHotkeyX11, SecondGrabOfTheSameCombinationIsRefused) {
    IVRA_REQUIRE_XVFB();
    // Another X client holds Ctrl+Alt+Shift+R first: our grab must report the refusal.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error state has to be asked for.
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    IvraGlobalHotkeyManager manager;
    // Registering and releasing first shows that the combination is otherwise free, so the refusal
    // further down comes from the other client's grab.
    const auto first = manager.registerHotkey({15, 0x1A00}, [] {});
    ASSERT_TRUE(first) << manager.lastError();
    manager.unregister(*first);
    // Hold it from the other connection now, under the keycode this server gives R.
    const xcb_setup_t* setup = xcb_get_setup(other);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    xcb_keycode_t keycode = 0;
    auto* mapping = xcb_get_keyboard_mapping_reply(
        other, xcb_get_keyboard_mapping(other, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    ASSERT_NE(mapping, nullptr);
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    // The counter is an int because keycodes are 8 bits wide: with a maximum of 255, a counter of
    // that type would wrap to 0 and never pass the end.
    for (int code = setup->min_keycode; code <= setup->max_keycode && keycode == 0; ++code) {
        // The table has one row per keycode, and a row's first entry is the symbol without Shift,
        // hence the lowercase r. With a minimum of 8 and 7 symbols per row, keycode 27 starts at
        // (27 - 8) * 7 = 133.
        if (keysyms[(code - setup->min_keycode) * mapping->keysyms_per_keycode] == 'r') {
            keycode = static_cast<xcb_keycode_t>(code);
        }
    }
    // `keysyms` points into this reply, so it can be freed only after the search.
    free(mapping);
    ASSERT_NE(keycode, 0);
    // 1, 4 and 8 are Shift, Control and Mod1, usually Alt. The checked request waits for the
    // server's answer, so the grab is in place before the manager tries; null means no error.
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, 1 | 4 | 8, keycode, XCB_GRAB_MODE_ASYNC,
                                                             XCB_GRAB_MODE_ASYNC)),
              nullptr);
    EXPECT_EQ(manager.registerHotkey({15, 0x1A00}, [] {}), std::nullopt);
    EXPECT_NE(manager.lastError().find("another program"), std::string::npos) << manager.lastError();
    // Closing the connection also drops its grab, which frees the combination for later tests.
    xcb_disconnect(other);
}

}  // namespace
}  // namespace ivra::ui
