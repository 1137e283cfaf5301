// The telemetry bus: live tiles, the hover signal and drop target, the
// siblings' status files and the virtual memory summary.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <limits>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/System/IvraSuiteCoding.hpp"
#include "IvraKit/System/IvraSuiteTelemetryBus.hpp"
#include "IvraKit/System/SuiteTestSupport.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tone = IvraLiveActivityTone;
// JSON has no NaN, so a record holding one cannot be encoded. The tests use it to force a failed
// write.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The manual queue holds back main-thread work until a test calls drain(), which makes delivery
// visible and repeatable. The fake bus records posts instead of sending them to the session.
class TelemetryTest : public ::testing::Test {
protected:
    TelemetryTest() { MainQueue::install(queue_); }
    // Uninstalls the queue so that the next test does not inherit it.
    ~TelemetryTest() override { MainQueue::install(nullptr); }

    // The writer defaults to the test process, which is alive, so a tile is refused for its PID
    // only when a test passes another one. No symbol name is given, which leaves the app's own
    // default.
    IvraLiveActivityTile tile(IvraSuiteApp app, Date when, std::int64_t priority, std::int32_t pid = getpid()) {
        return IvraLiveActivityTile::make(app, when, pid, "Title", "Başlık", "1%", std::nullopt, 0.5, std::nullopt,
                                          Tone::active, priority);
    }
    // Writes past the bus, so that a test can choose file names the bus would not use and
    // timestamps of any age.
    void writeTileFile(const std::string& name, const IvraLiveActivityTile& value) {
        scratch_.write("suite/LiveTiles/" + name, suite::encodeRecord(value).value());
    }
    std::vector<std::string> ids(const std::vector<IvraLiveActivityTile>& tiles) {
        std::vector<std::string> result;
        for (const auto& t : tiles) result.push_back(t.id());
        return result;
    }

    // The folder comes first because the environment members and bus_ are initialised from its
    // path. HOME and both XDG folders point into it, which keeps a bus with the default location
    // out of the user's real data.
    testing::ScratchFolder scratch_;
    testing::ScopedEnvironment home_{"HOME", (scratch_ / "home").string()};
    testing::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (scratch_ / "home/.local/share").string()};
    testing::ScopedEnvironment cacheHome_{"XDG_CACHE_HOME", (scratch_ / "home/.cache").string()};
    testing::ScopedFakeSessionBus fakeBus_;
    std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
    IvraSuiteTelemetryBus bus_{scratch_ / "suite"};
    const Date now_ = testing::wholeNow();
};

