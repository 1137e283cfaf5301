/*
 * Turns the leading bytes of a recovered item into descriptive fields or a PNG thumbnail. The
 * lower-cased extension picks the first reader to try, and when a PDF, ZIP or SQLite reader yields
 * nothing, control falls through to the image probe, which goes by content instead. The two name
 * extractors scan raw bytes for header signatures or SQL text rather than opening the container,
 * so truncated data can still yield names. The only state shared between calls is a regular
 * expression compiled once.
 */
#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Metadata/MetadataBackends.hpp"

namespace lumbra {

namespace {

using namespace metadata_detail;

constexpr std::array<std::string_view, 8> zipExtensions = {"zip",  "docx",  "xlsx",    "pptx",
                                                           "epub", "pages", "numbers", "key"};
constexpr std::array<std::string_view, 3> sqliteExtensions = {"sqlite", "sqlite3", "db"};

// The comparison is exact and the lists are in lower case, so callers must lower-case the
// extension first.
bool isOneOf(std::string_view extension, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), extension) != list.end();
}

// Camera RAW files carry their picture as embedded previews; a plain TIFF is
// decoded itself.
bool isCameraRaw(std::string_view extension) {
    // The two TIFF extensions are ruled out by name, whatever category the catalogue gives them.
    return extension != "tif" && extension != "tiff" &&
           FileSignatureCatalog::category(extension) == RescueFileCategory::rawPhoto;
}

// Compiled on the first call and kept for the life of the process; initialisation of a local
// static is thread-safe. Matching ignores case, and group 1 is the bare name: "create table if not
// exists [notes]" gives "notes". A failed compilation is remembered as null, so callers must check
// the pointer.
const icu::RegexPattern* sqliteCreateTablePattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(
                R"re(CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?["`\[]?([A-Za-z0-9_.-]+)["`\]]?)re"),
            UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status)) compiled.reset();
        return compiled;
    }();
    return pattern.get();
}

void fillImageFields(CarvedFileMetadata& metadata, ByteView data) {
    const ExifFields exif = readExifFields(data);
    metadata.pixelWidth = exif.pixelWidth;
    metadata.pixelHeight = exif.pixelHeight;
    metadata.cameraModel = exif.cameraModel;
    metadata.captureDate = exif.captureDate;
    // The decoder is asked only when Exif lacks a dimension, and its answer then replaces both, so
    // width and height come from the same source.
    if (metadata.pixelWidth && metadata.pixelHeight) return;
    const auto kind = imageKindFromMagic(data);
    if (!kind) return;
    const auto size = pixbufPixelSize(*kind, data);
    // The range check must come before the casts, since the fields are plain ints.
    if (!size || size->width > INT32_MAX || size->height > INT32_MAX) return;
    metadata.pixelWidth = static_cast<int>(size->width);
    metadata.pixelHeight = static_cast<int>(size->height);
}

}  // namespace

CarvedFileMetadata CarvedFileMetadataInspector::inspect(std::span<const std::uint8_t> data,
                                                        std::string_view fileExtension) {
    CarvedFileMetadata metadata;
    try {
        const std::string extension = ivra::asciiLowercased(fileExtension);
        if (extension == "pdf") {
            if (const auto pdf = readPdfFields(data)) {
                metadata.pdfPageCount = pdf->pageCount;
                metadata.pdfTitle = pdf->title;
                return metadata;
            }
        } else if (isOneOf(extension, zipExtensions)) {
            metadata.archiveEntries = extractZIPFileNames(data, nameLimit);
            // An empty result leaves the metadata untouched, so the image probe below starts from
            // a blank record and two groups are not mixed.
            if (!metadata.archiveEntries.empty()) return metadata;
        } else if (isOneOf(extension, sqliteExtensions)) {
            metadata.sqliteTables = extractSQLiteTableNames(data, nameLimit);
            if (!metadata.sqliteTables.empty()) return metadata;
        }
        fillImageFields(metadata, data);
        return metadata;
    } catch (...) {
        // A fresh record is returned so that fields filled before the exception are discarded.
        return CarvedFileMetadata{};
    }
}

