// The version capsule, the feedback button and the Version & Logs page on the
// offscreen platform: texts per language, the release history, the log list
// with its filter, copy, reveal and clear, and log text shown as plain text.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Version/IvraFeedbackButton.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "IvraKit/UI/Version/IvraVersionAndLogsView.hpp"
#include "IvraKit/UI/Version/IvraVersionBadge.hpp"
#include "IvraKit/UI/Version/IvraVersionBadgeButton.hpp"
#include "Platform/FileManagerReveal.hpp"

namespace ivra::ui {
namespace {

// Drives the version badge, the feedback button and the logs page through their public accessors,
// then reads back what the widgets show. Labels are looked up by searching the widget tree below a
// root, if wanted by object name. The page tests share a fixture whose logger writes into a
// scratch folder: entries are logged first, the page is loaded by showing it, by reloadAll or by
// its refresh button, and rows, clipboard and fake file manager are compared afterwards. The sheet
// tests reach the same page through the badge that opens it.
std::vector<std::string> labelTexts(const QWidget& root, const QString& objectName = QString()) {
    std::vector<std::string> texts;
    for (const QLabel* label : root.findChildren<QLabel*>(objectName)) texts.push_back(label->text().toStdString());
    return texts;
}

// The whole label text must match, not a part of it, so "Build:" needs a label of its own. Hidden
// labels count too, since the search goes by parentage and not by visibility.
bool containsText(const QWidget& root, const std::string& text) {
    const auto texts = labelTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The flag decides whether the build number joins the capsule's text; the tooltip takes no flag
// and names the build in both languages.
TEST(IvraVersionBadge, TextsAndTooltips) {
    const IvraAppVersion version{"2.4.0", "318"};
    EXPECT_EQ(IvraVersionBadge(version, false).text(), QStringLiteral("v2.4.0"));
    EXPECT_EQ(IvraVersionBadge(version, true).text(), QStringLiteral("v2.4.0 (318)"));
    EXPECT_EQ(ivraVersionBadgeTooltip(version, IvraLanguage::en),
              "Version v2.4.0 (318) — Click to view Release History & Logs");
    EXPECT_EQ(ivraVersionBadgeTooltip(version, IvraLanguage::tr),
              "Sürüm v2.4.0 (318) — Sürüm Geçmişi ve Logları görmek için tıklayın");
}

TEST(IvraFeedbackButton, LooksAndClick) {
    // Both click handlers hold a reference to this counter, so it is declared before the buttons.
    // The compact one adds 1 and the pill adds 10, so 11 at the end means each handler ran once
    // and neither ran in the other's place.
    int opened = 0;
    IvraFeedbackButton compact(IvraLanguage::en, IvraFeedbackButtonStyle::compactIcon, [&] { ++opened; });
    EXPECT_TRUE(compact.button()->text().isEmpty());
    EXPECT_EQ(compact.button()->toolTip(), QStringLiteral("Listening to you — Report a bug or share an idea"));
    // With no text on the button, a screen reader has nothing to read unless the tooltip doubles
    // as the accessible name.
    EXPECT_EQ(compact.button()->accessibleName(), compact.button()->toolTip());
    compact.button()->click();
    EXPECT_EQ(opened, 1);

    IvraFeedbackButton pill(IvraLanguage::tr, IvraFeedbackButtonStyle::labeledPill, [&] { opened += 10; });
    EXPECT_EQ(pill.button()->text(), QStringLiteral("Geri Bildirim & Fikir Gönder"));
    EXPECT_EQ(pill.button()->toolTip(), QStringLiteral("Sizi dinliyoruz — Hata bildir veya fikir paylaş"));
    pill.button()->click();
    EXPECT_EQ(opened, 11);
}

TEST(IvraVersionAndLogs, RowTimeAndFilterTables) {
    // The cases fit one rule: up to eight characters after the T, which drops the fraction and the
    // Z. Without a T the first eight characters of the whole string are taken, even when they are
    // a date, and shorter text stays as it is.
    const struct {
        const char* timestamp;
        const char* time;
    } times[] = {{"2026-12-13T08:13:26.123Z", "08:13:26"}, {"20261213 081326", "20261213"}, {"08:13", "08:13"},
                 {"2026-12-13T08:13", "08:13"}};
    for (const auto& c : times) EXPECT_EQ(ivraLogRowTime(c.timestamp), c.time) << c.timestamp;

    // The labels are collected in the order of the options, so the comparison fixes the order of
    // the filter buttons as well as their wording. Only the first label differs between the
    // languages.
    std::vector<std::string> english, turkish;
    for (const auto& option : ivraLogLevelFilterOptions()) {
        english.push_back(ivraLogLevelFilterLabel(option, IvraLanguage::en));
        turkish.push_back(ivraLogLevelFilterLabel(option, IvraLanguage::tr));
    }
    EXPECT_EQ(english, (std::vector<std::string>{"All", "INFO+", "WARN+", "ERROR"}));
    EXPECT_EQ(turkish, (std::vector<std::string>{"Tümü", "INFO+", "WARN+", "ERROR"}));
    EXPECT_EQ(ivraLogLevelColor(IvraLogLevel::error), IvraGlassTokens::danger);
    EXPECT_EQ(ivraLogLevelColor(IvraLogLevel::debug), IvraGlassTokens::textMuted);
}

// Members are built in declaration order before the constructor's body runs, so the scratch folder
// and the fake file manager exist when the logger is made from them. Googletest builds a new
// fixture for each test, so no log entries carry over from one to the next.
class LogsPageTest : public ::testing::Test {
protected:
    // The two limits are the logger's own defaults, spelled out because the file manager comes
    // after them. Passing the fake there turns a reveal into an entry in revealedFiles instead of
    // a request to the desktop.
    LogsPageTest() {
        logger = std::make_shared<IvraAppLogger>("Lumbra", scratch.path() / "logs", IvraAppLogger::defaultMaxFileBytes,
                                                 IvraAppLogger::defaultMaxRotatedFiles,
                                                 [] { return IvraAppVersion::current(); }, fileManager);
    }

    // Returns a new value on each call, which a test may change before it builds a page. The
    // logger is shared, so entries a test writes are the ones the page reads. The feedback handler
    // captures the fixture, so a page must not outlive it.
    IvraVersionAndLogsOptions options(IvraLanguage language = IvraLanguage::en) {
        IvraVersionAndLogsOptions result;
        result.appName = "Lumbra";
        result.version = thisBuild;
        result.logger = logger;
        result.language = language;
        result.resourceDirectory = LUMBRA_SOURCE_DIR "/Resources";
        result.onOpenFeedback = [this] { ++feedbackOpened; };
        return result;
    }

    // Taken from the same call the logger's version callback makes, so the stamp in a log line can
    // be compared with these values.
    const IvraAppVersion thisBuild = IvraAppVersion::current();
    ivra::testing::ScratchFolder scratch;
    std::shared_ptr<platform::FakeFileManagerReveal> fileManager = std::make_shared<platform::FakeFileManagerReveal>();
    std::shared_ptr<IvraAppLogger> logger;
    int feedbackOpened = 0;
};

TEST_F(LogsPageTest, ReleasesFromTheShippedLogAndTheFallback) {
    IvraVersionAndLogsView page(options());
    // Building the page reads no records yet, so it starts out with the empty-list text.
    EXPECT_TRUE(page.releases().empty());
    EXPECT_TRUE(containsText(page, "No release log records found for this build."));
    page.show();  // loads on coming on screen
    // The same file read directly by the reader: the page has to keep every record for this app,
    // in the reader's order.
    const auto shipped = IvraReleaseLogReader::load(LUMBRA_SOURCE_DIR "/Resources/release-log.jsonl", "Lumbra");
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(page.releases(), shipped);
    EXPECT_EQ(page.findChildren<QWidget*>(QStringLiteral("ivraReleaseBlock")).size(), qsizetype(shipped.size()));
    EXPECT_TRUE(containsText(page, "v" + shipped.front().toVersion));
    EXPECT_TRUE(containsText(page, ivraReleaseBuildLine(shipped.front())));
    EXPECT_TRUE(containsText(page, shipped.front().localizedSummary(IvraLanguage::en)));
    EXPECT_TRUE(containsText(page, "Build:"));
    EXPECT_TRUE(containsText(page, "#" + thisBuild.buildNumber));

    // One build number: the version and build this program was configured with are the
    // newest release of the shipped log, so the chips and the changelog above them agree.
    EXPECT_EQ(thisBuild.shortVersion, shipped.front().toVersion);
    EXPECT_EQ(thisBuild.buildNumber, std::to_string(shipped.front().toBuild));
    // rfind with position 0 looks only at the start, so this is a prefix test. The trailing space
    // keeps build 31 from passing for "Build 318".
    EXPECT_EQ(ivraReleaseBuildLine(shipped.front()).rfind("Build " + thisBuild.buildNumber + " ", 0), 0u)
        << ivraReleaseBuildLine(shipped.front());

    // Records of other apps only: the fallback, never mixed in.
    auto other = options(IvraLanguage::tr);
    other.appName = "Tessul";
    IvraReleaseLogRecord fallback;
    fallback.app = "Tessul";
    fallback.timestamp = "2026-01-02T00:00:00Z";
    fallback.toVersion = "3.1.0";
    other.fallbackReleases = {fallback};
    IvraVersionAndLogsView fallbackPage(std::move(other));
    // Loads directly, so this page never has to be shown.
    fallbackPage.reloadAll();
    EXPECT_EQ(fallbackPage.releases(), std::vector<IvraReleaseLogRecord>{fallback});
    EXPECT_TRUE(containsText(fallbackPage, "Sürüm:"));
    EXPECT_TRUE(containsText(fallbackPage, "Build:")) << "the build chip stays English";

    // Neither the shipped log nor the options hold a record for this name, so the empty-list text
    // must remain after a load too, not just before the first one.
    auto none = options();
    none.appName = "Tessul";
    IvraVersionAndLogsView emptyPage(std::move(none));
    emptyPage.reloadAll();
    EXPECT_TRUE(containsText(emptyPage, "No release log records found for this build."));
}

TEST_F(LogsPageTest, FilterCopyRevealClearAndPlainText) {
    // The 300 errors alone exceed both limits tested below, 120 rows on the page and 250 lines in
    // the copy. The info and debug entries are logged last, which makes them the newest.
    for (int index = 0; index < 300; ++index) logger->error("failure " + std::to_string(index), "disk");
    logger->info("<b>not bold</b> & <a href='x'>no link</a>", "scan");
    logger->debug("low level", "engine");

    IvraVersionAndLogsView page(options());
    page.reloadAll();
    // 302 entries were logged and the page keeps 120. The debug entry comes first, so the starting
    // filter lets the lowest level used here through.
    ASSERT_EQ(page.entries().size(), 120u);
    EXPECT_EQ(page.entries().front().message, "low level");  // newest first

    // Rich text stays text.
    page.levelButton(IvraLogLevel::info)->click();
    EXPECT_EQ(page.selectedMinLevel(), IvraLogLevel::info);
    // The newer debug entry falls below the chosen level, so the info entry moves to the front.
    EXPECT_EQ(page.entries().front().category, "scan");
    const QList<QLabel*> messages = page.findChildren<QLabel*>(QStringLiteral("ivraLogMessage"));
    // The event loop has not run since the click, so the rows of the previous list must already be
    // out of the widget tree; otherwise they would be counted as well.
    ASSERT_EQ(messages.size(), 120);
    for (const QLabel* message : messages) EXPECT_EQ(message->textFormat(), Qt::PlainText);
    const auto shown = labelTexts(page, QStringLiteral("ivraLogMessage"));
    // The label holds the message with its markup unescaped. Together with the plain text format
    // checked above, the tags appear on screen as typed.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "<b>not bold</b> & <a href='x'>no link</a>"), shown.end());

    page.levelButton(IvraLogLevel::error)->click();
    for (const IvraLogEntry& entry : page.entries()) EXPECT_EQ(entry.level, IvraLogLevel::error);
    // The filter applies before the limit. Taking the newest 120 of all 302 entries first would
    // leave 118 errors, because the info and debug entries would use up two places.
    EXPECT_EQ(page.entries().size(), 120u);

    // The copy holds the 250 newest matching entries, oldest first, one per line.
    EXPECT_EQ(page.copyButton()->text(), QStringLiteral("Copy"));
    page.copyButton()->click();
    const QString copied = QApplication::clipboard()->text();
    const QStringList lines = copied.split(QLatin1Char('\n'));
    // The errors are numbered 0 to 299, so the last 250 start at 300 - 250 = 50. The copy reaches
    // further back than the 120 rows shown, and it too filters before it counts.
    ASSERT_EQ(lines.size(), 250);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral("[disk] failure 50"))) << lines.front().toStdString();
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("[disk] failure 299"))) << lines.back().toStdString();
    // Each line carries the version and build that wrote it, so a pasted log can be matched to its
    // release.
    EXPECT_TRUE(lines.back().contains(
        QString::fromStdString("[ERROR] [v" + thisBuild.shortVersion + "#" + thisBuild.buildNumber + "]")));
    EXPECT_TRUE(page.copiedToast());
    EXPECT_EQ(page.copyButton()->text(), QStringLiteral("Copied"));

    page.folderButton()->click();
    // Comparing the whole list also shows that one click asks for exactly one reveal.
    EXPECT_EQ(fileManager->revealedFiles, std::vector<std::filesystem::path>{logger->currentLogFileURL()});

    page.clearButton()->click();
    EXPECT_TRUE(page.entries().empty());
    EXPECT_TRUE(containsText(page, "No runtime log entries match the filter yet."));
    // Logged at the level still selected, so only the missing reload keeps it off the page, not
    // the filter.
    logger->error("after clearing", "disk");
    EXPECT_TRUE(page.entries().empty()) << "the page does not watch the file";
    page.refreshButton()->click();
    // A single entry after rereading means that clearing emptied the log itself; had only the rows
    // been removed, the old errors would be back.
    ASSERT_EQ(page.entries().size(), 1u);

    // The widest filter finds the same single entry, so clearing also removed the info and debug
    // entries that the error filter was hiding.
    page.levelButton(IvraLogLevel::debug)->click();
    EXPECT_EQ(page.entries().size(), 1u);
}

