/*
 * Rasterises an app's emblem into square bitmaps and keeps recent results in one process-wide
 * cache. A request is normalised first, the key is built from the normalised values, and only a
 * miss goes on to renderBitmap, which sets up the design-space transform and lets drawFlatEmblem
 * try the artwork families in turn. pngData shares that drawing path but skips both the
 * normalising and the cache. The cache is the one piece of shared state, and its methods take its
 * lock themselves.
 */
#include "IvraKit/UI/Emblems/IvraEmblemRenderer.hpp"

#include <QBuffer>
#include <QPainter>

#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

#include "IvraKit/UI/Emblems/IvraEmblemArtwork.hpp"

namespace ivra::ui {

namespace {

// A least-recently-used cache guarded by one lock; two overlapping requests
// for a missing key both render and the later store wins.
class EmblemCache {
public:
    std::shared_ptr<const IvraEmblemImage> find(const QString& key) {
        const std::lock_guard lock(mutex_);
        const auto found = index_.find(key);
        if (found == index_.end()) return nullptr;
        // Relinks the node at the front without copying it; list iterators survive a splice, so
        // the one held in index_ stays correct.
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }

    void store(const QString& key, std::shared_ptr<const IvraEmblemImage> image) {
        const std::lock_guard lock(mutex_);
        // The old node must go first. Otherwise the list would hold the key twice, and evicting
        // the older node would erase the index entry of the newer one.
        if (const auto found = index_.find(key); found != index_.end()) {
            order_.erase(found->second);
            index_.erase(found);
        }
        order_.emplace_front(key, std::move(image));
        index_[key] = order_.begin();
        while (static_cast<int>(order_.size()) > IvraEmblemRenderer::cacheLimit) {
            // The index entry goes before the node, because its key is read from the node that
            // pop_back destroys.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    int count() {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(order_.size());
    }

    void clear() {
        const std::lock_guard lock(mutex_);
        index_.clear();
        order_.clear();
    }

private:
    using Entry = std::pair<QString, std::shared_ptr<const IvraEmblemImage>>;
    std::mutex mutex_;
    std::list<Entry> order_;
    // Points into order_; both containers change together under mutex_, so every key here has
    // exactly one node there.
    std::unordered_map<QString, std::list<Entry>::iterator> index_;
};

EmblemCache& cache() {
    // Built on first use; the language makes that initialisation thread-safe.
    static EmblemCache shared;
    return shared;
}

}  // namespace

IvraEmblemRequest IvraEmblemRenderer::normalise(qreal pointSize, qreal scale) {
    IvraEmblemRequest request;
    // NaN needs its own branch: it compares false with everything, so std::max would hand it back.
    request.pointSize = std::isnan(pointSize) ? 10.0 : std::max<qreal>(pointSize, 10.0);
    request.scale = std::isnan(scale) ? 3.0 : (scale < 3 ? std::max<qreal>(scale, 1.0) : 3.0);
    const double pixels = std::round(request.pointSize * request.scale);  // halves away from zero
    // An infinite point size has no pixel size; it is drawn at the largest the scale allows.
    const double bounded = std::isfinite(pixels) ? std::min(pixels, 4096.0) : 4096.0;
    // The bound comes before the cast because converting a double outside int's range is
    // undefined. 24 pt at 2x gives 48 pixels; 10 pt at 1x gives 10, raised to 16.
    request.pixelSize = std::max(16, static_cast<int>(bounded));
    return request;
}

QString IvraEmblemRenderer::cacheKey(IvraAppIdentity identity, const IvraEmblemRequest& request, bool asTemplate) {
    return QStringLiteral("%1_%2_%3_%4pt@%5x")
        .arg(QString::fromLatin1(identity.rawValue().data(), static_cast<qsizetype>(identity.rawValue().size())))
        .arg(request.pixelSize)
        .arg(asTemplate ? QStringLiteral("tpl") : QStringLiteral("glass"))
        .arg(request.pointSize)
        .arg(request.scale);
}

std::shared_ptr<const IvraEmblemImage> IvraEmblemRenderer::image(IvraAppIdentity identity, qreal pointSize, qreal scale,
                                                                 bool asTemplate) {
    const IvraEmblemRequest request = normalise(pointSize, scale);
    const QString key = cacheKey(identity, request, asTemplate);
    if (auto cached = cache().find(key)) return cached;
    auto rendered = std::make_shared<IvraEmblemImage>();
    rendered->image = renderBitmap(identity, request.pixelSize);
    // Derived from the real pixel size, not the requested scale: 10 pt at 1x is drawn with 16
    // pixels, so the ratio is 1.6 and the image still measures 10. Capping the divisor gives an
    // infinite point size a ratio of 1 instead of 0.
    rendered->image.setDevicePixelRatio(request.pixelSize / std::min<qreal>(request.pointSize, 4096.0));
    rendered->pointSize = request.pointSize;
    rendered->pixelSize = request.pixelSize;
    // Template and glass images have the same pixels; only this flag and the key differ.
    rendered->isTemplate = asTemplate;
    std::shared_ptr<const IvraEmblemImage> result = std::move(rendered);
    cache().store(key, result);
    return result;
}

QImage IvraEmblemRenderer::renderBitmap(IvraAppIdentity identity, int pixelSize) {
    if (pixelSize <= 0) return {};
    QImage bitmap(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A fresh transparent bitmap is the emblem's own layer: cutouts remove only its pixels.
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal n = pixelSize;
    const qreal k = n * 0.88 / 60.0;
    // Transforms act on a point in reverse order: shift by -50, scale, move to the centre. For a
    // side of 100, k is about 1.467, so design x 20 lands at 6 and x 80 at 94.
    painter.translate(n * 0.5, n * 0.5);
    painter.scale(k, k);
    painter.translate(-50, -50);
    drawFlatEmblem(identity, painter, IvraEmblemTone::whiteGlass());
    // Painting ends before the bitmap is handed out, so no painter is still active on it.
    painter.end();
    return bitmap;
}

std::optional<QByteArray> IvraEmblemRenderer::pngData(IvraAppIdentity identity, int pixelSize) {
    const QImage bitmap = renderBitmap(identity, pixelSize);
    if (bitmap.isNull()) return std::nullopt;
    QByteArray data;
    // The buffer writes straight into data, which therefore has to outlive it.
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly) || !bitmap.save(&buffer, "PNG")) return std::nullopt;
    return data;
}

bool IvraEmblemRenderer::drawFlatEmblem(IvraAppIdentity identity, QPainter& painter, const IvraEmblemTone& tone) {
    painter.save();
    // The first family that draws wins, and system/net is the last resort for every identity.
    // renderBitmap ignores the result, so an identity without a drawing still gets a bitmap, not a
    // null image.
    bool drawn = IvraEmblemArtworkProductivity::draw(identity, painter, tone);
    if (!drawn && ivraEmblemFamily(identity) == IvraEmblemFamily::media) drawn = IvraEmblemArtworkMedia::draw(identity, painter, tone);
    if (!drawn) drawn = IvraEmblemArtworkSystemNet::draw(identity, painter, tone);
    painter.restore();
    return drawn;
}

int IvraEmblemRenderer::cachedCount() { return cache().count(); }

void IvraEmblemRenderer::clearCache() { cache().clear(); }

}  // namespace ivra::ui
