// The siblings' live-status records: constructors' adjustments, strict and
// lenient reading, writing without absent keys, derived values.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/System/IvraSuiteCoding.hpp"
#include "IvraKit/System/IvraSuiteLiveStatus.hpp"
#include "IvraKit/System/SuiteTestSupport.hpp"

namespace ivra {
namespace {

using suite::decodeRecord;
using suite::encodeRecord;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// These are the two keys that object() puts first in each record text. Tests that only decode need
// no running process 42.
constexpr const char* stamp = R"("timestamp":"2026-12-13T08:00:00Z","senderPID":42)";

// The comma is added only when members follow, so object("") is a valid record holding just the
// timestamp and the sender.
std::string object(const std::string& members) { return std::string("{") + stamp + (members.empty() ? "" : ",") + members + "}"; }

// value() throws on an empty optional, so a failed encoding fails the test here and never reaches
// the parser.
json::Value parsed(const std::optional<std::string>& text) { return json::parse(text.value()); }

// The time is a fixed whole second because records carry no fractional seconds, so a written and
// reread sample can compare equal. Fields not set here keep their defaults.
PellixLiveStatus samplePellix() {
    PellixLiveStatus status;
    status.timestamp = *parseIsoDate("2026-12-13T08:00:00Z");
    status.senderPID = 42;
    status.usedPercent = 50;
    status.pressureLevel = "normal";
    status.diskPoolNames = {"a", "b"};
    status.frozenPIDs = {7, 8};
    return status;
}

TEST(PellixRecords, ConstructorAdjustsProgressButReadingKeepsValues) {
    struct Case {
        std::int64_t totalSteps;
        double fraction;
        std::int64_t storedSteps;
        double storedFraction;
    };
    // Steps below 1 become 1, and the fraction is held to 0 through 1, with NaN becoming 0. The
    // last case, 4 steps at 0.35, is in range and passes through unchanged.
    for (const Case& c : {Case{0, -0.2, 1, 0}, Case{-3, 1.7, 1, 1}, Case{1, nan, 1, 0}, Case{4, 0.35, 4, 0.35}}) {
        PellixOffloadLiveProgress fields;
        fields.totalSteps = c.totalSteps;
        fields.fractionCompleted = c.fraction;
        const auto made = PellixOffloadLiveProgress::make(fields);
        EXPECT_EQ(made.totalSteps, c.storedSteps);
        EXPECT_EQ(made.fractionCompleted, c.storedFraction);
    }
    PellixLiveStatus status = samplePellix();
    PellixOffloadLiveProgress progress;
    progress.timestamp = status.timestamp;
    // These values are set on the fields directly, not through make, so 0 steps and 1.5 must
    // survive both encoding and decoding as they are.
    progress.totalSteps = 0;
    progress.fractionCompleted = 1.5;
    status.offloadProgress = progress;
    const auto text = encodeRecord(status);
    const auto back = decodeRecord<PellixLiveStatus>(text.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, status);
    EXPECT_EQ(back->offloadProgress->totalSteps, 0);
    EXPECT_EQ(back->offloadProgress->fractionCompleted, 1.5);
}

TEST(PellixRecords, OptionalProgressIsLeftOutAndEveryOtherKeyIsRequired) {
    const PellixLiveStatus status = samplePellix();
    const auto written = parsed(encodeRecord(status));
    EXPECT_FALSE(written.contains("offloadProgress"));
    // An exact count, so adding or losing a written key fails here even if no other check names
    // it.
    EXPECT_EQ(written.size(), 26U);
    EXPECT_EQ(written["timestamp"], "2026-12-13T08:00:00Z");

    json::Value withNull = written;
    // For an optional field an explicit null reads the same as a missing key, whereas null for a
    // required key such as swapFileCount fails below.
    withNull["offloadProgress"] = nullptr;
    EXPECT_EQ(decodeRecord<PellixLiveStatus>(withNull.dump()), status);

    struct Change {
        const char* what;
        std::function<void(json::Value&)> apply;
    };
    // Each change is applied to its own copy of a record that decodes, so that change alone causes
    // the failure. The two PID values lie one step outside the int32 range: 2147483648 is above
    // its maximum and -2147483649 below its minimum, the latter inside an array to show that
    // elements are checked too.
    const Change failing[] = {
        {"missing swapFileCount", [](json::Value& v) { v.erase("swapFileCount"); }},
        {"null swapFileCount", [](json::Value& v) { v["swapFileCount"] = nullptr; }},
        {"senderPID beyond int32", [](json::Value& v) { v["senderPID"] = 2147483648LL; }},
        {"fractional integer", [](json::Value& v) { v["healthScore"] = 3.5; }},
        {"integer written as 1.0", [](json::Value& v) { v["healthScore"] = json::parse("1.0"); }},
        {"frozen PID beyond int32", [](json::Value& v) { v["frozenPIDs"] = json::parse("[1, -2147483649]"); }},
        {"fractional seconds", [](json::Value& v) { v["timestamp"] = "2026-12-13T08:00:00.5Z"; }},
        {"date without zone", [](json::Value& v) { v["timestamp"] = "2026-12-13T08:00:00"; }},
        {"text for a Boolean", [](json::Value& v) { v["swapEncrypted"] = "true"; }},
    };
    for (const auto& change : failing) {
        json::Value copy = written;
        change.apply(copy);
        EXPECT_FALSE(decodeRecord<PellixLiveStatus>(copy.dump()).has_value()) << change.what;
    }
    json::Value extra = written;
    // Unknown keys are ignored, so a record from a writer that adds fields can still be read.
    extra["unknownKey"] = 1;
    EXPECT_TRUE(decodeRecord<PellixLiveStatus>(extra.dump()).has_value());

    PellixLiveStatus notFinite = status;
    // JSON has no number for NaN, so the whole encoding fails and gives no text.
    notFinite.usedPercent = nan;
    EXPECT_FALSE(encodeRecord(notFinite).has_value());
}

TEST(PellixRecords, DerivedValuesLeaveRamDisksOutAndSaturate) {
    PellixLiveStatus status = samplePellix();
    EXPECT_FALSE(status.hasVirtualDiskExpansion());
    status.mountedRAMDiskCount = 1;
    // The 1000 RAM disk bytes must not reach the totals: capacity is 10 + 5 = 15 and actual use is
    // 3 + 4 = 7.
    status.ramDiskTotalBytes = 1000;
    status.diskPoolVirtualBytes = 10;
    status.sparseDiskVirtualBytes = 5;
    status.diskPoolActualDiskBytes = 3;
    status.sparseDiskActualBytes = 4;
    EXPECT_TRUE(status.hasVirtualDiskExpansion());
    EXPECT_EQ(status.totalVirtualPoolCapacityBytes(), 15);
    EXPECT_EQ(status.totalVirtualDiskActualBytes(), 7);
    // The sparse 5 bytes are still set, so a plain sum would pass the int64 maximum; the total
    // stays at that maximum. The minimum plus -1 below is the same case at the other end.
    status.diskPoolVirtualBytes = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(status.totalVirtualPoolCapacityBytes(), std::numeric_limits<std::int64_t>::max());
    status.diskPoolActualDiskBytes = std::numeric_limits<std::int64_t>::min();
    status.sparseDiskActualBytes = -1;
    EXPECT_EQ(status.totalVirtualDiskActualBytes(), std::numeric_limits<std::int64_t>::min());

    PellixLiveStatus reordered = samplePellix();
    // Equality respects the order of names, so the same two pools listed the other way round count
    // as a change.
    reordered.diskPoolNames = {"b", "a"};
    EXPECT_NE(reordered, samplePellix());
}

TEST(SiblingRecords, FreshnessFollowsAgeAndWriter) {
    const Date now = testing::wholeNow();
    DravinLiveStatus status;
    // Five seconds ahead of now is inside the 10 second limit, which applies in both directions.
    status.timestamp = now + std::chrono::seconds(5);
    status.senderPID = static_cast<std::int32_t>(getpid());
    EXPECT_TRUE(status.isFresh(now, 10));
    status.timestamp = now - std::chrono::seconds(11);
    EXPECT_FALSE(status.isFresh(now, 10));
    for (std::int32_t pid : {0, -1}) {
        // The time is reset to now, so the process id alone decides the answer.
        status.timestamp = now;
        status.senderPID = pid;
        EXPECT_FALSE(status.isFresh(now, 10));
    }
    // PID 1 is another user's for an ordinary user: refused with EPERM, still alive.
    status.senderPID = 1;
    // The timestamp is still now from the loop above, so the result turns on the process check.
    // EPERM means the process exists but may not be signalled, which must count as alive.
    EXPECT_EQ(testing::answerAsAnotherUser([&] { return status.isFresh(now, 10); }), true);
}

TEST(SiblingRecords, DravinAndZantroOptionalsAreLeftOutAndReadBack) {
    const auto dravin = decodeRecord<DravinLiveStatus>(object(
        R"("cpuTotalPercent":12.5,"gpuTotalPercent":3,"memoryUsedPercent":40,"swapUsedBytes":0,"cpuTempCelsius":55,"gpuTempCelsius":70,"healthScore":90,"thermalState":"nominal")"));
    ASSERT_TRUE(dravin);
    EXPECT_EQ(dravin->socTempCelsius, std::nullopt);
    EXPECT_EQ(dravin->fanMaxRPM, std::nullopt);
    // The CPU reading wins although the GPU is hotter at 70, so the headline is a fixed order of
    // preference and not a maximum.
    EXPECT_EQ(dravin->headlineTempCelsius(), 55);
    const auto written = parsed(encodeRecord(*dravin));
    EXPECT_FALSE(written.contains("fanMaxRPM"));
    EXPECT_EQ(decodeRecord<DravinLiveStatus>(written.dump()), dravin);

    // Removing one reading at a time shows the order: without the CPU the SoC's 80 is used, then
    // the GPU's 70, and with none left there is no headline.
    DravinLiveStatus temps = *dravin;
    temps.cpuTempCelsius.reset();
    temps.socTempCelsius = 80;
    EXPECT_EQ(temps.headlineTempCelsius(), 80);
    temps.socTempCelsius.reset();
    EXPECT_EQ(temps.headlineTempCelsius(), 70);
    temps.gpuTempCelsius.reset();
    EXPECT_EQ(temps.headlineTempCelsius(), std::nullopt);
    // The temperatures missing here are optional; the absent thermalState is what makes decoding
    // fail.
    EXPECT_FALSE(decodeRecord<DravinLiveStatus>(
        object(R"("cpuTotalPercent":1,"gpuTotalPercent":1,"memoryUsedPercent":1,"swapUsedBytes":0,"healthScore":1)")));

    // Complete except for listeningPortCount, so the same text decodes once that key is appended
    // and fails without it.
    const std::string zantroMembers =
        R"("totalProcessCount":300,"unresponsiveCount":1,"problematicCount":2,"unresponsiveAppNames":["A"],"memoryLeakCount":0,"autoFrozenPIDs":[99],"reclaimedFocusBytes":0)";
    const auto zantro = decodeRecord<ZantroLiveStatus>(object(zantroMembers + R"(,"listeningPortCount":4)"));
    ASSERT_TRUE(zantro);
    EXPECT_EQ(zantro->activeFocusProfileName, std::nullopt);
    EXPECT_FALSE(parsed(encodeRecord(*zantro)).contains("activeFocusProfileName"));
    EXPECT_FALSE(decodeRecord<ZantroLiveStatus>(object(zantroMembers)));
}

TEST(SiblingRecords, FennickAndTaveloClampInConstructorsOnly) {
    // Volume 3.5 and level -1 are both outside the range that make allows, and the channel is
    // playing and muted at once, which separates the two counts below.
    const std::string channel = R"({"id":"1","bundleID":"b","appName":"A","isPlayingAudio":true,"isMuted":true,"volume":3.5,"rmsLevel":-1})";
    const auto fennick = decodeRecord<FennickLiveStatus>(
        object(R"("masterVolume":0.5,"outputDeviceName":"Speakers","channels":[)" + channel + "]"));
    ASSERT_TRUE(fennick);
    EXPECT_EQ(fennick->channels[0].volume, 3.5);
    EXPECT_EQ(fennick->channels[0].rmsLevel, -1.0F);
    EXPECT_EQ(fennick->mutedCount(), 1);
    // The one playing channel is muted, so it does not count as actively playing.
    EXPECT_EQ(fennick->activePlayingCount(), 0);
    const auto made = FennickAudioAppItem::make(fennick->channels[0]);
    EXPECT_EQ(made.volume, 2);
    EXPECT_EQ(made.rmsLevel, 0.0F);
    FennickAudioAppItem nanItem = made;
    nanItem.volume = nan;
    // A NaN volume ends at the upper bound 2 here, while a NaN Tavelo volume becomes 0 and a NaN
    // master volume becomes 1. The fallback differs by type, so a shared clamp would have to keep
    // each one.
    EXPECT_EQ(FennickAudioAppItem::make(nanItem).volume, 2);
    FennickLiveStatus master = *fennick;
    master.masterVolume = nan;
    EXPECT_EQ(FennickLiveStatus::make(master).masterVolume, 1);
    // The channel has no rmsLevel. One incomplete element fails the whole record; it is not
    // skipped.
    EXPECT_FALSE(decodeRecord<FennickLiveStatus>(object(
        R"("masterVolume":0.5,"outputDeviceName":"S","channels":[{"id":"1","bundleID":"b","appName":"A","isPlayingAudio":true,"isMuted":false,"volume":1}])")));

    TaveloLiveStatus tavelo;
    // 200 of 180 seconds would be about 1.11, so progress is capped at 1. A zero duration gives 0
    // and avoids the division.
    tavelo.elapsedSeconds = 200;
    tavelo.durationSeconds = 180;
    EXPECT_EQ(tavelo.progress(), 1);
    tavelo.durationSeconds = 0;
    EXPECT_EQ(tavelo.progress(), 0);
    for (const auto& [given, stored] : {std::pair{1.4, 1.0}, std::pair{-0.1, 0.0}, std::pair{nan, 0.0}}) {
        tavelo.volume = given;
        EXPECT_EQ(TaveloLiveStatus::make(tavelo).volume, stored);
    }
}

TEST(FocusRecords, OstrelReadsLenientlyWithDefaultsAndRanges) {
    const auto minimal = decodeRecord<OstrelLiveStatus>(object(""));
    ASSERT_TRUE(minimal);
    // The expected record borrows its timestamp from the decoded one, so this comparison covers
    // the defaults and the sender but not the time.
    OstrelLiveStatus expected = OstrelLiveStatus::readingDefaults();
    expected.timestamp = minimal->timestamp;
    expected.senderPID = 42;
    EXPECT_EQ(*minimal, expected);
    EXPECT_EQ(minimal->sessionModeRaw, "pomodoro25");
    EXPECT_EQ(minimal->remainingSeconds, 1500);
    EXPECT_EQ(minimal->progress(), 0);

    // Unlike the records above, this one is brought into range while being read: -5 seconds
    // becomes 0, a total of 0 becomes 1, a score of 140 becomes 100, and a null isRunning takes
    // its default. A total of at least 1 also keeps progress from dividing by zero, and 0 left of
    // 1 gives progress 1.
    const auto clamped = decodeRecord<OstrelLiveStatus>(object(
        R"("remainingSeconds":-5,"totalSeconds":0,"focusScorePercent":140,"todayProductiveSeconds":-3,"isRunning":null)"));
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->remainingSeconds, 0);
    EXPECT_EQ(clamped->totalSeconds, 1);
    EXPECT_EQ(clamped->focusScorePercent, 100);
    EXPECT_EQ(clamped->todayProductiveSeconds, 0);
    EXPECT_FALSE(clamped->isRunning);
    EXPECT_EQ(clamped->progress(), 1);
    OstrelLiveStatus fields = *clamped;
    fields.remainingSeconds = -5;
    fields.totalSeconds = 0;
    fields.focusScorePercent = 140;
    // NaN must land on 0, the same value that decoding gave for -3, so make and lenient reading
    // agree on the whole record.
    fields.todayProductiveSeconds = nan;
    EXPECT_EQ(OstrelLiveStatus::make(fields), *clamped);
    fields = OstrelLiveStatus::make(fields);
    // Progress is the elapsed share: (1200 - 300) / 1200 = 0.75.
    fields.remainingSeconds = 300;
    fields.totalSeconds = 1200;
    EXPECT_EQ(fields.progress(), 0.75);

