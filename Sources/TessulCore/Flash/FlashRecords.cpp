/*
 * Classifies disk images, judges their digests and converts FlashImageInfo to and from JSON. A
 * record's path travels as a file URL: fileUrlString encodes it on the way out and
 * flashImageInfoFromJson checks and decodes it on the way in. The format is stored as its label,
 * whereas the digest status is not stored at all but worked out from the two digests on each call.
 */
#include "TessulCore/Flash/FlashRecords.hpp"

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace tessul {
namespace {

// Gives both digests one form before they are compared: " AB12 " becomes "ab12". A blank text
// becomes nullopt, so an expected digest field left empty counts as not given instead of as a
// mismatch.
std::optional<std::string> normalisedDigest(const std::optional<std::string>& digest) {
    if (!digest) return std::nullopt;
    std::string text = ivra::asciiLowercased(platform::trimmed(*digest));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// These labels are written to JSON, and the reader throws on any other text, so rewording one
// makes older records unreadable.
std::string_view rawValue(DiskImageFormatKind kind) {
    switch (kind) {
        case DiskImageFormatKind::iso9660: return "ISO 9660 / Bootable";
        case DiskImageFormatKind::rawImage: return "Raw IMG / Disk Image";
        case DiskImageFormatKind::appleDMG: return "macOS DMG";
        case DiskImageFormatKind::compressedArchive: return "Compressed Image";
        case DiskImageFormatKind::unknown: return "Binary Image";
    }
    return "Binary Image";
}

std::optional<DiskImageFormatKind> diskImageFormatKindFromRawValue(std::string_view text) {
    for (const auto kind : allDiskImageFormatKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

// Content outranks the name: a gzip file called "disk.iso" is reported as a compressed archive.
// The extension decides only when the header is shorter than four bytes or starts with neither
// signature.
DiskImageFormatKind detectDiskImageFormat(const std::filesystem::path& url, std::string_view header) {
    // The longer signature reads index 3, so four bytes must be present before any of them is
    // looked at.
    if (header.size() >= 4) {
        // Plain char may be signed, in which case 0x8B would read as -117 and never equal 139; the
        // cast prevents that.
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(header[i]); };
        if (byte(0) == 0x1F && byte(1) == 0x8B) return DiskImageFormatKind::compressedArchive;
        if (byte(0) == 0xFD && byte(1) == 0x37 && byte(2) == 0x7A && byte(3) == 0x58)
            return DiskImageFormatKind::compressedArchive;
    }
    std::string extension = ivra::asciiLowercased(url.extension().string());
    // extension() keeps the dot and returns only the last part, so "disk.img.xz" gives ".xz" and
    // then "xz". A name without an extension skips this and ends as unknown.
    if (!extension.empty()) extension.erase(0, 1);
    if (extension == "iso" || extension == "cdr") return DiskImageFormatKind::iso9660;
    if (extension == "img" || extension == "raw" || extension == "bin") return DiskImageFormatKind::rawImage;
    if (extension == "dmg") return DiskImageFormatKind::appleDMG;
    if (extension == "gz" || extension == "xz" || extension == "bz2" || extension == "zst")
        return DiskImageFormatKind::compressedArchive;
    return DiskImageFormatKind::unknown;
}

std::string_view rawValue(ChecksumMatchStatus status) {
    switch (status) {
        case ChecksumMatchStatus::notComputed: return "notComputed";
        case ChecksumMatchStatus::computedOnly: return "computedOnly";
        case ChecksumMatchStatus::matched: return "matched";
        case ChecksumMatchStatus::mismatch: return "mismatch";
    }
    return "notComputed";
}

std::optional<ChecksumMatchStatus> checksumMatchStatusFromRawValue(std::string_view text) {
    for (const auto status : allChecksumMatchStatuses)
        if (rawValue(status) == text) return status;
    return std::nullopt;
}

FlashImageInfo::FlashImageInfo(std::filesystem::path url, std::string fileName, std::int64_t sizeBytes,
                               DiskImageFormatKind format, std::optional<std::string> sha256Hex,
                               std::optional<std::string> expectedSHA256)
    : url(std::move(url)),
      fileName(std::move(fileName)),
      sizeBytes(sizeBytes < 0 ? 0 : sizeBytes),
      format(format),
      sha256Hex(std::move(sha256Hex)),
      expectedSHA256(std::move(expectedSHA256)) {}

// The computed digest is checked first, so an image with only an expected digest is notComputed.
// With only a computed one it is computedOnly, and a verdict needs both.
ChecksumMatchStatus FlashImageInfo::checksumStatus() const {
    const auto computed = normalisedDigest(sha256Hex);
    if (!computed) return ChecksumMatchStatus::notComputed;
    const auto expected = normalisedDigest(expectedSHA256);
    if (!expected) return ChecksumMatchStatus::computedOnly;
    return *computed == *expected ? ChecksumMatchStatus::matched : ChecksumMatchStatus::mismatch;
}

// The path should be absolute: a relative one yields a URL without the slash that
// flashImageInfoFromJson insists on.
std::string fileUrlString(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "file://";
    // Works on bytes, unsigned so that values from 0x80 up give valid table indexes below.
    for (const unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return text;
}

ivra::json::Value toJson(const FlashImageInfo& image) {
    ivra::json::Value object = ivra::json::Value::object();
    object["url"] = fileUrlString(image.url);
    object["fileName"] = image.fileName;
    object["sizeBytes"] = image.sizeBytes;
    object["format"] = std::string(rawValue(image.format));
    if (image.sha256Hex) object["sha256Hex"] = *image.sha256Hex;
    if (image.expectedSHA256) object["expectedSHA256"] = *image.expectedSHA256;
    return object;
}

FlashImageInfo flashImageInfoFromJson(const ivra::json::Value& value) {
    namespace json = ivra::json;
    const auto& object = json::requireObject(value, "FlashImageInfo");
    const std::string urlText = json::requireString(object, "url");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    if (urlText.rfind("file://", 0) != 0) throw json::JsonError("url: expected a file URL");
    const auto path = ivra::url::percentDecode(std::string_view(urlText).substr(7));
    if (!path || path->empty() || path->front() != '/') throw json::JsonError("url: expected a file URL");
    FlashImageInfo image;
    image.url = *path;
    image.fileName = json::requireString(object, "fileName");
    // Taken as stored; the constructor's lower bound of 0 does not apply here.
    image.sizeBytes = json::requireInt64(object, "sizeBytes");
    const auto format = diskImageFormatKindFromRawValue(json::requireString(object, "format"));
    if (!format) throw json::JsonError("format: unknown image format");
    image.format = *format;
    image.sha256Hex = json::optionalString(object, "sha256Hex");
    image.expectedSHA256 = json::optionalString(object, "expectedSHA256");
    return image;
}

// Every language other than tr gets the English list. The result refers into this object, so it
// must not outlive it.
const std::vector<std::string>& FlashSafetyAssessment::localizedReasons(ivra::IvraLanguage language) const {
    return language == ivra::IvraLanguage::tr ? blockingReasonsTR : blockingReasonsEN;
}

}  // namespace tessul