TEST_F(TelemetryTest, TileIsWrittenCompactInItsAppsFile) {
    EXPECT_EQ(IvraSuiteTelemetryBus().baseDirectory(), scratch_ / "home/.local/share/Velloro/SuiteTelemetry");
    const auto scan = IvraLiveActivityTile::make(IvraSuiteApp::lumbra, *parseIsoDate("2026-12-13T08:00:00Z"), 4242,
                                                 "Lumbra Scanning", "Lumbra Tarıyor", "42%", "7 hits", 0.42,
                                                 std::nullopt, Tone::active, 70);
    bus_.publishLiveTile(scan, true);
    const auto file = scratch_ / "suite/LiveTiles/lumbra.json";
    // The expected text fixes the file format: keys in alphabetical order, no spaces, time in
    // whole UTC seconds, and the symbol name filled in for the app although the tile was made
    // without one.
    EXPECT_EQ(suite::readSuiteFile(file),
              R"({"app":"Lumbra","primaryMetric":"42%","priority":70,"progress":0.42,"secondaryMetric":"7 hits",)"
              R"("senderPID":4242,"symbolName":"externaldrive.badge.timemachine","timestamp":"2026-12-13T08:00:00Z",)"
              R"("titleEN":"Lumbra Scanning","titleTR":"Lumbra Tarıyor","tone":"active"})");
    ASSERT_EQ(fakeBus_->posts().size(), 1U);
    EXPECT_EQ(fakeBus_->posts()[0].name, "com.velloro.suite.telemetryUpdated");

    // Publishing again replaces the file; clearing a missing tile changes nothing and posts nothing.
    auto second = scan;
    second.primaryMetric = "43%";
    bus_.publishLiveTile(second, false);
    EXPECT_EQ(suite::decodeRecord<IvraLiveActivityTile>(*suite::readSuiteFile(file)), second);
    bus_.clearLiveTile(IvraSuiteApp::tessul);
    bus_.clearLiveTile(IvraSuiteApp::lumbra);
    EXPECT_FALSE(fs::exists(file));
    // Still only the first publish has posted. Passing false keeps a publish silent, and removing
    // a tile that did exist posts nothing either.
    EXPECT_EQ(fakeBus_->posts().size(), 1U);

    // A tile that cannot be encoded writes nothing and posts nothing.
    auto broken = scan;
    // NaN is set on the finished tile because make() would have stored it as 0.
    broken.progress = nan;
    bus_.publishLiveTile(broken, true);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(fakeBus_->posts().size(), 1U);

    // The constructor's rules.
    EXPECT_EQ(tile(IvraSuiteApp::tessul, now_, 1).symbolName, "externaldrive.fill.badge.checkmark");
    // Progress is clamped to 0 through 1, and NaN becomes 0. An absent progress stays absent, as
    // the check after the loop shows.
    for (const auto& [given, stored] : {std::pair{1.7, 1.0}, std::pair{-0.2, 0.0}, std::pair{nan, 0.0}}) {
        EXPECT_EQ(IvraLiveActivityTile::make(IvraSuiteApp::lumbra, now_, 1, "", "", "", {}, given, "x", Tone::neutral, 0).progress, stored);
    }
    EXPECT_EQ(IvraLiveActivityTile::make(IvraSuiteApp::lumbra, now_, 1, "", "", "", {}, {}, "x", Tone::neutral, 0).progress, std::nullopt);
}

