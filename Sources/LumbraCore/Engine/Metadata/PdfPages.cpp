// Page count, title and a first-page bitmap, with poppler. A document that does
// not load is simply absent; poppler's own error messages are silenced once,
// so that damaged carved PDFs do not flood the log.

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"
#include "LumbraCore/Engine/Metadata/MetadataBackends.hpp"

namespace lumbra::metadata_detail {

namespace {

void ignorePopplerMessage(const std::string&, void*) {}

// Gives null for an empty view, for more than INT_MAX bytes, because the loader takes its length
// as an int, and for whatever poppler cannot load. Both public functions below treat null as an
// absent result.
std::unique_ptr<poppler::document> openDocument(ByteView data) {
    if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(ignorePopplerMessage, nullptr); });
    // poppler reads the caller's bytes in place; they outlive the document here.
    return std::unique_ptr<poppler::document>(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
}

// The page's own /Rotate undone: the thumbnail shows the media box as stored.
poppler::rotation_enum counterRotation(poppler::page::orientation_enum orientation) {
    // A page turned by 90 degrees reports landscape, and rotate_270 brings the sum to a full 360;
    // seascape is the mirror case, 270 plus 90.
    switch (orientation) {
        case poppler::page::landscape: return poppler::rotate_270;
        case poppler::page::upside_down: return poppler::rotate_180;
        case poppler::page::seascape: return poppler::rotate_90;
        case poppler::page::portrait: break;
    }
    return poppler::rotate_0;
}

}  // namespace

// A missing title leaves the field unset and still returns the page count; the whole result is
// absent when the document does not load or a call throws.
std::optional<PdfFields> readPdfFields(ByteView data) {
    try {
        const auto document = openDocument(data);
        if (!document) return std::nullopt;
        PdfFields fields;
        fields.pageCount = std::max(0, document->pages());
        const poppler::byte_array title = document->info_key("Title").to_utf8();
        if (!title.empty()) fields.title = ivra::sanitizeUtf8(std::string_view(title.data(), title.size()));
        return fields;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Bytes> renderPdfFirstPagePNG(ByteView data, int maxPixelDimension) {
    if (maxPixelDimension <= 0) return std::nullopt;
    try {
        const auto document = openDocument(data);
        if (!document || document->is_locked() || document->pages() < 1) return std::nullopt;
        const std::unique_ptr<poppler::page> page(document->create_page(0));
        if (!page) return std::nullopt;
        const poppler::rectf box = page->page_rect(poppler::media_box);
        const double boxWidth = box.width();
        const double boxHeight = box.height();
        // Both sides become divisors below, so they must be finite and larger than one point. The
        // negated test also turns away NaN, for which each comparison is false.
        if (!(boxWidth > 1 && boxHeight > 1) || !std::isfinite(boxWidth) || !std::isfinite(boxHeight))
            return std::nullopt;
        // The longer side is fitted to the limit, and small pages grow at most twofold. With a
        // limit of 256, a 612 x 792 box gets scale 0.323 and becomes 198 x 256, while a 50 x 50
        // box stops at 100 x 100. The floor of 16 works on each side alone, so a very thin page is
        // widened out of proportion.
        const double scale = std::min(maxPixelDimension / std::max(boxWidth, boxHeight), 2.0);
        const int width = std::max(static_cast<int>(std::lround(boxWidth * scale)), 16);
        const int height = std::max(static_cast<int>(std::lround(boxHeight * scale)), 16);
        // Checked before anything is rendered or allocated, in 64 bits so that the product of two
        // ints cannot overflow.
        if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
            CarvedFileMetadataInspector::maxDecodedPixels)
            return std::nullopt;

        poppler::page_renderer renderer;
        renderer.set_paper_color(0xFFFFFFFF);
        renderer.set_image_format(poppler::image::format_argb32);
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        // Resolution is in dots per inch and a point is 1/72 inch, so each axis gets the value
        // that maps its box side onto the rounded pixel count: 198 pixels over 612 points is about
        // 23.3.
        const poppler::image rendered =
            renderer.render_page(page.get(), 72.0 * width / boxWidth, 72.0 * height / boxHeight, 0, 0, width, height,
                                 counterRotation(page->orientation()));
        // The copy below reads four bytes per pixel, which holds just for this format.
        if (!rendered.is_valid() || rendered.format() != poppler::image::format_argb32) return std::nullopt;

        // Onto white paper of exactly the computed size, whatever poppler's
        // rounding of the page at this resolution.
        const int rowBytes = width * 3;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(rowBytes) * height, 0xFF);
        // Taking the smaller extent keeps the copy inside both buffers; whatever the rendering
        // does not reach stays white from the fill.
        const int copiedRows = std::min(height, rendered.height());
        const int copiedColumns = std::min(width, rendered.width());
        for (int y = 0; y < copiedRows; ++y) {
            // Source rows advance by poppler's own stride, which may include padding; target rows
            // are packed at three bytes per pixel.
            const char* source = rendered.const_data() + static_cast<std::ptrdiff_t>(y) * rendered.bytes_per_row();
            std::uint8_t* target = rgb.data() + static_cast<std::ptrdiff_t>(y) * rowBytes;
            for (int x = 0; x < copiedColumns; ++x) {
                std::uint32_t pixel = 0;  // premultiplied 0xAARRGGBB
                std::memcpy(&pixel, source + static_cast<std::ptrdiff_t>(x) * 4, 4);
                // Premultiplied colour over white is the channel plus the uncovered part. For
                // 0x80800000 that is 127, so red becomes 128 + 127 = 255, and green and blue
                // become 127.
                const std::uint32_t uncovered = 255 - (pixel >> 24);
                for (int channel = 0; channel < 3; ++channel) {
                    const std::uint32_t value = ((pixel >> (16 - 8 * channel)) & 0xFF) + uncovered;
                    target[x * 3 + channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 255));
                }
            }
        }
        return encodeRGBAsPNG(rgb.data(), width, height, rowBytes);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumbra::metadata_detail
