#include "IvraKit/Versioning/IvraAppVersion.hpp"

#include "LumbraBuildInfo.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

namespace {

std::string valueOrFallback(const std::optional<std::string>& value, const std::string& fallback) {
    if (!value) return fallback;
    std::string text = platform::trimmed(*value);
    return text.empty() ? fallback : text;
}

}  // namespace

IvraBundleInfo IvraBundleInfo::main() {
    return {.shortVersion = std::string(lumbra::buildinfo::bundleVersion),
            .buildNumber = std::string(lumbra::buildinfo::bundleBuild)};
}

IvraAppVersion IvraAppVersion::current(const IvraBundleInfo& bundle, const std::string& fallbackVersion,
                                       const std::string& fallbackBuild) {
    return {valueOrFallback(bundle.shortVersion, fallbackVersion), valueOrFallback(bundle.buildNumber, fallbackBuild)};
}

}  // namespace ivra
