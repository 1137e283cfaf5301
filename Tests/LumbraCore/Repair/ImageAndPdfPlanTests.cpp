// The JPEG, PNG and PDF heals and the RAW preview extraction as pure plans:
// exact texts in both languages, diagnostics and output bytes.

#include <gtest/gtest.h>

#include "LumbraCore/Engine/Repair/RepairPlans.hpp"
#include "RepairTestSupport.hpp"

namespace {

using namespace lumbra::repairtest;
using namespace std::literals;
using lumbra::repair::RepairOutcome;

// One row of a heal table. Rows describe heals that succeed, and the diagnostics are compared as a
// whole list, order included, so an empty list means the plan must report nothing.
struct PlanCase {
    std::string name;
    Bytes input;
    Bytes expectedOutput;
    std::vector<std::string> diagnostics;
};

// The three heal plans share one signature, so a plain function pointer selects the one under
// test. A plan returns pieces rather than a finished file; materialize joins them, and it needs
// the same input the plan saw because a piece can be a range of that input.
void expectPlan(const PlanCase& c, RepairOutcome (*plan)(std::span<const std::uint8_t>)) {
    const RepairOutcome outcome = plan(c.input);
    EXPECT_TRUE(outcome.succeeded) << c.name;
    EXPECT_EQ(outcome.diagnostics, c.diagnostics) << c.name;
    EXPECT_EQ(materialize(outcome, c.input), c.expectedOutput) << c.name;
}

const Bytes eoi{0xFF, 0xD9};

TEST(JPEGHealPlan, EdgeCases) {
    const Bytes healthy = jpeg();
    const Bytes noEnd = jpeg(20, false);
    // An APP0 whose data holds FF D9 at index 10, and no end marker behind the scan.
    Bytes earlyEnd{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x0A, 1, 2, 3, 4, 0xFF, 0xD9, 5, 6};
    // The APP0 length 0x000A counts its own two bytes, so the segment covers indexes 4 to 13 and
    // the scan marker appended here lands at 14. A walk by lengths steps over the FF D9 at 10,
    // while a plain byte search would take it for the end of the image.
    earlyEnd = earlyEnd + Bytes{0xFF, 0xDA, 0x00, 0x04, 0, 0, 0x41, 0x42, 0x43};
    // A camera JPEG cut inside its scan: the only end marker is its EXIF thumbnail's.
    const Bytes thumbnail = jpeg(40);
    // The explicit length 6 keeps both zero bytes of the Exif prefix, which a plain C string would
    // lose. The thumbnail brings its own FF D9 in front of the outer scan; trimming behind that
    // one would throw the whole picture away, so the plan must append a marker instead.
    const Bytes cutCameraJPEG = jpeg(200, false, bytesOf(std::string("Exif\0\0", 6)) + thumbnail);
    // Segments that cannot be walked to a scan: no end marker counts, nothing is cut.
    Bytes unwalkable = jpeg();
    // Index 4 is the high byte of the first segment's length, which now claims at least 0x7F00 =
    // 32512 bytes and leads the walk past the end. The FF D9 at the end of the file then no longer
    // counts, and a second one is appended.
    unwalkable[4] = 0x7F;
    const std::vector<PlanCase> cases = {
        {"healthy", healthy, healthy, {}},
        {"100 leading bytes", filler(100) + healthy, healthy,
         {"Stripped 100 corrupted leading bytes before SOI (FF D8 FF)."}},
        {"trailing garbage", healthy + filler(7, 0x00), healthy,
         {"Trimmed 7 trailing garbage bytes after EOI (FF D9)."}},
        {"both ends", filler(3) + healthy + filler(5), healthy,
         {"Stripped 3 corrupted leading bytes before SOI (FF D8 FF).",
          "Trimmed 5 trailing garbage bytes after EOI (FF D9)."}},
        {"end marker cut", noEnd, noEnd + eoi, {"Appended missing JPEG End-of-Image (FF D9) trailer."}},
        {"only end marker at index 10", earlyEnd, earlyEnd + eoi,
         {"Appended missing JPEG End-of-Image (FF D9) trailer."}},
        {"truncated behind a thumbnail", cutCameraJPEG, cutCameraJPEG + eoi,
         {"Appended missing JPEG End-of-Image (FF D9) trailer."}},
        {"unwalkable segments", unwalkable, unwalkable + eoi, {"Appended missing JPEG End-of-Image (FF D9) trailer."}},
    };
    for (const auto& c : cases) expectPlan(c, lumbra::repair::planJPEGHeal);
}

TEST(JPEGHealPlan, SummariesCountTheFixesInBothLanguages) {
    auto outcome = lumbra::repair::planJPEGHeal(jpeg());
    EXPECT_EQ(outcome.summaryEN, "JPEG structure healed (0 fix(es) applied).");
    EXPECT_EQ(outcome.summaryTR, "JPEG yapısı onarıldı (0 düzeltme uygulandı).");
    // Two leading bytes to strip and a missing end marker make two fixes. The number in the
    // summary goes with the number of diagnostics, which is why a healthy file reports 0.
    outcome = lumbra::repair::planJPEGHeal(filler(2) + jpeg(20, false));
    EXPECT_EQ(outcome.summaryEN, "JPEG structure healed (2 fix(es) applied).");
    EXPECT_EQ(outcome.summaryTR, "JPEG yapısı onarıldı (2 düzeltme uygulandı).");
}

TEST(JPEGHealPlan, FindsTheScanByWalkingSegmentLengths) {
    EXPECT_EQ(lumbra::repair::firstStartOfScan(jpeg()), 20u);
    // An FF DA inside a segment's data is not a scan.
    const Bytes hidden = jpeg(10, true, Bytes{0xFF, 0xDA, 0, 4, 0, 0});
    // The extra segment takes 10 bytes, 4 for marker and length and 6 for data, so the real scan
    // moves from 20 to 30. The FF DA in its data sits at a lower offset and must be stepped over.
    EXPECT_EQ(lumbra::repair::firstStartOfScan(hidden), 30u);
    // The length 0x0040 claims 64 bytes in a file of 7, so the walk gives up instead of reading
    // past the end.
    EXPECT_EQ(lumbra::repair::firstStartOfScan(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 0}), std::nullopt);
    // An end marker stops the walk, so the FF DA behind it is not reported.
    EXPECT_EQ(lumbra::repair::firstStartOfScan(Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA}), std::nullopt);
}

