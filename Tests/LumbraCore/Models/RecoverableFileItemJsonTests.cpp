/*
 * Tests how RecoverableFileItem is built, written as JSON and read back. Two samples feed the
 * tests: one with every optional field filled and a fixed id, and one with those fields empty and
 * a new id on each call. The constructors correct negative lengths, while the reader keeps stored
 * numbers as they are but is strict about types, names and required keys. The exact written text
 * is pinned too, so a change of key order, spacing or escaping shows up here.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {
namespace {

using ivra::json::JsonError;
using ivra::json::Value;

// The text must be a date that parseIsoDate accepts, because the result is dereferenced without a
// check.
Date dateOf(const char* text) { return *ivra::parseIsoDate(text); }

// The id is fixed so that separate calls give equal items and the written text can be compared
// byte for byte. The extents add up to the item's length, 4096 + 4096 + 808 = 9000, with the
// sparse one counted in.
RecoverableFileItem fragmentedItem() {
    return RecoverableFileItem(*Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), "report.docx", "docx",
                               RescueFileCategory::document, RescueSourceKind::rawCarve, "/dev/sdb",
                               std::string("Users/me/report.docx"), 1048576, 9000,
                               std::vector<FileByteExtent>{{1048576, 4096, false}, {0, 4096, true}, {2097152, 808, false}},
                               RescueIntegrity::excellent,
                               std::string("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
                               dateOf("2025-03-04T05:06:07Z"), "NTFS MFT record 37");
}

// Uuid::random() makes each call return a different item. A test that compares a copy with its
// source must therefore keep the first result in a variable.
RecoverableFileItem carvedItem() {
    return RecoverableFileItem(Uuid::random(), "f00001.jpg", "jpg", RescueFileCategory::photo,
                               RescueSourceKind::rawCarve, "/home/me/card.img", std::nullopt, 512, 2048, std::nullopt,
                               RescueIntegrity::partial, std::nullopt, std::nullopt, "");
}

// Passes through written text, so the writer and parser are tested together with toJson and the
// reader.
RecoverableFileItem roundTrip(const RecoverableFileItem& item) {
    return recoverableFileItemFromJson(ivra::json::parse(ivra::json::write(toJson(item))));
}

TEST(RecoverableFileItem, ConstructorsClampLengthsOnly) {
    // Only signed lengths can be negative, and they are raised to 0. Offsets are unsigned and pass
    // through unchanged, even at UINT64_MAX.
    const RecoverableFileItem item(Uuid::random(), "a", "bin", RescueFileCategory::other, RescueSourceKind::rawCarve,
                                   "/x", std::nullopt, UINT64_MAX, -1, std::nullopt, RescueIntegrity::good,
                                   std::nullopt, std::nullopt, "");
    EXPECT_EQ(item.byteLength, 0);
    EXPECT_EQ(item.byteOffset, UINT64_MAX);
    EXPECT_EQ(FileByteExtent(7, -5, false).length, 0);
    EXPECT_EQ(FileByteExtent(7, -5, false).offset, 7u);
}

TEST(RecoverableFileItem, PersistedStringsAndCaseLists) {
    // The counts and the first and last entries pin these lists, so a new category or a changed
    // end must be matched here.
    ASSERT_EQ(allRescueFileCategories.size(), 8u);
    EXPECT_EQ(allRescueFileCategories.front(), RescueFileCategory::photo);
    EXPECT_EQ(allRescueFileCategories.back(), RescueFileCategory::other);
    EXPECT_EQ(allRescueIntegrities.size(), 3u);
    for (auto category : allRescueFileCategories)
        EXPECT_EQ(rescueFileCategoryFromRawValue(rawValue(category)), category);
    // These strings are stored in files, so renaming one would make existing records unreadable.
    // The raw name can differ from the enumerator: rawPhoto is stored as "RAW".
    EXPECT_EQ(rescueFileCategoryFromRawValue("RAW"), RescueFileCategory::rawPhoto);
    EXPECT_EQ(labelTR(RescueFileCategory::database), "Veritabanları");
    EXPECT_EQ(symbolName(RescueFileCategory::rawPhoto), "camera.aperture");
    EXPECT_EQ(labelTR(RescueIntegrity::good), "İyi");
    // Matching is exact: a different case, a trailing space, an unknown name and an empty string
    // all give no category.
    for (const char* wrong : {"photos", "Photos ", "Video", "raw", ""})
        EXPECT_FALSE(rescueFileCategoryFromRawValue(wrong)) << wrong;
    EXPECT_FALSE(rescueSourceKindFromRawValue("RawCarve"));
    EXPECT_EQ(rescueSourceKindFromRawValue("autoSaveCache"), RescueSourceKind::autoSaveCache);
    EXPECT_FALSE(rescueIntegrityFromRawValue("excellent"));
}

TEST(RecoverableFileItem, WrittenFormIsSortedWithEscapedSlashes) {
    // The id comes out in upper case although the sample spells it in lower case. Extents keep
    // their given order, unlike the object keys, which are sorted.
    EXPECT_EQ(ivra::json::write(toJson(fragmentedItem())),
              R"({
  "byteLength" : 9000,
  "byteOffset" : 1048576,
  "category" : "Documents",
  "displayName" : "report.docx",
  "extents" : [
    {
      "isSparse" : false,
      "length" : 4096,
      "offset" : 1048576
    },
    {
      "isSparse" : true,
      "length" : 4096,
      "offset" : 0
    },
    {
      "isSparse" : false,
      "length" : 808,
      "offset" : 2097152
    }
  ],
  "fileExtension" : "docx",
  "id" : "0F8FAD5B-D9CB-469F-A165-70867728950E",
  "integrity" : "Excellent",
  "modifiedAt" : "2025-03-04T05:06:07Z",
  "notes" : "NTFS MFT record 37",
  "relativeOriginalPath" : "Users\/me\/report.docx",
  "sha256" : "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
  "sourceKind" : "rawCarve",
  "sourcePath" : "\/dev\/sdb"
})");
}

TEST(RecoverableFileItem, RoundTrips) {
    EXPECT_EQ(roundTrip(fragmentedItem()), fragmentedItem());
    const auto carved = carvedItem();
    const Value written = toJson(carved);
    // Empty optionals are omitted, not written as null, though the reader accepts both forms.
    for (const char* absent : {"sha256", "extents", "relativeOriginalPath", "modifiedAt"})
        EXPECT_FALSE(written.contains(absent)) << absent;
    EXPECT_EQ(roundTrip(carved), carved);
    EXPECT_EQ(std::hash<RecoverableFileItem>{}(roundTrip(carved)), std::hash<RecoverableFileItem>{}(carved));
    EXPECT_NE(carved, carvedItem()) << "every item has its own id";

    // A fraction of a second does not survive the writer, so the copy differs.
    auto precise = fragmentedItem();
    // The written date has whole seconds only: 05:06:07.250 is stored as 05:06:07, which is the
    // date of the unmodified sample.
    precise.modifiedAt = *precise.modifiedAt + std::chrono::milliseconds(250);
    EXPECT_NE(roundTrip(precise), precise);
    EXPECT_EQ(roundTrip(precise).modifiedAt, fragmentedItem().modifiedAt);
}

TEST(RecoverableFileItem, ReadingKeepsValuesAsWrittenAndTakesNullAsAbsent) {
    Value json = toJson(fragmentedItem());
    // Negative lengths survive reading, unlike construction, where they would become 0. Code that
    // takes items from JSON can't assume that lengths are at least 0.
    json["byteLength"] = -20;
    json["extents"][0]["length"] = -3;
    json["sha256"] = nullptr;
    json["modifiedAt"] = nullptr;
    json["relativeOriginalPath"] = nullptr;
    // Unknown keys are skipped, so a record with additional fields can still be read.
    json["somethingNew"] = "ignored";
    const auto item = recoverableFileItemFromJson(json);
    EXPECT_EQ(item.byteLength, -20);
    EXPECT_EQ((*item.extents)[0].length, -3);
    EXPECT_FALSE(item.sha256);
    EXPECT_FALSE(item.modifiedAt);
    EXPECT_FALSE(item.relativeOriginalPath);
    // Set to null only now, because the check on the first extent above needs the list to be
    // present.
    json["extents"] = nullptr;
    EXPECT_FALSE(recoverableFileItemFromJson(json).extents);
}

TEST(RecoverableFileItem, StrictReadingFails) {
    const Value good = toJson(fragmentedItem());
    // The four optional keys, sha256, extents, relativeOriginalPath and modifiedAt, are left out
    // because a record without them is valid.
    for (const char* key : {"id", "displayName", "fileExtension", "category", "sourceKind", "sourcePath", "byteOffset",
                            "byteLength", "integrity", "notes"}) {
        Value json = good;
        json.erase(key);
        EXPECT_THROW(recoverableFileItemFromJson(json), JsonError) << "missing " << key;
    }
    struct Case {
        const char* what;
        const char* key;
        Value value;
    };
    // Each row breaks one rule in an otherwise good record. UINT64_MAX is too large for the signed
    // byteLength, though the same number would fit the unsigned byteOffset. 10.0 is refused
    // although it is a whole number, because it is held as floating point. A null is an error for
    // notes, which is required, while the optional fields accept it.
    const Case cases[] = {
        {"lower-case category", "category", "photos"},
        {"capitalised source kind", "sourceKind", "RawCarve"},
        {"lower-case grade", "integrity", "excellent"},
        {"negative offset", "byteOffset", -1},
        {"fractional offset", "byteOffset", 1.5},
        {"offset as text", "byteOffset", "512"},
        {"length beyond signed 64 bits", "byteLength", UINT64_MAX},
        {"fractional length", "byteLength", 10.0},
        {"date with a fraction", "modifiedAt", "2025-03-04T05:06:07.5Z"},
        {"date without a time zone", "modifiedAt", "2025-03-04T05:06:07"},
        {"date as a number", "modifiedAt", 764000000},
        {"not a UUID", "id", "1234"},
        {"digest as a number", "sha256", 5},
        {"extents as an object", "extents", Value::object()},
        {"extent without isSparse", "extents", Value::array({Value{{"offset", 1}, {"length", 2}}})},
        {"extent with a negative offset", "extents",
         Value::array({Value{{"offset", -1}, {"length", 2}, {"isSparse", false}}})},
        {"notes as null", "notes", nullptr},
    };
    for (const auto& testCase : cases) {
        // Copying the good record again keeps the change from one row out of the next.
        Value json = good;
        json[testCase.key] = testCase.value;
        EXPECT_THROW(recoverableFileItemFromJson(json), JsonError) << testCase.what;
    }
    // The top level must be an object; an array fails with the same JsonError and not some other
    // exception.
    EXPECT_THROW(recoverableFileItemFromJson(Value::array()), JsonError);
}

}  // namespace
}  // namespace lumbra
