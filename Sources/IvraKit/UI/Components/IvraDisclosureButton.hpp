#pragma once
// The header of a disclosure: a plain button whose look is the row of parts
// laid out in it (a chevron, a title), that opens and closes what follows it.
// A screen reader meets it as a button that is expandable and either expanded
// or collapsed, hears each change of that, and opens or closes it with Press.

#include <QAbstractButton>

namespace ivra::ui {

class IvraDisclosureButton : public QAbstractButton {
public:
    /// Takes a horizontal size policy: Expanding for a header across its card,
    /// Fixed for one as wide as its parts.
    explicit IvraDisclosureButton(QSizePolicy::Policy horizontal, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    bool isExpanded() const { return expanded_; }
    /// Says so to assistive technology when it changes; the view opens and closes the content itself.
    void setExpanded(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool expanded_ = false;
};

}  // namespace ivra::ui
