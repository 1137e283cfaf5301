#pragma once
// Lines items up left to right and wraps them onto further rows when a row is
// full, like words in a paragraph. Items are measured at their ideal size
// (size hint) and placed at exactly that size; rows are top-aligned.

#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <span>
#include <vector>

namespace ivra::ui {

class IvraFlowLayout : public QLayout {
public:
    /// Placement lets a row overflow the bounds by this much before it wraps
    /// (rounding of the granted bounds); sizing has no such tolerance.
    static constexpr qreal placementTolerance = 0.5;

    IvraFlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent = nullptr);
    ~IvraFlowLayout() override;

    qreal flowSpacing() const { return spacing_; }
    qreal lineSpacing() const { return lineSpacing_; }
    void setFlowSpacing(qreal spacing);
    void setLineSpacing(qreal lineSpacing);

    /// The size the items need for a proposed width (none, or infinity: one row).
    /// A finite proposed width is reported back in full.
    static QSizeF sizeThatFits(std::span<const QSizeF> itemSizes, std::optional<qreal> proposedWidth, qreal spacing,
                               qreal lineSpacing);
    /// Each item's frame inside `bounds`, in order. Right to left, rows start
    /// at the right edge and run leftwards (the left-to-right placement mirrored).
    static std::vector<QRectF> placeSubviews(std::span<const QSizeF> itemSizes, const QRectF& bounds, qreal spacing,
                                             qreal lineSpacing, Qt::LayoutDirection direction = Qt::LeftToRight);

    // QLayout
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> visibleItemSizes() const;
    QList<QLayoutItem*> items_;
    qreal spacing_;
    qreal lineSpacing_;
};

}  // namespace ivra::ui
