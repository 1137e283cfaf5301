/*
 * Resolves the gateway address, the portal pages and the app's name, and keeps the account token
 * in one or two JSON files. The constructor fixes the file paths. The three token methods then
 * work on one member, whose key is built from the gateway address in force at that moment. A
 * change of gateway therefore selects another token without erasing the first. Each token method
 * builds its key before it takes the mutex, then holds the mutex for all of its file work.
 */
#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"

#include <errno.h>

#include <cstdlib>

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Cloud/IvraCreditsTokenFile.hpp"
#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "IvraKit/System/IvraFeedbackService.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

namespace {

constexpr const char* accountFileName = "account.json";

// Keeps "unset" apart from "set but blank", because the constructor treats the two differently.
std::optional<std::string> environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

/// The text as an address, when it reads as one with a scheme and a host.
std::optional<std::string> parsedAddress(std::string text) {
    const auto parsed = url::parseUrl(text);
    if (!parsed || !parsed->scheme || parsed->scheme->empty() || !parsed->host || parsed->host->empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> portalPage(std::string_view portalBase, IvraLanguage language, std::string_view turkishPath,
                                      std::string_view otherPath) {
    std::string text(url::withoutSlashesAtEnds(portalBase));
    text += language == IvraLanguage::tr ? turkishPath : otherPath;
    return parsedAddress(std::move(text));
}

}  // namespace

std::shared_ptr<IvraCreditsAccountManager> IvraCreditsAccountManager::shared() {
    // A function-local static is initialized once, even when several threads make the first call
    // together.
    static const std::shared_ptr<IvraCreditsAccountManager> manager = std::make_shared<IvraCreditsAccountManager>();
    return manager;
}

std::string IvraCreditsAccountManager::resolvedGatewayURL(const std::optional<std::string>& override) {
    const std::optional<std::string> candidates[] = {
        override,
        environment("VELLORO_API_URL"),
        DefaultsStore::standard().string(gatewayURLDefaultsKey),
    };
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        const std::string trimmed = trimmedText(*candidate);
        if (!trimmed.empty()) return std::string(url::withoutSlashesAtEnds(trimmed));
    }
    return std::string(defaultGatewayURL);
}

std::string IvraCreditsAccountManager::currentAppName() {
    return IvraFeedbackService::resolvedCurrentAppName(IvraBundleInfo::main(), "Velloro");
}

std::string IvraCreditsAccountManager::currentAppHeader() {
    // " macOS" is a wire value the gateway keys on, not a claim about this system.
    return currentAppName() + "/" + IvraAppVersion::current(IvraBundleInfo::main(), "1.0.0", "100").shortVersion +
           " macOS";
}

std::optional<std::string> IvraCreditsAccountManager::topUpURL(std::string_view portalBase, IvraLanguage language) {
    return portalPage(portalBase, language, "/kredi", "/en/credits");
}

std::optional<std::string> IvraCreditsAccountManager::budgetsURL(std::string_view portalBase, IvraLanguage language) {
    return portalPage(portalBase, language, "/kullanim", "/en/usage");
}

IvraCreditsAccountManager::IvraCreditsAccountManager(std::optional<std::filesystem::path> accountDirectory,
                                                     std::optional<std::filesystem::path> legacyRinwoldDirectory,
                                                     std::optional<std::string> gatewayURLOverride,
                                                     std::shared_ptr<platform::HttpSession> session)
    : gatewayURLOverride_(std::move(gatewayURLOverride)), session_(std::move(session)) {
    // Given folders win outright: the environment is not consulted, and a legacy file exists only
    // if its folder was passed too. A legacy folder passed without an account folder is ignored.
    if (accountDirectory) {
        primaryAccountFile_ = *accountDirectory / accountFileName;
        if (legacyRinwoldDirectory) legacyRinwoldAccountFile_ = *legacyRinwoldDirectory / accountFileName;
        return;
    }
    std::optional<std::string> fromEnvironment = environment("VELLORO_ACCOUNT_DIR");
    // Only an unset first variable lets the second one count. A blank first variable hides the
    // second and leads to the default folders below.
    if (!fromEnvironment) fromEnvironment = environment("RINWOLD_ACCOUNT_DIR");
    if (fromEnvironment && !trimmedText(*fromEnvironment).empty()) {
        primaryAccountFile_ = std::filesystem::path(*fromEnvironment) / accountFileName;
        return;
    }
    primaryAccountFile_ = paths::applicationSupportDirectory("Velloro") / accountFileName;
    legacyRinwoldAccountFile_ = paths::applicationSupportDirectory("com.Rinwold.Rinwold") / accountFileName;
}

std::optional<std::string> IvraCreditsAccountManager::savedToken() {
    const std::string key = tokenKey();
    std::lock_guard guard(tokenFileMutex_);
    // The primary file wins when both hold a member for this key. A token found in the legacy file
    // is returned without being copied over.
    if (auto token = cloud::readTokenMember(primaryAccountFile_, key)) return token;
    if (legacyRinwoldAccountFile_) return cloud::readTokenMember(*legacyRinwoldAccountFile_, key);
    return std::nullopt;
}

void IvraCreditsAccountManager::saveToken(std::string_view token) {
    const std::string trimmed = trimmedText(token);
    if (trimmed.empty()) return;
    const std::string key = tokenKey();
    const auto setMember = [&](json::Value& object) {
        object[key] = trimmed;
        return true;
    };
    std::lock_guard guard(tokenFileMutex_);
    const std::string failure =
        cloud::updateTokenFile(primaryAccountFile_, cloud::UnreadableTokenFile::setAside, setMember);
    // The helper reports failure as a text, and empty means success. Throwing here leaves the
    // legacy file untouched when the primary one could not be written.
    if (!failure.empty()) {
        throw IvraCreditsError::signInFailed(ivraText("Could not save the Velloro account token (" + failure + ").",
                                                      "Velloro hesap jetonu kaydedilemedi (" + failure + ")."));
    }
    // The other product's copy is a courtesy: the suite reads its own file first.
    if (legacyRinwoldAccountFile_)
        cloud::updateTokenFile(*legacyRinwoldAccountFile_, cloud::UnreadableTokenFile::setAside, setMember);
}

void IvraCreditsAccountManager::clearLocalToken() {
    const std::string key = tokenKey();
    const auto removeMember = [&](json::Value& object) { return object.erase(key) > 0; };
    std::lock_guard guard(tokenFileMutex_);
    cloud::updateTokenFile(primaryAccountFile_, cloud::UnreadableTokenFile::leaveAlone, removeMember);
    // The legacy member must go as well, or savedToken() would fall back to it and the account
    // would still look signed in. Results of both updates are dropped, so a failed removal is not
    // reported.
    if (legacyRinwoldAccountFile_)
        cloud::updateTokenFile(*legacyRinwoldAccountFile_, cloud::UnreadableTokenFile::leaveAlone, removeMember);
}

}  // namespace ivra