std::optional<std::vector<std::uint8_t>> CarvedFileMetadataInspector::renderThumbnailPNGData(
    std::span<const std::uint8_t> data, std::string_view fileExtension, int maxPixelDimension) {
    if (maxPixelDimension <= 0 || data.empty()) return std::nullopt;
    try {
        const std::string extension = ivra::asciiLowercased(fileExtension);
        if (extension == "pdf") return renderPdfFirstPagePNG(data, maxPixelDimension);
        if (isCameraRaw(extension)) {
            if (const auto preview = largestEmbeddedPreview(data)) {
                const auto kind = imageKindFromMagic(*preview);
                if (kind) {
                    // The orientation is read from the whole RAW file, not from the preview that
                    // is being drawn.
                    const int orientation = readExifFields(data).orientation;
                    if (auto png = pixbufThumbnailPNG(*kind, *preview, maxPixelDimension, orientation)) return png;
                }
            }
        }
        // RAW files also arrive here when they have no preview, or one that could not be
        // recognised or drawn.
        const auto kind = imageKindFromMagic(data);
        if (!kind) return std::nullopt;
        return pixbufThumbnailPNG(*kind, data, maxPixelDimension, 0);
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::string> CarvedFileMetadataInspector::extractZIPFileNames(std::span<const std::uint8_t> data,
                                                                          int limit) {
    std::vector<std::string> names;
    // This also keeps the cast of limit to size_t below from turning a negative number into a huge
    // one.
    if (limit <= 0) return names;
    const auto bytes = data.first(std::min(data.size(), zipScanBytes));
    std::unordered_set<std::string> seen;
    constexpr std::size_t headerBytes = 30;
    std::size_t at = 0;
    // The bound covers the whole fixed header, so reads up to at + 29 stay inside the buffer.
    while (at + headerBytes <= bytes.size() && names.size() < static_cast<std::size_t>(limit)) {
        if (!(bytes[at] == 0x50 && bytes[at + 1] == 0x4B && bytes[at + 2] == 0x03 && bytes[at + 3] == 0x04)) {
            ++at;
            continue;
        }
        // Both lengths are little-endian 16-bit values: bytes 0x04 0x01 give 4 + 256 = 260, the
        // longest name accepted.
        const std::size_t nameLength = bytes[at + 26] | std::size_t{bytes[at + 27]} << 8;
        const std::size_t extraLength = bytes[at + 28] | std::size_t{bytes[at + 29]} << 8;
        const std::size_t nameStart = at + headerBytes;
        if (nameLength < 1 || nameLength > 260 || nameStart + nameLength > bytes.size()) {
            // The signature may be a chance match, so the scan moves on by one byte only and
            // cannot skip a real header that starts shortly after.
            ++at;
            continue;
        }
        std::string name = ivra::sanitizeUtf8(
            std::string_view(reinterpret_cast<const char*>(bytes.data()) + nameStart, nameLength));
        // Repeated names are not added and so do not count towards the limit. The set takes its
        // own copy before the string is moved.
        if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
        // The entry's data is scanned like any other bytes: a stored entry may hold a nested header.
        at = nameStart + nameLength + extraLength;
    }
    return names;
}

std::vector<std::string> CarvedFileMetadataInspector::extractSQLiteTableNames(std::span<const std::uint8_t> data,
                                                                              int limit) {
    std::vector<std::string> names;
    if (limit <= 0) return names;
    try {
        const icu::RegexPattern* pattern = sqliteCreateTablePattern();
        if (!pattern) return names;
        const auto bytes = data.first(std::min(data.size(), sqliteScanBytes));
        // Database pages are mostly binary, so the bytes are cleaned up before being treated as
        // text. The scan cap keeps the length well within the int32_t that ICU takes.
        const std::string text =
            ivra::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const icu::UnicodeString unicode =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        // ICU calls do nothing when handed a status that already holds a failure, so it must start
        // as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        // Each matcher keeps its backtracking state on the heap, within ICU's
        // stack limit: a name of any length cannot overflow the thread's stack.
        const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicode, status));
        if (U_FAILURE(status) || !matcher) return names;
        std::unordered_set<std::string> seen;
        // The limit is tested before find, so no further search runs once the list is full. A
        // matching error ends the loop but keeps the names found so far.
        while (names.size() < static_cast<std::size_t>(limit) && matcher->find(status) && U_SUCCESS(status)) {
            const icu::UnicodeString group = matcher->group(1, status);
            if (U_FAILURE(status)) break;
            std::string name;
            group.toUTF8String(name);
            if (seen.insert(name).second) names.push_back(std::move(name));
        }
    } catch (...) {
    }
    // An exception also ends here, and unlike in inspect the names gathered before it are still
    // returned.
    return names;
}

}  // namespace lumbra
