// Decoding, orienting, scaling and PNG encoding with GdkPixbuf. Each decoder
// is picked by name from the allowlist, never by GdkPixbuf's own sniffing,
// which would also hand carved bytes to its SVG, XPM, ICO, ANI or TGA loaders.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "LumbraCore/Engine/Metadata/MetadataBackends.hpp"

namespace lumbra::metadata_detail {

namespace {

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using LoaderHandle = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;
using PixbufHandle = std::unique_ptr<GdkPixbuf, ObjectUnref>;

struct LoaderRun {
    int maxPixelDimension = 0;  ///< 0: only the size is wanted
    std::optional<PixelSize> announced;
};

/// The size whose larger side is `maxPixelDimension`, keeping the aspect;
/// smaller images keep their size.
std::pair<int, int> fittedSize(int width, int height, int maxPixelDimension) {
    const int larger = std::max(width, height);
    if (larger <= maxPixelDimension) return {width, height};
    const double scale = static_cast<double>(maxPixelDimension) / larger;
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer context) {
    auto* run = static_cast<LoaderRun*>(context);
    if (width <= 0 || height <= 0) return;
    run->announced = PixelSize{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
    if (run->maxPixelDimension <= 0) return;
    // JPEG decodes straight at the reduced scale; the other loaders scale afterwards.
    const auto [fittedWidth, fittedHeight] = fittedSize(width, height, run->maxPixelDimension);
    if (fittedWidth != width || fittedHeight != height) gdk_pixbuf_loader_set_size(loader, fittedWidth, fittedHeight);
}

LoaderHandle makeLoader(ImageKind kind, LoaderRun& run) {
    GError* error = nullptr;
    LoaderHandle loader(gdk_pixbuf_loader_new_with_type(pixbufLoaderName(kind), &error));
    g_clear_error(&error);
    if (loader) g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &run);
    return loader;
}

// Ends the load; the loader warns when it is dropped unclosed. A failed
// write has already closed it, and a second close would warn too.
bool closeLoader(GdkPixbufLoader* loader) {
    GError* error = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    return closed;
}

std::optional<Bytes> encodePNG(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_clear_error(&error);
    if (!saved || !buffer) {
        g_free(buffer);
        return std::nullopt;
    }
    Bytes png(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return png;
}

}  // namespace

std::optional<PixelSize> pixbufPixelSize(ImageKind kind, ByteView data) {
    if (!mayDecode(kind, data)) return std::nullopt;
    LoaderRun run;
    const LoaderHandle loader = makeLoader(kind, run);
    if (!loader) return std::nullopt;
    // Small pieces, so that feeding stops soon after the header.
    constexpr std::size_t piece = 4096;
    for (std::size_t at = 0; at < data.size() && !run.announced; at += piece) {
        GError* error = nullptr;
        const bool written =
            gdk_pixbuf_loader_write(loader.get(), data.data() + at, std::min(piece, data.size() - at), &error);
        g_clear_error(&error);
        if (!written) return run.announced;
    }
    closeLoader(loader.get());
    return run.announced;
}

std::optional<Bytes> pixbufThumbnailPNG(ImageKind kind, ByteView data, int maxPixelDimension,
                                        int fallbackOrientation) {
    if (maxPixelDimension <= 0 || data.empty() || !mayDecode(kind, data)) return std::nullopt;
    LoaderRun run;
    run.maxPixelDimension = maxPixelDimension;
    const LoaderHandle loader = makeLoader(kind, run);
    if (!loader) return std::nullopt;
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), &error);
    g_clear_error(&error);
    // A loader that failed or ended early may leave rows it never wrote.
    if (!written || !closeLoader(loader.get())) return std::nullopt;
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return std::nullopt;
    if (fallbackOrientation >= 2 && fallbackOrientation <= 8 && !gdk_pixbuf_get_option(decoded, "orientation"))
        gdk_pixbuf_set_option(decoded, "orientation", std::to_string(fallbackOrientation).c_str());
    PixbufHandle oriented(gdk_pixbuf_apply_embedded_orientation(decoded));
    if (!oriented) return std::nullopt;
    const int width = gdk_pixbuf_get_width(oriented.get());
    const int height = gdk_pixbuf_get_height(oriented.get());
    const auto [fittedWidth, fittedHeight] = fittedSize(width, height, maxPixelDimension);
    if (fittedWidth != width || fittedHeight != height) {
        oriented.reset(gdk_pixbuf_scale_simple(oriented.get(), fittedWidth, fittedHeight, GDK_INTERP_BILINEAR));
        if (!oriented) return std::nullopt;
    }
    return encodePNG(oriented.get());
}

std::optional<Bytes> encodeRGBAsPNG(const std::uint8_t* rgb, int width, int height, int rowBytes) {
    if (!rgb || width <= 0 || height <= 0 || rowBytes < width * 3) return std::nullopt;
    const PixbufHandle pixbuf(gdk_pixbuf_new_from_data(rgb, GDK_COLORSPACE_RGB, FALSE, 8, width, height, rowBytes,
                                                       nullptr, nullptr));
    if (!pixbuf) return std::nullopt;
    return encodePNG(pixbuf.get());
}

}  // namespace lumbra::metadata_detail