// Tiles up to 10 s old or 10 s ahead are kept. Higher priority comes first; of the two tiles at
// 50, Dravin, 9 s newer, precedes Tessul.
TEST_F(TelemetryTest, ReadLiveTilesKeepsFreshTilesOfLivingWritersInOrder) {
    writeTileFile("tessul.json", tile(IvraSuiteApp::tessul, now_ - 10s, 50));
    writeTileFile("pellix.json", tile(IvraSuiteApp::pellix, now_ - 9s, 70));
    writeTileFile("dravin.json", tile(IvraSuiteApp::dravin, now_ - 1s, 50));
    writeTileFile("ahead.JSON", tile(IvraSuiteApp::fennick, now_ + 10s, 10));  // upper-case extension, at the limit
    writeTileFile("also-pellix.json", tile(IvraSuiteApp::pellix, now_, 5));    // tiles are not merged by app
    // The tiles to be refused mostly carry priority 90, so any that slipped through would head the
    // list and fail the comparison.
    writeTileFile("old.json", tile(IvraSuiteApp::zantro, now_ - 11s, 90));
    writeTileFile("future.json", tile(IvraSuiteApp::zantro, now_ + 11s, 90));
    // For kill(), PID 0 and negative numbers address process groups, so a plain signal check could
    // succeed. Such writers must be refused by value.
    writeTileFile("nobody.json", tile(IvraSuiteApp::ostrel, now_, 90, 0));
    writeTileFile("negative.json", tile(IvraSuiteApp::ostrel, now_, 90, -4));
    writeTileFile(".hidden.json", tile(IvraSuiteApp::sarkon, now_, 90));
    writeTileFile("other.txt", tile(IvraSuiteApp::sarkon, now_, 90));
    // A missing symbolName makes the tile unreadable, whereas progress may be missing and
    // secondaryMetric may be null, as in the Elvanti tile that follows. An unreadable file costs
    // only its own tile.
    auto noSymbol = json::parse(suite::encodeRecord(tile(IvraSuiteApp::tavelo, now_, 90)).value());
    noSymbol.erase("symbolName");
    scratch_.write("suite/LiveTiles/nosymbol.json", noSymbol.dump());
    auto optionalsGone = json::parse(suite::encodeRecord(tile(IvraSuiteApp::elvanti, now_, 1)).value());
    optionalsGone.erase("progress");
    optionalsGone["secondaryMetric"] = nullptr;
    scratch_.write("suite/LiveTiles/elvanti.json", optionalsGone.dump());
    scratch_.write("suite/LiveTiles/badtone.json", R"({"app":"Lumbra","tone":"loud"})");

    const auto tiles = bus_.readLiveTiles(now_, 10);
    EXPECT_EQ(ids(tiles), (std::vector<std::string>{"Pellix", "Dravin", "Tessul", "Fennick", "Pellix", "Elvanti"}));
    EXPECT_EQ(tiles.back().progress, std::nullopt);
    EXPECT_EQ(tiles.back().secondaryMetric, std::nullopt);

    // A writer of another user: PID 1 seen by an unprivileged reader is refused
    // signal 0 with EPERM and still counts as alive.
    fs::remove_all(scratch_ / "suite/LiveTiles");
    writeTileFile("init.json", tile(IvraSuiteApp::tessul, now_, 1, 1));
    // mkdtemp creates the folder for its owner alone. The other user needs access at every level
    // down to the file, or the read would come back empty for the wrong reason.
    fs::permissions(scratch_.path(), fs::perms::all, fs::perm_options::add);
    for (const char* level : {"suite", "suite/LiveTiles", "suite/LiveTiles/init.json"})
        fs::permissions(scratch_ / level, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // Comparing with true also fails on nullopt, which means the child could not run the check.
    EXPECT_EQ(testing::answerAsAnotherUser([&] { return bus_.readLiveTiles(now_, 10).size() == 1; }), true);
    EXPECT_TRUE(bus_.readLiveTiles(now_, 10).size() == 1);
    fs::remove_all(scratch_ / "suite");
    // A folder that does not exist reads as no tiles.
    EXPECT_TRUE(bus_.readLiveTiles(now_, 10).empty());
}

TEST_F(TelemetryTest, DropTargetByCentreThenOverlapOfTheDraggedFrame) {
    using Rect = IvraScreenRect;
    const std::optional<Rect> none;
    struct Case {
        const char* what;
        Rect dragged;
        std::optional<Rect> mini, studio;
        std::optional<std::string> expected;
    };
    // The overlap is measured against the dragged frame's area, not the panel's. At x = 79 it is
    // 21 x 100 of 10000, or 21 %, and misses; at x = 78 it is 22 % and hits. The 500-wide frame
    // covers the whole panel, yet that is only 10000 of 50000. The 1-point rows show that a thin
    // frame or target is refused before centre or overlap count.
    const Case cases[] = {
        {"centre inside both: mini first", {10, 10, 20, 20}, Rect{0, 0, 100, 100}, Rect{0, 0, 100, 100}, "mini"},
        {"centre inside studio only", {210, 10, 20, 20}, Rect{0, 0, 100, 100}, Rect{200, 0, 100, 100}, "studio"},
        {"overlap 21% of the dragged frame", {79, 0, 100, 100}, Rect{0, 0, 100, 100}, none, std::nullopt},
        {"overlap 22% of the dragged frame", {78, 0, 100, 100}, Rect{0, 0, 100, 100}, none, "mini"},
        {"500 by 100 over a 100 by 100 panel: 20%", {0, 0, 500, 100}, Rect{0, 0, 100, 100}, none, std::nullopt},
        {"dragged frame 1 point wide", {50, 50, 1, 20}, Rect{0, 0, 100, 100}, Rect{0, 0, 100, 100}, std::nullopt},
        {"target 1 point tall", {0, 0, 10, 10}, Rect{0, 0, 100, 1}, none, std::nullopt},
        {"centre on the maximum edge is outside; the overlap decides", {90, 0, 20, 20}, Rect{0, 0, 100, 100}, none, "mini"},
        {"touching frames do not intersect", {100, 0, 50, 50}, Rect{0, 0, 100, 100}, none, std::nullopt},
        {"negative sizes are absolute", {100, 100, -20, -20}, Rect{0, 0, 100, 100}, none, "mini"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IvraSuiteTelemetryBus::detectDockDropTarget(c.dragged, c.mini, c.studio), c.expected) << c.what;
    }
}

TEST_F(TelemetryTest, HoverSignalPassesOnlyTheTwoTargetsOnTheMainThread) {
    std::vector<std::optional<std::string>> seen;
    int updates = 0;
    auto hover = bus_.observeFocusDockHover([&](std::optional<std::string> target) { seen.push_back(target); });
    auto telemetry = bus_.observeTelemetryUpdates([&] { ++updates; });
    bus_.postFocusDockHoverTarget(std::nullopt);
    bus_.postFocusDockHoverTarget("studio");
    // Names are matched exactly, so the capital letter makes this arrive as no target.
    bus_.postFocusDockHoverTarget("Studio");
    bus_.postFocusDockHoverTarget("mini");
    bus_.publishLiveTile(tile(IvraSuiteApp::lumbra, now_, 1), true);
    // The handlers have not run yet, although everything was posted; they wait in the main queue
    // until drain().
    EXPECT_TRUE(seen.empty());
    queue_->drain();
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt, "studio", std::nullopt, "mini"}));
    // No target travels over the bus as the word "none" and is turned back into nullopt on
    // arrival.
    EXPECT_EQ(fakeBus_->posts()[0].object, "none");
    // Only the tile counts as a telemetry update; the four hover posts do not reach this observer.
    EXPECT_EQ(updates, 1);
}

