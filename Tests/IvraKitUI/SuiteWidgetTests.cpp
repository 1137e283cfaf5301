// The suite status widgets on the offscreen platform: the strip's two command
// paths against a stand-in sibling tool and the landed command bus, the
// card's and pill's presses on a fake port, and bars held inside their track.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <fstream>
#include <thread>

#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/System/IvraSuiteCommandBus.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Suite/IvraSuiteWidgets.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui::suite {
namespace {

namespace fs = std::filesystem;
using App = IvraSuiteApp;
using Kind = IvraSuiteCommandKind;

/// Turns the Qt event loop until `done` or a time-out.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SuiteStripOnBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousQueue_ = MainQueue::shared();
        QtMainQueue::installForApplication();
    }
    void TearDown() override { MainQueue::install(previousQueue_); }

    void tool(const std::string& name, const std::string& body) {
        const fs::path path = scratch_ / "bin" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
    }
    void install(App app) {
        const auto folder = scratch_ / "home/.local/share/applications";
        fs::create_directories(folder);
        std::ofstream(folder / (suiteapp::bundleIdentifier(app) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << suiteapp::rawValue(app) << "\nExec=/bin/true\n";
    }

    testing::ScratchFolder scratch_;
    testing::ScopedEnvironment home_{"HOME", (scratch_ / "home").string()};
    testing::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (scratch_ / "home/.local/share").string()};
    testing::ScopedEnvironment dataDirs_{"XDG_DATA_DIRS", (scratch_ / "none").string()};
    // Stand-in siblings come first; the system folders stay for /bin/sh's own tools.
    testing::ScopedEnvironment path_{"PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin"};
    IvraSuiteCommandBus bus_{scratch_ / "suite"};
    std::shared_ptr<MainQueue> previousQueue_;
};

TEST_F(SuiteStripOnBusTest, ExecutePathReportsTheSiblingsSuccessAndFailure) {
    // Pellix succeeds with a JSON summary; Zantro's tool fails with a message.
    tool("pellix", "echo \"$@\" > \"$(dirname \"$0\")/pellix-args\"\necho '{\"summary\":\"Offloaded 1.2 GB\"}'\n");
    tool("zantro", "echo 'no permission to signal frozen apps' >&2\nexit 3\n");
    std::vector<std::string> toasts;
    bool offMainThread = false;
    IvraSuiteQuickActionsStrip strip(App::lumbra, std::nullopt, std::nullopt, IvraLanguage::en, false,
                                     [&](const std::string& text) {
                                         offMainThread |= QThread::currentThread() != qApp->thread();
                                         toasts.push_back(text);
                                     },
                                     IvraSuiteCommandPort::on(bus_));
    // Dravin has neither a tool nor an installed app: its chips are absent.
    std::vector<int> numbers;
    for (const auto& chip : strip.presentation().chips) numbers.push_back(chip.number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4, 5, 6, 7}));
    const auto buttons = strip.chipButtons();
    ASSERT_EQ(buttons.size(), 6U);

    buttons[0]->click();  // Smart RAM Offload
    EXPECT_TRUE(toasts.empty()) << "the execute path must not block the main thread";
    ASSERT_TRUE(spinUntil([&] { return toasts.size() == 1; }));
    EXPECT_EQ(toasts[0], "Offloaded 1.2 GB");
    std::ifstream argsFile(scratch_ / "bin/pellix-args");
    std::string args;
    std::getline(argsFile, args);
    EXPECT_EQ(args, "offload --mode gentle --json");

    buttons[2]->click();  // Kill Frozen
    ASSERT_TRUE(spinUntil([&] { return toasts.size() == 2; }));
    EXPECT_EQ(toasts[1], "no permission to signal frozen apps");
    EXPECT_FALSE(offMainThread) << "toasts are reported on the main thread";
}

