#pragma once
// Reads what can be learned from the first bytes of a carved item (at most a
// few MiB) without writing anything, and draws a PNG thumbnail of an image or
// of a PDF's first page. Never throws: what cannot be read stays empty.
//
// Carved bytes are outside input. They reach only the image decoders chosen
// by their magic bytes (PNG, JPEG, GIF, BMP, TIFF, WebP, HEIF), images whose
// header announces more than `maxDecodedPixels` are not decoded at full size,
// and any failure inside the PDF, Exif or image libraries gives an empty field.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LumbraCore/Engine/Metadata/CarvedFileMetadata.hpp"

namespace lumbra {

class CarvedFileMetadataInspector {
public:
    CarvedFileMetadataInspector() = delete;

    /// Images decoded at full size (all but JPEG, which is decoded at a reduced
    /// scale) are skipped above this many pixels: 4 MiB of PNG can announce
    /// 20000 × 20000.
    static constexpr std::uint64_t maxDecodedPixels = 100'000'000;
    static constexpr std::size_t zipScanBytes = 262'144;
    static constexpr std::size_t sqliteScanBytes = 65'536;
    static constexpr int nameLimit = 24;

    /// The fields of one group, chosen by the lower-cased extension: "pdf",
    /// the ZIP containers, the SQLite files, else the image probe (also for a
    /// PDF that does not open and a container in which no name was found).
    static CarvedFileMetadata inspect(std::span<const std::uint8_t> data, std::string_view fileExtension);

    /// PNG bytes of a thumbnail whose larger side is at most `maxPixelDimension`
    /// (images are oriented and never enlarged; a PDF's first page is drawn
    /// on white, at most twice its size in points and at least 16 pixels a side).
    static std::optional<std::vector<std::uint8_t>> renderThumbnailPNGData(std::span<const std::uint8_t> data,
                                                                          std::string_view fileExtension,
                                                                          int maxPixelDimension);

    /// Entry names from the local file headers in the first 256 KiB, so a
    /// buffer cut before the central directory still lists them.
    static std::vector<std::string> extractZIPFileNames(std::span<const std::uint8_t> data, int limit);

    /// Table names from the CREATE TABLE statements in the first 64 KiB, in
    /// byte order (SQLite fills its pages from the end, so not in creation order).
    static std::vector<std::string> extractSQLiteTableNames(std::span<const std::uint8_t> data, int limit);
};

}  // namespace lumbra
