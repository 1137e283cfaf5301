// The vault's records and the index text: the exact bytes written, what a
// strict reader accepts, and the names it refuses because they could lead a
// delete outside the blobs folder.

#include <gtest/gtest.h>

#include <functional>

#include "LumbraCore/Models/RecoveryVaultRecords.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using testsupport::ScratchFolder;

// Expects a date that parseIsoDate accepts, since the result is dereferenced without a check.
Date dateOf(const char* text) { return *ivra::parseIsoDate(text); }

// The blob name is built from the same id and extension as the entry, because the index reader
// refuses an entry whose name doesn't match them. The id is spelt in lower case here, but the name
// carries it in upper case.
RecoveryVaultEntry sampleEntry() {
    const Uuid id = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    return RecoveryVaultEntry(id, "/home/a/Docs/x/report.pdf", "/home/a/Docs", "report.pdf", "pdf",
                              RescueFileCategory::document, vaultBlobName(id, "pdf"), 42,
                              dateOf("2026-12-01T10:00:00Z"), dateOf("2026-12-13T08:13:26Z"), true);
}

// Sets only the protected folders and leaves the other settings at their defaults, so the limits
// in sampleIndex are the defaults of the config type.
PersistedVaultState sampleState() {
    PersistedVaultState state;
    state.config.protectedFolders = {"/home/a/Docs"};
    state.entries = {sampleEntry()};
    return state;
}

// Must match sampleState() byte for byte, so a change to either one needs the same change in the
// other. The doubled backslashes are C++ escapes: the file itself holds \/ for each slash. The
// size limits are 250 * 1024 * 1024 = 262144000 and 2 * 1024 * 1024 * 1024 = 2147483648.
const char* const sampleIndex =
    "{\n"
    "  \"config\" : {\n"
    "    \"autoWatchEnabled\" : true,\n"
    "    \"maxRevisionsPerFile\" : 3,\n"
    "    \"maxSingleFileBytes\" : 262144000,\n"
    "    \"maxVaultBytes\" : 2147483648,\n"
    "    \"protectedFolders\" : [\n"
    "      \"\\/home\\/a\\/Docs\"\n"
    "    ]\n"
    "  },\n"
    "  \"entries\" : [\n"
    "    {\n"
    "      \"byteLength\" : 42,\n"
    "      \"capturedAt\" : \"2026-12-13T08:13:26Z\",\n"
    "      \"category\" : \"Documents\",\n"
    "      \"fileExtension\" : \"pdf\",\n"
    "      \"fileName\" : \"report.pdf\",\n"
    "      \"id\" : \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\n"
    "      \"originalModifiedAt\" : \"2026-12-01T10:00:00Z\",\n"
    "      \"originalPath\" : \"\\/home\\/a\\/Docs\\/x\\/report.pdf\",\n"
    "      \"protectedFolderPath\" : \"\\/home\\/a\\/Docs\",\n"
    "      \"usedAPFSClone\" : true,\n"
    "      \"vaultBlobName\" : \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.pdf\"\n"
    "    }\n"
    "  ]\n"
    "}";

TEST(RecoveryVaultRecords, IndexBytesForAFixedStateAndTheirRoundTrip) {
    EXPECT_EQ(encodeVaultIndex(sampleState()), sampleIndex);
    EXPECT_EQ(decodeVaultIndex(sampleIndex), sampleState());
    // A default state still writes all its keys, with empty lists as [] on one line; the reader
    // needs them, as a missing "entries" makes an index unusable.
    EXPECT_EQ(encodeVaultIndex(PersistedVaultState{}),
              "{\n  \"config\" : {\n    \"autoWatchEnabled\" : true,\n    \"maxRevisionsPerFile\" : 3,\n"
              "    \"maxSingleFileBytes\" : 262144000,\n    \"maxVaultBytes\" : 2147483648,\n"
              "    \"protectedFolders\" : []\n  },\n  \"entries\" : []\n}");

    // The skip comes after the byte checks, so those run even where jq is absent.
    if (!testsupport::toolExists("jq")) GTEST_SKIP() << "jq is not installed; the bytes were checked, not jq's reading";
    ScratchFolder folder;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before jq opens it.
    std::ofstream(folder / "vault-index.json") << sampleIndex;
    std::string output;
    ASSERT_EQ(testsupport::runTool({"jq", "-r", ".entries[0].originalPath, .config.maxVaultBytes",
                                    (folder / "vault-index.json").string()},
                                   &output),
              0);
    // jq serves as an independent reader: it turns \/ back into a plain slash, and -r prints each
    // result without quotes on its own line.
    EXPECT_EQ(output, "/home/a/Docs/x/report.pdf\n2147483648\n");
}

TEST(RecoveryVaultRecords, ReaderTakesValuesAsStoredAndIgnoresUnknownKeys) {
    auto document = ivra::json::parse(sampleIndex);
    document["extra"] = 1;
    document["config"]["future"] = "x";
    document["entries"][0]["tag"] = true;
    // The constructors would turn -7 into 0 and a revision limit of 0 into 1. Reading applies
    // neither correction, so code using a decoded state must cope with such values.
    document["entries"][0]["byteLength"] = -7;
    document["config"]["maxRevisionsPerFile"] = 0;
    const auto state = decodeVaultIndex(ivra::json::write(document));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->entries[0].byteLength, -7);
    EXPECT_EQ(state->config.maxRevisionsPerFile, 0);
}

