#pragma once
// The credits account at the maker's API gateway: where the gateway and the
// portal are, how the app names itself to them, and the token file that the
// suite's apps share. Safe to use from any thread: token-file work is
// serialized by a mutex (and a lock file between processes), and no lock is
// held while a request is in flight.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "IvraKit/Cloud/IvraBrowserOpener.hpp"
#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Cloud/IvraCreditsRecords.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "Platform/Http/HttpSession.hpp"

namespace ivra {

class IvraCreditsAccountManager {
public:
    static constexpr std::string_view defaultGatewayURL = cloud::gatewayBaseURL;
    static constexpr std::string_view defaultPortalURL = cloud::portalBaseURL;
    static constexpr std::string_view gatewayURLDefaultsKey = "com.velloro.creditsGatewayURL";
    /// Name of a token member: this prefix followed by the gateway address.
    static constexpr std::string_view tokenKeyPrefix = "account-token ";

    /// The process's manager: default files, no override, the shared HTTP session.
    static std::shared_ptr<IvraCreditsAccountManager> shared();

    /// The gateway base address: the override, else $VELLORO_API_URL, else the
    /// user default, else `defaultGatewayURL`; the first that is not blank,
    /// trimmed and without "/" at either end. Read afresh on every call.
    static std::string resolvedGatewayURL(const std::optional<std::string>& override = std::nullopt);
    /// The app's name ("Velloro" when none is known), "/", its short version and " macOS".
    static std::string currentAppHeader();
    /// The name the app is known by at the gateway (budgets, device sign-in).
    static std::string currentAppName();
    /// The portal's top-up page ("/kredi" for Turkish, "/en/credits" otherwise).
    static std::optional<std::string> topUpURL(std::string_view portalBase, IvraLanguage language);
    /// The portal's usage and budget page ("/kullanim" or "/en/usage").
    static std::optional<std::string> budgetsURL(std::string_view portalBase, IvraLanguage language);

    /// Without `accountDirectory`: $VELLORO_ACCOUNT_DIR when set (even blank),
    /// else $RINWOLD_ACCOUNT_DIR, names the folder when not blank (then there
    /// is no legacy file); otherwise "Velloro" and the other product's folder
    /// in the data folder. Nothing is created.
    explicit IvraCreditsAccountManager(std::optional<std::filesystem::path> accountDirectory = std::nullopt,
                                       std::optional<std::filesystem::path> legacyRinwoldDirectory = std::nullopt,
                                       std::optional<std::string> gatewayURLOverride = std::nullopt,
                                       std::shared_ptr<platform::HttpSession> session = platform::HttpSession::shared());
    virtual ~IvraCreditsAccountManager() = default;
    IvraCreditsAccountManager(const IvraCreditsAccountManager&) = delete;
    IvraCreditsAccountManager& operator=(const IvraCreditsAccountManager&) = delete;

    const std::filesystem::path& primaryAccountFile() const { return primaryAccountFile_; }
    const std::optional<std::filesystem::path>& legacyRinwoldAccountFile() const { return legacyRinwoldAccountFile_; }
    const std::optional<std::string>& gatewayURLOverride() const { return gatewayURLOverride_; }
    const std::shared_ptr<platform::HttpSession>& session() const { return session_; }

    /// `resolvedGatewayURL(gatewayURLOverride())`.
    std::string gatewayURL() const { return resolvedGatewayURL(gatewayURLOverride_); }
    /// The token member's name for the current gateway.
    std::string tokenKey() const { return std::string(tokenKeyPrefix) + gatewayURL(); }

    /// The token for the current gateway: the primary file's, else the legacy file's.
    virtual std::optional<std::string> savedToken();
    /// Stores the trimmed token in the primary file and, as a courtesy, in the
    /// legacy file; a blank token changes nothing. Throws IvraCreditsError
    /// (signInFailed) when the primary file cannot be written.
    virtual void saveToken(std::string_view token);
    /// Removes the current gateway's member from both files; other members stay.
    virtual void clearLocalToken();

    // Requests to the gateway. Each throws platform::HttpTransportError
    // unchanged when no answer came (a stop request included), IvraCreditsError
    // for refused or failed answers, json::JsonError for an undecodable success.

    /// Browser sign-in with PKCE and a loopback redirect: opens the portal's
    /// "/baglan" page (https, or http on loopback only), waits up to
    /// `timeoutSeconds` for the browser to come back, exchanges the code, shows
    /// the result page and returns the saved token. `onConnectURLReady` gets the
    /// portal address first, on the calling thread. With `syncSharedStore` the
    /// shared store's refresh has finished when this returns. Must not be
    /// called on the main thread.
    virtual std::string startOneClickSignIn(std::string_view portalBase, double timeoutSeconds, bool openBrowser,
                                            bool syncSharedStore,
                                            const std::function<void(const std::string& url)>& onConnectURLReady = {},
                                            std::stop_token stop = {});
    /// POST /v1/device/code with the client name followed by " macOS".
    virtual IvraDeviceSignInStart startDeviceSignIn(std::string_view clientName, std::stop_token stop = {});
    /// POST /v1/device/token; an approval has saved the token.
    virtual IvraDevicePollResult pollDeviceSignIn(std::string_view deviceCode, std::stop_token stop = {});
    /// POST /v1/connect/token; saves and returns the token.
    virtual std::string redeemConnectCode(std::string_view code, std::string_view codeVerifier, std::stop_token stop = {});
    /// GET /v1/me with the given token (used as given), else the saved one.
    virtual IvraCreditAccountProfile fetchProfile(const std::optional<std::string>& tokenOverride = std::nullopt,
                                                  std::stop_token stop = {});
    /// PUT /v1/app-budgets. Caps of 0 or below are sent as null (no cap); an
    /// absent threshold is not sent. None when the reply holds no record.
    virtual std::optional<IvraAppBudgetStatus> saveAppBudget(std::string_view app, std::optional<double> dailyLimitCredits,
                                                             std::optional<double> monthlyLimitCredits,
                                                             std::optional<double> lowBalanceThresholdCredits,
                                                             const std::optional<std::string>& tokenOverride = std::nullopt,
                                                             std::stop_token stop = {});
    /// DELETE /v1/app-budgets/<app, percent-encoded>.
    virtual void deleteAppBudget(std::string_view app, const std::optional<std::string>& tokenOverride = std::nullopt,
                                 std::stop_token stop = {});
    /// GET /v1/ai/models.
    virtual IvraGatewayAIModelsResponse fetchAvailableAIProviders(
        const std::optional<std::string>& tokenOverride = std::nullopt, std::stop_token stop = {});
    /// POST /v1/logout when a token is saved (its outcome ignored), then removes the local token. Never throws.
    virtual void signOut(std::stop_token stop = {}) noexcept;

    /// Opens the portal page of a browser sign-in; xdg-open unless replaced (tests).
    void setBrowserOpener(cloud::UrlOpener opener);

private:
    platform::HttpResponse send(platform::HttpRequest request, const std::stop_token& stop);
    platform::HttpRequest accountRequest(std::string method, std::string_view path, std::chrono::seconds timeout,
                                         const std::string& token) const;
    std::string requiredToken(const std::optional<std::string>& tokenOverride);
    std::string requestURL(std::string_view path) const;

    std::filesystem::path primaryAccountFile_;
    std::optional<std::filesystem::path> legacyRinwoldAccountFile_;
    std::optional<std::string> gatewayURLOverride_;
    std::shared_ptr<platform::HttpSession> session_;
    std::mutex tokenFileMutex_;
    mutable std::mutex openerMutex_;
    cloud::UrlOpener opener_;
};

}  // namespace ivra