const Bytes pngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// IEND has no data and its CRC covers just the type and the data, so these 12 bytes are the same
// in every PNG and can be appended as a constant.
const Bytes iendChunk{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

TEST(PNGHealPlan, EdgeCases) {
    // One IDAT chunk: length 1, type, the data byte 7 and four CRC bytes. The rows expect these
    // bytes back unchanged, as the heal works on what surrounds the chunks.
    const Bytes body = pngSignature + Bytes{0, 0, 0, 1, 'I', 'D', 'A', 'T', 7, 1, 2, 3, 4};
    const Bytes healthy = body + iendChunk;
    const std::vector<PlanCase> cases = {
        {"healthy", healthy, healthy, {}},
        {"leading garbage", filler(9) + healthy, healthy, {"Stripped 9 leading corrupted bytes before PNG header."}},
        {"no IEND", body, healthy, {"Appended missing canonical PNG IEND trailer chunk."}},
        {"3 bytes after IEND", healthy + filler(3), healthy, {"Trimmed 3 trailing bytes after IEND."}},
    };
    for (const auto& c : cases) expectPlan(c, lumbra::repair::planPNGHeal);
    const auto outcome = lumbra::repair::planPNGHeal(body);
    EXPECT_EQ(outcome.summaryEN, "PNG header & IEND chunk repaired.");
    EXPECT_EQ(outcome.summaryTR, "PNG başlığı ve IEND bloğu onarıldı.");
}

TEST(PDFHealPlan, EdgeCases) {
    const Bytes document = bytesOf("%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n");
    const Bytes healthy = document + bytesOf("%%EOF\n");
    // Up to 8 bytes behind `%%EOF` are tolerated and kept as they are. From 9 on they are cut and
    // one newline is written in their place, so the output ends like the healthy file while the
    // diagnostic counts all bytes removed. The "Verified" line appears when nothing else was done;
    // a stripped or trimmed file does not get it.
    const std::vector<PlanCase> cases = {
        {"healthy", healthy, healthy, {"Verified `%PDF-` header and `%%EOF` trailer."}},
        {"CR LF kept", document + bytesOf("%%EOF\r\n"), document + bytesOf("%%EOF\r\n"),
         {"Verified `%PDF-` header and `%%EOF` trailer."}},
        {"8 trailing bytes kept", document + bytesOf("%%EOF") + filler(8), document + bytesOf("%%EOF") + filler(8),
         {"Verified `%PDF-` header and `%%EOF` trailer."}},
        {"9 trailing bytes cut", document + bytesOf("%%EOF") + filler(9), healthy,
         {"Trimmed 9 trailing garbage bytes after `%%EOF`."}},
        {"20 bytes of garbage", document + bytesOf("%%EOF") + filler(20), healthy,
         {"Trimmed 20 trailing garbage bytes after `%%EOF`."}},
        {"no %%EOF", document, document + bytesOf("\n%%EOF\n"), {"Appended missing PDF `%%EOF` trailer."}},
        {"leading garbage", filler(12) + healthy, healthy, {"Stripped 12 corrupted leading bytes before `%PDF-`."}},
    };
    for (const auto& c : cases) expectPlan(c, lumbra::repair::planPDFHeal);
    // Unlike the JPEG heal, a healthy PDF counts 1 here, because the "Verified" diagnostic is
    // counted too.
    auto outcome = lumbra::repair::planPDFHeal(healthy);
    EXPECT_EQ(outcome.summaryEN, "PDF header & trailer repaired (1 check(s)).");
    EXPECT_EQ(outcome.summaryTR, "PDF başlığı ve sonlandırıcısı onarıldı (1 işlem).");
    // One stripped lead and one appended trailer give 2.
    outcome = lumbra::repair::planPDFHeal(filler(1) + document);
    EXPECT_EQ(outcome.summaryEN, "PDF header & trailer repaired (2 check(s)).");
}

/// A JPEG stream of exactly `length` bytes: SOI, filler without markers, EOI.
Bytes jpegStream(std::size_t length, std::uint8_t fill) {
    // The 5 is the three start bytes plus the two of the end marker. The subtraction is unsigned,
    // so length must be at least 5.
    return Bytes{0xFF, 0xD8, 0xFF} + filler(length - 5, fill) + eoi;
}

TEST(RAWPreviewPlan, KeepsTheLargestStreamAndTheFirstOfEqualOnes) {
    // The sv suffix keeps the zero byte in the header, so this prefix is 4 + 60 = 64 bytes. The
    // large stream therefore starts at 64 + 600 + 10 = 674, the offset the diagnostic must name.
    const Bytes tiff = bytesOf("II*\0"sv) + filler(60, 0x00);
    const Bytes small = jpegStream(600, 0x21);
    const Bytes large = jpegStream(2000, 0x22);
    // As long as the small stream but with another fill byte, so the output shows which of the two
    // was picked.
    const Bytes same = jpegStream(600, 0x23);
    Bytes raw = tiff + small + filler(10, 0) + large + same;
    auto outcome = lumbra::repair::planRAWPreviewExtraction(raw);
    ASSERT_TRUE(outcome.succeeded);
    EXPECT_EQ(materialize(outcome, raw), large);
    EXPECT_EQ(outcome.summaryEN, "Extracted largest embedded JPEG preview (2.0 KB).");
    EXPECT_EQ(outcome.summaryTR, "En büyük gömülü JPEG önizlemesi kurtarıldı (2.0 KB).");
    EXPECT_EQ(outcome.diagnostics,
              std::vector<std::string>{"Found JPEG stream at byte offset 674 (length 2000 bytes)."});

    // With equal lengths the earlier stream stays chosen: a later one has to be strictly larger to
    // replace it.
    raw = tiff + small + same;
    outcome = lumbra::repair::planRAWPreviewExtraction(raw);
    EXPECT_EQ(materialize(outcome, raw), small);
    EXPECT_EQ(outcome.summaryEN, "Extracted largest embedded JPEG preview (600 B).");
}

TEST(RAWPreviewPlan, AStreamBelow512BytesIsNoPreview) {
    for (const Bytes& raw : {Bytes(bytesOf("II*\0"sv)) + jpegStream(511, 0x20), bytesOf("no jpeg here at all")}) {
        const auto outcome = lumbra::repair::planRAWPreviewExtraction(raw);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.pieces.empty());
        EXPECT_TRUE(outcome.diagnostics.empty());
        EXPECT_EQ(outcome.summaryEN, "No intact embedded JPEG preview stream was found inside the RAW file.");
        EXPECT_EQ(outcome.summaryTR, "RAW dosyasının içinde sağlam gömülü JPEG önizleme akışı bulunamadı.");
    }
    // The limit is inclusive, and the stream is found even without a TIFF header in front of it.
    EXPECT_TRUE(lumbra::repair::planRAWPreviewExtraction(jpegStream(512, 0x20)).succeeded);
}