TEST(RecoveryVaultRecords, UnusableIndexes) {
    struct Case {
        const char* what;
        // Edits a freshly parsed copy of sampleIndex in place, so a row states only what it
        // spoils.
        std::function<void(ivra::json::Value&)> edit;
    };
    // The blob name must be exactly the upper-case id plus the extension, so a path, another
    // entry's id or a lower-case spelling makes the index unusable. One bad entry is enough to
    // refuse the whole index; the entry is not skipped.
    const std::vector<Case> cases = {
        {"missing usedAPFSClone", [](auto& d) { d["entries"][0].erase("usedAPFSClone"); }},
        {"missing config key", [](auto& d) { d["config"].erase("maxVaultBytes"); }},
        {"missing entries", [](auto& d) { d.erase("entries"); }},
        {"string for a number", [](auto& d) { d["entries"][0]["byteLength"] = "42"; }},
        {"fraction for an integer", [](auto& d) { d["config"]["maxVaultBytes"] = 1.5; }},
        {"unknown category", [](auto& d) { d["entries"][0]["category"] = "documents"; }},
        {"bad UUID", [](auto& d) { d["entries"][0]["id"] = "not-a-uuid"; }},
        {"date with a fraction", [](auto& d) { d["entries"][0]["capturedAt"] = "2026-12-13T08:13:26.5Z"; }},
        {"blob name leaving the folder", [](auto& d) { d["entries"][0]["vaultBlobName"] = "../../victim"; }},
        {"blob name of another id",
         [](auto& d) { d["entries"][0]["vaultBlobName"] = "11111111-2222-4333-8444-555555555555.pdf"; }},
        {"lower-case blob name", [](auto& d) { d["entries"][0]["vaultBlobName"] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.pdf"; }},
        {"extension holding a slash",
         [](auto& d) {
             // Here the blob name does agree with the id and extension, so comparing the two would
             // not be enough. The extension itself has to be refused for its slashes.
             d["entries"][0]["fileExtension"] = "x/../../victim";
             d["entries"][0]["vaultBlobName"] = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.x/../../victim";
         }},
        {"file name with a folder", [](auto& d) { d["entries"][0]["fileName"] = "../report.pdf"; }},
        {"file name ..", [](auto& d) { d["entries"][0]["fileName"] = ".."; }},
        {"empty file name", [](auto& d) { d["entries"][0]["fileName"] = ""; }},
    };
    for (const Case& c : cases) {
        auto document = ivra::json::parse(sampleIndex);
        c.edit(document);
        // A refused index returns an empty result and must also fill in a reason. The pointer is
        // optional, as the two calls after the loop leave it out.
        std::string failure;
        EXPECT_FALSE(decodeVaultIndex(ivra::json::write(document), &failure)) << c.what;
        EXPECT_FALSE(failure.empty()) << c.what;
    }
    // Text cut off in the middle and a top level that isn't an object both give an empty result;
    // no exception reaches the caller.
    EXPECT_FALSE(decodeVaultIndex("{\"config\":"));
    EXPECT_FALSE(decodeVaultIndex("[]"));
}

TEST(RecoveryVaultRecords, ConstructorsRelativePathAndSummary) {
    EXPECT_EQ(RecoveryVaultEntry({}, "/a", "/", "a", "", RescueFileCategory::other, "X", -5, {}, {}, false).byteLength, 0);
    // The revision limit is raised to at least 1: 0 and -3 both become 1, while 2 is kept.
    for (auto [given, stored] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {2, 2}})
        EXPECT_EQ(RecoveryVaultConfig({}, 1, 1, given, true).maxRevisionsPerFile, stored);

    struct PathCase {
        const char* folder;
        const char* original;
        const char* relative;
    };
    // A trailing slash on the folder makes no difference. In the last row "/Users/a/Docsx" begins
    // with the same letters as the folder but lies outside it, so the result falls back to the
    // file name alone.
    for (const PathCase& c : {PathCase{"/Users/a/Docs", "/Users/a/Docs/x/y.txt", "x/y.txt"},
                              PathCase{"/Users/a/Docs/", "/Users/a/Docs/x/y.txt", "x/y.txt"},
                              PathCase{"/Users/a/Docs", "/Users/a/Docsx/y.txt", "y.txt"}}) {
        RecoveryVaultEntry entry;
        entry.protectedFolderPath = c.folder;
        entry.originalPath = c.original;
        entry.fileName = "y.txt";
        EXPECT_EQ(entry.relativePath(), c.relative) << c.folder << " " << c.original;
    }

    ScratchFolder folder;
    // Holds ten bytes, the length given to its entry below. The two "gone" names are never
    // created, which makes their originals missing on disk.
    std::ofstream(folder / "present.txt") << "0123456789";
    auto entryAt = [&](const std::string& name, std::int64_t bytes, bool cloned) {
        RecoveryVaultEntry entry;
        entry.originalPath = (folder / name).string();
        entry.byteLength = bytes;
        entry.usedAPFSClone = cloned;
        return entry;
    };
    RecoveryVaultConfig config;
    config.protectedFolders = {folder.path().string()};
    const RecoveryVaultSummary summary =
        summarize(config, {entryAt("present.txt", 10, false), entryAt("gone.txt", 20, true), entryAt("gone2.txt", 5, false)});
    // All 3 entries count towards the total of 10 + 20 + 5 = 35 bytes. The 2 whose originals are
    // missing account for 20 + 5 = 25 of them.
    EXPECT_EQ(summary, (RecoveryVaultSummary{1, 3, 2, 1, 35, 25, 1}));
    EXPECT_EQ(recoveryVaultSummaryFromJson(toJson(summary)), summary);
}

}  // namespace
}  // namespace lumbra
