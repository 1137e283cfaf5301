/*
 * Collects the program's name and version from build constants and reduces them to a version and
 * build number. IvraBundleInfo::main copies the constants and the display name last stored by
 * setProgramDisplayName; IvraAppVersion::current then takes the two version keys or their
 * fallbacks. The display name is the only state changed after start-up, and one mutex guards it.
 */
#include "IvraKit/Versioning/IvraAppVersion.hpp"

#include <errno.h>

#include <mutex>

#include "IvraKit/Identity/IvraProgramName.hpp"
#include "LumbraBuildInfo.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

namespace {

// White space alone counts as missing, so "  " with the fallback "100" gives "100".
std::string valueOrFallback(const std::optional<std::string>& value, const std::string& fallback) {
    if (!value) return fallback;
    std::string text = platform::trimmed(*value);
    return text.empty() ? fallback : text;
}

std::mutex& displayNameLock() {
    static std::mutex lock;
    return lock;
}

// Hold displayNameLock while using the returned reference: it reaches the one stored name, which
// is unset until setProgramDisplayName runs.
std::optional<std::string>& ownDisplayName() {
    static std::optional<std::string> name;
    return name;
}

}  // namespace

// The product's name and version keys, as a bundle would give them; the process
// name is the program file's whole name (the kernel's copy is cut at 15 bytes).
IvraBundleInfo IvraBundleInfo::main() {
    IvraBundleInfo info{.shortVersion = std::string(lumbra::buildinfo::bundleVersion),
                        .buildNumber = std::string(lumbra::buildinfo::bundleBuild),
                        .bundleName = std::string(lumbra::buildinfo::productName),
                        .processName = program_invocation_short_name};
    std::lock_guard guard(displayNameLock());
    info.displayName = ownDisplayName();
    return info;
}

void setProgramDisplayName(std::string name) {
    std::lock_guard guard(displayNameLock());
    ownDisplayName() = std::move(name);
}

IvraAppVersion IvraAppVersion::current(const IvraBundleInfo& bundle, const std::string& fallbackVersion,
                                       const std::string& fallbackBuild) {
    return {valueOrFallback(bundle.shortVersion, fallbackVersion), valueOrFallback(bundle.buildNumber, fallbackBuild)};
}

}  // namespace ivra