TEST_F(TelemetryTest, StatusFilesArePublishedReadAndCleared) {
    DravinLiveStatus dravin;
    dravin.timestamp = now_;
    dravin.senderPID = getpid();
    dravin.thermalState = "nominal";
    bus_.publishDravinStatus(dravin);
    EXPECT_TRUE(fakeBus_->posts().empty());  // dravin never notifies
    // The limit is inclusive, so exactly 10 s is still fresh. A status dated 11 s ahead of the
    // reader is refused like one 11 s old.
    EXPECT_EQ(bus_.readDravinStatus(now_ + 10s, 10), dravin);
    EXPECT_EQ(bus_.readDravinStatus(now_ + 11s, 10), std::nullopt);
    EXPECT_EQ(bus_.readDravinStatus(now_ - 11s, 10), std::nullopt);
    EXPECT_TRUE(fs::exists(scratch_ / "suite/dravin-live.json"));

    OstrelLiveStatus ostrel = OstrelLiveStatus::readingDefaults();
    ostrel.timestamp = now_;
    ostrel.senderPID = 0;
    bus_.publishOstrelStatus(ostrel, true);
    EXPECT_EQ(bus_.readOstrelStatus(now_, 10), std::nullopt);  // writer PID 0 is never fresh
    EXPECT_EQ(fakeBus_->posts().size(), 1U);

    PellixLiveStatus unwritable;
    unwritable.timestamp = now_;
    unwritable.senderPID = getpid();
    unwritable.usedPercent = nan;
    bus_.publishPellixStatus(unwritable, true);
    // A status that cannot be encoded leaves no file. Unlike a live tile, it still sends its
    // notification, as the next check shows.
    EXPECT_FALSE(fs::exists(scratch_ / "suite/pellix-live.json"));
    EXPECT_EQ(fakeBus_->posts().size(), 2U);  // posted all the same

    // Clearing one app's status must leave the others' files alone.
    bus_.clearStatus(IvraSuiteApp::lumbra);
    EXPECT_TRUE(fs::exists(scratch_ / "suite/dravin-live.json"));
    bus_.clearStatus(IvraSuiteApp::dravin);
    EXPECT_FALSE(fs::exists(scratch_ / "suite/dravin-live.json"));
    EXPECT_EQ(IvraSuiteTelemetryBus::statusFileName(IvraSuiteApp::sarkon), "sarkon-live.json");
}

}  // namespace
}  // namespace ivra
