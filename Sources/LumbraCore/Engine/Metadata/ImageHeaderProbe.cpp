// Magic bytes and announced sizes of the allowlisted image formats, read from
// their headers alone, so that the decoders never see a format we did not pick
// and never allocate for a size we did not check.

#include <algorithm>
#include <array>
#include <cstring>

#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"
#include "LumbraCore/Engine/Metadata/MetadataBackends.hpp"

namespace lumbra::metadata_detail {

namespace {

bool startsWith(ByteView data, std::size_t at, std::string_view text) {
    return data.size() >= at + text.size() && std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

std::uint32_t be32(ByteView data, std::size_t at) {
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
           data[at + 3];
}
std::uint32_t le32(ByteView data, std::size_t at) {
    return std::uint32_t{data[at + 3]} << 24 | std::uint32_t{data[at + 2]} << 16 | std::uint32_t{data[at + 1]} << 8 |
           data[at];
}
std::uint16_t le16(ByteView data, std::size_t at) { return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8); }
std::uint32_t le24(ByteView data, std::size_t at) {
    return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 | std::uint32_t{data[at + 2]} << 16;
}

// The DIB header sizes BMP files use: core, info, the two Adobe variants,
// OS/2 2.x, and versions 4 and 5.
constexpr std::array<std::uint32_t, 7> bmpHeaderSizes = {12, 40, 52, 56, 64, 108, 124};

// HEIF brands of still images (the ftyp major brand).
constexpr std::array<std::string_view, 8> heifBrands = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};

std::optional<PixelSize> tiffSize(ByteView data) {
    if (data.size() < 8) return std::nullopt;
    const bool little = data[0] == 'I';
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? le16(data, at) : static_cast<std::uint32_t>(data[at] << 8 | data[at + 1]);
    };
    auto u32 = [&](std::size_t at) { return little ? le32(data, at) : be32(data, at); };
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > data.size()) return std::nullopt;
    const std::uint32_t count = u16(ifd);
    PixelSize size;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint64_t entry = ifd + 2 + std::uint64_t{index} * 12;
        if (entry + 12 > data.size()) break;
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        // SHORT or LONG, one value, stored in the entry itself.
        const std::uint64_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        if (tag == 256) size.width = value;
        if (tag == 257) size.height = value;
    }
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<PixelSize> webpSize(ByteView data) {
    if (data.size() < 30) return std::nullopt;
    if (startsWith(data, 12, "VP8X")) return PixelSize{le24(data, 24) + 1ULL, le24(data, 27) + 1ULL};
    if (startsWith(data, 12, "VP8L") && data[20] == 0x2F) {
        const std::uint32_t bits = le32(data, 21);
        return PixelSize{(bits & 0x3FFF) + 1ULL, ((bits >> 14) & 0x3FFF) + 1ULL};
    }
    if (startsWith(data, 12, "VP8 ") && data[23] == 0x9D && data[24] == 0x01 && data[25] == 0x2A)
        return PixelSize{le16(data, 26) & 0x3FFFULL, le16(data, 28) & 0x3FFFULL};
    return std::nullopt;
}

// The largest image-spatial-extent property of the file: the primary image of
// a grid is larger than its tiles, and every item is decoded at that size.
std::optional<PixelSize> heifSize(ByteView data) {
    std::optional<PixelSize> largest;
    const std::string_view ispe = "ispe";
    for (std::size_t at = 4; at + 16 <= data.size(); ++at) {
        if (!startsWith(data, at, ispe)) continue;
        const PixelSize size{be32(data, at + 8), be32(data, at + 12)};
        if (!largest || size.width * size.height > largest->width * largest->height) largest = size;
    }
    return largest;
}

struct JpegFrame {
    PixelSize size;
    bool progressive = false;
};

