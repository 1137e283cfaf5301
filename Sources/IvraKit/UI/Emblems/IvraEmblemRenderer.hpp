#pragma once
// Turns product emblems into images: square bitmaps with the design space
// centred and 60 design units spanning 88 % of the side, drawn in the
// white-glass tone; cached per request, or encoded as PNG.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

#include "IvraKit/Identity/IvraAppIdentity.hpp"
#include "IvraKit/UI/Emblems/IvraEmblemTone.hpp"

class QPainter;

namespace ivra::ui {

/// A rendered emblem: `image` holds the pixels with its device-pixel ratio
/// set, so that it draws `pointSize` logical pixels wide. A template image is
/// meant to be shown by its alpha only, tinted by where it appears.
struct IvraEmblemImage {
    QImage image;
    qreal pointSize = 0;
    int pixelSize = 0;
    bool isTemplate = false;
};

/// The normalised request behind one image.
struct IvraEmblemRequest {
    qreal pointSize = 0;  ///< at least 10; NaN counts as 10
    qreal scale = 0;      ///< 1 ... 3; NaN counts as 3
    int pixelSize = 0;    ///< point size × scale, rounded half away from zero, at least 16
};

struct IvraEmblemRenderer {
    IvraEmblemRenderer() = delete;

    static constexpr int cacheLimit = 256;

    static IvraEmblemRequest normalise(qreal pointSize, qreal scale);
    /// The cache key: slug, pixel size and kind, then the point size and scale
    /// of the request, so that requests that share a pixel size but differ in
    /// point size each get an image of their own size.
    static QString cacheKey(IvraAppIdentity identity, const IvraEmblemRequest& request, bool asTemplate);

    /// Always an image; the same object may go to several callers, who must not change it.
    static std::shared_ptr<const IvraEmblemImage> image(IvraAppIdentity identity, qreal pointSize, qreal scale, bool asTemplate);
    /// A PNG of `pixelSize` square, rendered afresh; none when the size is not positive or encoding fails.
    static std::optional<QByteArray> pngData(IvraAppIdentity identity, int pixelSize);
    /// A fresh bitmap with the emblem drawn (no cache, no minimum size); a null image for a size that is not positive.
    static QImage renderBitmap(IvraAppIdentity identity, int pixelSize);

    /// Draws the identity's emblem in design units into a painter whose
    /// transform the caller has set up; true when the identity has a drawing.
    /// The painter's state is left as it was found.
    static bool drawFlatEmblem(IvraAppIdentity identity, QPainter& painter, const IvraEmblemTone& tone);

    /// Entries held now (for tests and diagnostics), and emptying the cache.
    static int cachedCount();
    static void clearCache();
};

}  // namespace ivra::ui