TEST_F(SuiteStripOnBusTest, ExecutePathOutlivesTheStripAndSpeaksItsLanguage) {
    tool("pellix", "exit 0\n");  // no output: the bus's own summary
    std::vector<std::string> toasts;
    {
        IvraSuiteQuickActionsStrip strip(App::zantro, std::nullopt, std::nullopt, IvraLanguage::tr, true,
                                         [&](const std::string& text) { toasts.push_back(text); },
                                         IvraSuiteCommandPort::on(bus_));
        ASSERT_FALSE(strip.chipButtons().empty());
        strip.chipButtons()[0]->click();
    }
    ASSERT_TRUE(spinUntil([&] { return toasts.size() == 1; }));
    EXPECT_EQ(toasts[0], "pellix completed.");
}

TEST_F(SuiteStripOnBusTest, HandOffWritesACommandFileAndReportsAtOnce) {
    install(App::zantro);
    std::vector<std::string> toasts;
    IvraSuiteQuickActionsStrip strip(App::lumbra, std::nullopt, std::nullopt, IvraLanguage::tr, false,
                                     [&](const std::string& text) { toasts.push_back(text); },
                                     IvraSuiteCommandPort::on(bus_));
    const auto& chips = strip.presentation().chips;
    const auto crosshair = std::find_if(chips.begin(), chips.end(), [](const auto& c) { return c.number == 5; });
    ASSERT_NE(crosshair, chips.end());
    strip.chipButtons()[static_cast<std::size_t>(crosshair - chips.begin())]->click();
    ASSERT_EQ(toasts.size(), 1U);
    EXPECT_EQ(toasts[0], "Zantro pencere hedefleme nişangahı açıldı");

    const fs::path file = bus_.commandFile(App::zantro);
    ASSERT_TRUE(fs::exists(file));
    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (jq.isEmpty()) GTEST_SKIP() << "jq is not installed (scripts/deps lists it)";
    QProcess check;
    check.start(jq, {QStringLiteral("-e"),
                     QStringLiteral(R"(.kind == "zantroOpenCrosshair" and .sourceApp == "Lumbra" and .targetApp == "Zantro" )"
                                    R"(and (.id | test("^[0-9A-Fa-f-]{36}$")) and (.timestamp | type == "string"))"),
                     QString::fromStdString(file.string())});
    ASSERT_TRUE(check.waitForFinished(10000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
}

TEST_F(SuiteStripOnBusTest, HandOffThatCannotWriteReportsNotInstalled) {
    install(App::zantro);
    // A file where the commands folder should be: nothing can be written there.
    fs::create_directories(scratch_ / "blocked");
    std::ofstream(scratch_ / "blocked/Commands") << "x";
    IvraSuiteCommandBus blocked(scratch_ / "blocked");
    std::vector<std::string> toasts;
    IvraSuiteQuickActionsStrip strip(App::lumbra, std::nullopt, std::nullopt, IvraLanguage::en, true,
                                     [&](const std::string& text) { toasts.push_back(text); },
                                     IvraSuiteCommandPort::on(blocked));
    ASSERT_FALSE(strip.chipButtons().empty());
    strip.chipButtons()[1]->click();  // Target Window (compact: Kill Frozen, Target Window, Quick Kill HUD)
    ASSERT_EQ(toasts.size(), 1U);
    EXPECT_EQ(toasts[0], "Zantro is not installed");
}

/// A port that records what the widgets ask of it.
struct RecordingPort {
    std::vector<std::string> calls;
    IvraSuiteCommandResult executeResult;
    bool cli = true, installed = true;

    IvraSuiteCommandPort port() {
        IvraSuiteCommandPort p;
        p.execute = [this](Kind kind, App from, App to, double timeout) {
            calls.push_back("execute " + std::string(suitecommand::rawValue(kind)) + " " +
                            std::string(suiteapp::rawValue(from)) + ">" + std::string(suiteapp::rawValue(to)) + " " +
                            std::to_string(static_cast<int>(timeout)));
            std::promise<IvraSuiteCommandResult> promise;
            promise.set_value(executeResult);
            return promise.get_future();
        };
        p.send = [this](Kind kind, App from, App to, bool launchIfNeeded, bool bringToFront) {
            calls.push_back("send " + std::string(suitecommand::rawValue(kind)) + " " +
                            std::string(suiteapp::rawValue(from)) + ">" + std::string(suiteapp::rawValue(to)) +
                            (launchIfNeeded ? " launch" : "") + (bringToFront ? " front" : ""));
            return true;
        };
        p.isCLIAvailable = [this](App) { return cli; };
        p.isInstalled = [this](App) { return installed; };
        p.launch = [this](App app) {
            calls.push_back("launch " + std::string(suiteapp::rawValue(app)));
            return true;
        };
        return p;
    }
};

TEST(SuiteGaugeCardWidget, ButtonsSendTheirCommandsAndReportOutcomes) {
    IvraVirtualMemorySummary summary;
    summary.frozenAppCount = 2;
    RecordingPort recorder;
    recorder.executeResult.succeeded = true;
    std::vector<std::string> feedback;
    IvraVirtualMemoryGaugeCard card(summary, IvraLanguage::tr, IvraGlassTokens::accentCyan, App::tessul,
                                    [&](const std::string& text) { feedback.push_back(text); }, recorder.port());
    const auto buttons = card.actionButtons();
    ASSERT_EQ(buttons.size(), 3U);
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Uyandır (2)"));
    buttons[1]->click();
    ASSERT_TRUE(spinUntil([&] { return feedback.size() == 1; }));
    EXPECT_EQ(feedback[0], "Pellix CLI ile donuk uygulamalar uyandırıldı");
    buttons[2]->click();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"execute pellixThawAll Tessul>Pellix 45",
                                                        "send pellixOpenDiskLab Tessul>Pellix launch front"}));
    EXPECT_EQ(feedback.size(), 1U);  // Disk Lab reports nothing

    RecordingPort absent;
    absent.cli = absent.installed = false;
    IvraVirtualMemoryGaugeCard bare(summary, IvraLanguage::en, IvraGlassTokens::accentCyan, App::tessul, {},
                                    absent.port());
    EXPECT_TRUE(bare.actionButtons().empty());
}

