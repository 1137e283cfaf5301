#pragma once
// The running program's version: the bundle's short version and build number
// (configure-time constants here), with fallbacks when they are blank.

#include <optional>
#include <string>

#include "IvraKit/Identity/IvraBundleInfo.hpp"
#include "IvraKit/Versioning/IvraSemVer.hpp"

namespace ivra {

/// The bundle's version keys; absent values use the caller's fallbacks.
struct IvraAppVersion {
    std::string shortVersion;
    std::string buildNumber;

    /// Each value trimmed; a missing or blank one is replaced by its fallback as passed.
    static IvraAppVersion current(const IvraBundleInfo& bundle = IvraBundleInfo::main(),
                                  const std::string& fallbackVersion = "1.0.0",
                                  const std::string& fallbackBuild = "100");

    std::string tag() const { return "v" + shortVersion; }                                        ///< "v2.3.1"
    std::string detailedDisplay() const { return "v" + shortVersion + " (" + buildNumber + ")"; }  ///< "v2.3.1 (57)"
    std::optional<IvraSemVer> semVer() const { return IvraSemVer::parsing(shortVersion); }

    friend bool operator==(const IvraAppVersion&, const IvraAppVersion&) = default;
};

}  // namespace ivra
