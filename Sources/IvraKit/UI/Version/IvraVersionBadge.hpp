#pragma once
// The small capsule that shows an app's version in window headers:
// "v1.0.0", or "v1.0.0 (100)" with the build.

#include <QWidget>

#include "IvraKit/Versioning/IvraAppVersion.hpp"

namespace ivra::ui {

class IvraVersionBadge : public QWidget {
public:
    IvraVersionBadge(IvraAppVersion version, bool showBuild, QWidget* parent = nullptr);
    /// The one line shown.
    QString text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IvraAppVersion version_;
    bool showBuild_;
};

}  // namespace ivra::ui
