/*
 * Delivers user feedback either as a multipart form POST or by opening a prefilled web page in the
 * browser. Both ways take their address from resolvedBaseURL, refuse it unless isUsableBaseURL
 * accepts it, and send the feedback kind and a description of the system. submit checks the input
 * before anything is sent, builds the fields and the body, and turns the server's reply into a
 * receipt. Failures it detects are thrown as IvraFeedbackError, which keeps its parts so that the
 * text can be produced again in another language.
 */
#include "IvraKit/System/IvraFeedbackService.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "Platform/Http/HttpUrl.hpp"

namespace ivra {

namespace {

// Used only for the number in the error text; the check in submit compares with
// maxScreenshotBytes, so the two must be changed together.
constexpr int screenshotLimitMegabytes = 5;

/// CR, LF and NUL removed: a value bound for a header line can add no line of its own.
std::string withoutLineBreaks(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') result += c;
    }
    return result;
}

std::string trimmedOfSlashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

// Treats blank text like absent text, so a setting that holds only spaces falls through to the
// next source. What is returned is already trimmed.
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string value = trimmedText(*text);
    if (value.empty()) return std::nullopt;
    return value;
}

/// Everything but the unreserved characters and the few a query value keeps
/// readable is escaped; "&", "=", "+" and "#" always are.
std::string percentEncodedQueryValue(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    for (unsigned char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::strchr("-._~!$'()*,/:;?@", c) != nullptr;
        // strchr also matches the terminating NUL of its list, so a zero byte would count as kept
        // without the second test.
        if (keep && c != '\0') {
            result += static_cast<char>(c);
        } else {
            // Escaping works byte by byte: "é" is C3 A9 in UTF-8 and becomes "%C3%A9", and a space
            // becomes "%20".
            result += '%';
            result += hex[c >> 4U];
            result += hex[c & 0xFU];
        }
    }
    return result;
}

/// A value of os-release's shell-like assignments: quotes removed, backslash escapes undone.
std::string osReleaseValue(std::string_view raw) {
    // For text that is empty or all blanks the search gives npos, and npos + 1 wraps to 0, which
    // leaves an empty value.
    raw = std::string_view(raw).substr(0, raw.find_last_not_of(" \t") + 1);
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        // As in a shell, a backslash has no special meaning inside single quotes, so this form
        // returns before the escapes are undone.
        if (quote == '\'') return std::string(raw);
    }
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Steps over the backslash and keeps the character after it, so a\"b gives a"b. A
        // backslash at the very end has nothing to escape and is kept.
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
    }
    return value;
}

// A file that cannot be opened gives empty text and no exception; currentOSDescription relies on
// this to try its second path.
std::string readSmallFile(const char* path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string thanksText(IvraLanguage language) {
    return ivraText("Thank you! Your feedback has been received.", "Teşekkürler! Geri bildiriminiz bize ulaştı.",
                    std::nullopt, language);
}

}  // namespace

// MARK: - Kinds and records

std::string_view rawValue(IvraFeedbackKind kind) {
    // These strings go to the server as the "type" value of both the form and the web page
    // address, so changing one changes what the server receives.
    switch (kind) {
        case IvraFeedbackKind::bug: return "bug";
        case IvraFeedbackKind::feature: return "feature";
        case IvraFeedbackKind::newApp: return "new_app";
        case IvraFeedbackKind::general: return "general";
    }
    return "general";
}