TEST(SuiteHeaderPillWidget, ClickOpensTheMemoryAppUnlessTheHostHandlesIt) {
    IvraVirtualMemorySummary summary;
    RecordingPort recorder;
    IvraVirtualMemoryHeaderPill plain(summary, IvraLanguage::en, {}, recorder.port());
    plain.click();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"launch Pellix"}));
    int taps = 0;
    IvraVirtualMemoryHeaderPill hosted(summary, IvraLanguage::en, [&] { ++taps; }, recorder.port());
    hosted.click();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(recorder.calls.size(), 1U);
    EXPECT_EQ(hosted.text(), QStringLiteral("VM ON"));
    EXPECT_EQ(hosted.toolTip(), QStringLiteral("Virtual Memory active — click to open Pellix"));
}

TEST(SuiteBannerWidget, BarFillStaysInsideTheTrack) {
    PellixOffloadLiveProgress progress;
    progress.isRunning = true;
    progress.stepIndex = 1;
    progress.totalSteps = 4;
    for (double fraction : {1.5, -3.0, std::numeric_limits<double>::quiet_NaN(), 0.001}) {
        progress.fractionCompleted = fraction;
        IvraOffloadProgressBanner banner(progress, IvraLanguage::en, false);
        banner.resize(400, banner.heightForWidth(400) > 0 ? banner.heightForWidth(400) : 160);
        banner.layout()->activate();
        // The kit's widgets carry no meta-object of their own, so pick the bar out by type.
        std::vector<IvraSuiteBar*> bars;
        for (QWidget* child : banner.findChildren<QWidget*>()) {
            if (auto* bar = dynamic_cast<IvraSuiteBar*>(child)) bars.push_back(bar);
        }
        ASSERT_EQ(bars.size(), 1U);
        const double track = bars[0]->width();
        ASSERT_GT(track, 100);
        EXPECT_LE(bars[0]->fillWidth(), track) << fraction;
        EXPECT_GE(bars[0]->fillWidth(), 0) << fraction;
        if (fraction == 0.001) {
            EXPECT_DOUBLE_EQ(bars[0]->fillWidth(), 6);
        }
    }
}

