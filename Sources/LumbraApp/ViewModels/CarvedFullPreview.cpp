// The full preview's content, made in memory from the item's first bytes. The
// bytes are outside input: pictures go through the metadata reader's
// allowlisted decoders, PDFs through poppler with the same page budget, and a
// failure anywhere leaves that part empty.

#include "LumbraApp/ViewModels/CarvedFullPreview.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::app {

namespace {

constexpr std::array<std::string_view, 16> textExtensions{"pdf", "rtf", "txt",  "md",   "json", "xml", "csv", "swift",
                                                          "py",  "js",  "ts",   "html", "css",  "sql", "env", "log"};

void ignorePopplerMessage(const std::string&, void*) {}

/// The first pages, each at most `pageSide` pixels on its longer side, on white paper.
std::vector<FullPreviewPage> drawPdfPages(std::span<const std::uint8_t> data, int& pageCount) {
    std::vector<FullPreviewPage> pages;
    pageCount = 0;
    try {
        poppler::set_debug_error_function(ignorePopplerMessage, nullptr);
        std::vector<char> buffer(data.begin(), data.end());
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&buffer));
        if (!document || document->is_locked()) return pages;
        pageCount = document->pages();
        poppler::page_renderer renderer;
        renderer.set_paper_color(0xFFFFFFFF);
        renderer.set_image_format(poppler::image::format_argb32);
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        for (int index = 0; index < std::min(pageCount, CarvedFullPreview::pageLimit); ++index) {
            const std::unique_ptr<poppler::page> page(document->create_page(index));
            if (!page) break;
            const poppler::rectf box = page->page_rect(poppler::media_box);
            const bool turned = page->orientation() == poppler::page::landscape ||
                                page->orientation() == poppler::page::seascape;
            const double boxWidth = turned ? box.height() : box.width();
            const double boxHeight = turned ? box.width() : box.height();
            if (!(boxWidth > 1 && boxHeight > 1) || !std::isfinite(boxWidth) || !std::isfinite(boxHeight)) break;
            const double scale = std::min(CarvedFullPreview::pageSide / std::max(boxWidth, boxHeight), 2.0);
            const double dpi = 72.0 * scale;
            const poppler::image drawn = renderer.render_page(page.get(), dpi, dpi);
            if (!drawn.is_valid() || drawn.format() != poppler::image::format_argb32) break;
            FullPreviewPage out;
            out.width = drawn.width();
            out.height = drawn.height();
            out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
            for (int y = 0; y < out.height; ++y)
                std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width),
                            drawn.const_data() + static_cast<std::ptrdiff_t>(y) * drawn.bytes_per_row(),
                            static_cast<std::size_t>(out.width) * 4);
            pages.push_back(std::move(out));
        }
    } catch (...) {
        // A broken document shows what was drawn before it broke.
    }
    return pages;
}

}  // namespace

CarvedFullPreview makeCarvedFullPreview(const RecoverableFileItem& item, std::span<const std::uint8_t> data) {
    CarvedFullPreview preview;
    preview.item = item;
    preview.bytesRead = data.size();
    preview.hexDump = RawSourceReader::formatHexDump(data, item.byteOffset, CarvedFullPreview::hexLimit);
    const std::string extension = ivra::asciiLowercased(item.fileExtension);
    if (extension == "pdf") {
        preview.pages = drawPdfPages(data, preview.pageCount);
        if (!preview.pages.empty()) return preview;
    }
    if (item.category == RescueFileCategory::photo || item.category == RescueFileCategory::rawPhoto) {
        preview.picturePNG = CarvedFileMetadataInspector::renderThumbnailPNGData(data, item.fileExtension,
                                                                                CarvedFullPreview::pictureLimit);
        if (preview.picturePNG) return preview;
    }
    if (std::find(textExtensions.begin(), textExtensions.end(), extension) != textExtensions.end()) {
        const std::size_t length = std::min(data.size(), CarvedFullPreview::textLimit);
        preview.text = ivra::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), length));
    }
    return preview;
}

}  // namespace lumbra::app