std::optional<IvraFeedbackKind> ivraFeedbackKindFromRawValue(std::string_view text) {
    for (IvraFeedbackKind kind : allIvraFeedbackKinds) {
        // Searching through rawValue keeps both directions in step: a new kind needs its string
        // there and its place in allIvraFeedbackKinds.
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

std::string_view symbolName(IvraFeedbackKind kind) {
    switch (kind) {
        case IvraFeedbackKind::bug: return "ladybug.fill";
        case IvraFeedbackKind::feature: return "sparkles";
        case IvraFeedbackKind::newApp: return "lightbulb.fill";
        case IvraFeedbackKind::general: return "bubble.left.and.bubble.right.fill";
    }
    return "";
}

std::string title(IvraFeedbackKind kind, IvraLanguage language) {
    switch (kind) {
        case IvraFeedbackKind::bug: return ivraText("Bug Report", "Hata Bildirimi", std::nullopt, language);
        case IvraFeedbackKind::feature:
            return ivraText("Feature & Improvement", "Özellik & İyileştirme", std::nullopt, language);
        case IvraFeedbackKind::newApp: return ivraText("New App Idea", "Yeni Program Fikri", std::nullopt, language);
        case IvraFeedbackKind::general: return ivraText("General Feedback", "Genel Görüş", std::nullopt, language);
    }
    return {};
}

std::string IvraFeedbackScreenshot::formattedSize() const {
    return IvraByteFormatter::format(static_cast<std::int64_t>(data.size()));
}

// MARK: - Errors

IvraFeedbackError::IvraFeedbackError(Kind kind, int limit, std::string detail)
    : std::runtime_error(describe(kind, limit, detail, IvraLanguage::current())),
      kind_(kind),
      limit_(limit),
      detail_(std::move(detail)) {}

// The limit slot holds a number of screenshots here and a number of megabytes in
// screenshotTooLarge. Kinds that have no number in their text pass 0.
IvraFeedbackError IvraFeedbackError::tooManyScreenshots(int limit) { return {Kind::tooManyScreenshots, limit, {}}; }
IvraFeedbackError IvraFeedbackError::screenshotTooLarge(int megabytes) {
    return {Kind::screenshotTooLarge, megabytes, {}};
}
IvraFeedbackError IvraFeedbackError::serverRejected(std::string text) {
    return {Kind::serverRejected, 0, std::move(text)};
}
IvraFeedbackError IvraFeedbackError::networkFailure(std::string detail) {
    return {Kind::networkFailure, 0, std::move(detail)};
}
IvraFeedbackError IvraFeedbackError::invalidEndpoint() { return {Kind::invalidEndpoint, 0, {}}; }
IvraFeedbackError IvraFeedbackError::invalidEmail() { return {Kind::invalidEmail, 0, {}}; }
IvraFeedbackError IvraFeedbackError::messageTooShort() { return {Kind::messageTooShort, 0, {}}; }

// The text from what() was fixed at construction in the language current at that moment. This
// builds it again from the stored parts, so the language can be chosen when the error is shown.
std::string IvraFeedbackError::errorDescription(IvraLanguage language) const {
    return describe(kind_, limit_, detail_, language);
}

std::string IvraFeedbackError::describe(Kind kind, int limit, const std::string& detail, IvraLanguage language) {
    const std::string number = std::to_string(limit);
    const std::string host(IvraFeedbackService::siteHost);
    switch (kind) {
        case Kind::tooManyScreenshots:
            return ivraText("You can attach up to " + number + " screenshots.",
                            "En fazla " + number + " ekran görüntüsü ekleyebilirsiniz.", std::nullopt, language);
        case Kind::screenshotTooLarge:
            return ivraText("Each screenshot must be smaller than " + number + " MB.",
                            "Her ekran görüntüsü en fazla " + number + " MB olabilir.", std::nullopt, language);
        // The server's own text, or the "HTTP <status>" made by submit, is shown as it is,
        // whatever the language.
        case Kind::serverRejected: return detail;
        case Kind::networkFailure:
            return ivraText(
                "Could not reach " + host + " (" + detail + "). You can open the feedback page in your browser instead.",
                host + " adresine ulaşılamadı (" + detail + "). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz.",
                std::nullopt, language);
        case Kind::invalidEndpoint:
            return ivraText("Feedback server address could not be resolved.",
                            "Geri bildirim sunucu adresi çözümlenemedi.", std::nullopt, language);
        case Kind::invalidEmail:
            return ivraText("Please enter a valid email address.", "Lütfen geçerli bir e-posta adresi girin.",
                            std::nullopt, language);
        case Kind::messageTooShort:
            return ivraText("Please write a bit more detail (at least 10 characters).",
                            "Lütfen en az 10 karakterlik kısa bir açıklama yazın.", std::nullopt, language);
    }
    return {};
}

// MARK: - Addresses and names

std::string IvraFeedbackService::resolvedBaseURL(const std::optional<std::string>& override) {
    // The order is argument, environment variable, stored default, built-in address. The first
    // source that is not blank wins even when it is malformed: the callers then refuse it, and no
    // later source is tried.
    std::optional<std::string> chosen = nonBlank(override);
    if (!chosen) {
        const std::string variable(baseURLEnvironmentVariable);
        if (const char* value = std::getenv(variable.c_str())) chosen = nonBlank(std::string(value));
    }
    if (!chosen) chosen = nonBlank(DefaultsStore::standard().string(baseURLDefaultsKey));
    // The built-in address skips the slash trimming below, so the constant itself must not end in
    // "/".
    if (!chosen) return std::string(defaultBaseURL);
    return trimmedOfSlashes(*chosen);
}

bool IvraFeedbackService::isUsableBaseURL(std::string_view base) {
    if (base.empty() || std::any_of(base.begin(), base.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte >= 0x7F || c == '?' || c == '#' || c == '\\';
        })) {
        return false;
    }
    const auto schemeEnd = base.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const std::string_view rest = base.substr(schemeEnd + 3);
    // Without a "/" the search gives npos and the whole rest is taken as the authority.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // A user part ("http://127.0.0.1@example.com") would hide the real host at a glance.
    if (authority.find('@') != std::string_view::npos) return false;
    const auto bracketEnd = authority.find(']');
    // An IPv6 host has colons of its own, so the search for the port starts at the closing
    // bracket. In "[::1]:8080" the bracket is at 4, the colon at 5 and the port is "8080".
    const auto colon = authority.find(':', bracketEnd == std::string_view::npos ? 0 : bracketEnd);
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // A colon must be followed by one to five digits, so "host:" and "host:80a" are both
        // refused.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
    }
    return platform::isSecureOrLoopbackURL(base);
}

