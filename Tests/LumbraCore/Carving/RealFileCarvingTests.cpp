// Files made by real tools (see Tests/Data/carving/make-fixtures.sh), placed at
// known offsets in random filler: one straddles the first 4 MiB window
// boundary, one has its "ftyp" tag just after the second, several start off
// the sector grid.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace lumbra {
namespace {

using namespace carving_test;

// How much the test asks of a placed file: proven needs an excellent item of exactly the original
// length, guessed a partial item at least that long.
enum class End { proven, guessed };

// One fixture and what the scan must say of it. The offset also keys the maps in the test, so two
// entries must never share one.
struct Placement {
    const char* file;
    std::uint64_t offset;
    const char* extension;
    RescueFileCategory category;
    End end;
};

const Placement placements[] = {
    {"photo.jpg", 12288, "jpg", RescueFileCategory::photo, End::proven},
    {"picture.png", 1000003, "png", RescueFileCategory::photo, End::proven},
    {"drawing.gif", 1300000, "gif", RescueFileCategory::photo, End::proven},
    {"bitmap.bmp", 1600512, "bmp", RescueFileCategory::photo, End::proven},
    {"scan.tif", 1900001, "tif", RescueFileCategory::rawPhoto, End::proven},
    {"clip.mp4", 4194304 - 1000, "mp4", RescueFileCategory::video, End::proven},
    {"tone.wav", 4600000, "wav", RescueFileCategory::audio, End::proven},
    {"tone.mp3", 5000000, "mp3", RescueFileCategory::audio, End::proven},
    {"tone.flac", 5600000, "flac", RescueFileCategory::audio, End::proven},
    {"document.pdf", 6000000, "pdf", RescueFileCategory::document, End::proven},
    {"bundle.zip", 6300001, "zip", RescueFileCategory::archive, End::proven},
    {"letter.docx", 6600000, "docx", RescueFileCategory::document, End::proven},
    {"records.sqlite", 6900000, "sqlite", RescueFileCategory::database, End::proven},
    {"numbers.txt.gz", 7200000, "gz", RescueFileCategory::archive, End::proven},
    {"numbers.txt.xz", 7500000, "xz", RescueFileCategory::archive, End::proven},
    {"numbers.7z", 7800000, "7z", RescueFileCategory::archive, End::proven},
    {"clip.mov", 2 * 4194304 - 2, "mov", RescueFileCategory::video, End::proven},
};

std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(LUMBRA_TEST_DATA_DIR) / "carving" / name;
}

TEST(RealFileCarving, FilesWithAProvableEndComeBackByteExact) {
    ScratchFolder folder;
    // The fixed seed gives the same filler every run, so a failure can be repeated.
    Bytes image = randomBytes(9 * 1024 * 1024, 20261213);
    std::map<std::uint64_t, Bytes> originals;
    for (const Placement& placement : placements) {
        const Bytes bytes = readFile(fixture(placement.file));
        // An empty read stops the test here, under the fixture's name, rather than later as a file
        // that was not found.
        ASSERT_FALSE(bytes.empty()) << placement.file;
        place(image, placement.offset, bytes);
        originals[placement.offset] = bytes;
    }
    const auto imagePath = folder / "card.img";
    writeFile(imagePath, image);

    FileCarvingEngine engine;
    const auto items =
        engine.scan(imagePath.string(), std::nullopt, 0, std::nullopt, everyCategory(), true, 128, false);
    // Holds pointers into items, which must outlive the map. Were two items to share an offset,
    // the later one would win.
    std::map<std::uint64_t, const RecoverableFileItem*> byOffset;
    for (const RecoverableFileItem& item : items) byOffset[item.byteOffset] = &item;

    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.file);
        // Uses find because operator[] would insert a null pointer for a missing offset. The
        // assertion after it ends the test, so the last loop can dereference byOffset entries
        // without checking.
        const auto found = byOffset.find(placement.offset);
        ASSERT_NE(found, byOffset.end()) << "not found at " << placement.offset;
        const RecoverableFileItem& item = *found->second;
        const Bytes& original = originals[placement.offset];
        EXPECT_EQ(item.fileExtension, placement.extension);
        EXPECT_EQ(item.category, placement.category);
        switch (placement.end) {
        case End::proven:
            EXPECT_EQ(item.integrity, RescueIntegrity::excellent);
            EXPECT_EQ(item.byteLength, static_cast<std::int64_t>(original.size()));
            break;
        case End::guessed:
            EXPECT_EQ(item.integrity, RescueIntegrity::partial);
            EXPECT_GE(item.byteLength, static_cast<std::int64_t>(original.size()));
            break;
        }
    }

    const auto destination = folder / "recovered";
    const RecoveryBatchResult result =
        engine.recoverItems(items, destination.string(), imagePath.string(), std::nullopt, true, true, false);
    // A copy of a guessed length is counted as partial and said so, never as recovered.
    const auto guessed = static_cast<std::int64_t>(
        std::count_if(std::begin(placements), std::end(placements), [](const Placement& p) { return p.end == End::guessed; }));
    // Counted against everything the scan listed, not just the placements, since all items are
    // handed to recovery. Each guessed entry moves one from recovered to partial and adds one
    // error.
    EXPECT_EQ(result.recoveredCount, static_cast<std::int64_t>(items.size()) - guessed);
    EXPECT_EQ(result.partialCount, guessed);
    EXPECT_EQ(static_cast<std::int64_t>(result.errors.size()), guessed);

    // Every manifest row names a file whose digest, by an outside tool, is the row's.
    std::istringstream manifest(readText(destination / "Lumbra-Manifest.csv"));
    std::string line;
    // Drops the header line, so that rows counts only items.
    std::getline(manifest, line);
    std::size_t rows = 0;
    std::map<std::string, std::string> digestByPath;
    while (std::getline(manifest, line)) {
        ++rows;
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        // Splits at commas outside quotes and drops the quotes themselves: "a,b",c gives a,b and
        // then c.
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) fields.push_back(std::exchange(field, {}));
            else field.push_back(c);
        }
        // No comma follows the last field, so the loop leaves it unpushed.
        fields.push_back(field);
        // Must come before fields 5 and 6, the digest and the path, are indexed.
        ASSERT_EQ(fields.size(), 7u) << line;
        EXPECT_EQ(sha256sumOf(fields[6]), fields[5]) << fields[6];
        digestByPath[fields[6]] = fields[5];
    }
    EXPECT_EQ(rows, items.size());

    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.file);
        const RecoverableFileItem& item = *byOffset[placement.offset];
        // Copies are expected in a folder named after the category's raw value, under the item's
        // display name.
        const auto copy = destination / std::string(rawValue(item.category)) / item.displayName;
        const Bytes recovered = readFile(copy);
        const Bytes& original = originals[placement.offset];
        switch (placement.end) {
        case End::proven:
            EXPECT_EQ(recovered, original);
            break;
        case End::guessed:
            // Must stop the test when the copy is shorter: std::equal below reads as many bytes
            // from the copy as the original has, and would run past its end.
            ASSERT_GE(recovered.size(), original.size());
            EXPECT_TRUE(std::equal(original.begin(), original.end(), recovered.begin()));
            break;
        }
    }
}

}  // namespace
}  // namespace lumbra
