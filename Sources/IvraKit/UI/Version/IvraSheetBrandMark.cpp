/*
 * Makes the parentless mark widget for the named product, or for the running app when the name
 * resolves to none.
 */
#include "IvraKit/UI/Version/IvraSheetBrandMark.hpp"

#include "IvraKit/UI/Brand/IvraBrandMark.hpp"

namespace ivra::ui {

QWidget* ivraSheetBrandMark(std::string_view appName, qreal size) {
    const auto identity = IvraAppIdentity::resolve(appName);
    return new IvraBrandMark(size, identity ? IvraBrandMarkStyle::app(*identity) : IvraBrandMarkStyle::currentApp());
}

}  // namespace ivra::ui