// A name without letters or digits gives an empty slug; webFeedbackURL then leaves out "app", and
// buildMultipartBody leaves out the form field.
std::string IvraFeedbackService::normalizedAppSlug(std::string_view appName) {
    return unicode::alphanumericsOnly(unicode::lowercased(appName));
}

std::string IvraFeedbackService::osDescription(std::string_view osReleaseText, std::string_view machine) {
    std::string name;
    std::string versionId;
    std::istringstream lines{std::string(osReleaseText)};
    for (std::string line; std::getline(lines, line);) {
        // rfind at position 0 matches only at the start of the line, so "PRETTY_NAME=" is not
        // taken for "NAME=". 5 and 11 are the lengths of the two prefixes. When a key is repeated,
        // the last line wins.
        if (line.rfind("NAME=", 0) == 0) name = osReleaseValue(std::string_view(line).substr(5));
        if (line.rfind("VERSION_ID=", 0) == 0) versionId = osReleaseValue(std::string_view(line).substr(11));
    }
    // os-release's own default when NAME is missing.
    if (name.empty()) name = "Linux";
    // NAME "Example", VERSION_ID "1.0" and machine "x86_64" give "Example 1.0 (x86_64)"; a part
    // that is empty is left out together with its space and parentheses.
    std::string text = name;
    if (!versionId.empty()) text += " " + versionId;
    if (!machine.empty()) text += " (" + std::string(machine) + ")";
    return text;
}

std::string IvraFeedbackService::currentOSDescription() {
    std::string release = readSmallFile("/etc/os-release");
    // The file in /etc takes precedence over the one in /usr/lib, which is read only when the
    // first is missing or empty.
    if (release.empty()) release = readSmallFile("/usr/lib/os-release");
    utsname system{};
    // If uname fails, the machine stays empty and osDescription omits it.
    const std::string machine = uname(&system) == 0 ? system.machine : "";
    return osDescription(release, machine);
}

std::string IvraFeedbackService::resolvedCurrentAppName(const IvraBundleInfo& bundle, const std::string& fallback) {
    // The display name is preferred to the bundle name, and the process name comes after both.
    // Blank names are passed over, while the fallback is returned exactly as given.
    for (const auto* candidate : {&bundle.displayName, &bundle.bundleName}) {
        if (auto name = nonBlank(*candidate)) return *name;
    }
    if (auto name = nonBlank(bundle.processName)) return *name;
    return fallback;
}

// MARK: - Web page

