// The feedback channel: addresses, the web page, the form's checks and its
// multipart upload against a local Python server (and curl's -F as the reference).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>

#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Identity/IvraProgramName.hpp"
#include "IvraKit/System/IvraFeedbackService.hpp"
#include "IvraKit/System/FeedbackReceiver.hpp"
#include "IvraKit/TestSupport.hpp"
#include "Platform/FileManagerReveal.hpp"
#include "Platform/LocalPythonServer.hpp"

namespace ivra {
namespace {

using Kind = IvraFeedbackError::Kind;
using Fields = std::vector<std::pair<std::string, std::string>>;

IvraFeedbackScreenshot screenshot(std::size_t size, std::string name = "shot.png") {
    IvraFeedbackScreenshot shot;
    shot.filename = std::move(name);
    shot.mimeType = "image/png";
    shot.data.assign(size, 0x42);
    return shot;
}

/// The environment the tests need: English messages, a private defaults file
/// and no base address from the machine's environment.
class FeedbackTest : public ::testing::Test {
protected:
    ivra::testing::ScopedEnglishInterface english;
    ivra::testing::ScopedEnvironment noEnvironmentBase{"VELLORO_FEEDBACK_BASE_URL", std::nullopt};
    std::shared_ptr<platform::FakeHttpSession> fake = std::make_shared<platform::FakeHttpSession>(
        [](const platform::HttpRequest&) { return platform::FakeHttpSession::Reply{201, {}, {}}; });

