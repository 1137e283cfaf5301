#pragma once
// Pickers and checkboxes drawn for the studio's dark ground. The platform's own
// combo and check boxes are light boxes that no studio surface uses.

#include <QCheckBox>
#include <QComboBox>

namespace lumbra::app {

/// A glass capsule with the current choice and a chevron, and a dark list when it opens.
class RescueGlassComboBox : public QComboBox {
public:
    explicit RescueGlassComboBox(QWidget* parent = nullptr);
    /// Room for the widest choice beside the chevron, so no choice is cut when the box sizes to its contents.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A rounded box that fills with the accent and a check mark when on, and the caption in white.
class RescueGlassCheckBox : public QCheckBox {
public:
    explicit RescueGlassCheckBox(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumbra::app