std::optional<std::string> IvraFeedbackService::webFeedbackURL(std::string_view appName, std::string_view version,
                                                               IvraFeedbackKind kind, IvraLanguage language,
                                                               const std::optional<std::string>& baseURL) {
    const std::string base = resolvedBaseURL(baseURL);
    // An unusable address gives no link at all, rather than one that leads somewhere unexpected.
    if (!isUsableBaseURL(base)) return std::nullopt;
    std::string url = base;
    // The Turkish page has a translated path; any other language uses its code, as in
    // "/en/feedback" for the code "en".
    url += language == IvraLanguage::tr ? std::string("/tr/geri-bildirim")
                                        : "/" + std::string(language.rawValue()) + "/feedback";
    std::vector<std::pair<std::string, std::string>> items = {
        {"type", std::string(rawValue(kind))},
        {"source", "desktop_app"},
        {"os", currentOSDescription()},
    };
    if (std::string slug = normalizedAppSlug(appName); !slug.empty()) items.emplace_back("app", slug);
    if (!version.empty()) items.emplace_back("version", std::string(version));
    // The first item is joined with "?" and each later one with "&". Only values are escaped,
    // since the names are plain ASCII words fixed above.
    char separator = '?';
    for (const auto& [name, value] : items) {
        url += separator + name + "=" + percentEncodedQueryValue(value);
        separator = '&';
    }
    return url;
}

void IvraFeedbackService::openInBrowser(std::string_view appName, std::string_view version, IvraFeedbackKind kind,
                                        IvraLanguage language, const std::optional<std::string>& baseURL,
                                        const platform::CommandLauncher& launcher) {
    const auto url = webFeedbackURL(appName, version, kind, language, baseURL);
    // Without a usable address nothing is launched, and the caller is not told.
    if (!url) return;
    // The address is an argument of its own and is not joined into a command string, so its "&"
    // and "?" need no quoting here.
    launcher({"xdg-open", *url}, false);
}

// MARK: - Form upload

std::string IvraFeedbackService::buildMultipartBody(std::string_view boundary,
                                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                                    const std::vector<IvraFeedbackScreenshot>& screenshots) {
    const std::string delimiter = "--" + std::string(boundary) + "\r\n";
    std::string body;
    std::size_t imageBytes = 0;
    for (const auto& screenshot : screenshots) imageBytes += screenshot.data.size();
    // An estimate that spares repeated copying of large images: 512 bytes for each part's headers
    // and text, plus one share for the closing line. Eleven fields and two screenshots reserve 512
    // * 14 = 7168 bytes beyond the images. A longer text still fits, because the string grows.
    body.reserve(imageBytes + 512 * (fields.size() + screenshots.size() + 1));
    for (const auto& [name, value] : fields) {
        // An empty value is left out entirely, so the server sees a missing field and not a blank
        // one. submit can therefore list optional fields such as "sender_name" unconditionally.
        if (value.empty()) continue;
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value + "\r\n";
    }
    for (const auto& screenshot : screenshots) {
        std::string filename;
        // The name stands between quotes on a header line; a quote would end it early and a line
        // break would end the header.
        for (char c : screenshot.filename) {
            if (c != '"' && c != '\r' && c != '\n') filename += c;
        }
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"" + filename + "\"\r\n";
        body += "Content-Type: " + withoutLineBreaks(screenshot.mimeType) + "\r\n\r\n";
        // The length is given explicitly because image data may contain zero bytes, at which a
        // plain C string would stop.
        body.append(reinterpret_cast<const char*>(screenshot.data.data()), screenshot.data.size());
        body += "\r\n";
    }
    // The two extra dashes mark the end of the form; without them a parser would wait for another
    // part.
    body += "--" + std::string(boundary) + "--\r\n";
    return body;
}

