// The chat client against loopback fakes of Ollama, an OpenAI-compatible
// endpoint and the gateway: what goes on the wire, how replies, streams,
// refusals and balances are read, and where the saved token may go.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "AIFakeServer.hpp"
#include "IvraKit/Cloud/IvraAIClient.hpp"
#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "CloudTestSupport.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using aitest::AIFakeServer;
using aitest::route;
using testing::ScopedEnvironment;
using testing::ScratchFolder;
using Case = IvraAIClientError::Case;

/// Private data and config homes, so that no real token or default is read.
struct CleanEnvironment : cloudtest::CleanAccountEnvironment {
    /// A manager whose gateway is `gateway` and whose token file holds `token` (when given).
    std::shared_ptr<IvraCreditsAccountManager> manager(const std::string& gateway,
                                                       const std::optional<std::string>& token = std::nullopt) const {
        // All managers made from one environment use the same account folder, so a token saved
        // through an earlier manager may still be on disk when a later one is made without a
        // token.
        auto result = std::make_shared<IvraCreditsAccountManager>(folder.path() / "account", std::nullopt, gateway);
        if (token) result->saveToken(*token);
        return result;
    }
};

// The nested braces make choices an array of one object whose message holds the role and the
// content. Going through dump escapes quotes and line breaks, so the content may hold either.
std::string openAIReply(const std::string& content) {
    return json::Value{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// Runs the action and hands back the client error it throws, so that a test can look at its case
// or message. An exception of another type is not caught here and fails the test by itself.
template <typename Action>
IvraAIClientError clientError(Action&& action) {
    try {
        action();
    } catch (const IvraAIClientError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned. A caller that expects emptyResponse fails all the same, because the failure is
    // already recorded.
    ADD_FAILURE() << "no IvraAIClientError";
    return IvraAIClientError::emptyResponse();
}

/// Every piece of a stream, and the error that ended it, if any.
struct Drained {
    // Pieces received before an error stay here, so a test can check both what arrived and how the
    // stream ended.
    std::vector<std::string> pieces;
    // Empty after a normal end, which next() reports as nullopt instead of throwing.
    std::optional<IvraAIClientError> error;
};
// Pulls pieces until next() gives nullopt or throws a client error. The result is declared outside
// the try block, so the pieces read before a throw are not lost.
Drained drain(IvraAIStream& stream) {
    Drained result;
    try {
        while (auto piece = stream.next()) result.pieces.push_back(*piece);
    } catch (const IvraAIClientError& error) {
        result.error = error;
    }
    return result;
}

// MARK: - Back-ends, configuration, messages

TEST(AIConfig, ProvidersAndConfigurations) {
    CleanEnvironment env;
    EXPECT_EQ(aiProviderFromRawValue("ollamaLocal"), IvraAIProvider::ollamaLocal);
    EXPECT_EQ(aiProviderFromRawValue("velloroCredits"), IvraAIProvider::velloroCredits);
    // Raw values match by exact case, and an unknown or empty one gives nullopt instead of some
    // default provider.
    EXPECT_EQ(aiProviderFromRawValue("OllamaLocal"), std::nullopt);
    EXPECT_EQ(aiProviderFromRawValue(""), std::nullopt);
    // The round trip over allAIProviders catches a provider that can be written but not read back.
    for (auto provider : allAIProviders) EXPECT_EQ(aiProviderFromRawValue(rawValue(provider)), provider);

    const IvraAIConfig ollama(IvraAIProvider::ollamaLocal);
    EXPECT_EQ(ollama.endpointURL, "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(ollama.model, "llama3.2");
    EXPECT_EQ(IvraAIConfig(IvraAIProvider::openAI).endpointURL, cloud::openAIChatCompletionsURL);
    // Nullopt asks for the default, while an empty string is a value of its own: the model stays
    // empty and is not replaced by a default name.
    EXPECT_EQ(IvraAIConfig(IvraAIProvider::openAI, std::nullopt, std::string()).model, "");
    EXPECT_EQ(IvraAIConfig(IvraAIProvider::velloroCredits).endpointURL,
              std::string(cloud::gatewayBaseURL) + "/v1/ai/chat/completions");
    {
        // The gateway endpoint follows the gateway address of the moment.
        ScopedEnvironment api("VELLORO_API_URL", "https://gateway.example/");
        EXPECT_EQ(defaultEndpoint(IvraAIProvider::velloroCredits), "https://gateway.example/v1/ai/chat/completions");
    }

    const IvraAIConfig credits(IvraAIProvider::velloroCredits, std::string("https://x.example/v1"), std::string("m"));
    // Compact style matters for the search below, which looks for the provider member with no
    // space after the colon.
    const std::string written = json::write(credits.toJson(), json::Style::compact);
    EXPECT_EQ(IvraAIConfig::fromJson(json::parse(written)), credits);
    EXPECT_NE(written.find("\"provider\":\"velloroCredits\""), std::string::npos);
    // Reading is stricter than constructing: a missing model is an error here, where the
    // constructor would fill in a default.
    EXPECT_THROW(IvraAIConfig::fromJson(json::parse(R"({"provider":"openAI","endpointURL":"https://x"})")),
                 json::JsonError);
    // With the three members present, the only thing wrong is the capital O in the provider, so
    // the exact-case rule holds for stored configurations too.
    EXPECT_THROW(IvraAIConfig::fromJson(json::parse(R"({"provider":"OpenAI","endpointURL":"https://x","model":"m"})")),
                 json::JsonError);
}

TEST(AIConfig, ErrorMessagesInBothLanguages) {
    const std::string host(cloud::portalHost);
    struct Row {
        IvraAIClientError error;
        std::string english;
        std::string turkish;
    };
    // The tails start with a space because the app's name, or the words for an unnamed app, go
    // directly in front of them.
    const std::string enBudgetTail = " reached its Velloro credit spending limit. Increase or remove the limit from the "
                                     "Credits menu or " + host + "/en/usage, or switch to your own API key / local Ollama.";
    const std::string trBudgetTail = " için belirlediğiniz Velloro kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi "
                                     "menüsünden veya " + host + "/kullanim sayfasından limiti artırabilir ya da kendi "
                                     "API anahtarınıza / yerel Ollama'ya geçebilirsiniz.";
    const std::string enCredits = "Insufficient Velloro Credits. Top up at " + host +
                                  "/en/credits or switch to your own API key / local Ollama.";
    const std::string trCredits = "Velloro Krediniz yetersiz. " + host +
                                  "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya "
                                  "geçebilirsiniz.";
    // The padded values check the trimming. A detail of " \n " counts as none and adds no
    // parentheses, while " low " ends the message as "(low)". A blank app name falls back to "This
    // app" or "Bu uygulama", and " Notes\n" is shown as "Notes". The HTTP error reads the same in
    // both languages.
    const std::vector<Row> rows = {
        {IvraAIClientError::invalidEndpoint(), "Invalid AI endpoint URL.", "Geçersiz AI uç noktası adresi."},
        {IvraAIClientError::missingAPIKey(), "API key or Velloro credit token is required for this provider.",
         "Bu sağlayıcı için API anahtarı veya Velloro kredi jetonu gereklidir."},
        {IvraAIClientError::emptyResponse(), "Provider returned an empty response.", "Sağlayıcı boş yanıt döndürdü."},
        {IvraAIClientError::httpError(503, "busy"), "HTTP 503: busy", "HTTP 503: busy"},
        {IvraAIClientError::insufficientCredits(" \n "), enCredits, trCredits},
        {IvraAIClientError::insufficientCredits(" low "), enCredits + " (low)", trCredits + " (low)"},
        {IvraAIClientError::appBudgetExceeded("  ", std::nullopt), "This app" + enBudgetTail,
         "Bu uygulama" + trBudgetTail},
        {IvraAIClientError::appBudgetExceeded(" Notes\n", "cap"), "Notes" + enBudgetTail + " (cap)",
         "Notes" + trBudgetTail + " (cap)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.localizedDescription(IvraLanguage::en), row.english);
        EXPECT_EQ(row.error.localizedDescription(IvraLanguage::tr), row.turkish);
    }
}

// MARK: - Requests on the wire

TEST(AIClient, RequestsCarryWhatEachBackEndExpects) {
    CleanEnvironment env;
    // Each back-end has its own path and its own reply text, so the answer alone shows which route
    // a call reached.
    AIFakeServer server(json::Value{{"/api/chat", route(R"({"message":{"content":" hi "}})")},
                                    {"/v1/chat/completions", route(openAIReply("ok"))},
                                    {"/v1/ai/chat/completions", route(openAIReply("paid"))}});
    // The fake itself is the manager's gateway, which is what allows the saved token to be sent to
    // it in the third call.
    auto manager = env.manager(server.base(), "saved-token");
    // The callback does nothing, but it has to be there: without one, a gateway balance would go
    // to the shared store and could leak into other tests.
    IvraAIClient client(platform::HttpSession::shared(), manager, [](auto, auto) {});

    // Ollama needs no key, so the one given here must be dropped; the missing authorization header
    // is checked below. The reply " hi " comes back trimmed.
    EXPECT_EQ(client.complete("sys", "user", IvraAIConfig(IvraAIProvider::ollamaLocal, server.url("/api/chat")),
                              std::string("ignored-key")),
              "hi");
    // The key is trimmed before it goes into the header, so "  sk-key \n" is sent as "Bearer
    // sk-key" and no line break ends up inside a header value.
    EXPECT_EQ(client.complete("", "", IvraAIConfig(IvraAIProvider::openAI, server.url("/v1/chat/completions"), "m"),
                              std::string("  sk-key \n")),
              "ok");
    // A key of nothing but spaces counts as no key, and for the gateway provider that means
    // falling back to the saved token.
    EXPECT_EQ(client.complete("s", "u", IvraAIConfig(IvraAIProvider::velloroCredits,
                                                     server.url("/v1/ai/chat/completions"), "velloro-auto"),
                              std::string("   ")),
              "paid");

    const auto requests = server.requests();
    // Stops the test here if a request is missing, since the checks below index the list by the
    // order of the three calls.
    ASSERT_EQ(requests.size(), 3U);
    for (const auto& request : requests) {
        EXPECT_EQ(request["method"], "POST");
        EXPECT_EQ(request["headers"]["content-type"], "application/json");
        // A missing accept header is fine, and so is another value. Just the event stream type is
        // ruled out, because these calls ask for a whole reply.
        EXPECT_FALSE(request["headers"].contains("accept") && request["headers"]["accept"] == "text/event-stream");
    }
    // The fake records the body as text inside its own JSON, so it has to be parsed a second time.
    const auto ollamaBody = json::parse(requests[0]["body"].get<std::string>());
    EXPECT_FALSE(requests[0]["headers"].contains("authorization"));
    // Ollama streams unless told otherwise, so the request must say false outright. The
    // OpenAI-compatible request below leaves the member out instead.
    EXPECT_EQ(ollamaBody["stream"], false);
    EXPECT_EQ(ollamaBody["model"], "llama3.2");
    EXPECT_EQ(ollamaBody["messages"], json::parse(R"([{"role":"system","content":"sys"},{"role":"user","content":"user"}])"));

    const auto openAIBody = json::parse(requests[1]["body"].get<std::string>());
    EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer sk-key");
    EXPECT_FALSE(openAIBody.contains("stream"));
    // An empty system prompt is still sent as the first message, so the user's text keeps its
    // place as the second.
    EXPECT_EQ(openAIBody["messages"][0]["content"], "");
    // The app header belongs to gateway requests and must not reach another back-end. The third
    // request below does carry it.
    EXPECT_FALSE(requests[1]["headers"].contains("x-vellor-app"));

    EXPECT_EQ(requests[2]["headers"]["authorization"], "Bearer saved-token");
    EXPECT_EQ(requests[2]["headers"]["x-vellor-app"], IvraCreditsAccountManager::currentAppHeader());
}

TEST(AIClient, SavedTokenGoesOnlyToTheGateway) {
    CleanEnvironment env;
    AIFakeServer server(json::Value{{"/v1/ai/chat/completions", route(openAIReply("ok"))}});
    // The endpoint stays the same in the rows below while the manager's gateway changes, so each
    // refusal comes from the mismatch between the two.
    const std::string endpoint = server.url("/v1/ai/chat/completions");
    const IvraAIConfig config(IvraAIProvider::velloroCredits, endpoint, "velloro-auto");

    struct Row {
        const char* name;
        std::string gateway;
    };
    const std::vector<Row> foreign = {
        {"another host", "https://api.velloro.app"},
        {"another port", "http://127.0.0.1:" + std::to_string(server.port() + 1)},
        {"another scheme", "https://127.0.0.1:" + std::to_string(server.port())},
    };
    for (const auto& row : foreign) {
        IvraAIClient client(platform::HttpSession::shared(), env.manager(row.gateway, "saved-token"),
                            [](auto, auto) {});
        // Passing no key makes the client turn to the saved token, and it must then refuse the
        // endpoint instead of sending the request without a token.
        EXPECT_EQ(clientError([&] { client.complete("s", "u", config, std::nullopt); }).errorCase(),
                  Case::invalidEndpoint)
            << row.name;
    }
    // Plain http to a host that is not this machine would show the token on the way.
    IvraAIClient cleartext(platform::HttpSession::shared(), env.manager("http://gateway.example", "saved-token"));
    // Endpoint and gateway agree in scheme and host here, so the comparison used above cannot be
    // what refuses the call. Plain http to the fake on the loopback address is accepted in other
    // tests.
    EXPECT_EQ(clientError([&] {
                  cleartext.complete("s", "u",
                                     IvraAIConfig(IvraAIProvider::velloroCredits, "http://gateway.example/v1/x"),
                                     std::nullopt);
              }).errorCase(),
              Case::invalidEndpoint);
    // The fake was reachable at the endpoint through all the loop's refusals, so an empty list
    // shows that they came before anything was sent.
    EXPECT_EQ(server.requests().size(), 0U);

    // No token at all: missing key. A key the user typed goes wherever the user sends it.
    IvraAIClient noToken(platform::HttpSession::shared(), env.manager("https://nobody.example"), [](auto, auto) {});
    // This manager uses the same account folder in which the managers above saved a token for
    // other gateways. It must still report a missing key and not pick that token up.
    EXPECT_EQ(clientError([&] { noToken.complete("s", "u", config, std::nullopt); }).errorCase(), Case::missingAPIKey);
    // The same client and the same endpoint, which is not this manager's gateway, work once a key
    // is passed in. The origin check is for the saved token, not for a typed key.
    EXPECT_EQ(noToken.complete("s", "u", config, std::string(" own-key ")), "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer own-key");

    // Checked before any network access.
    IvraAIClient client(platform::HttpSession::shared(), env.manager(server.base(), "t"), [](auto, auto) {});
    // In order: no address, text without a scheme, a scheme other than http or https, and an
    // address without a host.
    for (const char* bad : {"", "not an address", "ftp://127.0.0.1/x", "http:///path"}) {
        // Ollama asks for no key, so the empty last argument cannot cause the error and the
        // address is left as the single reason.
        EXPECT_EQ(clientError([&] { client.complete("s", "u", IvraAIConfig(IvraAIProvider::ollamaLocal, bad), {}); })
                      .errorCase(),
                  Case::invalidEndpoint)
            << bad;
    }
    // The endpoint is valid and the manager holds the token "t", yet the call fails: the saved
    // token does not stand in for a missing key of another provider.
    EXPECT_EQ(clientError([&] {
                  client.complete("s", "u", IvraAIConfig(IvraAIProvider::openAI, endpoint), std::string(" \t"));
              }).errorCase(),
              Case::missingAPIKey);
    // Still the one request made with the typed key, so none of the refusals since then reached
    // the fake.
    EXPECT_EQ(server.requests().size(), 1U);
}

// MARK: - Whole replies

TEST(AIClient, WholeReplyText) {
    CleanEnvironment env;
    struct Row {
        const char* name;
        std::string body;
        std::optional<std::string> text;  // none: emptyResponse
    };
    // In the list of parts, the entry without a text is skipped and leaves no blank line, giving
    // "one\ntwo". Blank content is a valid reply that trims to an empty string, whereas a body
    // with no recognisable text at all is an error.
    const std::vector<Row> rows = {
        {"content trimmed", openAIReply(" \n Hello there \n"), "Hello there"},
        {"parts joined by LF", R"({"choices":[{"message":{"content":[{"text":"one"},{"type":"x"},{"text":"two"}]}}]})",
         "one\ntwo"},
        {"Ollama message", R"({"message":{"content":"  local  "}})", "local"},
        {"top-level response", R"({"response":"\tgenerated\n"})", "generated"},
        {"blank content", openAIReply("   "), ""},
        {"empty choices", R"({"choices":[]})", std::nullopt},
        {"not an object", R"(["text"])", std::nullopt},
        {"not JSON", "Hello", std::nullopt},
    };
    // The fake session answers from a queue instead of the network, so a reply must be queued
    // before each call that uses it.
    auto session = std::make_shared<platform::FakeHttpSession>();
    IvraAIClient client(session, env.manager("https://api.velloro.app"));
    const IvraAIConfig config(IvraAIProvider::openAI, "https://llm.example/v1/chat/completions", "m");
    for (const auto& row : rows) {
        // A queued reply is the status, the headers and the body as a list of chunks; here the
        // whole body is one chunk.
        session->enqueue({200, {}, {row.body}});
        if (row.text) {
            EXPECT_EQ(client.complete("s", "u", config, std::string("k")), *row.text) << row.name;
        } else {
            EXPECT_EQ(clientError([&] { client.complete("s", "u", config, std::string("k")); }).errorCase(),
                      Case::emptyResponse)
                << row.name;
        }
    }
    // Beyond 16 MiB the reply is refused, not read on.
    session->enqueue({200, {}, {std::string(IvraAIClient::maxReplyBytes + 1, ' ')}});
    // The body is a single byte over the limit, which pins the boundary. It consists of spaces, so
    // nothing in it could be read as a reply anyway, and the check below makes sure that the limit
    // was handed to the session.
    EXPECT_EQ(clientError([&] { client.complete("s", "u", config, std::string("k")); }).errorCase(),
              Case::emptyResponse);
    EXPECT_EQ(session->requests().back().maxBodyBytes, IvraAIClient::maxReplyBytes);
    // Whole replies may stay silent for 90 seconds. Streams get 180, as the last test checks.
    EXPECT_EQ(session->requests().back().idleTimeout, std::chrono::seconds(90));
}

TEST(AIClient, RefusalsBecomeErrors) {
    struct Row {
        const char* name;
        long status;
        std::string body;
        IvraAIClientError expected;
    };
    // A 402 that names the budget code, in any letter case and either as a member or within plain
    // text, becomes a budget error; another 402 means too few credits. Other statuses keep their
    // number. The text is the message if there is one, otherwise the code or type, otherwise the
    // trimmed body, so {"code":"rate","message":"slow down"} gives "slow down". Bytes that are not
    // UTF-8 give an empty text.
    const std::vector<Row> rows = {
        {"budget code in capitals", 402, R"({"error":{"code":"APP_BUDGET_EXCEEDED","app":"Notes"}})",
         IvraAIClientError::appBudgetExceeded("Notes", std::nullopt)},
        {"budget code in raw text", 402, "denied: app_budget_exceeded",
         IvraAIClientError::appBudgetExceeded(std::nullopt, std::nullopt)},
        {"budget with message", 402, R"({"error":"app_budget_exceeded","message":"cap","app":"A"})",
         IvraAIClientError::appBudgetExceeded("A", "cap")},
        {"credits", 402, R"({"message":"balance low"})", IvraAIClientError::insufficientCredits("balance low")},
        {"type only", 500, R"({"error":{"type":"server_error"}})", IvraAIClientError::httpError(500, "server_error")},
        {"empty body", 404, "", IvraAIClientError::httpError(404, "")},
        {"raw text trimmed", 503, "  busy \n", IvraAIClientError::httpError(503, "busy")},
        {"not UTF-8", 500, "\xff\xfe", IvraAIClientError::httpError(500, "")},
        {"message before code", 429, R"({"code":"rate","message":"slow down"})",
         IvraAIClientError::httpError(429, "slow down")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IvraAIClient::parseHTTPError(row.status, row.body), row.expected) << row.name;
    }
    // Cut at 300 characters, never inside a character.
    const std::string longMessage = std::string(299, 'a') + "ğğğ";
    // The message has 299 letters a and three ğ, 302 characters in all. Keeping 300 leaves one ğ,
    // which takes two bytes in UTF-8, so the result is 301 bytes long. A cut at 300 bytes would
    // have split that letter.
    const auto cut = IvraAIClient::parseHTTPError(500, json::Value{{"message", longMessage}}.dump());
    EXPECT_EQ(cut.message(), std::string(299, 'a') + "ğ");
    EXPECT_TRUE(isValidUtf8(cut.message()));
}

TEST(AIClient, GatewayRefusalReachesTheUserInBothLanguages) {
    CleanEnvironment env;
    AIFakeServer server(json::Value{
        {"/v1/ai/chat/completions",
         route(R"({"error":{"code":"APP_BUDGET_EXCEEDED","message":"daily cap","app":"Lumbra"}})", 402)}});
    std::vector<IvraAIBillingBalance> reported;
    IvraAIClient client(platform::HttpSession::shared(), env.manager(server.base(), "tok"),
                        [&](auto usd, auto credits) { reported.push_back({usd, credits}); });
    // No key is passed, so this goes out with the saved token, and the 402 travels the whole way
    // from the wire to the message.
    const auto error = clientError([&] {
        client.complete("s", "u", IvraAIConfig(IvraAIProvider::velloroCredits, server.url("/v1/ai/chat/completions")),
                        std::nullopt);
    });
    const std::string host(cloud::portalHost);
    // The app's name comes from the refusal itself, and the gateway's own message is added at the
    // end in parentheses, untranslated in both languages.
    EXPECT_EQ(error.localizedDescription(IvraLanguage::en),
              "Lumbra reached its Velloro credit spending limit. Increase or remove the limit from the Credits menu or " +
                  host + "/en/usage, or switch to your own API key / local Ollama. (daily cap)");
    EXPECT_EQ(error.localizedDescription(IvraLanguage::tr),
              "Lumbra için belirlediğiniz Velloro kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi menüsünden veya " +
                  host + "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel Ollama'ya "
                         "geçebilirsiniz. (daily cap)");
    // The refusal carries no balance, so the callback must not be called, not even with two empty
    // values.
    EXPECT_TRUE(reported.empty());
}

// MARK: - Balances

TEST(AIClient, BalanceFromBodyThenHeaders) {
    struct Row {
        const char* name;
        std::string body;
        platform::HttpHeaders headers;
        IvraAIBillingBalance expected;
    };
    // Dollars and credits are looked up separately, each in the body first and then in the
    // headers. In the first row 2,500,000 micros give 2.5 dollars and the header adds 40 credits.
    // In the third the body's 7 credits beat the header's 99, while the dollars come from the
    // header as 3.5. Header names match in any letter case. Words, booleans, "inf" and "nan" count
    // as absent.
    const std::vector<Row> rows = {
        {"micros and header credits", R"({"velloro_billing":{"available_micros":2500000}})",
         {{"x-vellor-credits-available", "40"}}, {2.5, 40.0}},
        {"usd before micros", R"({"velloro_billing":{"available_usd":"1.25","available_micros":9000000}})", {}, {1.25, {}}},
        {"body before headers", R"({"velloro_billing":{"credits_available":7}})",
         {{"X-Vellor-Available-Usd", " 3.5 "}, {"X-VELLOR-CREDITS-AVAILABLE", "99"}}, {3.5, 7.0}},
        {"unreadable values", R"({"velloro_billing":{"available_usd":"lots","credits_available":true}})",
         {{"X-Vellor-Available-Usd", "inf"}, {"X-Vellor-Credits-Available", "nan"}}, {}},
        {"billing not an object", R"({"velloro_billing":5})", {}, {}},
    };
    for (const auto& row : rows) {
        // The response carries just the status and headers. The body is passed separately, already
        // parsed, which is how the function takes it.
        platform::HttpResponse http;
        http.status = 200;
        http.headers = row.headers;
        const auto object = json::parse(row.body);
        EXPECT_EQ(IvraAIClient::extractBillingBalance(&http, &object), row.expected) << row.name;
    }
}

TEST(AIClient, GatewayBalanceGoesToTheCallbackElseTheSharedStore) {
    CleanEnvironment env;
    const std::string reply =
        R"({"choices":[{"message":{"content":"ok"}}],"velloro_billing":{"available_micros":2500000}})";
    // Both routes send the same body and balance header, so a difference in what is reported can
    // come just from the provider of the configuration.
    AIFakeServer server(json::Value{
        {"/v1/ai/chat/completions", route(reply, 200, {{"X-Vellor-Credits-Available", "40"}})},
        {"/v1/chat/completions", route(reply, 200, {{"X-Vellor-Credits-Available", "40"}})}});
    const IvraAIConfig gateway(IvraAIProvider::velloroCredits, server.url("/v1/ai/chat/completions"));

    std::vector<IvraAIBillingBalance> reported;
    IvraAIClient withCallback(platform::HttpSession::shared(), env.manager(server.base(), "tok"),
                              [&](auto usd, auto credits) { reported.push_back({usd, credits}); });
    EXPECT_EQ(withCallback.complete("s", "u", gateway, std::nullopt), "ok");
    // Another back-end's balance members mean nothing.
    withCallback.complete("s", "u", IvraAIConfig(IvraAIProvider::openAI, server.url("/v1/chat/completions")),
                          std::string("k"));
    // Two calls were made and both replies held a balance, but the one from the OpenAI-compatible
    // route must not be reported.
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_EQ(reported[0], (IvraAIBillingBalance{2.5, 40.0}));

    // Without a callback the shared store takes it, on the main queue.
    const auto previousQueue = MainQueue::shared();
    // A manual queue holds its tasks until drain is called, so the test decides when the store
    // changes and on which thread.
    auto queue = std::make_shared<ManualMainQueue>();
    MainQueue::install(queue);
    IvraAIClient plain(platform::HttpSession::shared(), env.manager(server.base(), "tok"));
    // The call runs on another thread, as it may in an app, so the balance has to be posted to the
    // queue rather than written directly. Joining before the drain makes sure that the task is
    // already waiting.
    std::thread worker([&] { EXPECT_EQ(plain.complete("s", "u", gateway, std::nullopt), "ok"); });
    worker.join();
    queue->drain();
    auto store = IvraCreditsAccountStore::shared();
    // Stops here if no profile arrived, because the next line reads through the optional.
    ASSERT_TRUE(store->profile.get().has_value());
    // The balance travels as 2.5 dollars and has to come back as exactly 2,500,000 micros, without
    // a rounding loss.
    EXPECT_EQ(store->profile.get()->availableMicros, 2'500'000);
    EXPECT_TRUE(store->isSignedIn.get());
    // The installed queue is shared by the whole process, so the earlier one is put back for the
    // tests that follow.
    MainQueue::install(previousQueue);
}

// MARK: - Streams

/// What `curl -N` of the fake prints, cut at "[DONE]" by sed and reduced to the deltas by jq.
std::vector<std::string> referencePieces(const std::string& url) {
    // The sed part removes the CR at line ends, quits at the line "data: [DONE]" and prints just
    // what follows "data:". The jq part reads each line as raw text, skips what is not JSON or has
    // no content, and prints each delta as a JSON string on one line. The address stands in single
    // quotes and must not contain one.
    const std::string command = "curl -sN -X POST '" + url +
                                "' | sed -u -e 's/\\r$//' -n -e '/^data: *\\[DONE\\]$/q' -e 's/^data: *//p' "
                                "| jq -R -c 'fromjson? | .choices[0].delta.content // empty'";
    std::vector<std::string> pieces;
    FILE* pipe = popen(command.c_str(), "r");
    // The empty list does not pass unnoticed, since the caller compares it with fixed pieces.
    if (!pipe) return pieces;
    // Each read must deliver a complete JSON string for the parser, so a delta has to fit, in its
    // escaped form, on a line shorter than this buffer.
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe)) pieces.push_back(json::parse(buffer).get<std::string>());
    pclose(pipe);
    return pieces;
}

TEST(AIClientStream, ServerSentEventsAsCurlSeesThem) {
    CleanEnvironment env;
    // The shell gives a non-zero status if either tool is absent, and the test is then skipped
    // instead of failing.
    if (std::system("command -v curl >/dev/null && command -v jq >/dev/null") != 0) {
        GTEST_SKIP() << "curl and jq are needed for the reference reading";
    }
    // The line is built without its ending, so each chunk below can choose LF, CRLF or a blank
    // line after it.
    auto delta = [](const std::string& text) {
        return "data: " + json::Value{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
    };
    // This event is sent in two chunks. The first 17 bytes are data: {"choices": and so the cut
    // falls inside the JSON, which the client can read only after joining both parts.
    const std::string split = delta("lo, wor");
    // The mix covers comments, other event fields, both line endings, a line cut in two and broken
    // JSON, which must be skipped without ending the stream. A bare [DONE] lacks the data prefix
    // and is ignored; the one with the prefix ends the stream, so the delta after it must not show
    // up.
    const json::Value chunks = json::Value::array({
        ": keep-alive comment\r\n",
        "event: message\r\nid: 1\r\nretry: 100\r\n",
        delta("Hel") + "\r\n\r\n",
        "[DONE]\n",  // bare: not the end
        split.substr(0, 17),
        split.substr(17) + "\r\n",
        delta(" \"ld\"\n") + "\n",
        "data: {not json}\n",
        "data: [DONE]\r\n",
        delta("after the end") + "\n",
    });
    AIFakeServer server(json::Value{
        {"/v1/chat/completions", {{"chunks", chunks}, {"pause", 0.02}, {"headers", {{"Content-Type", "text/event-stream"}}}}}});
    const auto expected = referencePieces(server.url("/v1/chat/completions"));
    // The reference is checked against fixed pieces first. Otherwise a broken pipeline and a
    // broken client could agree on an empty list and pass.
    ASSERT_EQ(expected, (std::vector<std::string>{"Hel", "lo, wor", " \"ld\"\n"}));

    IvraAIClient client(platform::HttpSession::shared(), env.manager("https://api.velloro.app"));
    auto stream = client.completeStreaming("s", "u", IvraAIConfig(IvraAIProvider::openAI, server.url("/v1/chat/completions"), "m"),
                                           std::string("key"));
    const auto result = drain(*stream);
    EXPECT_EQ(result.pieces, expected);
    EXPECT_FALSE(result.error.has_value());

    const auto requests = server.requests();
    // The fake was first asked by curl, so the client's request is the last in the list and not
    // the first.
    const auto& request = requests.back();
    EXPECT_EQ(request["headers"]["accept"], "text/event-stream");
    EXPECT_EQ(json::parse(request["body"].get<std::string>())["stream"], true);
}

TEST(AIClientStream, OllamaLinesEndAtDone) {
    CleanEnvironment env;
    // The CR after "ha" is the sole break between two objects, so a CR alone must end a line. Both
    // the message and the response form are read, and the garbage line is skipped. The line marked
    // done still delivers its "!", but nothing after it counts.
    const json::Value chunks = json::Value::array({
        R"({"message":{"content":"Mer"},"done":false})" "\n",
        "garbage\n\n",
        R"({"response":"ha"})" "\r",
        R"({"message":{"content":"!"},"done":true})" "\n",
        R"({"message":{"content":"never"}})" "\n",
    });
    // The fake goes on sending empty objects after the listed chunks, so the stream can finish
    // only because the client acts on the done mark.
    AIFakeServer server(json::Value{{"/api/chat", {{"chunks", chunks}, {"repeat", "{}\n"}}}});
    IvraAIClient client(platform::HttpSession::shared(), env.manager("https://api.velloro.app"));
    auto stream = client.completeStreaming("s", "u", IvraAIConfig(IvraAIProvider::ollamaLocal, server.url("/api/chat")),
                                           std::string("unused"));
    const auto result = drain(*stream);
    EXPECT_EQ(result.pieces, (std::vector<std::string>{"Mer", "ha", "!"}));
    EXPECT_FALSE(result.error.has_value());
    const auto request = server.requests().at(0);
    EXPECT_FALSE(request["headers"].contains("authorization"));
    // The header may be absent or hold another value; the empty default covers the first case.
    EXPECT_NE(request["headers"].value("accept", ""), "text/event-stream");
    EXPECT_EQ(json::parse(request["body"].get<std::string>())["stream"], true);
    // The rest of the body was not waited for: the fake saw the connection go.
    EXPECT_TRUE(server.waitForClosed("/api/chat"));
}

TEST(AIClientStream, ConsumerStoppingClosesTheConnection) {
    CleanEnvironment env;
    // The event is sent once as a chunk and then repeated, so the body has no end of its own and a
    // closed connection must come from the client.
    const std::string piece = "data: {\"choices\":[{\"delta\":{\"content\":\"tick\"}}]}\n\n";
    IvraAIClient client(platform::HttpSession::shared(), env.manager("https://api.velloro.app"));
    for (const bool cancelFirst : {true, false}) {
        // A fresh fake each time, so that the close it reports is this stream's.
        AIFakeServer server(json::Value{{"/v1/chat/completions", {{"chunks", {piece}}, {"repeat", piece}}}});
        auto stream = client.completeStreaming(
            "s", "u", IvraAIConfig(IvraAIProvider::openAI, server.url("/v1/chat/completions"), "m"), std::string("k"));
        // Reading one piece first makes sure that the transfer is under way before it is stopped.
        EXPECT_EQ(stream->next(), "tick");
        if (cancelFirst) {
            stream->cancel();
            EXPECT_EQ(stream->next(), std::nullopt);  // the end, without an error
        }
        // In the first round the stream is already cancelled, so this also checks that dropping a
        // cancelled stream does no harm.
        stream.reset();  // dropping it stops the transfer too
        EXPECT_TRUE(server.waitForClosed("/v1/chat/completions")) << (cancelFirst ? "cancelled" : "dropped");
    }
}

TEST(AIClientStream, GatewayStreamBalanceAndRefusals) {
    CleanEnvironment env;
    const json::Value chunks = json::Value::array({
        R"(data: {"choices":[{"delta":{"content":"a"}}],"velloro_billing":{"credits_available":12}})" "\n",
        R"(data: {"choices":[{"delta":{"content":[{"text":"b"},{"text":"c"}]}}]})" "\n",
        "data: [DONE]\n",
    });
    // A 20,000-byte refusal whose budget code lies beyond the first 8192 bytes.
    const std::string longRefusal = std::string(10'000, ' ') + "app_budget_exceeded" + std::string(9'981, ' ');
    // The refusal is 10,000 spaces, the 19 characters of the code and 9,981 more spaces, which
    // makes 20,000 bytes. The code starts well past byte 8192.
    AIFakeServer server(json::Value{
        {"/v1/ai/chat/completions", {{"chunks", chunks}, {"headers", {{"X-Vellor-Available-Usd", "4.5"}}}}},
        {"/refused", route(longRefusal, 402)}});
    std::vector<IvraAIBillingBalance> reported;
    IvraAIClient client(platform::HttpSession::shared(), env.manager(server.base(), "tok"),
                        [&](auto usd, auto credits) { reported.push_back({usd, credits}); });

    auto stream = client.completeStreaming(
        "s", "u", IvraAIConfig(IvraAIProvider::velloroCredits, server.url("/v1/ai/chat/completions")), std::nullopt);
    const auto result = drain(*stream);
    // Parts within one delta are joined with nothing between them, giving "bc", whereas the parts
    // of a whole reply are joined by a line feed.
    EXPECT_EQ(result.pieces, (std::vector<std::string>{"a", "bc"}));
    // One report is made for the stream. It combines the dollars from the response header with the
    // credits from the first event, 4.5 and 12.
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_EQ(reported[0], (IvraAIBillingBalance{4.5, 12.0}));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request["headers"]["authorization"], "Bearer tok");
    EXPECT_EQ(request["headers"]["x-vellor-app"], IvraCreditsAccountManager::currentAppHeader());

    auto refused = client.completeStreaming(
        "s", "u", IvraAIConfig(IvraAIProvider::openAI, server.url("/refused"), "m"), std::string("k"));
    const auto refusal = drain(*refused);
    EXPECT_TRUE(refusal.pieces.empty());
    ASSERT_TRUE(refusal.error.has_value());
    // A refused stream reads just the start of the body. That start is all spaces here, so neither
    // the budget code nor a message is found, and the 402 is reported as too few credits without a
    // detail.
    EXPECT_EQ(*refusal.error, IvraAIClientError::insufficientCredits(std::nullopt));
    EXPECT_EQ(reported.size(), 1U);

    // Failures before the request come out of the stream too.
    auto invalid = client.completeStreaming("s", "u", IvraAIConfig(IvraAIProvider::openAI, "no address"), std::string("k"));
    // completeStreaming returns a stream even for an unusable address, and the error appears when
    // the stream is read. Callers therefore need to handle errors in one place only.
    EXPECT_EQ(drain(*invalid).error->errorCase(), Case::invalidEndpoint);
}

TEST(AIClientStream, OverlongLineFails) {
    CleanEnvironment env;
    auto session = std::make_shared<platform::FakeHttpSession>();
    IvraAIClient client(session, env.manager("https://api.velloro.app"));
    const IvraAIConfig config(IvraAIProvider::openAI, "https://llm.example/v1/chat/completions", "m");
    // Two halves always exceed the limit, whether it is even or odd: half of it rounded down plus
    // one, taken twice, is at least one byte more than the limit.
    const std::string half(IvraAIClient::maxStreamLineBytes / 2 + 1, 'x');
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
    };
    // In the first row a good line without text comes first, then the long line grows over two
    // chunks before any line end, so the part carried over must be counted. In the second the line
    // end arrives in the same chunk, so a finished line must be measured as well.
    const std::vector<Row> rows = {
        {"line without end over several pieces", {"data: {\"choices\":[]}\n", half, half, "\n"}},
        {"whole line in one piece", {half + half + "\n"}},
    };
    for (const auto& row : rows) {
        session->enqueue({200, {}, row.chunks});
        auto stream = client.completeStreaming("s", "u", config, std::string("k"));
        const auto result = drain(*stream);
        // The error must exist before its case is read on the next line.
        ASSERT_TRUE(result.error.has_value()) << row.name;
        EXPECT_EQ(result.error->errorCase(), Case::emptyResponse) << row.name;
    }
    // A stream may pause longer between pieces than a whole reply may, so its limit is twice the
    // 90 seconds checked earlier.
    EXPECT_EQ(session->requests().back().idleTimeout, std::chrono::seconds(180));
}

}  // namespace
}  // namespace ivra
