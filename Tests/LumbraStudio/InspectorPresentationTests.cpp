// The inspector column's rules without a display: the preview area's choice,
// the hex panel against hexdump, the metadata rows, the actions and the
// recovery button.

#include <gtest/gtest.h>

#include <filesystem>

#include "LumbraApp/Views/Carver/InspectorPresentation.hpp"
#include "LumbraApp/Views/Shared/StudioDateText.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace lumbra::app {

// GoogleTest finds this by argument-dependent lookup when a row comparison fails, and prints "Size
// = 2.0 KB" instead of raw bytes. It has to stay outside the unnamed namespace below, which that
// lookup does not search.
void PrintTo(const InspectorMetaRow& row, std::ostream* out) { *out << row.label << " = " << row.value; }

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::runProgram;

// English and Turkish have their own wording in the expectations below. German stands for a
// language without one, so its cases expect the English words.
const ivra::IvraLanguage en(ivra::IvraLanguage::en);
const ivra::IvraLanguage tr(ivra::IvraLanguage::tr);
const ivra::IvraLanguage de(ivra::IvraLanguage::de);

// The rows are ordered by precedence: each winning flag is tested with lower-ranked flags also
// set, so swapping two rules in inspectorPreviewContent breaks a row.
TEST(InspectorPresentation, ThePreviewAreaTakesTheFirstRuleThatHolds) {
    using C = InspectorPreviewContent;
    struct Case {
        bool loading, hex, image, text;
        C expected;
    };
    const Case cases[] = {
        // Choosing hex while loading keeps the skeleton until loading ends.
        {true, true, true, true, C::skeleton},
        {false, true, true, true, C::hex},
        // The hex panel shows even without a dump (it then says so).
        {false, true, false, false, C::hex},
        {false, false, true, true, C::picture},
        {false, false, false, true, C::text},
        {false, false, false, false, C::none},
    };
    // The four flags are streamed as digits, so a failure showing 0011 means image and text were
    // set while loading and hex were not.
    for (const auto& c : cases)
        EXPECT_EQ(inspectorPreviewContent(c.loading, c.hex, c.image, c.text), c.expected)
            << c.loading << c.hex << c.image << c.text;
}

/// hexdump's own lines with the hex digits (offsets and byte cells, not the printable column) in upper case.
std::string upperCasedHexdump(const std::string& out) {
    // Lines are joined with a newline between them and none at the end, so the final newline that
    // hexdump prints is dropped. The panel text is expected in that same form.
    std::string result;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        // The first " |" opens the printable column, because offsets and byte cells hold only hex
        // digits and spaces. A later bar belongs to the data. The "*" line and the closing offset
        // line have no bar and are converted whole.
        const std::size_t bar = line.find(" |");
        const std::size_t upTo = bar == std::string::npos ? line.size() : bar;
        for (std::size_t index = 0; index < upTo; ++index)
            if (line[index] >= 'a' && line[index] <= 'f') line[index] = static_cast<char>(line[index] - 'a' + 'A');
        if (!result.empty()) result += '\n';
        result += line;
        // Steps over the newline. When the last line has none, start lands past the end and the
        // loop stops.
        start = end + 1;
    }
    return result;
}

TEST(InspectorPresentation, TheHexPanelReadsAsHexdumpOfTheSameBytes) {
    if (!haveProgram("hexdump")) GTEST_SKIP() << "hexdump (bsdextrautils) missing";
    lumbra::testing::ScratchFolder folder;
    // A picture's head, a run of zeros (folded into "*"), printable text with a "|" and a short last line.
    std::string bytes = lumbra::testing::readFile(std::string(LUMBRA_TEST_DATA_DIR) + "/carving/photo.jpg").substr(0, 1500);
    // The count constructor is needed because a literal would end at its first zero byte. The
    // zeros fill offsets 1500 to 1699, the 46 characters of text follow up to 1745, and the Z run
    // ends at 6745. These positions rely on the photo supplying its full 1500 bytes, since substr
    // returns fewer without an error.
    bytes += std::string(200, '\0');
    bytes += "plain | text with Upper and lower case abcdef ";
    bytes += std::string(5000, 'Z');
    const std::string image = folder.file("bytes.bin");
    lumbra::testing::writeFile(image, bytes);

    struct Case {
        std::uint64_t offset;
        std::size_t length;
    };
    // {0, 19} leaves a last line of three bytes and {0, 16} fills exactly one line. Offsets 1 and
    // 1500 are not multiples of 16, so lines must be counted from the requested offset. {6700, 46}
    // ends on the last byte of the file, so changing the sample's size means adjusting it.
    const Case cases[] = {{0, 19}, {0, 2048}, {4096, 2048}, {1500, 700}, {1, 2048}, {6700, 46}, {0, 16}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> slice(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length));
        // The slice does not know where it came from, so its offset is passed along for the
        // address column. The dump then goes through inspectorHexPanelText, which means the
        // comparison covers both functions together.
        const std::string dump = RawSourceReader::formatHexDump(slice, c.offset, 2048);
        // Reads the same window from the file: -s skips to the offset, -n limits the length, and
        // the printed addresses still count from the start of the file.
        const auto reference = runProgram({"hexdump", "-C", "-s", std::to_string(c.offset), "-n",
                                           std::to_string(c.length), image});
        ASSERT_EQ(reference.exitCode, 0);
        EXPECT_EQ(inspectorHexPanelText(dump, en), upperCasedHexdump(reference.out))
            << "offset " << c.offset << " length " << c.length;
    }

    // No dump at all, and an empty one.
    EXPECT_EQ(inspectorHexPanelText(std::nullopt, en), "No raw bytes readable.");
    EXPECT_EQ(inspectorHexPanelText(std::nullopt, tr), "Ham bayt okunamadı.");
    // An empty dump counts as present, so the panel stays blank rather than showing the message
    // for a missing one.
    EXPECT_EQ(inspectorHexPanelText(std::string(), en), "");
    // A text in another layout is shown as it came.
    EXPECT_EQ(inspectorHexPanelText(std::string("not a dump"), en), "not a dump");
}