    // Leniency covers absent and null keys only. A value of the wrong type, or a fraction for a
    // whole number, still fails the record.
    for (const char* bad : {R"("isRunning":"yes")", R"("remainingSeconds":1.5)"}) {
        EXPECT_FALSE(decodeRecord<OstrelLiveStatus>(object(bad))) << bad;
    }
    // The timestamp and the sender have no defaults: leaving out the first or giving null for the
    // second rejects the record.
    EXPECT_FALSE(decodeRecord<OstrelLiveStatus>(R"({"senderPID":1})"));
    EXPECT_FALSE(decodeRecord<OstrelLiveStatus>(R"({"timestamp":"2026-12-13T08:00:00Z","senderPID":null})"));
}

TEST(FocusRecords, SarkonDefaultsFramesAndAbsentKeys) {
    const auto minimal = decodeRecord<SarkonLiveStatus>(object(""));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->dailyCapacityMinutes, 360);
    EXPECT_EQ(minimal->nextBestTaskMinutes, 25);
    EXPECT_EQ(minimal->openTodayCount, 0);
    // None of the three optionals may be filled in by a default; each must read as absent.
    EXPECT_FALSE(minimal->miniPanelFrame || minimal->studioWindowFrame || minimal->nextBestTaskID);
    const auto written = parsed(encodeRecord(*minimal));
    for (const char* absent : {"miniPanelFrame", "studioWindowFrame", "nextBestTaskID", "nextBestTaskTitle"}) {
        EXPECT_FALSE(written.contains(absent)) << absent;
    }
    // Reading raises low values to floors of 30 and 5 minutes. The 31 below sits just above its
    // floor and stays as it is, so values are not rounded to a step.
    const auto raised = decodeRecord<SarkonLiveStatus>(object(R"("dailyCapacityMinutes":10,"nextBestTaskMinutes":0)"));
    EXPECT_EQ(raised->dailyCapacityMinutes, 30);
    EXPECT_EQ(raised->nextBestTaskMinutes, 5);
    EXPECT_EQ(decodeRecord<SarkonLiveStatus>(object(R"("dailyCapacityMinutes":31)"))->dailyCapacityMinutes, 31);
    const auto framed = decodeRecord<SarkonLiveStatus>(
        object(R"("miniPanelFrame":{"x":1,"y":2,"width":-5,"height":4})"));
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->miniPanelFrame, (IvraScreenRect{1, 2, -5, 4}));  // decoded frames are not clamped
    // A frame without its height fails the whole record, although a missing frame is allowed.
    EXPECT_FALSE(decodeRecord<SarkonLiveStatus>(object(R"("miniPanelFrame":{"x":1,"y":2,"width":3})")));
    // Only make adjusts sizes: a negative width and a NaN height both become 0, while x and y are
    // kept.
    EXPECT_EQ(IvraScreenRect::make(1, 2, -5, nan), (IvraScreenRect{1, 2, 0, 0}));
}

}  // namespace
}  // namespace ivra
