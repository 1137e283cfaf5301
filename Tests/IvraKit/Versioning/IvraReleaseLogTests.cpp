/*
 * Checks how a release log with one JSON object per line becomes a list of records, and what a
 * record does with missing, null and wrongly typed fields. The reader tests write small logs to a
 * scratch folder and compare the surviving versions, filtered by app and in order. The record
 * tests cover defaults, the JSON round trip, identifiers and the choice of a text for a language.
 * The last test reads the log found in the resource folder and ties its newest record to the
 * version of the running build.
 */
#include <gtest/gtest.h>

#include "IvraKit/Foundation/Resources.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "IvraKit/Versioning/IvraReleaseLog.hpp"

namespace ivra {
namespace {

using testing::ScratchFolder;

// Reduces records to their target versions, which is enough to compare both selection and order;
// this is not the record's own id().
std::vector<std::string> ids(const std::vector<IvraReleaseLogRecord>& records) {
    std::vector<std::string> result;
    for (const auto& record : records) result.push_back(record.toVersion);
    return result;
}

TEST(IvraReleaseLogReader, SkipsBadLinesAndReturnsNewestFirst) {
    ScratchFolder scratch;
    // Bad lines are of several kinds: no JSON, empty, a build number given as text, an array, and
    // details of mixed types. Each is skipped without ending the read. One good line ends in CRLF,
    // and the last has no line end.
    const auto file = scratch.write("release-log.jsonl",
                                    R"({"app":"Lumbra","toVersion":"1.0.0","timestamp":"2026-03-01T10:00:00Z"})" "\n"
                                    "not json\n"
                                    "\n"
                                    R"({"app":"Lumbra","toVersion":"1.0.1","fromBuild":"7"})" "\n"
                                    R"(["app","Lumbra"])" "\n"
                                    R"({"app":"Tessul","toVersion":"3.0.0"})" "\n"
                                    R"({"app":"LUMBRA","toVersion":"1.1.0","timestamp":"2020-01-01T00:00:00Z"})" "\r\n"
                                    R"({"app":"Lumbra","toVersion":"1.2.0","details":["a",1]})");
    // Newest means last in the file, not latest by timestamp: 1.1.0 is dated 2020 and still
    // precedes 1.0.0 of 2026. The app name is matched without regard to case.
    EXPECT_EQ(ids(IvraReleaseLogReader::load(file, std::string("lumbra"))), (std::vector<std::string>{"1.1.0", "1.0.0"}));
    EXPECT_EQ(ids(IvraReleaseLogReader::load(file, std::nullopt)), (std::vector<std::string>{"1.1.0", "3.0.0", "1.0.0"}));
    EXPECT_EQ(ids(IvraReleaseLogReader::load(file, std::string("Other"))), std::vector<std::string>{});
}

TEST(IvraReleaseLogReader, MissingEmptyAndNonUtf8FilesGiveNoRecords) {
    ScratchFolder scratch;
    EXPECT_TRUE(IvraReleaseLogReader::load(scratch / "absent.jsonl", std::nullopt).empty());
    EXPECT_TRUE(IvraReleaseLogReader::load(scratch.write("empty.jsonl", ""), std::nullopt).empty());
    // The byte FC alone is not valid UTF-8, and it spoils the whole file. The second line, an
    // empty object, would otherwise give a record of defaults.
    EXPECT_TRUE(IvraReleaseLogReader::load(scratch.write("latin1.jsonl", "{\"app\":\"L\xFCmbra\"}\n{}\n"), std::nullopt).empty());
    EXPECT_TRUE(IvraReleaseLogReader::loadBundled(std::nullopt, scratch.path()).empty());
    EXPECT_TRUE(IvraReleaseLogReader::loadBundled(std::nullopt, std::nullopt).empty());
}

TEST(IvraReleaseLogRecord, EmptyObjectReadsWithDefaults) {
    const auto record = IvraReleaseLogRecord::fromJson(json::parse("{}"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fromVersion, "0.0.0");
    EXPECT_EQ(record->toVersion, "1.0.0");
    EXPECT_EQ(record->fromBuild, 0);
    EXPECT_EQ(record->toBuild, 100);
    EXPECT_EQ(record->bumpKind, "patch");
    EXPECT_EQ(record->section, "Changed");
    // The id joins timestamp, app, version and build with hyphens. The first two are empty here,
    // hence the two leading hyphens.
    EXPECT_EQ(record->id(), "--1.0.0-100");
    // A null field reads like a missing one. A field of the wrong type, as in the three checks
    // that follow, rejects the whole record instead of falling back to its default.
    EXPECT_EQ(IvraReleaseLogRecord::fromJson(json::parse(R"({"summary":null,"toBuild":null})")), record);
    EXPECT_FALSE(IvraReleaseLogRecord::fromJson(json::parse(R"({"toBuild":1.5})")));
    EXPECT_FALSE(IvraReleaseLogRecord::fromJson(json::parse(R"({"summary_i18n":{"tr":1}})")));
    EXPECT_FALSE(IvraReleaseLogRecord::fromJson(json::parse(R"({"details_i18n":{"tr":"x"}})")));
}

TEST(IvraReleaseLogRecord, ShortDateIdAndRoundTrip) {
    IvraReleaseLogRecord record;
    record.timestamp = "2025-03-01T10:00:00Z";
    record.app = "Lumbra";
    record.toVersion = "1.4.8";
    record.toBuild = 57;
    record.summaryI18n = {{"tr", "x"}};
    record.detailsI18n = {{"de", {"a", "b"}}};
    EXPECT_EQ(record.shortDate(), "2025-03-01");
    EXPECT_EQ(record.id(), "2025-03-01T10:00:00Z-Lumbra-1.4.8-57");
    const json::Value encoded = record.toJson();
    // Only six fields were set, so unset ones are written too.
    EXPECT_EQ(encoded.size(), 13u);
    EXPECT_EQ(IvraReleaseLogRecord::fromJson(json::parse(json::write(encoded, json::Style::compact))), record);
    record.timestamp = "2025";
    // A timestamp shorter than a date is returned whole.
    EXPECT_EQ(record.shortDate(), "2025");
}

TEST(IvraReleaseLogRecord, LocalizedTextsFallBackThroughParentAndEnglish) {
    IvraReleaseLogRecord record;
    record.summary = "English summary";
    record.details = {"English detail"};
    // Portuguese of Portugal has no entry and borrows the Brazilian one; traditional Chinese
    // borrows the simplified. Turkish has an empty entry, which counts as none. It then takes the
    // "en" entry if there is one, and otherwise the record's plain English text.
    record.summaryI18n = {{"pt-BR", "Resumo"}, {"tr", ""}, {"zh-Hans", "\u6458\u8981"}};
    record.detailsI18n = {{"pt-BR", {"Detalhe"}}, {"tr", {}}, {"en", {"Detail (en)"}}};
    EXPECT_EQ(record.localizedSummary(IvraLanguage::ptPT), "Resumo");
    EXPECT_EQ(record.localizedSummary(IvraLanguage::zhHant), "\u6458\u8981");
    EXPECT_EQ(record.localizedSummary(IvraLanguage::tr), "English summary");
    EXPECT_EQ(record.localizedDetails(IvraLanguage::ptPT), std::vector<std::string>{"Detalhe"});
    EXPECT_EQ(record.localizedDetails(IvraLanguage::tr), std::vector<std::string>{"Detail (en)"});
    // Once an "en" entry exists it comes before the plain summary, as it already did for the
    // details.
    record.summaryI18n["en"] = "English entry";
    EXPECT_EQ(record.localizedSummary(IvraLanguage::tr), "English entry");
}

TEST(IvraReleaseLogReader, ShippedReleaseLogIsReadable) {
    const auto resources = resources::resourceDirectory();
    ASSERT_TRUE(resources) << "the source tree's Resources folder is found beside the build tree";
    const auto records = IvraReleaseLogReader::loadBundled(std::string("lumbra"));
    // Must stop the test when nothing was read, because front() below needs at least one record.
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
        EXPECT_TRUE(IvraSemVer::parsing(record.toVersion)) << record.id();
        EXPECT_FALSE(record.summary.empty()) << record.id();
        EXPECT_FALSE(record.localizedSummary(IvraLanguage::tr).empty()) << record.id();
        EXPECT_TRUE(ivraVersionBumpKindFromRawValue(record.bumpKind)) << record.id();
    }
    // The newest record describes the version this build carries.
    EXPECT_EQ(records.front().toVersion, IvraAppVersion::current().shortVersion);
}

}  // namespace
}  // namespace ivra