// The Folder button with the desktop's own file manager: the click returns while the
// desktop's tools are still answering (fakes on PATH that wait for the test to let them
// go), and the tools then run in their order: gdbus, dbus-send, and opening the folder.
TEST_F(LogsPageTest, TheFolderButtonDoesNotWaitForTheDesktopsTools) {
    const std::filesystem::path tools = scratch.path() / "tools";
    const std::filesystem::path calls = scratch.path() / "calls.txt";
    const std::filesystem::path letGo = scratch.path() / "let-go";
    std::filesystem::create_directories(tools);
    // The temporary stream closes at the end of its statement, so each script is complete and no
    // longer open for writing before it is made executable and run.
    const auto tool = [&](const std::string& name, const std::string& body) {
        std::ofstream(tools / name) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(tools / name, std::filesystem::perms::owner_all);
    };
    // Waits for the release file, but for at most 200 rounds of 0.05 s, about 10 s, so a click
    // that did wait would fail the test rather than hang it. The failing exit code sends the
    // caller on to the next tool.
    tool("gdbus", "n=0; while [ ! -e '" + letGo.string() + "' ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done\n"
                  "echo gdbus >> '" + calls.string() + "'; exit 1");
    tool("dbus-send", "echo dbus-send >> '" + calls.string() + "'; exit 1");
    tool("xdg-open", "echo \"xdg-open $1\" >> '" + calls.string() + "'");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The fakes come first and so hide the real tools of the same name. The rest of the path
    // stays, because the gdbus script needs sleep.
    setenv("PATH", (tools.string() + ":" + path).c_str(), 1);

    // Built without the fake file manager, so the button goes through the real one and its command
    // line tools.
    auto systemLogger = std::make_shared<IvraAppLogger>("Lumbra", scratch.path() / "system-logs");
    systemLogger->info("started", "lifecycle");  // a file to show, so the file manager is asked first
    IvraVersionAndLogsOptions pageOptions = options();
    pageOptions.logger = systemLogger;
    IvraVersionAndLogsView page(pageOptions);
    page.folderButton()->click();
    // Must be read before the release file is created. Until then gdbus writes nothing unless its
    // 10 s run out, so a calls file at this point means the click was held up.
    const bool answeredBeforeTheClickReturned = std::filesystem::exists(calls);
    // Opening the stream creates the file, and its existence alone releases gdbus.
    std::ofstream(letGo) << "";
    std::vector<std::string> lines;
    // Polls for up to 400 rounds of 50 ms, 20 s, which is longer than gdbus can wait by itself.
    // The file is reread from the start each round, hence the clear.
    for (int wait = 0; wait < 400 && lines.size() < 3; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lines.clear();
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // Put back before the comparisons, so that later tests in this process do not run the fakes.
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(answeredBeforeTheClickReturned) << "the click waited for the desktop's tools";
    EXPECT_EQ(lines, (std::vector<std::string>{"gdbus", "dbus-send",
                                               "xdg-open " + platform::fileUri(scratch.path() / "system-logs")}));
}

// A screen reader names every button of the page, the symbol-only ones by their tips, in the page's language.
TEST_F(LogsPageTest, EveryButtonHasANameInThePagesLanguage) {
    for (const auto& [language, refresh] : {std::pair{IvraLanguage::en, "Refresh logs"}, std::pair{IvraLanguage::tr, "Logları yenile"}}) {
        SCOPED_TRACE(refresh);
        IvraVersionAndLogsOptions pageOptions = options(language);
        // With a close handler the page carries its close button, so that symbol-only button is
        // among those checked.
        pageOptions.onClose = [] {};
        IvraVersionAndLogsView page(pageOptions);
        page.show();
        QApplication::processEvents();
        for (QAbstractButton* button : page.findChildren<QAbstractButton*>()) {
            // The interface belongs to Qt's accessibility cache and must not be deleted here.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                << button->metaObject()->className() << " tipped " << button->toolTip().toStdString();
        }
        ASSERT_NE(page.refreshButton(), nullptr);
        // A name that is merely not empty could be in the wrong language; the exact text rules
        // that out.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(page.refreshButton())->text(QAccessible::Name).toStdString(), refresh);
    }
}

TEST_F(LogsPageTest, TheSheetsCloseButtonIsTheBareSymbolAndItsScrollBarIsDark) {
    IvraVersionAndLogsOptions sheetOptions = options();
    sheetOptions.onClose = [] {};
    IvraVersionAndLogsView page(sheetOptions);
    page.resize(800, 640);
    page.show();
    QApplication::processEvents();

    // No capsule behind the symbol: the cut-out cross at its centre shows nothing underneath.
    QAbstractButton* close = page.closeButton();
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->accessibleName().isEmpty());
    // Starts transparent and is rendered without the window background flag, so any opacity in it
    // was painted by the button itself.
    QImage button(close->size(), QImage::Format_ARGB32_Premultiplied);
    button.fill(Qt::transparent);
    close->render(&button, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_LT(button.pixelColor(close->width() / 2, close->height() / 2).alpha(), 8);
    EXPECT_LT(button.pixelColor(0, 0).alpha(), 8) << "no capsule or border in the corners";

    QScrollArea* scroll = page.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    // At 800 by 640 the content has to overflow; without a visible bar the pixel read below would
    // prove nothing about it.
    ASSERT_TRUE(bar->isVisible());
    QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    // The image has the page's size at ratio 1, so a point mapped to the page is also a pixel
    // position in the image.
    page.render(&image);
    // The trough, at the bar's bottom end, below any handle: the dark ground shows through.
    const QPoint trough = bar->mapTo(&page, QPoint(bar->width() / 2, bar->height() - 4));
    const QColor colour = image.pixelColor(trough);
    EXPECT_LT(colour.lightness(), 90) << colour.name().toStdString();
}

TEST_F(LogsPageTest, BadgeOpensAndClosesTheSheet) {
    // Declared before the window, whose child badge holds a handler that refers to it. The window
    // deletes its badges when it goes out of scope.
    int feedback = 0;
    QWidget window;
    auto* badge = new IvraVersionBadgeButton("Lumbra", thisBuild, logger, IvraProductPalette::deepCrimson,
                                             IvraLanguage::en, false, true, [&] { ++feedback; }, &window);
    window.show();
    ASSERT_NE(badge->feedbackButton(), nullptr);
    badge->feedbackButton()->button()->click();
    EXPECT_EQ(feedback, 1);
    // The feedback button sits beside the capsule and must not open the sheet along with its own
    // action.
    EXPECT_FALSE(badge->isSheetPresented());

    badge->capsule()->click();
    // Ends the test on failure, since the sheet and its view are dereferenced next.
    ASSERT_TRUE(badge->isSheetPresented());
    EXPECT_EQ(badge->sheet()->windowModality(), Qt::WindowModal);
    EXPECT_GE(badge->sheet()->minimumWidth(), 720);
    EXPECT_GE(badge->sheet()->minimumHeight(), 560);
    ASSERT_NE(badge->sheetView()->closeButton(), nullptr);
    badge->sheetView()->closeButton()->click();
    EXPECT_FALSE(badge->isSheetPresented());

    auto* plain = new IvraVersionBadgeButton("Lumbra", thisBuild, nullptr, IvraProductPalette::deepCrimson,
                                             IvraLanguage::en, false, false, nullptr, &window);
    EXPECT_EQ(plain->feedbackButton(), nullptr);
    // Given no logger, the badge uses the shared one for its app name.
    EXPECT_EQ(plain->logger(), IvraAppLogger::shared("Lumbra"));
}

}  // namespace
}  // namespace ivra::ui

