// The account manager's requests to the gateway and its three ways of signing in.

#include <unistd.h>

#include <future>

#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Cloud/IvraLoopbackSignIn.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "Platform/Http/HttpUrl.hpp"

namespace ivra {

namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using std::chrono::seconds;

constexpr seconds signInTimeout{15};
// Also used for the AI models request. The shared store wait below is built on it: 2 * 12 + 6 = 30
// seconds, so raising this value lengthens that wait too.
constexpr seconds profileTimeout{12};
constexpr seconds budgetTimeout{15};
constexpr seconds logoutTimeout{8};
// A refresh makes at most a profile and a providers request.
constexpr seconds sharedStoreRefreshWait = 2 * profileTimeout + seconds{6};

bool isAsciiAlphanumeric(unsigned char c) {
    // Plain ASCII ranges keep the result independent of the locale, which std::isalnum would not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// Every byte outside the ASCII letters and digits and `allowed` as %XX.
std::string percentEncoded(std::string_view text, std::string_view allowed) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // A plain char may be signed. Without this cast, a byte above 0x7F could become a negative
        // index into the hex table.
        const auto byte = static_cast<unsigned char>(c);
        if (isAsciiAlphanumeric(byte) || allowed.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            // High half first, then low half: a space (0x20) becomes "%20", and the two UTF-8
            // bytes of "ğ" become "%C4%9F".
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

// What may stay unescaped in one path segment, and in a query item's name or value.
constexpr std::string_view pathSegmentAllowed = "!$&'()*+,-.:=@_~";
// "&", "=", "+", "#" and "%" are left out on purpose, since unescaped they would split an item,
// read as a space, end the query or start an escape.
constexpr std::string_view queryItemAllowed = "-._~!$'()*,;:@/?";

// Redirect statuses count as failures here, like any other status outside 200 to 299.
bool isSuccess(long status) { return status >= 200 && status <= 299; }

std::string bodyText(const HttpResponse& response) {
    // A body that is not valid UTF-8 is dropped whole, so the errors built from it carry either
    // proper text or none.
    return isValidUtf8(response.body) ? response.body : std::string();
}

/// The reply's body as a JSON object; an empty object when it is not one.
json::Value objectOrEmpty(const std::string& body) {
    // A parse error and a valid non-object such as "[]" end the same way, so callers can look up
    // members without checking the type first.
    try {
        json::Value value = json::parse(body);
        if (value.is_object()) return value;
    } catch (const json::JsonError&) {
    }
    return json::Value::object();
}

/// A non-empty string member "access_token".
std::optional<std::string> accessToken(const json::Value& object) {
    const auto it = object.find("access_token");
    // The type is tested before get_ref, which throws on a value that is not a string. An empty
    // token counts as no token.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

/// Throws for a failed answer to an account request; returns for a success.
void requireAccountSuccess(const HttpResponse& response) {
    // 401 is split off before the general test so that callers can tell a rejected token from
    // other gateway failures.
    if (response.status == 401) throw IvraCreditsError::unauthorized();
    if (!isSuccess(response.status)) throw IvraCreditsError::serverError(response.status, bodyText(response));
}

json::Value optionalCap(std::optional<double> value) {
    // Absent, zero and negative values all become JSON null, while 2.5 stays 2.5. NaN fails the
    // comparison and also becomes null.
    if (value && *value > 0) return *value;
    return nullptr;
}

/// Closes what the browser sign-in holds, on every way out.
struct SignInResources {
    // -1 means nothing to close; 0 is a valid descriptor, hence the ">= 0" tests. The struct owns
    // what it holds, so a copy would close the same descriptors twice.
    int listenFD = -1;
    int clientFD = -1;
    std::shared_ptr<IvraLoopbackCancelSignal> signal;
    ~SignInResources() {
        if (clientFD >= 0) close(clientFD);
        if (listenFD >= 0) close(listenFD);
        if (signal) signal->closePipe();
    }
};

}  // namespace

void IvraCreditsAccountManager::setBrowserOpener(cloud::UrlOpener opener) {
    // Guards against a sign-in on another thread that is copying the opener at the same moment.
    std::lock_guard guard(openerMutex_);
    opener_ = std::move(opener);
}

std::string IvraCreditsAccountManager::requestURL(std::string_view path) const {
    // The path must start with "/", because the base ends without one. The gateway is resolved
    // again for each request, so a changed setting applies from the next call on.
    const std::string address = gatewayURL() + std::string(path);
    const auto parsed = url::parseUrl(address);
    if (!parsed || !parsed->scheme || parsed->scheme->empty() || !parsed->host || parsed->host->empty())
        throw IvraCreditsError::invalidGatewayURL();
    // Every gateway request carries a bearer token, a code verifier or a
    // device code, or brings a token back: none of it crosses a network in
    // the clear. The transfer's own parser decides, so check and send agree.
    if (!platform::isSecureOrLoopbackURL(address)) throw IvraCreditsError::invalidGatewayURL();
    return address;
}

std::string IvraCreditsAccountManager::requiredToken(const std::optional<std::string>& tokenOverride) {
    // An override is passed on as it is, even when empty, and the token files are then not read.
    if (tokenOverride) return *tokenOverride;
    if (auto saved = savedToken()) return *saved;
    throw IvraCreditsError::notSignedIn();
}

HttpRequest IvraCreditsAccountManager::accountRequest(std::string method, std::string_view path, seconds timeout,
                                                      const std::string& token) const {
    HttpRequest request;
    request.method = std::move(method);
    // Throws for an unusable gateway address, so the token is not put into a request that may not
    // be sent.
    request.url = requestURL(path);
    request.idleTimeout = timeout;
    request.headers = {{"Authorization", "Bearer " + token}, {"X-Vellor-App", currentAppHeader()}};
    return request;
}

HttpResponse IvraCreditsAccountManager::send(HttpRequest request, const std::stop_token& stop) {
    HttpResponse response = session_->send(request, stop);
    // Status 0 stands for no HTTP answer and becomes a server error here, so callers only judge
    // real statuses. Transport errors from the session pass through unchanged.
    if (response.status == 0) throw IvraCreditsError::serverError(0, "No HTTP response");
    return response;
}

namespace {
// Used by the sign-in requests, which carry no bearer token because there is none yet. The caller
// passes an address already checked by requestURL().
HttpRequest jsonPost(std::string url, const json::Value& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.idleTimeout = signInTimeout;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::write(body, json::Style::compact);
    return request;
}
}  // namespace

IvraDeviceSignInStart IvraCreditsAccountManager::startDeviceSignIn(std::string_view clientName, std::stop_token stop) {
    const auto response =
        send(jsonPost(requestURL("/v1/device/code"), {{"client", std::string(clientName) + " macOS"}}), stop);
    if (!isSuccess(response.status)) throw IvraCreditsError::serverError(response.status, bodyText(response));
    return IvraDeviceSignInStart::fromJson(json::parse(response.body));
}

IvraDevicePollResult IvraCreditsAccountManager::pollDeviceSignIn(std::string_view deviceCode, std::stop_token stop) {
    const auto response =
        send(jsonPost(requestURL("/v1/device/token"), {{"device_code", std::string(deviceCode)}}), stop);
    // Parsed leniently for every status, because "not approved yet" arrives as an error member in
    // the body and not as a token.
    const json::Value object = objectOrEmpty(response.body);
    if (isSuccess(response.status)) {
        if (auto token = accessToken(object)) {
            // Saved before the approval is reported: if saving throws, the caller gets the error
            // and not an approval whose token was lost. The token is moved from only afterwards.
            saveToken(*token);
            return IvraDevicePollResult::approved(std::move(*token));
        }
    }
    // Looked at whatever the status was, so a success without a token can still be explained by
    // its error member.
    if (const auto it = object.find("error"); it != object.end() && it->is_string()) {
        const auto& error = it->get_ref<const std::string&>();
        if (error == "authorization_pending") return IvraDevicePollResult::pending();
        if (error == "slow_down") return IvraDevicePollResult::slowDown();
        if (error == "access_denied") return IvraDevicePollResult::denied();
        if (error == "expired_token" || error == "invalid_grant") return IvraDevicePollResult::expired();
    }
    // Reached by unknown error codes, by bodies that are not JSON objects, and by a success with
    // neither token nor known error.
    throw IvraCreditsError::serverError(response.status, bodyText(response));
}

std::string IvraCreditsAccountManager::redeemConnectCode(std::string_view code, std::string_view codeVerifier,
                                                         std::stop_token stop) {
    const auto response = send(jsonPost(requestURL("/v1/connect/token"),
                                        {{"code", std::string(code)}, {"code_verifier", std::string(codeVerifier)}}),
                               stop);
    if (isSuccess(response.status)) {
        // A success status alone is not enough: without a token in the body the call fails with
        // that same status. The token is stored before it is returned, so startOneClickSignIn()
        // does not save it again.
        if (auto token = accessToken(objectOrEmpty(response.body))) {
            saveToken(*token);
            return *token;
        }
    }
    throw IvraCreditsError::serverError(response.status, bodyText(response));
}

IvraCreditAccountProfile IvraCreditsAccountManager::fetchProfile(const std::optional<std::string>& tokenOverride,
                                                                 std::stop_token stop) {
    const std::string token = requiredToken(tokenOverride);
    const auto response = send(accountRequest("GET", "/v1/me", profileTimeout, token), stop);
    requireAccountSuccess(response);
    return IvraCreditAccountProfile::fromJson(json::parse(response.body));
}

std::optional<IvraAppBudgetStatus> IvraCreditsAccountManager::saveAppBudget(
    std::string_view app, std::optional<double> dailyLimitCredits, std::optional<double> monthlyLimitCredits,
    std::optional<double> lowBalanceThresholdCredits, const std::optional<std::string>& tokenOverride,
    std::stop_token stop) {
    const std::string token = requiredToken(tokenOverride);
    const std::string target = trimmedText(app);
    // Raised locally in the form of a gateway 400, before anything is sent. The token check comes
    // first, so a signed-out caller sees that error instead.
    if (target.empty()) throw IvraCreditsError::serverError(400, "Missing app identifier.");
    auto request = accountRequest("PUT", "/v1/app-budgets", budgetTimeout, token);
    json::Value body{{"app", target},
                     {"daily_limit_credits", optionalCap(dailyLimitCredits)},
                     {"monthly_limit_credits", optionalCap(monthlyLimitCredits)}};
    // Leaving the member out and sending null are different messages. With a daily cap of 5, a
    // monthly cap of 0 and no threshold, the body has 5 and null for the caps and no threshold
    // member; a threshold of 0 would be sent as null.
    if (lowBalanceThresholdCredits) body["low_balance_threshold_credits"] = optionalCap(lowBalanceThresholdCredits);
    // Inserted beside the headers that accountRequest() set; assigning a new list would lose the
    // Authorization header.
    request.headers.insert(request.headers.begin(), {"Content-Type", "application/json"});
    request.body = json::write(body, json::Style::compact);
    const auto response = send(std::move(request), stop);
    requireAccountSuccess(response);

    // The gateway has accepted the caps; a reply without a record is no failure.
    try {
        const json::Value reply = json::parse(response.body);
        try {
            // The reply may be the record itself. If it does not decode as one, the inner catch
            // lets the search go on for a record wrapped in "budget" or, failing that,
            // "app_budget".
            return IvraAppBudgetStatus::fromJson(reply);
        } catch (const json::JsonError&) {
        }
        if (!reply.is_object()) return std::nullopt;
        auto member = reply.find("budget");
        if (member == reply.end()) member = reply.find("app_budget");
        if (member == reply.end()) return std::nullopt;
        // A wrapped member that does not decode throws to the outer catch and also ends as no
        // record.
        return IvraAppBudgetStatus::fromJson(*member);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

void IvraCreditsAccountManager::deleteAppBudget(std::string_view app, const std::optional<std::string>& tokenOverride,
                                                std::stop_token stop) {
    const std::string token = requiredToken(tokenOverride);
    const std::string target = trimmedText(app);
    if (target.empty()) throw IvraCreditsError::serverError(400, "Missing app identifier.");
    // "/" is not in the allowed set, so an app named "a/b" becomes "a%2Fb" and stays one path
    // segment.
    const std::string path = "/v1/app-budgets/" + percentEncoded(target, pathSegmentAllowed);
    requireAccountSuccess(send(accountRequest("DELETE", path, budgetTimeout, token), stop));
}

IvraGatewayAIModelsResponse IvraCreditsAccountManager::fetchAvailableAIProviders(
    const std::optional<std::string>& tokenOverride, std::stop_token stop) {
    const std::string token = requiredToken(tokenOverride);
    // Shares the profile's timeout; the wait for a store refresh counts on both requests having
    // it.
    const auto response = send(accountRequest("GET", "/v1/ai/models", profileTimeout, token), stop);
    requireAccountSuccess(response);
    return IvraGatewayAIModelsResponse::fromJson(json::parse(response.body));
}

void IvraCreditsAccountManager::signOut(std::stop_token stop) noexcept {
    try {
        // The token is read before the local copy is removed, since the logout request needs it.
        if (const auto token = savedToken()) {
            // Goes straight to the session and not through send(), because no status matters here.
            // The short timeout limits how long an idle gateway can hold up signing out.
            session_->send(accountRequest("POST", "/v1/logout", logoutTimeout, *token), stop);
        }
    } catch (...) {
        // The local token goes whatever the gateway said.
    }
    // A second try block, so that a failed logout cannot skip the removal. The function is
    // noexcept, so an exception that escaped would end the process.
    try {
        clearLocalToken();
    } catch (...) {
    }
}

std::string IvraCreditsAccountManager::startOneClickSignIn(
    std::string_view portalBase, double timeoutSeconds, bool openBrowser, bool syncSharedStore,
    const std::function<void(const std::string& url)>& onConnectURLReady, std::stop_token stop) {
    // The verifier stays in this process until the code is redeemed; only its hash goes through
    // the browser. Whoever sees the redirect's code cannot exchange it without the verifier. The
    // state ties the callback to this attempt.
    const std::string verifier = IvraPKCECrypto::randomBase64URL(32);
    const std::string challenge = IvraPKCECrypto::sha256Base64URL(verifier);
    const std::string state = IvraPKCECrypto::randomBase64URL(16);

    // Declared before anything is opened, so that every later exception or return closes what has
    // been stored in it.
    SignInResources resources;
    // Bound before the address is built, because the redirect needs the port the system chose. The
    // listener is also ready before the browser can come back.
    const auto listener = IvraLoopbackHTTP::bindEphemeralLoopback();
    resources.listenFD = listener.fd;
    resources.signal = std::make_shared<IvraLoopbackCancelSignal>();

    std::string base(portalBase);
    while (!base.empty() && base.front() == '/') base.erase(0, 1);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::pair<const char*, std::string> items[] = {
        {"redirect_uri", "http://127.0.0.1:" + std::to_string(listener.port)},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"state", state},
        {"client", currentAppHeader()},
    };
    std::string address = base + "/baglan";
    // The first item follows "?", the later ones "&".
    char separator = '?';
    for (const auto& [name, value] : items) {
        address += separator;
        address += name;
        address += '=';
        address += percentEncoded(value, queryItemAllowed);
        separator = '&';
    }
    // The portal address comes from the gateway's profile; the challenge and
    // the user's credentials go only to a web page over https.
    if (!cloud::isOpenableWebAddress(address)) throw IvraCreditsError::invalidGatewayURL();

    // Called even when no browser is to be opened, so that the caller can show the address itself.
    // If it throws, the sign-in ends there.
    if (onConnectURLReady) onConnectURLReady(address);
    if (openBrowser) {
        cloud::UrlOpener opener;
        {
            // Copied under the lock and run outside it, so a slow opener does not block
            // setBrowserOpener().
            std::lock_guard guard(openerMutex_);
            opener = opener_;
        }
        cloud::openWebAddress(opener, address);
    }

    // Blocks until the callback, the timeout or a stop. The state made above is passed in for
    // matching against the one that comes back.
    const auto hit = IvraLoopbackHTTP::awaitCallback(listener.fd, state, timeoutSeconds, resources.signal, stop);
    // Handed over at once, so the browser's connection is closed on every way out from here.
    resources.clientFD = hit.clientFD;
    // Read once, so that title and message of the page agree even if the language changes
    // meanwhile.
    const IvraLanguage language = IvraLanguage::current();
    const auto text = [&](std::string_view en, std::string_view tr) { return ivraText(en, tr, std::nullopt, language); };

    std::string token;
    try {
        // The exchange comes before any page is written, so the browser is told the real outcome.
        // It also saves the token.
        token = redeemConnectCode(hit.code, verifier, stop);
    } catch (...) {
        IvraLoopbackHTTP::writeRawResponse(
            hit.clientFD,
            IvraLoopbackHTTP::htmlResponse(400, "Bad Request",
                                           text("Connection code expired or invalid",
                                                "Bağlantı kodu geçersiz veya süresi doldu"),
                                           text("Please return to your Velloro app and click Connect again.",
                                                "Lütfen Velloro uygulamanıza dönüp yeniden Bağlan düğmesine tıklayın."),
                                           "#ff647c"));
        // Rethrows the original exception after the page is written, so the caller sees the true
        // cause.
        throw;
    }
    IvraLoopbackHTTP::writeRawResponse(
        hit.clientFD,
        IvraLoopbackHTTP::htmlResponse(
            200, "OK", text("✓ Velloro Account Connected", "✓ Velloro Hesabı Bağlandı"),
            text("Your shared credits are ready across all Velloro apps. You can close this browser tab.",
                 "Ortak kredileriniz tüm Velloro uygulamalarında kullanıma hazır. Bu tarayıcı sekmesini kapatabilirsiniz."),
            "#3ee6a8"));
    if (syncSharedStore) {
        // The store lives on its own main queue. Waiting there for work posted
        // to it would never end, and a refresh that hangs must not hold the
        // sign-in forever: its requests time out well within the bound.
        const auto store = IvraCreditsAccountStore::shared();
        const auto& queue = store->mainQueue();
        // Shared with the posted work, because the wait below can end first. The late callback
        // then still finds a live promise to fulfil.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        queue->post([store, done] { store->refresh([done] { done->set_value(); }); });
        // On the store's own thread the refresh is left to run later. Elsewhere the wait ends
        // after 30 seconds at the latest, and the token is returned even if the refresh has not
        // finished. The future comes from a promise, so its destructor does not block.
        if (!queue->isMainThread()) finished.wait_for(sharedStoreRefreshWait);
    }
    return token;
}

}  // namespace ivra
