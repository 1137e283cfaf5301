// The full preview's content, made in memory from the item's first bytes. The
// bytes are outside input: pictures go through the metadata reader's
// allowlisted decoders, PDFs through poppler with the same page budget, and a
// failure anywhere leaves that part empty.

#include "LumbraApp/ViewModels/CarvedFullPreview.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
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

// "pdf" is in the list so that a PDF of which no page could be drawn still falls through to the
// text part. Entries are lower case because the extension is lowercased before the lookup.
constexpr std::array<std::string_view, 16> textExtensions{"pdf", "rtf", "txt",  "md",   "json", "xml", "csv", "swift",
                                                          "py",  "js",  "ts",   "html", "css",  "sql", "env", "log"};

// Replaces poppler's default handler, which prints to standard error, so that damaged documents do
// not fill the log.
void ignorePopplerMessage(const std::string&, void*) {}

/// The first pages, each at most `pageSide` pixels on its longer side, on white paper.
std::vector<FullPreviewPage> drawPdfPages(std::span<const std::uint8_t> data, int& pageCount) {
    std::vector<FullPreviewPage> pages;
    pageCount = 0;
    try {
        poppler::set_debug_error_function(ignorePopplerMessage, nullptr);
        // load_from_data takes the buffer over and leaves it empty, so it needs a writable copy of
        // the read-only span.
        std::vector<char> buffer(data.begin(), data.end());
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&buffer));
        // A document that needs a password ends here with a page count of 0.
        if (!document || document->is_locked()) return pages;
        // Stored before any drawing, so it stays the document's full count when the page limit or
        // a bad page ends the loop early.
        pageCount = document->pages();
        poppler::page_renderer renderer;
        renderer.set_paper_color(0xFFFFFFFF);
        renderer.set_image_format(poppler::image::format_argb32);
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        for (int index = 0; index < std::min(pageCount, CarvedFullPreview::pageLimit); ++index) {
            const std::unique_ptr<poppler::page> page(document->create_page(index));
            // Stops rather than skips: the entry at index n in `pages` is thus always the
            // document's page n.
            if (!page) break;
            const poppler::rectf box = page->page_rect(poppler::media_box);
            const bool turned = page->orientation() == poppler::page::landscape ||
                                page->orientation() == poppler::page::seascape;
            const double boxWidth = turned ? box.height() : box.width();
            const double boxHeight = turned ? box.width() : box.height();
            // Written as a negation so that a NaN side, for which every comparison is false, is
            // refused too; infinite sides need the separate test.
            if (!(boxWidth > 1 && boxHeight > 1) || !std::isfinite(boxWidth) || !std::isfinite(boxHeight)) break;
            // PDF units are 1/72 inch, so scale 1 is 72 dpi. An A4 page of 595 x 842 gets 1400 /
            // 842 = 1.66, about 120 dpi. A small page of 200 x 300 would get 4.67 but is capped at
            // 2, giving 400 x 600 pixels.
            const double scale = std::min(CarvedFullPreview::pageSide / std::max(boxWidth, boxHeight), 2.0);
            const double dpi = 72.0 * scale;
            const poppler::image drawn = renderer.render_page(page.get(), dpi, dpi);
            // The copy below counts on four bytes per pixel, so another format must not reach it.
            if (!drawn.is_valid() || drawn.format() != poppler::image::format_argb32) break;
            FullPreviewPage out;
            out.width = drawn.width();
            out.height = drawn.height();
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
            // Copied row by row because poppler's rows may be padded, while a preview page holds
            // its rows without gaps.
            for (int y = 0; y < out.height; ++y)
                std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width),
                            drawn.const_data() + static_cast<std::ptrdiff_t>(y) * drawn.bytes_per_row(),
                            static_cast<std::size_t>(out.width) * 4);
            out.pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels));
            pages.push_back(std::move(out));
        }
    } catch (...) {
        // A broken document shows what was drawn before it broke.
    }
    return pages;
}

// Lets unique_ptr give back the one reference it holds on a GObject.
struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