IvraFeedbackReceipt IvraFeedbackService::submit(std::string_view appName, std::string_view version,
                                                IvraFeedbackKind kind, std::string_view email,
                                                std::string_view senderName, std::string_view subject,
                                                std::string_view message,
                                                const std::vector<IvraFeedbackScreenshot>& screenshots,
                                                IvraLanguage language, const std::optional<std::string>& baseURL,
                                                const std::shared_ptr<platform::HttpSession>& session) {
    const std::string trimmedEmail = trimmedText(email);
    if (trimmedEmail.find('@') == std::string::npos || trimmedEmail.find('.') == std::string::npos ||
        unicode::graphemeCount(trimmedEmail) < 5) {
        throw IvraFeedbackError::invalidEmail();
    }
    const std::string trimmedMessage = trimmedText(message);
    // Counted in graphemes after trimming, so an emoji or a letter with combining marks counts
    // once and surrounding spaces do not help to reach ten.
    if (unicode::graphemeCount(trimmedMessage) < 10) throw IvraFeedbackError::messageTooShort();
    if (screenshots.size() > static_cast<std::size_t>(maxScreenshots)) {
        throw IvraFeedbackError::tooManyScreenshots(maxScreenshots);
    }
    for (const auto& screenshot : screenshots) {
        // A screenshot of exactly maxScreenshotBytes is still accepted.
        if (screenshot.data.size() > maxScreenshotBytes) {
            throw IvraFeedbackError::screenshotTooLarge(screenshotLimitMegabytes);
        }
    }
    const std::string base = resolvedBaseURL(baseURL);
    // A null session is reported like a bad address; this test must come before session->send
    // below.
    if (!isUsableBaseURL(base) || !session) throw IvraFeedbackError::invalidEndpoint();

    // The boundary must not occur inside any part, which a random UUID makes practically certain.
    // The same string has to appear in the Content-Type header and in the body.
    const std::string boundary = "IvraFeedback-" + Uuid::random().string();
    std::string formSubject = trimmedText(subject);
    // A missing or very short subject is replaced by the app name and the translated title of the
    // kind, so the server gets a meaningful subject.
    if (unicode::graphemeCount(formSubject) < 3) {
        formSubject = std::string(appName) + " \u2014 " + title(kind, language);
    }
    // An idea for a new app belongs to no existing program, so its slug is the fixed "new_app"
    // while "program_name" still tells which app it was sent from.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"type", std::string(rawValue(kind))},
        {"program_slug", kind == IvraFeedbackKind::newApp ? std::string("new_app") : normalizedAppSlug(appName)},
        {"program_name", std::string(appName)},
        {"email", trimmedEmail},
        {"sender_name", trimmedText(senderName)},
        {"subject", formSubject},
        {"message", trimmedMessage},
        {"app_version", std::string(version)},
        {"os_info", currentOSDescription()},
        {"locale", std::string(language.rawValue())},
        {"source", "desktop_app"},
    };

    platform::HttpRequest request;
    request.method = "POST";
    request.url = base + "/api/v1/feedback";
    request.idleTimeout = std::chrono::seconds(25);
    request.followRedirects = true;  // to https only
    // The app name becomes part of a header line here, so its line breaks are removed first; in
    // the form fields it is sent unchanged.
    request.headers = {
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
        {"Accept", "application/json"},
        {"User-Agent", "Velloro/" + withoutLineBreaks(appName) + " IvraKit"},
    };
    request.body = buildMultipartBody(boundary, fields, screenshots);

    platform::HttpResponse response;
    try {
        response = session->send(request);
    } catch (const platform::HttpTransportError& error) {
        // Transport errors are turned into the service's own error type, so callers can show them
        // through errorDescription like the others.
        throw IvraFeedbackError::networkFailure(error.what());
    }
    if (response.status < 100 || response.status > 999) throw IvraFeedbackError::networkFailure("Invalid HTTP response");

    json::Value reply;
    try {
        reply = json::parse(response.body);
    } catch (const json::JsonError&) {
        // A reply that is not JSON is no failure in itself, since the status decides. With null,
        // the is_object tests below fail and the default texts are used.
        reply = nullptr;
    }
    if (response.status < 200 || response.status > 299) {
        // Each test guards the next, so the text is read only when the reply is an object with a
        // non-empty string under "message".
        if (reply.is_object() && reply.contains("message") && reply["message"].is_string() &&
            !reply["message"].get<std::string>().empty()) {
            throw IvraFeedbackError::serverRejected(reply["message"].get<std::string>());
        }
        // Without a usable message the status stands in for it, as in "HTTP 503".
        throw IvraFeedbackError::serverRejected("HTTP " + std::to_string(response.status));
    }
    // These defaults hold for any 2xx reply, even one without a body. The count starts as the
    // number of screenshots sent, and each value is replaced only when the reply holds one of the
    // expected type.
    IvraFeedbackReceipt receipt{"IVRA-FB-OK", static_cast<std::int64_t>(screenshots.size()), thanksText(language)};
    if (reply.is_object()) {
        if (auto it = reply.find("reference_code"); it != reply.end() && it->is_string()) {
            receipt.referenceCode = it->get<std::string>();
        }
        // A count sent as text, such as "2", is ignored and the number sent is kept.
        if (auto it = reply.find("attachments_count"); it != reply.end() && it->is_number_integer()) {
            receipt.attachmentsCount = it->get<std::int64_t>();
        }
        if (auto it = reply.find("message"); it != reply.end() && it->is_string()) {
            receipt.message = it->get<std::string>();
        }
    }
    return receipt;
}

}  // namespace ivra
