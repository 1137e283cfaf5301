// Pixel size, camera model, capture time and embedded previews, with exiv2.
// exiv2 throws for malformed input; every call is fenced so that nothing
// escapes, and what was read before the failure is still used.

#pragma GCC diagnostic push
// exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <climits>
#include <mutex>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Metadata/MetadataBackends.hpp"

namespace lumbra::metadata_detail {

namespace {

// The XMP toolkit's setup is not thread-safe and the log level is global:
// both are set once, so concurrent inspections share nothing after that.
void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        Exiv2::XmpParser::initialize();
    });
}

// The still-image formats read here. exiv2 would also parse video containers,
// PostScript and others whose parsers hang on damaged bytes (a QuickTime box
// walk never ended on a fuzzed carved PDF).
bool isReadType(int type) {
    namespace T = Exiv2::ImageType;
    for (const int allowed : {T::jpeg, T::png, T::tiff, T::webp, T::cr2, T::orf, T::rw2, T::raf})
        if (type == allowed) return true;
    return false;
}

std::unique_ptr<Exiv2::Image> openImage(ByteView data) {
    if (data.empty() || data.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    prepareExiv2();
    try {
        const auto size = static_cast<long>(data.size());
        if (!isReadType(Exiv2::ImageFactory::getType(data.data(), size))) return nullptr;
        return std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(data.data(), size).release());
    } catch (...) {
        return nullptr;
    }
}

// A text tag up to its first NUL, as valid UTF-8.
std::optional<std::string> textTag(const Exiv2::ExifData& exif, const char* key) {
    try {
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        if (found == exif.end()) return std::nullopt;
        std::string text = found->toString();
        if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        return ivra::sanitizeUtf8(text);
    } catch (...) {
        return std::nullopt;
    }
}

int orientationTag(const Exiv2::ExifData& exif) {
    try {
        const auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (found == exif.end() || found->count() == 0) return 0;
        const long value = found->toLong(0);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

ExifFields readExifFields(ByteView data) {
    ExifFields fields;
    const auto image = openImage(data);
    if (!image) return fields;
    try {
        image->readMetadata();
    } catch (...) {
        // A buffer cut after its Exif block fails later on; keep what was read.
    }
    try {
        const int width = image->pixelWidth();
        const int height = image->pixelHeight();
        if (width > 0 && height > 0) {
            fields.pixelWidth = width;
            fields.pixelHeight = height;
        }
        const Exiv2::ExifData& exif = image->exifData();
        fields.cameraModel = textTag(exif, "Exif.Image.Model");
        fields.captureDate = textTag(exif, "Exif.Photo.DateTimeOriginal");
        fields.orientation = orientationTag(exif);
    } catch (...) {
    }
    return fields;
}

std::optional<Bytes> largestEmbeddedPreview(ByteView data) {
    const auto image = openImage(data);
    if (!image) return std::nullopt;
    try {
        image->readMetadata();
        const Exiv2::PreviewManager previews(*image);
        const Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
        const Exiv2::PreviewProperties* largest = nullptr;
        for (const auto& properties : list) {
            if (!largest || std::uint64_t{properties.width_} * properties.height_ >
                                std::uint64_t{largest->width_} * largest->height_)
                largest = &properties;
        }
        if (!largest) return std::nullopt;
        const Exiv2::PreviewImage preview = previews.getPreviewImage(*largest);
        const Exiv2::byte* bytes = preview.pData();
        if (!bytes || preview.size() == 0) return std::nullopt;
        return Bytes(bytes, bytes + preview.size());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumbra::metadata_detail

#pragma GCC diagnostic pop