TEST(SuiteBannerWidget, TheCompactDetailWrapsOntoTwoLinesAndEndsInAnEllipsis) {
    PellixOffloadLiveProgress progress;
    progress.isRunning = true;
    progress.stepIndex = 1;
    progress.totalSteps = 4;
    progress.livePressure = "warning";
    progress.detailEN = "Freezing Mail, Photos, Music, Calendar, Notes, Reminders, Maps, Messages and 12 more idle "
                        "apps so their memory can be written out to the offload file before the pressure rises further";
    IvraOffloadProgressBanner banner(progress, IvraLanguage::en, true);
    banner.resize(300, 200);
    banner.layout()->activate();
    IvraSuiteWrappedLabel* detail = nullptr;
    for (QWidget* child : banner.findChildren<QWidget*>()) {
        if (auto* label = dynamic_cast<IvraSuiteWrappedLabel*>(child)) detail = label;
    }
    ASSERT_NE(detail, nullptr);
    const QStringList lines = detail->shownLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    EXPECT_EQ(detail->toolTip().toStdString(), progress.detailEN);

    // Short texts keep their lines whole; a limit of one line cuts the only line.
    const QFont font = ivraFont(11);
    const struct {
        const char* text;
        int width, limit;
        QStringList expected;
    } cases[] = {
        {"Short", 200, 2, {QStringLiteral("Short")}},
        {"", 200, 2, {}},
        {"one two three four five six", 1000, 1, {QStringLiteral("one two three four five six")}},
    };
    for (const auto& c : cases) EXPECT_EQ(ivraWrappedLines(c.text, font, c.width, c.limit), c.expected) << c.text;
    const QStringList cut = ivraWrappedLines(QStringLiteral("one two three four five six seven"), font, 60, 1);
    ASSERT_EQ(cut.size(), 1);
    EXPECT_TRUE(cut[0].endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(cut[0]), 60);
}

// A tile's value shrinks to 0.8 of its size before it is cut; its detail is cut in the middle.
TEST(SuiteElidedLabel, ShrinksThenCuts) {
    const QFont font = ivraFont(10.5, IvraFontWeight::bold, true);
    IvraSuiteElidedLabel value(QStringLiteral("12.35 GB / 17.18 GB"), font, Qt::white, Qt::ElideRight, 0.8);
    const int natural = value.sizeHint().width();
    EXPECT_EQ(value.fitted(natural).second, QStringLiteral("12.35 GB / 17.18 GB"));
    const auto [smaller, whole] = value.fitted(static_cast<int>(natural * 0.9));
    EXPECT_EQ(whole, QStringLiteral("12.35 GB / 17.18 GB"));
    EXPECT_LT(smaller.pixelSize(), font.pixelSize());
    const auto [smallest, cut] = value.fitted(natural / 2);
    EXPECT_GE(smallest.pixelSize(), static_cast<int>(std::floor(font.pixelSize() * 0.8)));
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();

    IvraSuiteElidedLabel detail(QStringLiteral("pool-alpha, pool-beta, pool-gamma"), font, Qt::white, Qt::ElideMiddle);
    const QString middle = detail.fitted(detail.sizeHint().width() / 2).second;
    EXPECT_TRUE(middle.startsWith(QStringLiteral("pool-"))) << middle.toStdString();
    EXPECT_TRUE(middle.endsWith(QStringLiteral("gamma"))) << middle.toStdString();
    EXPECT_TRUE(middle.contains(QChar(0x2026)));
}

}  // namespace
}  // namespace ivra::ui::suite
