#pragma once
// The brand mark at the head of the Version & Logs sheet. Kept in its own file
// because the identity catalogue and the version header each declare an
// `IvraBundleInfo` of their own, so no file may include both.

#include <QWidget>

#include <string_view>

namespace ivra::ui {

/// The emblem of the product `appName` names, or the running app's, at `size` points.
QWidget* ivraSheetBrandMark(std::string_view appName, qreal size);

}  // namespace ivra::ui
