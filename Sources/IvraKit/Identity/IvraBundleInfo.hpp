#pragma once
// What the running program says about itself: its version keys and its names.
// One record for every reader (the version, the app's identity, the name the
// feedback channel and the account show).

#include <optional>
#include <string>

namespace ivra {

struct IvraBundleInfo {
    std::optional<std::string> shortVersion{};      ///< "CFBundleShortVersionString"
    std::optional<std::string> buildNumber{};       ///< "CFBundleVersion"
    std::optional<std::string> bundleIdentifier{};  ///< reverse-DNS name, e.g. the desktop-file name
    std::optional<std::string> displayName{};       ///< "CFBundleDisplayName"
    std::optional<std::string> bundleName{};        ///< "CFBundleName"
    std::string processName{};

    /// This build's version values, fixed when the build was configured.
    static IvraBundleInfo main();
};

}  // namespace ivra