TEST(MarkerlessInputs, FailWithTheirOwnTextsAndWriteNothing) {
    struct Case {
        RepairOutcome (*plan)(std::span<const std::uint8_t>);
        std::string en, tr;
    };
    const std::vector<Case> cases = {
        {lumbra::repair::planJPEGHeal, "No valid JPEG Start-of-Image (FF D8 FF) marker found in file.",
         "Dosyada geçerli bir JPEG başlangıç işareti (FF D8 FF) bulunamadı."},
        {lumbra::repair::planPNGHeal, "No valid PNG signature found.", "Geçerli PNG imzası bulunamadı."},
        {lumbra::repair::planPDFHeal, "No valid `%PDF-` header found in file.",
         "Dosyada geçerli bir `%PDF-` başlığı bulunamadı."},
    };
    // Near misses: "FF D8" is spelled out as text rather than as two bytes, and "%PDF" is followed
    // by a space instead of the hyphen.
    const Bytes nothing = bytesOf("plain text, FF D8 and %PDF but no marker");
    for (const Case& c : cases) {
        const auto outcome = c.plan(nothing);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.pieces.empty());
        EXPECT_TRUE(outcome.diagnostics.empty());
        EXPECT_EQ(outcome.summaryEN, c.en);
        EXPECT_EQ(outcome.summaryTR, c.tr);
    }
}

TEST(ByteSearch, FindsFirstAndLastOccurrences) {
    const Bytes bytes = bytesOf("abcabcab");
    const Bytes pattern = bytesOf("ab");
    EXPECT_EQ(lumbra::repair::findSequence(pattern, bytes), 0u);
    EXPECT_EQ(lumbra::repair::findSequence(pattern, bytes, 1), 3u);
    // The pattern occurs at 0, 3 and 6. From 7 on a single byte is left, too short for a match.
    EXPECT_EQ(lumbra::repair::findSequence(pattern, bytes, 7), std::nullopt);
    // An empty pattern finds nothing, unlike std::search, which would report a match at the start.
    EXPECT_EQ(lumbra::repair::findSequence({}, bytes), std::nullopt);
    EXPECT_EQ(lumbra::repair::findLastSequence(pattern, bytes), 6u);
    // A pattern of 9 bytes in 8 bytes of data must end in no match, not in an underflow of the
    // start position.
    EXPECT_EQ(lumbra::repair::findLastSequence(bytesOf("abcabcabx"), bytes), std::nullopt);
    EXPECT_EQ(lumbra::repair::findLastSequence({}, bytes), std::nullopt);
}

}  // namespace