namespace ivra::ui {
namespace {

// The sheet opens with the focus on a control a screen reader can name, and
// Tab stops at no nameless filler (the page, its scroll area), in either language.
TEST_F(LogsPageTest, TheSheetOpensOnANamedControlAndEveryTabStopIsNamed) {
    for (const IvraLanguage language : {IvraLanguage(IvraLanguage::en), IvraLanguage(IvraLanguage::tr)}) {
        SCOPED_TRACE(language == IvraLanguage::tr ? "tr" : "en");
        QWidget window;
        auto* badge = new IvraVersionBadgeButton("Lumbra", thisBuild, logger, IvraProductPalette::deepCrimson, language,
                                                 false, true, [] {}, &window);
        window.show();
        // Keyboard focus belongs to the active window, so the test activates the window, and later
        // the sheet, itself instead of relying on the platform to do it.
        QApplication::setActiveWindow(&window);
        badge->capsule()->setFocus();
        badge->capsule()->click();
        ASSERT_TRUE(badge->isSheetPresented());
        QApplication::setActiveWindow(badge->sheet());
        // Several rounds, so that events posted while earlier ones are handled get delivered too.
        for (int round = 0; round < 3; ++round) QApplication::processEvents();

        // Asks the sheet for its own focus widget, which it remembers even while another window is
        // the active one.
        QWidget* focused = badge->sheet()->focusWidget();
        ASSERT_NE(focused, nullptr) << "nothing in the sheet has the focus";
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name).isEmpty())
            << "the sheet opens on a nameless " << focused->metaObject()->className();
        EXPECT_EQ(focused, badge->sheetView()->closeButton());

        QWidget* sheet = badge->sheet();
        int stops = 0;
        // The focus chain is a ring, so the walk ends when it comes back to the sheet.
        for (QWidget* at = sheet->nextInFocusChain(); at != nullptr && at != sheet; at = at->nextInFocusChain()) {
            // Skips what Tab would not stop at: widgets outside the sheet, those without the Tab
            // policy, hidden ones, and those that hand their focus to a proxy.
            if (!sheet->isAncestorOf(at) || (at->focusPolicy() & Qt::TabFocus) != Qt::TabFocus ||
                !at->isVisibleTo(sheet) || at->focusProxy() != nullptr)
                continue;
            ++stops;
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name).isEmpty())
                << "a nameless Tab stop: " << at->metaObject()->className();
        }
        // Without a minimum, a loop that skipped everything would pass unnoticed.
        EXPECT_GE(stops, 5);
        badge->sheetView()->closeButton()->click();
    }
}

}  // namespace
}  // namespace ivra::ui
