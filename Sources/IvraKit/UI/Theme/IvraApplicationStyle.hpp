#pragma once
// The application's widget style: the platform's own, with the few drawings
// that do not suit the kit's dark windows taken out.

#include <QProxyStyle>

namespace ivra::ui {

/// The platform style, except that the square where a scroll area's two bars
/// meet is left unpainted: the style fills it with the window colour, a black
/// or light block on the kit's translucent panels. What lies under the scroll
/// area (its panel, the card) shows through instead.
class IvraApplicationStyle : public QProxyStyle {
public:
    IvraApplicationStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

/// Makes IvraApplicationStyle the application's style, with the keyboard focus
/// ring (IvraKeyboardFocusRing.hpp), Return on focused buttons
/// (IvraReturnPressesButtons.hpp), combo boxes named by their accessible
/// names (IvraAccessibleComboBox.hpp), scroll areas that a screen reader
/// can walk while they are resized (IvraAccessibleScrollArea.hpp) and line
/// edits that answer every word a screen reader asks for
/// (IvraAccessibleLineEdit.hpp). Hosts call it once after
/// creating their QApplication, before their first window.
void ivraInstallApplicationStyle();

}  // namespace ivra::ui
