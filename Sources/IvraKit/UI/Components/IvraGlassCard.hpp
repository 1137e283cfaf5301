#pragma once
// A padded container on a translucent rounded panel with a hairline border.

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace ivra::ui {

struct IvraGlassCardPresentation {
    QRectF panel;
    qreal cornerRadius = 0;
    QColor fill;
    QColor border;
    qreal padding = 0;  ///< around the content on all four edges
};

IvraGlassCardPresentation ivraGlassCardPresentation(const QSizeF& size, qreal padding, qreal cornerRadius);

class IvraGlassCard : public QWidget {
public:
    /// The card takes ownership of `content`.
    IvraGlassCard(qreal padding, qreal cornerRadius, QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal padding_;
    qreal cornerRadius_;
    QWidget* content_;
};

}  // namespace ivra::ui