// The first start-of-frame segment, found by walking the marker segments.
std::optional<JpegFrame> jpegFrame(ByteView data) {
    std::size_t at = 2;
    while (at + 4 <= data.size()) {
        if (data[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(data[at + 2] << 8 | data[at + 3]);
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (at + 9 > data.size()) return std::nullopt;
            JpegFrame frame;
            frame.size.height = static_cast<std::uint64_t>(data[at + 5] << 8 | data[at + 6]);
            frame.size.width = static_cast<std::uint64_t>(data[at + 7] << 8 | data[at + 8]);
            frame.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            return frame;
        }
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageKind> imageKindFromMagic(ByteView data) {
    static constexpr std::uint8_t pngMagic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data.size() >= 8 && std::equal(std::begin(pngMagic), std::end(pngMagic), data.begin())) return ImageKind::png;
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageKind::jpeg;
    if (startsWith(data, 0, "GIF87a") || startsWith(data, 0, "GIF89a")) return ImageKind::gif;
    if (startsWith(data, 0, "BM") && data.size() >= 26) return ImageKind::bmp;
    if (startsWith(data, 0, "II*\0") || startsWith(data, 0, std::string_view("MM\0*", 4))) return ImageKind::tiff;
    if (startsWith(data, 0, "RIFF") && startsWith(data, 8, "WEBP")) return ImageKind::webp;
    if (startsWith(data, 4, "ftyp") && data.size() >= 12) {
        const std::string_view brand(reinterpret_cast<const char*>(data.data()) + 8, 4);
        if (std::find(heifBrands.begin(), heifBrands.end(), brand) != heifBrands.end()) return ImageKind::heif;
    }
    return std::nullopt;
}

const char* pixbufLoaderName(ImageKind kind) {
    switch (kind) {
        case ImageKind::png: return "png";
        case ImageKind::jpeg: return "jpeg";
        case ImageKind::gif: return "gif";
        case ImageKind::bmp: return "bmp";
        case ImageKind::tiff: return "tiff";
        case ImageKind::webp: return "webp";
        case ImageKind::heif: return "heif/avif";
    }
    return "";
}

std::optional<PixelSize> announcedPixelSize(ImageKind kind, ByteView data) {
    switch (kind) {
        case ImageKind::png:
            if (data.size() < 24 || !startsWith(data, 12, "IHDR")) return std::nullopt;
            return PixelSize{be32(data, 16), be32(data, 20)};
        case ImageKind::jpeg: {
            const auto frame = jpegFrame(data);
            if (!frame) return std::nullopt;
            return frame->size;
        }
        case ImageKind::gif:
            if (data.size() < 10) return std::nullopt;
            return PixelSize{le16(data, 6), le16(data, 8)};
        case ImageKind::bmp: {
            if (data.size() < 26) return std::nullopt;
            // The loader sizes its header buffer from this field before it
            // checks it: an unknown size would have it allocate up to 4 GiB.
            const std::uint32_t headerSize = le32(data, 14);
            if (std::find(bmpHeaderSizes.begin(), bmpHeaderSizes.end(), headerSize) == bmpHeaderSizes.end())
                return std::nullopt;
            if (headerSize == 12) return PixelSize{le16(data, 18), le16(data, 20)};
            const auto height = static_cast<std::int32_t>(le32(data, 22));
            const auto width = static_cast<std::int32_t>(le32(data, 18));
            return PixelSize{static_cast<std::uint64_t>(width < 0 ? -static_cast<std::int64_t>(width) : width),
                             static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height)};
        }
        case ImageKind::tiff: return tiffSize(data);
        case ImageKind::webp: return webpSize(data);
        case ImageKind::heif: return heifSize(data);
    }
    return std::nullopt;
}

bool mayDecode(ImageKind kind, ByteView data) {
    if (kind == ImageKind::jpeg) {
        // A baseline JPEG decodes at up to 1/8 scale, row by row; a progressive
        // one first holds every coefficient of the full image.
        const auto frame = jpegFrame(data);
        return !frame || !frame->progressive ||
               frame->size.width * frame->size.height <= CarvedFileMetadataInspector::maxDecodedPixels;
    }
    const auto size = announcedPixelSize(kind, data);
    // Widths and heights are at most 32 bits, so the product cannot wrap.
    return size && size->width > 0 && size->height > 0 &&
           size->width * size->height <= CarvedFileMetadataInspector::maxDecodedPixels;
}

}  // namespace lumbra::metadata_detail