TEST(InspectorPresentation, TheModifiedDateIsInTheAbbreviatedStyleOfTheLocale) {
    // Noon UTC stays on the 13th in every time zone within eleven hours.
    const auto noon = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'163'200));
    const struct {
        const char* locale;
        const char* date;
        // Pieces of the longer and shorter date styles: full month names, weekdays and, for two
        // locales, the all-numeric form.
        std::vector<const char*> absent;
    } cases[] = {
        {"en_US", "Dec 13, 2026", {"December", "Sunday", "12/13/26"}},
        {"tr_TR", "13 Ara 2026", {"Aralık", "Pazar", "13.12.2026"}},
        {"de_DE", "13. Dez. 2026", {"Dezember", "Sonntag"}},
    };
    for (const auto& c : cases) {
        const std::string text = studioAbbreviatedDateTime(noon, QLocale(QString::fromLatin1(c.locale)));
        // The date is searched for within the text instead of comparing the whole, because the
        // time beside it depends on the machine's time zone.
        EXPECT_NE(text.find(c.date), std::string::npos) << c.locale << ": " << text;
        for (const char* absent : c.absent) EXPECT_EQ(text.find(absent), std::string::npos) << c.locale << ": " << text;
        EXPECT_NE(text.find(':'), std::string::npos) << c.locale << ": the time follows, " << text;
    }
}

// Builds the smallest item the tests need and leaves the other fields at their defaults for each
// test to fill in. The length of 2048 is what every metadata case expects to read as "2.0 KB".
RecoverableFileItem item(RescueFileCategory category, RescueSourceKind kind, RescueIntegrity integrity) {
    RecoverableFileItem value;
    value.id = Uuid::random();
    value.displayName = "file";
    value.category = category;
    value.sourceKind = kind;
    value.integrity = integrity;
    value.byteLength = 2048;
    return value;
}

TEST(InspectorPresentation, MetadataRowsFollowTheItemAndTheLanguage) {
    // Ignores its argument, so the date row depends on neither the clock nor the locale and reads
    // the same in both languages.
    const auto fixedDate = [](const Date&) { return std::string("13 Dec 2026 22:41"); };
    // A full 64-digit digest. The rows show its first 16 digits followed by an ellipsis.
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

    RecoverableFileItem carved = item(RescueFileCategory::photo, RescueSourceKind::rawCarve, RescueIntegrity::partial);
    // 4096 is 0x1000, the form the offset row shows.
    carved.byteOffset = 4096;
    carved.sha256 = digest;
    // The lengths add up to the item's 2048 bytes. All three entries count towards "3 extents",
    // including the one whose flag is set.
    carved.extents = std::vector<FileByteExtent>{{4096, 1024, false}, {9000, 512, false}, {12000, 512, true}};
    CarvedFileMetadata metadata;
    metadata.pixelWidth = 640;
    metadata.pixelHeight = 480;
    metadata.cameraModel = "Canon";

    RecoverableFileItem snapshot = item(RescueFileCategory::document, RescueSourceKind::apfsSnapshot,
                                        RescueIntegrity::excellent);
    // Set on purpose although no offset row is expected: the source kind decides whether the row
    // appears, not the presence of a value.
    snapshot.byteOffset = 4096;
    snapshot.relativeOriginalPath = "Documents/letter.pdf";
    // A default date is still a present one, so the row appears. Only an unset date removes it.
    snapshot.modifiedAt = Date{};
    snapshot.extents = std::vector<FileByteExtent>{{0, 2048, false}};

    // Copied once the snapshot is complete, then changed in two fields. An empty path has to drop
    // its row just as the reset date does.
    RecoverableFileItem emptyPath = snapshot;
    emptyPath.relativeOriginalPath = std::string();
    emptyPath.modifiedAt.reset();

    struct Case {
        const char* name;
        RecoverableFileItem item;
        std::optional<CarvedFileMetadata> metadata;
        ivra::IvraLanguage language;
        std::vector<InspectorMetaRow> rows;
    };
    const Case cases[] = {
        {"raw-carved photo, three runs, digest, summary", carved, metadata, en,
         {{"Size", "2.0 KB"},
          {"Offset", "0x1000"},
          {"Integrity", "Partial"},
          {"Fragmented Runs", "3 extents"},
          {"EXIF / Info", "640×480 px · Canon"},
          {"SHA-256", "0123456789abcdef…"}}},
        {"the same in Turkish", carved, metadata, tr,
         {{"Boyut", "2.0 KB"},
          {"Offset", "0x1000"},
          {"Bütünlük", "Kısmi"},
          {"Parçalı Bloklar", "3 parça"},
          {"EXIF / Info", "640×480 px · Canon"},
          {"SHA-256", "0123456789abcdef…"}}},
        // Metadata without a summary shows no info row; a third language gets English words.
        {"German interface", carved, CarvedFileMetadata{}, de,
         {{"Size", "2.0 KB"},
          {"Offset", "0x1000"},
          {"Integrity", "Partial"},
          {"Fragmented Runs", "3 extents"},
          {"SHA-256", "0123456789abcdef…"}}},
        // Not raw-carved: no offset; one run: no fragment row.
        {"snapshot file", snapshot, std::nullopt, en,
         {{"Size", "2.0 KB"},
          {"Original Path", "Documents/letter.pdf"},
          {"Modified", "13 Dec 2026 22:41"},
          {"Integrity", "Excellent"}}},
        {"snapshot file in Turkish", snapshot, std::nullopt, tr,
         {{"Boyut", "2.0 KB"},
          {"Orijinal Yol", "Documents/letter.pdf"},
          {"Tarih", "13 Dec 2026 22:41"},
          {"Bütünlük", "Mükemmel"}}},
        {"empty original path", emptyPath, std::nullopt, en, {{"Size", "2.0 KB"}, {"Integrity", "Excellent"}}},
    };
    // The vectors are compared whole, so the order of the rows and the absence of extra ones are
    // checked along with their text.
    for (const auto& c : cases)
        EXPECT_EQ(inspectorMetadataRows(c.item, c.metadata, c.language, fixedDate), c.rows) << c.name;
}

