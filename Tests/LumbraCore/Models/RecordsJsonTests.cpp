/*
 * Tests the JSON form of the rescue records and settings, and the values derived from scan
 * progress and sector positions. The record tests share one path: a sample object goes through
 * toJson, the text writer, the parser and the matching reader, and must come back equal. From the
 * same sample, single keys are then removed or spoiled, and the reader must throw JsonError.
 * Optional fields are left out of the JSON when empty, so they are missing from the lists of
 * required keys. The arithmetic tests need no JSON and use tables of inputs placed at the limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LumbraCore/Models/ForensicRecords.hpp"
#include "LumbraCore/Models/LumbraSettings.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"

namespace lumbra {
namespace {

using ivra::json::JsonError;
using ivra::json::Value;

// The result is dereferenced without a check, so the text must be a date that parseIsoDate
// accepts.
Date dateOf(const char* text) { return *ivra::parseIsoDate(text); }

// Goes through text and not just through a Value, so number formatting, string escapes and the
// parser are covered along with the two conversions. The reader is passed in because each record
// type has its own function.
template <typename Record, typename Reader>
Record roundTrip(const Record& record, Reader read) {
    return read(ivra::json::parse(ivra::json::write(toJson(record))));
}

// Removing any one of `keys` makes the record unreadable.
template <typename Reader>
void expectEveryKeyRequired(const Value& good, std::initializer_list<const char*> keys, Reader read) {
    // Each pass starts from a fresh copy, so exactly one key is missing at a time and a failure
    // names the key responsible.
    for (const char* key : keys) {
        Value json = good;
        // Catches a misspelt key, or one the writer no longer produces, before the erase.
        // ASSERT_TRUE needs a function returning void and ends only this helper, not the calling
        // test.
        ASSERT_TRUE(json.contains(key)) << key;
        json.erase(key);
        EXPECT_THROW(read(json), JsonError) << "missing " << key;
    }
}

// The ranges are out of order and include an empty one, so an equal round trip shows that the
// reader neither sorts nor drops them. Their lengths add up to the third number: 512 + 0 + 512 =
// 1024.
ForensicImageMap sampleMap() {
    return {"/dev/sdc", "/media/me/backup/sdc.img", 4000, 1000, 1024, {{4096, 512}, {0, 0}, {8192, 512}},
            std::nullopt, dateOf("2026-01-02T03:04:05Z"), dateOf("2026-01-02T04:00:00Z")};
}

TEST(ForensicImageMap, JsonForm) {
    const auto map = sampleMap();
    EXPECT_EQ(roundTrip(map, forensicImageMapFromJson), map);
    // An absent digest leaves no key behind, not even a null one.
    EXPECT_FALSE(toJson(map).contains("sha256"));
    auto withDigest = map;
    withDigest.sha256 = std::string(64, 'a');
    // An empty list must still be written as [], because the reader treats a missing badRanges as
    // an error.
    withDigest.badRanges.clear();
    EXPECT_EQ(ivra::json::write(toJson(withDigest).at("badRanges")), "[]");
    EXPECT_EQ(roundTrip(withDigest, forensicImageMapFromJson), withDigest);

    expectEveryKeyRequired(toJson(map),
                           {"sourcePath", "outputImagePath", "totalBytes", "rescuedBytes", "badBytes", "badRanges",
                            "startedAt", "updatedAt"},
                           forensicImageMapFromJson);
    // One wrong value per rule: a negative and a fractional byte count, a number given as text, a
    // date with a fraction of a second, and a range that has an offset but no length.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, Value>>{
             {"totalBytes", -1}, {"rescuedBytes", 1.5}, {"badBytes", "0"}, {"updatedAt", "2026-01-02T04:00:00.1Z"},
             {"badRanges", Value::array({Value{{"offset", 1}}})}}) {
        Value json = toJson(map);
        json[key] = value;
        EXPECT_THROW(forensicImageMapFromJson(json), JsonError) << key;
    }
    // Moving only updatedAt by one second must break equality; otherwise the round-trip checks
    // above could miss a lost date.
    auto later = map;
    later.updatedAt += std::chrono::seconds(1);
    EXPECT_NE(later, map);
}

TEST(ForensicImageMap, RescuePercentage) {
    struct Case {
        std::uint64_t total, rescued;
        double percent;
    };
    // A total of 0 counts as fully rescued, whatever the rescued count, which also avoids dividing
    // by zero. 1000 of 4000 gives 25, and 20 of 10 is capped at 100. The UINT64_MAX pair would
    // give a wrong result if the count were multiplied by 100 in 64-bit integers.
    for (const auto& testCase : {Case{0, 0, 100}, Case{0, 5, 100}, Case{4000, 1000, 25}, Case{10, 20, 100},
                                 Case{UINT64_MAX, UINT64_MAX, 100}}) {
        auto map = sampleMap();
        map.totalBytes = testCase.total;
        map.rescuedBytes = testCase.rescued;
        EXPECT_DOUBLE_EQ(map.rescuePercentage(), testCase.percent) << testCase.total << " " << testCase.rescued;
    }
}

TEST(DiscoveredPartitionSlice, JsonForm) {
    // UINT64_MAX has no exact double, so this length survives only if it is written and read as an
    // unsigned 64-bit integer.
    const DiscoveredPartitionSlice slice{"gpt-2", "GPT", "Data", 1048576, UINT64_MAX};
    EXPECT_EQ(roundTrip(slice, discoveredPartitionSliceFromJson), slice);
    expectEveryKeyRequired(toJson(slice), {"id", "scheme", "name", "byteOffset", "byteLength"},
                           discoveredPartitionSliceFromJson);
}

TEST(SnapshotRecords, JsonForms) {
    const APFSSnapshotInfo info{"com.apple.TimeMachine.2026-01-02-030405.local", "/", "2026-01-02-030405",
                                dateOf("2026-01-02T03:04:05Z"), "Time Machine Local APFS"};
    EXPECT_EQ(roundTrip(info, apfsSnapshotInfoFromJson), info);
    // createdAt is the one optional field here: without a date the key is omitted, and the reader
    // gives back an empty value. That is why the list of required keys below leaves it out.
    APFSSnapshotInfo undated = info;
    undated.createdAt.reset();
    EXPECT_FALSE(toJson(undated).contains("createdAt"));
    EXPECT_EQ(roundTrip(undated, apfsSnapshotInfoFromJson), undated);
    expectEveryKeyRequired(toJson(info), {"id", "volumeMountPoint", "timestampLabel", "kindLabel"},
                           apfsSnapshotInfoFromJson);

    // The size is given as -1 on purpose; the constructor raises it to 0, as the next check shows.
    const SnapshotDiffEntry entry(Uuid::random(), info.id, "Docs/a.txt", "/snap/Docs/a.txt", "/home/me/Docs/a.txt", -1,
                                  std::nullopt, SnapshotDiffEntry::DiffStatus::modifiedInLive,
                                  RescueFileCategory::document);
    EXPECT_EQ(entry.fileSize, 0);
    EXPECT_EQ(toJson(entry).at("status"), "modifiedInLive");
    EXPECT_EQ(roundTrip(entry, snapshotDiffEntryFromJson), entry);
    expectEveryKeyRequired(toJson(entry),
                           {"id", "snapshotID", "relativePath", "snapshotFilePath", "liveFilePath", "fileSize",
                            "status", "category"},
                           snapshotDiffEntryFromJson);
    // Status names are matched with their case, so a capital first letter is enough to make the
    // entry unreadable.
    Value badStatus = toJson(entry);
    badStatus["status"] = "DeletedFromLive";
    EXPECT_THROW(snapshotDiffEntryFromJson(badStatus), JsonError);
    // Equal entries must hash alike or lookups in unordered containers would miss them. The copy
    // is rebuilt from text, so the hash can't depend on object identity.
    EXPECT_EQ(std::hash<SnapshotDiffEntry>{}(roundTrip(entry, snapshotDiffEntryFromJson)),
              std::hash<SnapshotDiffEntry>{}(entry));
}

TEST(MediaRepairReport, JsonFormAndKinds) {
    // Pins the length of the list, so adding or removing a kind means changing this number too.
    EXPECT_EQ(allMediaRepairKinds.size(), 7u);
    for (auto kind : allMediaRepairKinds) EXPECT_EQ(mediaRepairKindFromRawValue(rawValue(kind)), kind);
    EXPECT_FALSE(mediaRepairKindFromRawValue("ffmpegremux"));

    // Starts with a failed repair: no digest, no diagnostics and zero output bytes. The Turkish
    // summary also takes non-ASCII text through the writer and parser.
    MediaRepairReport report{Uuid::random(), "/in/a.jpg", "/in/a_repaired.jpg", MediaRepairKind::jpegHeaderHeal, false,
                             1200, 0, std::nullopt, "Repair failed: x", "Onarım başarısız: x", {}};
    EXPECT_FALSE(toJson(report).contains("sha256"));
    EXPECT_EQ(roundTrip(report, mediaRepairReportFromJson), report);
    report.diagnostics = {"SOI added", "EOI added"};
    report.sha256 = std::string(64, 'b');
    report.kind = MediaRepairKind::ffmpegRemux;
    EXPECT_EQ(toJson(report).at("kind"), "ffmpegRemux");
    EXPECT_EQ(roundTrip(report, mediaRepairReportFromJson), report);
    expectEveryKeyRequired(toJson(report),
                           {"id", "inputPath", "outputPath", "kind", "succeeded", "inputBytes", "outputBytes",
                            "summaryEN", "summaryTR", "diagnostics"},
                           mediaRepairReportFromJson);
    // The elements are checked as well as the array itself: a number among the diagnostic lines is
    // refused, not converted to text.
    Value badLine = toJson(report);
    badLine["diagnostics"] = Value::array({1});
    EXPECT_THROW(mediaRepairReportFromJson(badLine), JsonError);
}

TEST(LumbraSettings, JsonForm) {
    const LumbraSettings settings{true, false, true, false, {RescueFileCategory::rawPhoto, RescueFileCategory::photo},
                                  "/media/me/out"};
    EXPECT_EQ(roundTrip(settings, lumbraSettingsFromJson), settings);
    expectEveryKeyRequired(toJson(settings),
                           {"hideDockIcon", "startInMenuBarOnly", "deduplicateBySHA256", "enforceSameVolumeGuard",
                            "enabledCategories", "defaultOutputDirectory"},
                           lumbraSettingsFromJson);

    // The categories are kept as a set, so the repeated "RAW" collapses: three names are read, and
    // two are held and written back. An empty array is valid and means no categories.
    Value json = toJson(settings);
    json["enabledCategories"] = Value::array({"RAW", "Photos", "RAW"});
    const auto read = lumbraSettingsFromJson(json);
    EXPECT_EQ(read.enabledCategories,
              (std::set<RescueFileCategory>{RescueFileCategory::photo, RescueFileCategory::rawPhoto}));
    EXPECT_EQ(toJson(read).at("enabledCategories").size(), 2u);
    json["enabledCategories"] = Value::array();
    EXPECT_TRUE(lumbraSettingsFromJson(json).enabledCategories.empty());
    // Refused in turn: a name in the wrong case, an unknown name, a number, and a bare string
    // where an array is needed.
    for (const Value& wrong : {Value::array({"photos"}), Value::array({"Video"}), Value::array({1}), Value("Photos")}) {
        json["enabledCategories"] = wrong;
        EXPECT_THROW(lumbraSettingsFromJson(json), JsonError) << wrong.dump();
    }
    // Flags must be JSON booleans; 1 is not taken as true.
    Value flagAsNumber = toJson(settings);
    flagAsNumber["hideDockIcon"] = 1;
    EXPECT_THROW(lumbraSettingsFromJson(flagAsNumber), JsonError);
}

TEST(CarveScanProgress, DerivedValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::uint64_t scanned, total;
        double rate;
        double fraction;
        std::optional<double> remaining;
    };
    // An estimate needs a known total, bytes left to scan, a rate above 1024 and a result under 14
    // days. With 500 bytes left, a rate of 1024 gives none, while 1025 gives 500 / 1025, about
    // 0.49 seconds. The NaN row matters because NaN compares false with every number, so a test
    // such as rate <= 1024 would let it through. In the last row 12,095,999 / 10 is just under 14
    // days, leaving the rate as the only reason for no estimate.
    const Case cases[] = {
        {10, 0, 5000, 0, std::nullopt},
        {2000, 1000, 5000, 1, std::nullopt},
        {500, 1000, 1024, 0.5, std::nullopt},
        {500, 1000, 1025, 0.5, 500.0 / 1025},
        {500, 1000, nan, 0.5, std::nullopt},
        {0, 1'209'600ULL * 2048, 2048, 0, std::nullopt},           // exactly 14 days
        {0, 12'095'999, 10, 0, std::nullopt},                      // rate too low
    };
    for (const auto& testCase : cases) {
        CarveScanProgress progress{testCase.scanned, testCase.total, 0, testCase.rate, 1, {}, ""};
        EXPECT_DOUBLE_EQ(progress.fractionCompleted(), testCase.fraction);
        EXPECT_EQ(progress.estimatedRemainingSeconds().has_value(), testCase.remaining.has_value());
        if (testCase.remaining) {
            EXPECT_DOUBLE_EQ(*progress.estimatedRemainingSeconds(), *testCase.remaining);
        }
    }
    // The other side of the 14-day limit: 2,419,199,800 / 2000 = 1,209,599.9 seconds, a tenth of a
    // second below 1,209,600, so an estimate is given.
    const CarveScanProgress justUnder{0, 2'419'199'800, 0, 2000, 1, {}, ""};
    ASSERT_TRUE(justUnder.estimatedRemainingSeconds());
    EXPECT_NEAR(*justUnder.estimatedRemainingSeconds(), 1'209'599.9, 1e-6);
}

TEST(SectorMap, CellsAndStates) {
    // The position is scaled to a cell and rounded down: 999 * 128 / 1000 is 127.87, so cell 127.
    // A position past the end stays in the last cell, and a zero total or zero cell count gives
    // cell 0 instead of a division by zero.
    EXPECT_EQ(sectorCellIndex(999, 1000, 128), 127u);
    EXPECT_EQ(sectorCellIndex(0, 1000, 128), 0u);
    EXPECT_EQ(sectorCellIndex(5000, 1000, 128), 127u);
    EXPECT_EQ(sectorCellIndex(10, 0, 128), 0u);
    EXPECT_EQ(sectorCellIndex(10, 1000, 0), 0u);
    // 4 is the highest raw value accepted; the numbers just outside the range, 5 and -1, give no
    // state.
    EXPECT_EQ(sectorCellStateFromRawValue(4), SectorCellState::badSector);
    EXPECT_FALSE(sectorCellStateFromRawValue(5));
    EXPECT_FALSE(sectorCellStateFromRawValue(-1));
}

}  // namespace
}  // namespace lumbra