    Kind failureOf(std::string_view email, std::string_view message,
                   const std::vector<IvraFeedbackScreenshot>& shots = {},
                   const std::optional<std::string>& base = std::string("https://feedback.example")) {
        try {
            IvraFeedbackService::submit("Lumbra", "1.0.0", IvraFeedbackKind::bug, email, "", "Subject", message, shots,
                                        IvraLanguage::en, base, fake);
        } catch (const IvraFeedbackError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "accepted: " << email << " / " << message;
        return Kind::serverRejected;
    }
};

TEST(IvraFeedbackKind, RawValuesSymbolsAndTitles) {
    const struct {
        IvraFeedbackKind kind;
        const char *raw, *symbol, *en, *tr;
    } cases[] = {
        {IvraFeedbackKind::bug, "bug", "ladybug.fill", "Bug Report", "Hata Bildirimi"},
        {IvraFeedbackKind::feature, "feature", "sparkles", "Feature & Improvement", "Özellik & İyileştirme"},
        {IvraFeedbackKind::newApp, "new_app", "lightbulb.fill", "New App Idea", "Yeni Program Fikri"},
        {IvraFeedbackKind::general, "general", "bubble.left.and.bubble.right.fill", "General Feedback", "Genel Görüş"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(rawValue(item.kind), item.raw);
        EXPECT_EQ(ivraFeedbackKindFromRawValue(item.raw), item.kind);
        EXPECT_EQ(symbolName(item.kind), item.symbol);
        EXPECT_EQ(title(item.kind, IvraLanguage::en), item.en);
        EXPECT_EQ(title(item.kind, IvraLanguage::tr), item.tr);
    }
    EXPECT_FALSE(ivraFeedbackKindFromRawValue("newApp").has_value());
    EXPECT_EQ(screenshot(1500).formattedSize(), "1.5 KB");
}

TEST(IvraFeedbackError, MessagesInBothLanguages) {
    const struct {
        IvraFeedbackError error;
        const char *en, *tr;
    } cases[] = {
        {IvraFeedbackError::tooManyScreenshots(5), "You can attach up to 5 screenshots.",
         "En fazla 5 ekran görüntüsü ekleyebilirsiniz."},
        {IvraFeedbackError::screenshotTooLarge(5), "Each screenshot must be smaller than 5 MB.",
         "Her ekran görüntüsü en fazla 5 MB olabilir."},
        {IvraFeedbackError::serverRejected("Quota"), "Quota", "Quota"},
        {IvraFeedbackError::networkFailure("timed out"),
         "Could not reach velloro.app (timed out). You can open the feedback page in your browser instead.",
         "velloro.app adresine ulaşılamadı (timed out). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz."},
        {IvraFeedbackError::invalidEndpoint(), "Feedback server address could not be resolved.",
         "Geri bildirim sunucu adresi çözümlenemedi."},
        {IvraFeedbackError::invalidEmail(), "Please enter a valid email address.",
         "Lütfen geçerli bir e-posta adresi girin."},
        {IvraFeedbackError::messageTooShort(), "Please write a bit more detail (at least 10 characters).",
         "Lütfen en az 10 karakterlik kısa bir açıklama yazın."},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.error.errorDescription(IvraLanguage::en), item.en);
        EXPECT_EQ(item.error.errorDescription(IvraLanguage::tr), item.tr);
    }
}

TEST_F(FeedbackTest, BaseAddressComesFromOverrideThenEnvironmentThenDefaults) {
    EXPECT_EQ(IvraFeedbackService::resolvedBaseURL(), "https://velloro.app");
    ASSERT_EQ(DefaultsStore::standard().setString("com.velloro.feedbackBaseURL", " https://defaults.example/ "), "");
    EXPECT_EQ(IvraFeedbackService::resolvedBaseURL(), "https://defaults.example");
    {
        ivra::testing::ScopedEnvironment environment("VELLORO_FEEDBACK_BASE_URL", "\thttps://env.example//\n");
        EXPECT_EQ(IvraFeedbackService::resolvedBaseURL(" \n"), "https://env.example");
        EXPECT_EQ(IvraFeedbackService::resolvedBaseURL("  https://override.example/path/ "),
                  "https://override.example/path");
    }
    ivra::testing::ScopedEnvironment blank("VELLORO_FEEDBACK_BASE_URL", "   ");
    EXPECT_EQ(IvraFeedbackService::resolvedBaseURL(std::nullopt), "https://defaults.example");
}

TEST(IvraFeedbackService, TheBuiltInSiteIsTheMakersOneSite) {
    // One site in one place: the feedback page, the failure message and the AI catalog name the same host.
    EXPECT_EQ(IvraFeedbackService::defaultBaseURL, cloud::websiteBaseURL);
    EXPECT_EQ(IvraFeedbackService::defaultBaseURL, "https://" + std::string(IvraFeedbackService::siteHost));
    EXPECT_EQ(cloud::aiModelsCatalogURL, std::string(cloud::websiteBaseURL) + "/api/v1/ai/models.json");
}

TEST(IvraFeedbackService, OnlyHttpsOrLoopbackHttpBaseAddressesAreUsable) {
    const struct {
        const char* base;
        bool usable;
    } cases[] = {
        {"https://velloro.app", true},
        {"HTTPS://Feedback.Example:8443/site", true},
        {"https://[2001:db8::1]", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.201.3.4", true},
        {"http://localhost:3000/base", true},
        {"http://LOCALHOST", true},
        {"http://[::1]:9000", true},
        {"http://example.com", false},
        {"http://10.0.0.1", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.1.example.com", false},
        {"http://127.0.0.1@example.com", false},
        {"https://user@example.com", false},
        {"http://[::2]", false},
        // The kit's one loopback rule decides: 127.1 is 127.0.0.1 to the transfer.
        {"http://127.1", true},
        {"http://127.0.0.2:8080", true},
        {"http://localhost.", false},
        {"http://localhost.example.com", false},
        {"http://[::ffff:127.0.0.1]", false},
        {"http://localhost:", false},
        {"http://localhost:80a", false},
        {"ftp://127.0.0.1", false},
        {"file:///etc/passwd", false},
        {"velloro.app", false},
        {"https://", false},
        {"https://exa mple.com", false},
        {"https://example.com/a?b=c", false},
        {"https://example.com#x", false},
        {"https://example.com\r\nX: y", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(IvraFeedbackService::isUsableBaseURL(item.base), item.usable) << item.base;
    }
}

TEST(IvraFeedbackService, SlugOsDescriptionAndAppName) {
    EXPECT_EQ(IvraFeedbackService::normalizedAppSlug("Lumbra Pro 2!"), "lumbrapro2");
    EXPECT_EQ(IvraFeedbackService::normalizedAppSlug("Çay Saati"), "çaysaati");
    EXPECT_EQ(IvraFeedbackService::normalizedAppSlug(" -- !! "), "");

    const struct {
        const char *release, *machine, *expected;
    } releases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "x86_64",
         "Debian GNU/Linux 12 (x86_64)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "aarch64", "Fedora 40 (aarch64)"},
        {"NAME='Arch Linux'\nBUILD_ID=rolling\n", "x86_64", "Arch Linux (x86_64)"},
        {"NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=1\n", "riscv64", "Say \"hi\" 1 (riscv64)"},
        {"", "x86_64", "Linux (x86_64)"},
    };
    for (const auto& item : releases) {
        EXPECT_EQ(IvraFeedbackService::osDescription(item.release, item.machine), item.expected) << item.release;
    }
    EXPECT_NE(IvraFeedbackService::currentOSDescription().find(" ("), std::string::npos);

    IvraBundleInfo bundle;
    bundle.displayName = " Lumbra Studio\n";
    bundle.bundleName = "Lumbra";
    EXPECT_EQ(IvraFeedbackService::resolvedCurrentAppName(bundle, "Fallback"), "Lumbra Studio");
    bundle.displayName = "  ";
    EXPECT_EQ(IvraFeedbackService::resolvedCurrentAppName(bundle, "Fallback"), "Lumbra");
    // The process name is the program's whole name, not the kernel's 15-character cut.
    bundle.bundleName.reset();
    bundle.processName = "lumbra-recovery-studio";
    EXPECT_EQ(IvraFeedbackService::resolvedCurrentAppName(bundle, "Fallback"), "lumbra-recovery-studio");
    bundle.processName = " ";
    EXPECT_EQ(IvraFeedbackService::resolvedCurrentAppName(bundle, "Fallback"), "Fallback");

    // The running program is the product, unless it gave itself a name.
    EXPECT_EQ(IvraFeedbackService::resolvedCurrentAppName(IvraBundleInfo::main(), "Fallback"), "Lumbra");
    setProgramDisplayName("Ivra Kit Gallery");
    EXPECT_EQ(IvraFeedbackService::resolvedCurrentAppName(IvraBundleInfo::main(), "Fallback"), "Ivra Kit Gallery");
    setProgramDisplayName("");
    EXPECT_EQ(IvraFeedbackService::resolvedCurrentAppName(IvraBundleInfo::main(), "Fallback"), "Lumbra");
}

TEST_F(FeedbackTest, WebPagesReachTheOpenerVerbatim) {
    const struct {
        const char* app;
        const char* version;
        IvraFeedbackKind kind;
        IvraLanguage language;
        const char* golden;
    } cases[] = {
        {"Lumbra", "1.4.2", IvraFeedbackKind::bug, IvraLanguage::tr,
         "https://feedback.example/tr/geri-bildirim?type=bug&source=desktop_app&os=OS&app=lumbra&version=1.4.2"},
        {"Lumbra Pro", "2.0.0 beta&x=1", IvraFeedbackKind::newApp, IvraLanguage::ptBR,
         "https://feedback.example/pt-BR/feedback?type=new_app&source=desktop_app&os=OS&app=lumbrapro"
         "&version=2.0.0%20beta%26x%3D1"},
        {"?!", "", IvraFeedbackKind::feature, IvraLanguage::zhHans,
         "https://feedback.example/zh-Hans/feedback?type=feature&source=desktop_app&os=OS"},
    };
    const std::regex osItem("os=[^&]*");
    for (const auto& item : cases) {
        std::vector<std::vector<std::string>> launched;
        IvraFeedbackService::openInBrowser(item.app, item.version, item.kind, item.language, " https://feedback.example/",
                                           [&](const std::vector<std::string>& argv, bool wait) {
                                               EXPECT_FALSE(wait);
                                               launched.push_back(argv);
                                               return 0;
                                           });
        ASSERT_EQ(launched.size(), 1U);
        ASSERT_EQ(launched[0].size(), 2U);
        EXPECT_EQ(launched[0][0], "xdg-open");
        const std::string& url = launched[0][1];
        EXPECT_EQ(std::regex_replace(url, osItem, "os=OS"), item.golden);
        EXPECT_EQ(IvraFeedbackService::webFeedbackURL(item.app, item.version, item.kind, item.language,
                                                      "https://feedback.example"),
                  url);
        const auto parsed = url::parseUrl(url);
        ASSERT_TRUE(parsed.has_value()) << url;
        EXPECT_EQ(parsed->queryItems[2].value, IvraFeedbackService::currentOSDescription());
    }
    // The version record's overload sends the short version only.
    const auto fromRecord = IvraFeedbackService::webFeedbackURL("Lumbra", IvraAppVersion{"3.1.0", "77"},
                                                                IvraFeedbackKind::general, IvraLanguage::en);
    ASSERT_TRUE(fromRecord.has_value());
    EXPECT_EQ(fromRecord->rfind("https://velloro.app/en/feedback?type=general&", 0), 0U);
    EXPECT_NE(fromRecord->find("&version=3.1.0"), std::string::npos);
    EXPECT_EQ(fromRecord->find("77"), std::string::npos);

    // No page from an address that may not be used: nothing is opened.
    int opened = 0;
    const platform::CommandLauncher counting = [&](const std::vector<std::string>&, bool) { return ++opened; };
    IvraFeedbackService::openInBrowser("Lumbra", "1.0", IvraFeedbackKind::bug, IvraLanguage::en,
                                       "http://feedback.example", counting);
    ivra::testing::ScopedEnvironment environment("VELLORO_FEEDBACK_BASE_URL", "javascript:alert(1)");
    IvraFeedbackService::openInBrowser("Lumbra", "1.0", IvraFeedbackKind::bug, IvraLanguage::en, std::nullopt,
                                       counting);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(IvraFeedbackService::webFeedbackURL("Lumbra", "1.0", IvraFeedbackKind::bug, IvraLanguage::en));
}

TEST(IvraFeedbackService, MultipartBodyMatchesTheGoldenFile) {
    std::ifstream stream(std::string(LUMBRA_TEST_DATA_DIR) + "/feedback/multipart-body.bin", std::ios::binary);
    std::ostringstream golden;
    golden << stream.rdbuf();
    IvraFeedbackScreenshot shot;
    shot.filename = "shot \"one\".png\r\n";
    shot.mimeType = "image/png\r\nX-Injected: yes";
    shot.data = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0xFF};
    const Fields fields = {{"type", "bug"}, {"program_slug", "lumbra"}, {"sender_name", ""},
                           {"message", "Çok güzel\r\nsatır iki"}};
    EXPECT_EQ(IvraFeedbackService::buildMultipartBody("IvraFeedback-00000000-0000-4000-8000-000000000000", fields,
                                                      {shot}),
              golden.str());
}

TEST_F(FeedbackTest, ChecksFailInOrderBeforeAnythingIsSent) {
    const std::string nine = "ğüşçöİıéé";  // nine characters, eighteen bytes
    EXPECT_EQ(failureOf("a@b.", "0123456789"), Kind::invalidEmail);
    EXPECT_EQ(failureOf("ab.cd", "0123456789"), Kind::invalidEmail);
    EXPECT_EQ(failureOf("ab@cd", "0123456789"), Kind::invalidEmail);
    EXPECT_EQ(failureOf("ç@ş.", "0123456789"), Kind::invalidEmail);  // four characters, six bytes
    EXPECT_EQ(failureOf("a@b.", "short"), Kind::invalidEmail);
    EXPECT_EQ(failureOf(" a@b.c ", "  123456789  "), Kind::messageTooShort);
    EXPECT_EQ(failureOf("a@b.c", nine), Kind::messageTooShort);
    // Blank is blank in any script: twelve no-break spaces, or ideographic spaces around nine characters.
    std::string noBreakSpaces;
    for (int i = 0; i < 12; ++i) noBreakSpaces += "\u00A0";
    EXPECT_EQ(failureOf("a@b.c", noBreakSpaces), Kind::messageTooShort);
    EXPECT_EQ(failureOf("a@b.c", "\u3000\u3000" + nine + "\u2028"), Kind::messageTooShort);
    EXPECT_EQ(failureOf("\u00A0a@b.\u00A0", "0123456789"), Kind::invalidEmail);
    EXPECT_EQ(failureOf("a@b.c", "0123456789", std::vector<IvraFeedbackScreenshot>(6, screenshot(10))),
              Kind::tooManyScreenshots);
    EXPECT_EQ(failureOf("a@b.c", "0123456789", {screenshot(10), screenshot(5'242'881)}), Kind::screenshotTooLarge);
    EXPECT_EQ(failureOf("a@b.c", "0123456789", {}, "http://feedback.example"), Kind::invalidEndpoint);
    EXPECT_EQ(failureOf("a@b.c", "0123456789", {}, "https://feedback.example?x=1"), Kind::invalidEndpoint);
    EXPECT_TRUE(fake->requests().empty());

    try {
        IvraFeedbackService::submit("Lumbra", "1", IvraFeedbackKind::bug, "a@b.c", "", "", "0123456789",
                                    std::vector<IvraFeedbackScreenshot>(6, screenshot(1)), IvraLanguage::en,
                                    "https://feedback.example", fake);
        ADD_FAILURE() << "six screenshots accepted";
    } catch (const IvraFeedbackError& error) {
        EXPECT_EQ(error.limit(), 5);
        EXPECT_STREQ(error.what(), "You can attach up to 5 screenshots.");
    }

    // The limits themselves pass: five characters, ten characters, five shots of exactly 5 MiB.
    const auto receipt = IvraFeedbackService::submit(
        "Lumbra", "1", IvraFeedbackKind::bug, "a@b.c", "", "", nine + "x",
        std::vector<IvraFeedbackScreenshot>(5, screenshot(5'242'880)), IvraLanguage::en, "https://feedback.example",
        fake);
    EXPECT_EQ(receipt, (IvraFeedbackReceipt{"IVRA-FB-OK", 5, "Thank you! Your feedback has been received."}));
    ASSERT_EQ(fake->requests().size(), 1U);
    const auto request = fake->requests()[0];
    EXPECT_EQ(request.url, "https://feedback.example/api/v1/feedback");
    EXPECT_EQ(request.idleTimeout, std::chrono::seconds(25));
    EXPECT_TRUE(request.followRedirects);
}

TEST_F(FeedbackTest, FormFieldsFollowTheKindSubjectAndVersion) {
    IvraFeedbackService::submit("Lumbra\r\nX-Injected: 1", "", IvraFeedbackKind::general, "a@b.c", " Ada ", "Hi",
                                "0123456789", {}, IvraLanguage::tr, "https://feedback.example", fake);
    IvraFeedbackService::submit("-- !!", "1.0", IvraFeedbackKind::newApp, "a@b.c", "", "Subject", "0123456789", {},
                                IvraLanguage::en, "https://feedback.example", fake);
    IvraFeedbackService::submit("-- !!", "1.0", IvraFeedbackKind::bug, "a@b.c", "", "Subject", "0123456789", {},
                                IvraLanguage::en, "https://feedback.example", fake);
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 3U);
    const auto hasField = [](const platform::HttpRequest& request, const std::string& name, const std::string& value) {
        return request.body.find("name=\"" + name + "\"\r\n\r\n" + value + "\r\n") != std::string::npos;
    };
    EXPECT_EQ(platform::findHeader(requests[0].headers, "User-Agent"), "Velloro/LumbraX-Injected: 1 IvraKit");
    EXPECT_TRUE(hasField(requests[0], "subject", "Lumbra\r\nX-Injected: 1 \u2014 Genel Görüş"));
    EXPECT_TRUE(hasField(requests[0], "sender_name", "Ada"));
    EXPECT_TRUE(hasField(requests[0], "locale", "tr"));
    EXPECT_EQ(requests[0].body.find("app_version"), std::string::npos);
    EXPECT_TRUE(hasField(requests[1], "program_slug", "new_app"));
    EXPECT_EQ(requests[2].body.find("program_slug"), std::string::npos);
    EXPECT_EQ(requests[2].body.find("sender_name"), std::string::npos);
}

TEST_F(FeedbackTest, RepliesBecomeReceiptsOrErrors) {
    const struct {
        long status;
        const char* body;
        std::optional<IvraFeedbackReceipt> receipt;
        std::string rejection;
    } cases[] = {
        {201, "", IvraFeedbackReceipt{"IVRA-FB-OK", 1, "Teşekkürler! Geri bildiriminiz bize ulaştı."}, ""},
        {200, R"({"reference_code":"FB-77","attachments_count":3,"message":"Got it"})",
         IvraFeedbackReceipt{"FB-77", 3, "Got it"}, ""},
        {200, R"({"reference_code":7,"attachments_count":2.5,"message":null})",
         IvraFeedbackReceipt{"IVRA-FB-OK", 1, "Teşekkürler! Geri bildiriminiz bize ulaştı."}, ""},
        {200, "[1,2]", IvraFeedbackReceipt{"IVRA-FB-OK", 1, "Teşekkürler! Geri bildiriminiz bize ulaştı."}, ""},
        {500, R"({"message":""})", std::nullopt, "HTTP 500"},
        {422, R"({"message":"Slow down"})", std::nullopt, "Slow down"},
        {302, "", std::nullopt, "HTTP 302"},
    };
    for (const auto& item : cases) {
        fake->enqueue({item.status, {}, {item.body}});
        try {
            const auto receipt = IvraFeedbackService::submit("Lumbra", "1", IvraFeedbackKind::bug, "a@b.c", "", "",
                                                             "0123456789", {screenshot(4)}, IvraLanguage::tr,
                                                             "https://feedback.example", fake);
            EXPECT_EQ(receipt, item.receipt) << item.body;
        } catch (const IvraFeedbackError& error) {
            EXPECT_FALSE(item.receipt.has_value()) << item.body;
            EXPECT_EQ(error.kind(), Kind::serverRejected);
            EXPECT_EQ(error.detail(), item.rejection);
        }
    }
    fake->setHandler([](const platform::HttpRequest&) -> platform::FakeHttpSession::Reply {
        throw platform::HttpTransportError(platform::HttpTransportError::Kind::timedOut, "timed out");
    });
    try {
        IvraFeedbackService::submit("Lumbra", "1", IvraFeedbackKind::bug, "a@b.c", "", "", "0123456789", {},
                                    IvraLanguage::en, "https://feedback.example", fake);
        ADD_FAILURE() << "no error";
    } catch (const IvraFeedbackError& error) {
        EXPECT_EQ(error.kind(), Kind::networkFailure);
        EXPECT_STREQ(error.what(),
                     "Could not reach velloro.app (timed out). You can open the feedback page in your browser instead.");
    }
}

class FeedbackUpload : public FeedbackTest {
protected:
    ivra::testing::ScratchFolder folder;
    testsupport::LocalPythonServer server{feedbacktest::feedbackReceiverScript, folder.path()};