TEST(InspectorPresentation, ActionsExistOnlyWhereTheyCanAct) {
    using K = RescueSourceKind;
    using F = RescueFileCategory;
    using I = RescueIntegrity;
    struct Case {
        const char* name;
        F category;
        K kind;
        I integrity;
        std::optional<std::string> sha;
        std::optional<std::string> hex;
        InspectorActions expected;
    };
    // The expected values are, in order, copying the digest, copying the hex dump and the
    // hand-off. The hand-off is true only for partial photos, raw photos and videos that were not
    // raw-carved; the partial PDF fails on category and the good PNG on integrity.
    const Case cases[] = {
        {"raw-carved partial JPEG: no hand-off", F::photo, K::rawCarve, I::partial, "ab", "00", {true, true, false}},
        {"partial PNG from a folder scan", F::photo, K::documentRevisions, I::partial, std::nullopt, "00",
         {false, true, true}},
        {"partial RAW from the trash", F::rawPhoto, K::trashScavenge, I::partial, std::nullopt, "00", {false, true, true}},
        {"partial video from a snapshot", F::video, K::apfsSnapshot, I::partial, std::nullopt, "00", {false, true, true}},
        {"partial PDF from a folder scan", F::document, K::autoSaveCache, I::partial, std::nullopt, "00",
         {false, true, false}},
        {"good PNG from a folder scan", F::photo, K::autoSaveCache, I::good, std::nullopt, "00", {false, true, false}},
        // An empty dump (not an absent one) and an empty digest hide their copy buttons.
        {"empty dump and digest", F::other, K::rawCarve, I::good, std::string(), std::string(), {false, false, false}},
        {"nothing read", F::other, K::rawCarve, I::good, std::nullopt, std::nullopt, {false, false, false}},
    };
    for (const auto& c : cases) {
        // The dump is not part of the item, so it is passed to inspectorActions separately, while
        // the digest is set on the item.
        RecoverableFileItem value = item(c.category, c.kind, c.integrity);
        value.sha256 = c.sha;
        EXPECT_EQ(inspectorActions(value, c.hex), c.expected) << c.name;
    }
}

TEST(InspectorPresentation, TheRecoveryButtonCountsEverySelectedIdAndWaitsForTheRun) {
    struct Case {
        std::size_t selected;
        bool recovering;
        ivra::IvraLanguage language;
        InspectorRecoveryButton expected;
    };
    // The second value is true only with a selection and no run in progress, and the third follows
    // the run even when nothing is selected. The label keeps its count during a run, and 1234 is
    // written without a thousands separator.
    const Case cases[] = {
        {0, false, en, {"Recover Selected (0)", false, false}},
        {6, false, en, {"Recover Selected (6)", true, false}},
        {6, true, en, {"Recover Selected (6)", false, true}},
        {1234, false, tr, {"Seçilenleri Kurtar (1234)", true, false}},
        {0, true, de, {"Recover Selected (0)", false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inspectorRecoveryButton(c.selected, c.recovering, c.language), c.expected) << c.selected;
}

}  // namespace
}  // namespace lumbra::app
