#pragma once
// The inspector's private seams to the image, Exif and PDF libraries. No
// library type crosses this header, and no function here throws.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumbra::metadata_detail {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// The image formats whose decoders carved bytes may reach.
enum class ImageKind { png, jpeg, gif, bmp, tiff, webp, heif };

/// The format the magic bytes announce; absent for anything off the allowlist.
std::optional<ImageKind> imageKindFromMagic(ByteView data);
/// The GdkPixbuf loader that decodes the kind.
const char* pixbufLoaderName(ImageKind kind);

struct PixelSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

/// Width and height as the header announces them, read without decoding;
/// absent when the header is cut or not understood.
std::optional<PixelSize> announcedPixelSize(ImageKind kind, ByteView data);
/// True when decoding cannot cost more than the decompression-bomb budget:
/// JPEG is decoded at a reduced scale, every other kind at full size and only
/// when its header announces at most CarvedFileMetadataInspector::maxDecodedPixels.
bool mayDecode(ImageKind kind, ByteView data);

// Exif, with exiv2.
struct ExifFields {
    std::optional<int> pixelWidth;
    std::optional<int> pixelHeight;
    std::optional<std::string> cameraModel;
    std::optional<std::string> captureDate;
    int orientation = 0;  ///< Exif orientation 1...8, 0 when absent
};
ExifFields readExifFields(ByteView data);
/// The largest preview a camera RAW file embeds (usually a JPEG).
std::optional<Bytes> largestEmbeddedPreview(ByteView data);

// Images, with GdkPixbuf.
/// The size the loader reports once it has read the header.
std::optional<PixelSize> pixbufPixelSize(ImageKind kind, ByteView data);
/// A decoded, oriented thumbnail as PNG; `fallbackOrientation` applies when the
/// image carries no orientation of its own (a RAW file's embedded preview).
std::optional<Bytes> pixbufThumbnailPNG(ImageKind kind, ByteView data, int maxPixelDimension,
                                        int fallbackOrientation);
/// PNG of opaque 8-bit RGB rows.
std::optional<Bytes> encodeRGBAsPNG(const std::uint8_t* rgb, int width, int height, int rowBytes);

// PDF, with poppler.
struct PdfFields {
    int pageCount = 0;
    std::optional<std::string> title;
};
std::optional<PdfFields> readPdfFields(ByteView data);
std::optional<Bytes> renderPdfFirstPagePNG(ByteView data, int maxPixelDimension);

}  // namespace lumbra::metadata_detail
