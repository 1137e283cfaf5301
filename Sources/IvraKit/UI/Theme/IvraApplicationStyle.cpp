/*
 * Wraps the platform style in a proxy that skips one primitive, and installs it together with the
 * kit's other application-wide hooks. A QApplication must exist first, since the style and the
 * event filters attach to it.
 */
#include "IvraKit/UI/Theme/IvraApplicationStyle.hpp"

#include <QApplication>

#include "IvraKit/UI/Theme/IvraAccessibleComboBox.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleLineEdit.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleScrollArea.hpp"
#include "IvraKit/UI/Theme/IvraKeyboardFocusRing.hpp"
#include "IvraKit/UI/Theme/IvraReturnPressesButtons.hpp"

namespace ivra::ui {

IvraApplicationStyle::IvraApplicationStyle() : QProxyStyle() {}

void IvraApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                         const QWidget* widget) const {
    if (element == PE_PanelScrollAreaCorner) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ivraInstallApplicationStyle() {
    // While this style is the application's, a repeated call stops here, before any of the
    // installers below runs again.
    if (dynamic_cast<IvraApplicationStyle*>(QApplication::style()) != nullptr) return;
    // The application takes ownership of the style.
    QApplication::setStyle(new IvraApplicationStyle());
    ivraInstallKeyboardFocusRing();
    ivraInstallReturnPressesButtons();
    ivraInstallAccessibleComboBoxes();
    ivraInstallAccessibleScrollAreas();
    ivraInstallAccessibleLineEdits();
}

}  // namespace ivra::ui
