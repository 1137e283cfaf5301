#pragma once
// Small text helpers shared by the view model's files.

#include <string>

namespace lumbra::app {

/// The text without white space and line breaks (in the Unicode sense) at either end.
std::string trimmedPath(const std::string& path);
/// The trimmed path begins with "/dev/".
bool isDevicePath(const std::string& path);

}  // namespace lumbra::app