    nlohmann::json nextRecord() {
        const std::string line = server.readLine();
        if (line.empty()) return nullptr;
        return nlohmann::json::parse(line);
    }
};

TEST_F(FeedbackUpload, TheFormReachesTheServerAsCurlWouldSendIt) {
    IvraFeedbackScreenshot shot;
    shot.filename = "screen.png";
    shot.mimeType = "image/png";
    shot.data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0x00, 0x01, 0xFE};
    const auto receipt = IvraFeedbackService::submit(
        "Lumbra", "1.2.0", IvraFeedbackKind::bug, " ada@example.org ", "Ada", "Crash on scan",
        "It stops at 40 % çok yavaş", {shot}, IvraLanguage::en, server.url("/ok/"));
    EXPECT_EQ(receipt, (IvraFeedbackReceipt{"FB-1", 1, "Thank you! Your feedback has been received."}));
    const auto ours = nextRecord();
    ASSERT_TRUE(ours.is_object());
    EXPECT_EQ(ours["method"], "POST");
    EXPECT_EQ(ours["path"], "/ok/api/v1/feedback");
    std::map<std::string, std::string> headers;
    for (const auto& header : ours["headers"]) headers[header[0]] = header[1];
    EXPECT_TRUE(std::regex_match(headers["Content-Type"],
                                 std::regex("multipart/form-data; boundary=IvraFeedback-[0-9A-F]{8}-[0-9A-F]{4}-4"
                                            "[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << headers["Content-Type"];
    EXPECT_EQ(headers["Accept"], "application/json");
    EXPECT_EQ(headers["User-Agent"], "Velloro/Lumbra IvraKit");
    EXPECT_TRUE(ours["multipart"].get<bool>());

    const std::vector<std::string> names = {"type",    "program_slug", "program_name", "email",
                                            "sender_name", "subject", "message",      "app_version",
                                            "os_info", "locale",       "source",       "screenshots[]"};
    ASSERT_EQ(ours["parts"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ours["parts"][i]["name"], names[i]);
    EXPECT_EQ(ours["parts"][3]["hex"], "616461406578616d706c652e6f7267");  // the trimmed address
    EXPECT_EQ(ours["parts"][11]["filename"], "screen.png");
    EXPECT_EQ(ours["parts"][11]["type"], "image/png");
    EXPECT_EQ(ours["parts"][11]["hex"], "89504e470d0a1a0a0001fe");

    // curl -F with the same values, the reference for how a form is laid out.
    std::ofstream(folder / "screen.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(shot.data.data()), static_cast<std::streamsize>(shot.data.size()));
    std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null"};
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        std::string value;
        for (std::size_t at = 0; at < ours["parts"][i]["hex"].get<std::string>().size(); at += 2) {
            value += static_cast<char>(std::stoi(ours["parts"][i]["hex"].get<std::string>().substr(at, 2), nullptr, 16));
        }
        argv.push_back("--form-string");
        argv.push_back(names[i] + "=" + value);
    }
    argv.push_back("-F");
    argv.push_back("screenshots[]=@" + (folder / "screen.png").string() + ";type=image/png");
    argv.push_back(server.url("/curl/api/v1/feedback"));
    if (platform::launchCommand({"curl", "--version"}, true) != 0) GTEST_SKIP() << "curl is not installed";
    ASSERT_EQ(platform::launchCommand(argv, true), 0);
    const auto theirs = nextRecord();
    ASSERT_TRUE(theirs.is_object());
    EXPECT_EQ(theirs["parts"], ours["parts"]);
}

TEST_F(FeedbackUpload, ServerStatusesAndDroppedConnections) {
    try {
        IvraFeedbackService::submit("Lumbra", "1", IvraFeedbackKind::bug, "a@b.c", "", "", "0123456789", {},
                                    IvraLanguage::en, server.url("/reject"));
        ADD_FAILURE() << "accepted";
    } catch (const IvraFeedbackError& error) {
        EXPECT_EQ(error.kind(), Kind::serverRejected);
        EXPECT_STREQ(error.what(), "HTTP 500");
    }
    try {
        IvraFeedbackService::submit("Lumbra", "1", IvraFeedbackKind::bug, "a@b.c", "", "", "0123456789", {},
                                    IvraLanguage::en, server.url("/drop"));
        ADD_FAILURE() << "accepted";
    } catch (const IvraFeedbackError& error) {
        EXPECT_EQ(error.kind(), Kind::networkFailure);
        EXPECT_EQ(std::string(error.what()).rfind("Could not reach velloro.app (", 0), 0U) << error.what();
    }
    EXPECT_EQ(nextRecord()["path"], "/reject/api/v1/feedback");
    EXPECT_EQ(nextRecord()["path"], "/drop/api/v1/feedback");
}

}  // namespace
}  // namespace ivra
