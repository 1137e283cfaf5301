// This app's suite commands and its scan tile.

#include <gtest/gtest.h>

#include <unistd.h>

#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/System/IvraSuiteCoding.hpp"
#include "IvraKit/System/SuiteTestSupport.hpp"
#include "IvraKit/TestSupport.hpp"
#include "LumbraCore/Services/LumbraSuiteLink.hpp"

namespace lumbra {
namespace {

using ivra::IvraSuiteApp;
using Kind = ivra::IvraSuiteCommandKind;
using namespace std::chrono_literals;

/// Records which actions ran, with their payloads.
struct Recorder {
    // Kept in the order the actions ran, so the tests also check that the window is shown before a
    // tab is opened.
    std::vector<std::string> calls;
    // The actions capture this recorder by pointer, so it must outlive them. An absent payload is
    // written as "(none)", which keeps it apart from an empty one, "()".
    LumbraSuiteCommandActions actions() {
        const auto text = [](const std::optional<std::string>& value) { return value ? "(" + *value + ")" : "(none)"; };
        return {[this] { calls.push_back("window"); }, [this] { calls.push_back("snapshots"); },
                [this, text](const std::optional<std::string>& source) { calls.push_back("carve" + text(source)); },
                [this, text](const std::optional<std::string>& file) { calls.push_back("repair" + text(file)); },
                [this] { calls.push_back("clone"); }};
    }
};

// Builds a command sent from tessul to lumbra with a new identifier and the present time, so that
// the listener does not take it for an old one.
ivra::IvraSuiteCommandEnvelope command(Kind kind, std::optional<std::string> payload = std::nullopt) {
    return {ivra::Uuid::random(), ivra::testing::wholeNow(), IvraSuiteApp::tessul, IvraSuiteApp::lumbra, kind,
            std::nullopt, std::nullopt, payload};
}

TEST(LumbraSuiteCommands, EachKindLandsOnItsTab) {
    using Calls = std::vector<std::string>;
    struct Case {
        Kind kind;
        std::optional<std::string> payload;
        Calls expected;
    };
    // A snapshot scan runs without showing the window, while the other lumbra kinds show it first.
    // An empty carve source reaches the action as no source at all, but a repair path is passed on
    // untouched, leading space included. The clone action takes no payload, so that one is
    // dropped.
    const Case cases[] = {
        {Kind::lumbraScanSnapshots, "/", Calls{"snapshots"}},
        {Kind::lumbraStartCarve, "/dev/sdb", Calls{"window", "carve(/dev/sdb)"}},
        {Kind::lumbraStartCarve, "", Calls{"window", "carve(none)"}},
        {Kind::lumbraOpenRepair, " /tmp/a.jpg", Calls{"window", "repair( /tmp/a.jpg)"}},
        {Kind::lumbraOpenDiskImage, "ignored", Calls{"window", "clone"}},
        {Kind::tessulShowDisk, std::nullopt, Calls{"window"}},  // another app's open-UI kind still shows the window
        {Kind::pellixStatus, std::nullopt, Calls{}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        handleSuiteCommand(command(c.kind, c.payload), recorder.actions());
        EXPECT_EQ(recorder.calls, c.expected) << ivra::suitecommand::rawValue(c.kind);
    }
    handleSuiteCommand(command(Kind::lumbraOpenRepair, "/x"), {});  // empty actions are skipped
}

TEST(LumbraSuiteCommands, ListenerHandsFreshCommandsToTheActions) {
    ivra::testing::ScratchFolder scratch;
    ivra::testing::ScopedFakeSessionBus bus;
    auto queue = std::make_shared<ivra::ManualMainQueue>();
    // Work handed to the main queue waits here until the test drains it, so the delivery happens
    // on this thread at a known point.
    ivra::MainQueue::install(queue);
    auto clock = std::make_shared<ivra::FakeClock>();
    const ivra::IvraSuiteCommandBus commands(scratch.path(), clock);
    Recorder recorder;
    // The command is queued before anyone listens: a listener that starts later must still find
    // it.
    ASSERT_TRUE(commands.enqueue(command(Kind::lumbraOpenRepair, "/tmp/photo.jpg")));
    auto listening = listenForSuiteCommands(recorder.actions(), commands);
    // The fake clock is moved forward and the queue drained, so the test never sleeps.
    clock->advance(350ms);
    queue->drain();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"window", "repair(/tmp/photo.jpg)"}));
    // The installed queue is shared by the whole process, so it is taken out again before other
    // tests run.
    ivra::MainQueue::install(nullptr);
}

TEST(LumbraScanTile, PercentHitsAndProgress) {
    const ivra::Date now = *ivra::parseIsoDate("2026-12-13T08:00:00Z");
    struct Case {
        std::uint64_t scanned, total;
        const char* percent;
        double progress;
    };
    // A total of 0 gives 0% without a division, and 1005 of 1000 bytes is held at 100%. The
    // percentage is rounded: 1 of 200 is 0.5% and shows as 1%, 1 of 300 is about 0.33% and shows
    // as 0%.
    for (const Case& c : {Case{0, 0, "0%", 0}, Case{500, 1000, "50%", 0.5}, Case{1005, 1000, "100%", 1},
                          Case{1, 200, "1%", 0.005}, Case{1, 300, "0%", 1.0 / 300}}) {
        CarveScanProgress progress;
        progress.bytesScanned = c.scanned;
        progress.totalBytes = c.total;
        progress.hitsFound = 12;
        const auto tile = makeScanLiveTile(progress, now, 4242);
        EXPECT_EQ(tile.primaryMetric, c.percent);
        // The doubles are compared exactly, so the progress must be the plain quotient and not be
        // worked out from the rounded percentage: for 1 of 200 it is 0.005, not 0.01.
        EXPECT_EQ(tile.progress, c.progress);
        EXPECT_EQ(tile.secondaryMetric, "12 hits");
    }
    CarveScanProgress half;
    half.bytesScanned = 1;
    half.totalBytes = 2;
    // The whole text is compared, with its keys in alphabetical order, so a renamed key or a
    // changed title shows up here.
    EXPECT_EQ(ivra::suite::encodeRecord(makeScanLiveTile(half, now, 4242)),
              R"({"app":"Lumbra","primaryMetric":"50%","priority":70,"progress":0.5,"secondaryMetric":"0 hits",)"
              R"("senderPID":4242,"symbolName":"externaldrive.badge.timemachine","timestamp":"2026-12-13T08:00:00Z",)"
              R"("titleEN":"Lumbra Scanning","titleTR":"Lumbra Tarıyor","tone":"active"})");

    ivra::testing::ScratchFolder scratch;
    ivra::testing::ScopedFakeSessionBus bus;
    const ivra::IvraSuiteTelemetryBus telemetry(scratch.path());
    publishScanLiveTile(half, telemetry);
    const auto tiles = telemetry.readLiveTiles(std::chrono::system_clock::now(), 30);
    ASSERT_EQ(tiles.size(), 1U);
    // The publishing call is given no process number, so it must fill in that of the running
    // process.
    EXPECT_EQ(tiles[0].senderPID, getpid());
    EXPECT_EQ(bus->posts().size(), 1U);
    // Clearing must remove the tile itself: read again at once, it cannot merely have grown too
    // old.
    clearScanLiveTile(telemetry);
    EXPECT_TRUE(telemetry.readLiveTiles(std::chrono::system_clock::now(), 30).empty());
}

}  // namespace
}  // namespace lumbra