/// The PNG the metadata reader made of the picture, as premultiplied pixels
/// (it is our own encoding of already decoded pixels).
std::optional<FullPreviewPage> pixelsOfOwnPNG(const std::vector<std::uint8_t>& png) {
    GError* error = nullptr;
    const std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(gdk_pixbuf_loader_new_with_type("png", &error));
    // GLib expects the error pointer to be null on each call, so it is cleared after every step;
    // clearing a null one does nothing.
    g_clear_error(&error);
    if (!loader) return std::nullopt;
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error);
    g_clear_error(&error);
    // Closed even after a failed write, since a loader must be closed before its last reference
    // goes. The picture counts only when both steps succeeded.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    // Borrowed from the loader: it is not released here and is valid only while `loader` lives.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return std::nullopt;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (channels != (alpha ? 4 : 3)) return std::nullopt;
    FullPreviewPage picture;
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
    // Checked before the multiplication below, where a negative side would turn into a huge
    // unsigned size.
    if (picture.width <= 0 || picture.height <= 0 || !bytes) return std::nullopt;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    std::uint32_t* out = pixels.data();
    for (int y = 0; y < picture.height; ++y) {
        const guchar* in = bytes + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < picture.width; ++x, in += channels) {
            const std::uint32_t a = alpha ? in[3] : 255;
            // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100. Alpha 255 leaves a value unchanged and alpha 0 makes it 0.
            const auto premultiplied = [a](std::uint32_t value) { return (value * a + 127) / 255; };
            *out++ = a << 24 | premultiplied(in[0]) << 16 | premultiplied(in[1]) << 8 | premultiplied(in[2]);
        }
    }
    picture.pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels));
    return picture;
}

/// Breaks every line longer than `limit` characters into pieces of `limit`.
bool breakLongLines(std::string& text, std::size_t limit) {
    // Stays empty until the first break, so a text without long lines is neither copied nor
    // changed.
    std::string out;
    bool broken = false;
    std::size_t column = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // UTF-8 continuation bytes look like 10xxxxxx and are not counted, so a break never falls
        // inside a character.
        const bool startsCharacter = (byte & 0xC0) != 0x80;
        if (byte == '\n') {
            column = 0;
        } else if (startsCharacter) {
            // The break comes before the character that would exceed the limit, so a line of
            // exactly `limit` stays whole. With a limit of 4, "abcdefghi" becomes "abcd", "efgh"
            // and "i".
            if (column == limit) {
                if (!broken) out.assign(text, 0, at);
                broken = true;
                out.push_back('\n');
                column = 0;
            }
            ++column;
        }
        if (broken) out.push_back(text[at]);
    }
    if (broken) text = std::move(out);
    return broken;
}

}  // namespace

// Tries PDF pages, then the picture, then text, and returns at the first of the first two that
// works. The hex dump is made before them, so every outcome has one.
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
        // Decoded at the size shown (a JPEG decodes straight at the reduced scale), never on the UI thread.
        if (const auto png = CarvedFileMetadataInspector::renderThumbnailPNGData(data, item.fileExtension,
                                                                                 CarvedFullPreview::pictureLimit))
            preview.picture = pixelsOfOwnPNG(*png);
        if (preview.picture) {
            const auto metadata = CarvedFileMetadataInspector::inspect(data, item.fileExtension);
            int width = metadata.pixelWidth.value_or(0);
            int height = metadata.pixelHeight.value_or(0);
            // Without a usable stored size the decoded one stands in, which may already be scaled
            // down.
            if (width <= 0 || height <= 0) {
                width = preview.picture->width;
                height = preview.picture->height;
            }
            // The stored size of a picture turned by its orientation: shown as it is seen.
            const bool turned = (width > height && preview.picture->width < preview.picture->height) ||
                                (width < height && preview.picture->width > preview.picture->height);
            // A stored 4000 x 3000 with a decoded 2880 x 3840 is reported as 3000 x 4000. Square
            // pictures never count as turned.
            if (turned) std::swap(width, height);
            preview.pictureWidth = width;
            preview.pictureHeight = height;
            return preview;
        }
        // No return here: an item in a photo category whose extension is in the text list still
        // gets its text.
        preview.pictureFailed = true;
    }
    if (std::find(textExtensions.begin(), textExtensions.end(), extension) != textExtensions.end()) {
        // The limit counts bytes and may cut a character in half, so the text is sanitized after
        // the cut and split into lines last.
        const std::size_t length = std::min(data.size(), CarvedFullPreview::textLimit);
        preview.text = ivra::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), length));
        preview.textLinesBroken = breakLongLines(*preview.text, CarvedFullPreview::textLineLimit);
    }
    return preview;
}

}  // namespace lumbra::app
