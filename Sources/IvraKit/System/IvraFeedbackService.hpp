#pragma once
// The kit's feedback channel to the maker: the web feedback page opened in the
// user's browser, and the in-app form posted as a multipart upload with up to
// five screenshots.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/Identity/IvraBundleInfo.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "Platform/FileManagerReveal.hpp"
#include "Platform/Http/HttpSession.hpp"

namespace ivra {

enum class IvraFeedbackKind { bug, feature, newApp, general };

inline constexpr std::array<IvraFeedbackKind, 4> allIvraFeedbackKinds = {
    IvraFeedbackKind::bug, IvraFeedbackKind::feature, IvraFeedbackKind::newApp, IvraFeedbackKind::general};

std::string_view rawValue(IvraFeedbackKind kind);  ///< "bug", "feature", "new_app", "general"
std::optional<IvraFeedbackKind> ivraFeedbackKindFromRawValue(std::string_view text);
std::string_view symbolName(IvraFeedbackKind kind);
std::string title(IvraFeedbackKind kind, IvraLanguage language);

struct IvraFeedbackScreenshot {
    Uuid id = Uuid::random();
    std::string filename;
    std::string mimeType;
    std::vector<std::uint8_t> data;

    /// The byte count of `data` as sizes are written everywhere else ("1.5 MB").
    std::string formattedSize() const;
};

struct IvraFeedbackReceipt {
    std::string referenceCode;
    std::int64_t attachmentsCount = 0;
    std::string message;

    friend bool operator==(const IvraFeedbackReceipt&, const IvraFeedbackReceipt&) = default;
};

/// The feedback channel's error; `what()` is the message in the interface
/// language at the moment it was raised.
class IvraFeedbackError : public std::runtime_error {
public:
    enum class Kind {
        tooManyScreenshots,
        screenshotTooLarge,
        serverRejected,
        networkFailure,
        invalidEndpoint,
        invalidEmail,
        messageTooShort,
    };

    static IvraFeedbackError tooManyScreenshots(int limit);
    static IvraFeedbackError screenshotTooLarge(int megabytes);
    static IvraFeedbackError serverRejected(std::string text);
    static IvraFeedbackError networkFailure(std::string detail);
    static IvraFeedbackError invalidEndpoint();
    static IvraFeedbackError invalidEmail();
    static IvraFeedbackError messageTooShort();

    Kind kind() const { return kind_; }
    /// The screenshot count or the size in megabytes (the first two kinds), else 0.
    int limit() const { return limit_; }
    /// The server's text or the transport's detail (serverRejected, networkFailure).
    const std::string& detail() const { return detail_; }
    /// The message in `language`.
    std::string errorDescription(IvraLanguage language) const;

private:
    IvraFeedbackError(Kind kind, int limit, std::string detail);
    static std::string describe(Kind kind, int limit, const std::string& detail, IvraLanguage language);
    Kind kind_;
    int limit_ = 0;
    std::string detail_;
};

struct IvraFeedbackService {
    IvraFeedbackService() = delete;

    static constexpr std::string_view defaultBaseURL = cloud::websiteBaseURL;
    /// The host named in the network-failure message: always the built-in site's.
    static constexpr std::string_view siteHost = cloud::websiteHost;
    static constexpr std::string_view baseURLDefaultsKey = "com.velloro.feedbackBaseURL";
    static constexpr std::string_view baseURLEnvironmentVariable = "VELLORO_FEEDBACK_BASE_URL";
    static constexpr int maxScreenshots = 5;
    static constexpr std::size_t maxScreenshotBytes = 5'242'880;

    /// The override, the environment variable, the user default (each when not
    /// blank, trimmed of white space and then of "/" at both ends), else
    /// `defaultBaseURL`. Whether the address may be used is `isUsableBaseURL`'s call.
    static std::string resolvedBaseURL(const std::optional<std::string>& override = std::nullopt);
    /// True for an https address, or an http one on this machine (the kit's one
    /// rule, `platform::isSecureOrLoopbackURL`): feedback never travels
    /// unencrypted across a network. The address may carry a port and a path,
    /// but no user, query or fragment.
    static bool isUsableBaseURL(std::string_view base);

    /// Lower-cased, letters, marks and digits of any script only.
    static std::string normalizedAppSlug(std::string_view appName);
    /// "<os-release NAME> <VERSION_ID> (<machine>)", e.g. "Debian GNU/Linux 12 (x86_64)".
    static std::string currentOSDescription();
    /// The same from an os-release text and a machine name (uname -m).
    static std::string osDescription(std::string_view osReleaseText, std::string_view machine);
    /// The bundle's display name, then its name, then its process name (the
    /// program file's whole name); each trimmed, the first not blank wins; else `fallback`.
    static std::string resolvedCurrentAppName(const IvraBundleInfo& bundle, const std::string& fallback);

    /// The web feedback page; absent when the base address in force cannot be used.
    static std::optional<std::string> webFeedbackURL(std::string_view appName, std::string_view version,
                                                     IvraFeedbackKind kind, IvraLanguage language,
                                                     const std::optional<std::string>& baseURL = std::nullopt);
    static std::optional<std::string> webFeedbackURL(std::string_view appName, const IvraAppVersion& version,
                                                     IvraFeedbackKind kind, IvraLanguage language,
                                                     const std::optional<std::string>& baseURL = std::nullopt) {
        return webFeedbackURL(appName, version.shortVersion, kind, language, baseURL);
    }
    /// Hands the page to the desktop's opener (xdg-open, an argument vector);
    /// nothing happens without a page. The opener's outcome is not examined.
    static void openInBrowser(std::string_view appName, std::string_view version, IvraFeedbackKind kind,
                              IvraLanguage language, const std::optional<std::string>& baseURL = std::nullopt,
                              const platform::CommandLauncher& launcher = platform::launchCommand);
    static void openInBrowser(std::string_view appName, const IvraAppVersion& version, IvraFeedbackKind kind,
                              IvraLanguage language, const std::optional<std::string>& baseURL = std::nullopt,
                              const platform::CommandLauncher& launcher = platform::launchCommand) {
        openInBrowser(appName, version.shortVersion, kind, language, baseURL, launcher);
    }

    /// A screenshot from the clipboard: its PNG as it is, else any image it
    /// holds converted to PNG; none without an image. Defined in the kit's Qt
    /// library (IvraKitUI) and needs a running QGuiApplication.
    static std::optional<IvraFeedbackScreenshot> readScreenshotFromPasteboard();

    /// Checks the form, posts it to "<base>/api/v1/feedback" and reads the
    /// receipt. Blocks while the request is in flight. Throws IvraFeedbackError;
    /// every check fails before anything is sent.
    static IvraFeedbackReceipt submit(std::string_view appName, std::string_view version, IvraFeedbackKind kind,
                                      std::string_view email, std::string_view senderName, std::string_view subject,
                                      std::string_view message, const std::vector<IvraFeedbackScreenshot>& screenshots,
                                      IvraLanguage language, const std::optional<std::string>& baseURL = std::nullopt,
                                      const std::shared_ptr<platform::HttpSession>& session =
                                          platform::HttpSession::shared());

    /// The multipart/form-data body: fields with a value in order, then the
    /// screenshots, CR LF line ends.
    static std::string buildMultipartBody(std::string_view boundary,
                                          const std::vector<std::pair<std::string, std::string>>& fields,
                                          const std::vector<IvraFeedbackScreenshot>& screenshots);
};

}  // namespace ivra
