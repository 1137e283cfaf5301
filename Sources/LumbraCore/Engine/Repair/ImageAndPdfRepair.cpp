// JPEG, PNG and PDF heals and the RAW preview extraction: each finds the
// markers its format starts and ends with and keeps the bytes between.

#include <array>
#include <string>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "LumbraCore/Engine/Repair/RepairPlans.hpp"

namespace lumbra::repair {

namespace {

// SOI itself is only FF D8; the third byte is the FF that opens the next marker, which makes a
// chance match in other data less likely. The preview search skips all three bytes before it looks
// for an end.
constexpr std::array<std::uint8_t, 3> jpegStart{0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 2> jpegEnd{0xFF, 0xD9};
constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The type IEND and the checksum of that empty chunk. The four length bytes in front of the type
// are left out of the pattern, so a match ends exactly where the chunk ends.
constexpr std::array<std::uint8_t, 8> pngEndTypeAndCRC{0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
constexpr std::array<std::uint8_t, 5> pdfHeader{'%', 'P', 'D', 'F', '-'};
constexpr std::array<std::uint8_t, 5> pdfEnd{'%', '%', 'E', 'O', 'F'};

// Least length of a preview, both markers included: 511 bytes are refused, 512 accepted.
constexpr std::size_t minimumPreviewBytes = 512;
/// An end marker below this index cannot close a real image.
constexpr std::size_t earliestJPEGEnd = 17;
/// Fewer bytes after "%%EOF" are line ends and the like, left alone.
constexpr std::size_t pdfTrailingSlack = 9;

std::string decimal(std::uint64_t value) { return std::to_string(value); }

/// Pieces of the input from `start` to `end`, then `tail` when given.
std::vector<OutputPiece> keep(std::uint64_t start, std::uint64_t end, std::vector<std::uint8_t> tail = {}) {
    std::vector<OutputPiece> pieces;
    // Pieces take a start and a length, not an end. An empty range adds no piece, so with start
    // equal to end only the tail, if given, is returned.
    if (end > start) pieces.push_back(OutputPiece::copy(PieceSource::input, start, end - start));
    if (!tail.empty()) pieces.push_back(OutputPiece::literal(std::move(tail)));
    return pieces;
}

/// Where the format's start marker first lies, with the line for the bytes
/// in front of it ("Stripped N " + `strippedTail`) in `outcome`; nullopt
/// (and the failure texts) when there is none.
std::optional<std::size_t> locateStart(std::span<const std::uint8_t> marker, std::span<const std::uint8_t> input,
                                       RepairOutcome& outcome, std::string_view strippedTail, std::string failureEN,
                                       std::string failureTR) {
    // On failure the whole outcome is replaced, so a caller must run this before adding anything
    // of its own and return the outcome at once on nullopt. A marker at index 0 adds no
    // diagnostic, which lets the callers' counts stay at zero for a file that needed nothing.
    const auto start = findSequence(marker, input);
    if (!start) {
        outcome = RepairOutcome::failure(std::move(failureEN), std::move(failureTR));
        return std::nullopt;
    }
    if (*start > 0) outcome.diagnostics.push_back("Stripped " + decimal(*start) + " " + std::string(strippedTail));
    return start;
}

// Markers without a length field: TEM (01), SOI (D8) and RST0 to RST7 (D0 to D7). Reading a length
// behind one of them would make the segment walk jump by unrelated bytes.
bool isStandaloneMarker(std::uint8_t marker) {
    return marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

// Follows the marker segments and returns the index of the FF of the first SOS (DA). `jpeg` must
// begin with its SOI, which is skipped unchecked. Segments are jumped by their length, so an SOS
// inside a thumbnail embedded in one of them is passed over. An EOI before any scan, a broken
// chain or too few bytes give nullopt.
std::optional<std::size_t> firstStartOfScan(std::span<const std::uint8_t> jpeg) {
    std::size_t at = 2;
    while (at + 1 < jpeg.size()) {
        if (jpeg[at] != 0xFF) return std::nullopt;
        // Moves one byte only, so the last FF of a run stays the marker's prefix: FF FF DA at
        // index 20 returns 21.
        if (jpeg[at + 1] == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA) return at;
        if (marker == 0xD9) return std::nullopt;
        if (isStandaloneMarker(marker)) {
            at += 2;
            continue;
        }
        // The loop condition vouches for two bytes at `at`; the length field needs two more.
        if (at + 4 > jpeg.size()) return std::nullopt;
        // The length is big-endian and counts its own two bytes but not the marker. A segment at 2
        // with length 00 10 (16) therefore puts the next marker at 2 + 2 + 16 = 20, and a length
        // below 2 cannot be real. One that leads past the end just ends the loop.
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

RepairOutcome planJPEGHeal(std::span<const std::uint8_t> input) {
    RepairOutcome outcome;
    const auto start = locateStart(jpegStart, input, outcome, "corrupted leading bytes before SOI (FF D8 FF).",
                                   "No valid JPEG Start-of-Image (FF D8 FF) marker found in file.",
                                   "Dosyada geçerli bir JPEG başlangıç işareti (FF D8 FF) bulunamadı.");
    if (!start) return outcome;
    // From here on indexes count from the SOI; `*start` is added back when pieces are made.
    const auto image = input.subspan(*start);
    // Only an end marker behind the first scan closes the image: one in front
    // of it ends an embedded thumbnail, and cutting there would keep nothing
    // of the picture itself.
    const auto scan = firstStartOfScan(image);
    auto end = findLastSequence(jpegEnd, image);
    // With no scan found, nothing tells the closing marker from a thumbnail's, so the end is
    // dropped too: all bytes from the SOI on are kept and a trailer is appended rather than
    // risking a cut.
    if (end && (*end < earliestJPEGEnd || !scan || *end < *scan)) end.reset();
    if (!end) {
        outcome.pieces = keep(*start, input.size(), {0xFF, 0xD9});
        outcome.diagnostics.push_back("Appended missing JPEG End-of-Image (FF D9) trailer.");
    } else {
        // With the SOI at 10, an image of 5100 bytes and the end marker at 5000, 5002 bytes are
        // kept: input 10 up to 5012, with 98 trimmed.
        const std::size_t kept = *end + 2;
        outcome.pieces = keep(*start, *start + kept);
        if (kept < image.size())
            outcome.diagnostics.push_back("Trimmed " + decimal(image.size() - kept) +
                                          " trailing garbage bytes after EOI (FF D9).");
    }
    // Each diagnostic stands for one change, so an intact file reports 0 and still succeeds, its
    // only piece being the whole input.
    const std::string count = decimal(outcome.diagnostics.size());
    outcome.succeeded = true;
    outcome.summaryEN = "JPEG structure healed (" + count + " fix(es) applied).";
    outcome.summaryTR = "JPEG yapısı onarıldı (" + count + " düzeltme uygulandı).";
    return outcome;
}

RepairOutcome planPNGHeal(std::span<const std::uint8_t> input) {
    RepairOutcome outcome;
    const auto start = locateStart(pngSignature, input, outcome, "leading corrupted bytes before PNG header.",
                                   "No valid PNG signature found.", "Geçerli PNG imzası bulunamadı.");
    if (!start) return outcome;
    const auto image = input.subspan(*start);
    if (const auto end = findLastSequence(pngEndTypeAndCRC, image)) {
        const std::size_t kept = *end + pngEndTypeAndCRC.size();
        outcome.pieces = keep(*start, *start + kept);
        if (kept < image.size())
            outcome.diagnostics.push_back("Trimmed " + decimal(image.size() - kept) + " trailing bytes after IEND.");
    } else {
        // A complete chunk of twelve bytes: zero length, the type IEND and its checksum. Chunks
        // are not parsed here, so the data in front is copied as found.
        outcome.pieces = keep(*start, input.size(), {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82});
        outcome.diagnostics.push_back("Appended missing canonical PNG IEND trailer chunk.");
    }
    outcome.succeeded = true;
    outcome.summaryEN = "PNG header & IEND chunk repaired.";
    outcome.summaryTR = "PNG başlığı ve IEND bloğu onarıldı.";
    return outcome;
}

RepairOutcome planRAWPreviewExtraction(std::span<const std::uint8_t> input) {
    std::optional<std::pair<std::size_t, std::size_t>> kept;  // start, length
    std::size_t position = 0;
    // Five bytes are the least that can hold a start (3) and an end (2).
    while (position + 4 < input.size()) {
        const auto start = findSequence(jpegStart, input, position);
        if (!start) break;
        // Searching behind the start's three bytes keeps its last FF from being paired with a
        // following D9.
        const auto end = findSequence(jpegEnd, input, *start + 3);
        // If no end follows this start, none follows a later one either, so stopping loses
        // nothing.
        if (!end) break;
        // A start at 1000 and an end marker at 5998 give 5998 + 2 - 1000 = 5000 bytes. The
        // comparison below is strict, so the first of two equally long streams is kept.
        const std::size_t length = *end + 2 - *start;
        if (!kept || length > kept->second) kept = std::pair{*start, length};
        position = *end + 2;
    }
    if (!kept || kept->second < minimumPreviewBytes)
        return RepairOutcome::failure("No intact embedded JPEG preview stream was found inside the RAW file.",
                                      "RAW dosyasının içinde sağlam gömülü JPEG önizleme akışı bulunamadı.");
    const std::string size = ivra::IvraByteFormatter::format(static_cast<std::int64_t>(kept->second));
    RepairOutcome outcome;
    outcome.succeeded = true;
    outcome.pieces = keep(kept->first, kept->first + kept->second);
    outcome.summaryEN = "Extracted largest embedded JPEG preview (" + size + ").";
    outcome.summaryTR = "En büyük gömülü JPEG önizlemesi kurtarıldı (" + size + ").";
    outcome.diagnostics.push_back("Found JPEG stream at byte offset " + decimal(kept->first) + " (length " +
                                  decimal(kept->second) + " bytes).");
    return outcome;
}

RepairOutcome planPDFHeal(std::span<const std::uint8_t> input) {
    RepairOutcome outcome;
    const auto start = locateStart(pdfHeader, input, outcome, "corrupted leading bytes before `%PDF-`.",
                                   "No valid `%PDF-` header found in file.",
                                   "Dosyada geçerli bir `%PDF-` başlığı bulunamadı.");
    if (!start) return outcome;
    const auto document = input.subspan(*start);
    // A PDF saved with incremental updates has an end marker for each revision; only the last one
    // closes the document.
    if (const auto end = findLastSequence(pdfEnd, document)) {
        const std::size_t markerEnd = std::min(*end + pdfEnd.size(), document.size());
        const std::size_t trailing = document.size() - markerEnd;
        // Eight bytes behind the marker are kept as they are; nine are cut and replaced by a
        // single line feed.
        if (trailing < pdfTrailingSlack) {
            outcome.pieces = keep(*start, input.size());
        } else {
            outcome.pieces = keep(*start, *start + markerEnd, {0x0A});
            outcome.diagnostics.push_back("Trimmed " + decimal(trailing) + " trailing garbage bytes after `%%EOF`.");
        }
    } else {
        // The leading line feed puts the marker on a line of its own even when the data breaks off
        // in the middle of one.
        outcome.pieces = keep(*start, input.size(), {0x0A, '%', '%', 'E', 'O', 'F', 0x0A});
        outcome.diagnostics.push_back("Appended missing PDF `%%EOF` trailer.");
    }
    // At least 1, to match the "Verified" line that an untouched file gets below.
    const std::string count = decimal(std::max<std::size_t>(outcome.diagnostics.size(), 1));
    if (outcome.diagnostics.empty()) outcome.diagnostics.push_back("Verified `%PDF-` header and `%%EOF` trailer.");
    outcome.succeeded = true;
    outcome.summaryEN = "PDF header & trailer repaired (" + count + " check(s)).";
    outcome.summaryTR = "PDF başlığı ve sonlandırıcısı onarıldı (" + count + " işlem).";
    return outcome;
}

}  // namespace lumbra::repair
