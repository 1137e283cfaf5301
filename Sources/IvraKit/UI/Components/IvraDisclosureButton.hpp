#pragma once
// The header of a disclosure: a plain button whose look is the row of parts
// laid out in it (a chevron, a title), that opens and closes what follows it.
// A screen reader meets it as a button that is expandable and either expanded
// or collapsed, hears each change of that, and opens or closes it with Press.

#include <QAbstractButton>

#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra::ui {

/// The word a disclosure header's accessible description holds: "Expanded"
/// or "Collapsed" in `language`.
std::string ivraDisclosureStateText(bool expanded, IvraLanguage language);

class IvraDisclosureButton : public QAbstractButton {
public:
    /// Takes a horizontal size policy: Expanding for a header across its card,
    /// Fixed for one as wide as its parts.
    explicit IvraDisclosureButton(QSizePolicy::Policy horizontal, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    bool isExpanded() const { return expanded_; }
    /// Whether it is open, and its state word in `language`; the view opens and
    /// closes the content itself. A change is told to assistive technology
    /// twice: as the state change, and as a new accessible description (the
    /// state word), since some bridges pass on no expanded or collapsed change
    /// while every one passes on a new description.
    void setExpanded(bool expanded, IvraLanguage language);
    /// The accessible description: the state word.
    const QString& stateText() const { return stateText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool expanded_ = false;
    QString stateText_;
};

}  // namespace ivra::ui
