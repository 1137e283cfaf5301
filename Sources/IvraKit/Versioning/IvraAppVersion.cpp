#include "IvraKit/Versioning/IvraAppVersion.hpp"

#include <string_view>

#include "LumbraBuildInfo.hpp"

namespace ivra {

namespace {

std::string valueOrFallback(const std::optional<std::string>& value, const std::string& fallback) {
    if (!value) return fallback;
    constexpr std::string_view whiteSpace = " \t\n\r\v\f";
    const auto first = value->find_first_not_of(whiteSpace);
    if (first == std::string::npos) return fallback;
    return value->substr(first, value->find_last_not_of(whiteSpace) - first + 1);
}

}  // namespace

IvraBundleInfo IvraBundleInfo::main() {
    return {std::string(lumbra::buildinfo::bundleVersion), std::string(lumbra::buildinfo::bundleBuild)};
}

IvraAppVersion IvraAppVersion::current(const IvraBundleInfo& bundle, const std::string& fallbackVersion,
                                       const std::string& fallbackBuild) {
    return {valueOrFallback(bundle.shortVersion, fallbackVersion), valueOrFallback(bundle.buildNumber, fallbackBuild)};
}

}  // namespace ivra
