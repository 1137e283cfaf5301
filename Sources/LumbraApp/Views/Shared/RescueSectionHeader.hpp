#pragma once
// The title-over-subtitle header that opens each section of the studio's
// drives and snapshots tab (and the vault's sections): the title in the
// headline style, white, over the subtitle in the caption style, secondary
// text colour, wrapping as far as it needs.

#include <QWidget>

class QLabel;

namespace lumbra::app {

class RescueSectionHeader : public QWidget {
public:
    explicit RescueSectionHeader(QWidget* parent = nullptr);
    RescueSectionHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    /// Both texts, already in the view's language; a text equal to the shown one is not written again.
    void setTexts(const QString& title, const QString& subtitle);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace lumbra::app
