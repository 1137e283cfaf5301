// The model registry against a loopback catalog host with entity tags, and
// fake Ollama and LM Studio servers: what it downloads, when it asks, what it
// writes, and what it keeps when anything fails.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "AIFakeServer.hpp"
#include "CloudTestSupport.hpp"
#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Resources.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using aitest::AIFakeServer;
using aitest::route;
using cloudtest::readText;
using testing::ScopedEnvironment;
using testing::ScratchFolder;

// Runs the model registry through its whole cycle: load a catalog from cache or the shipped copy,
// decide whether to ask the host, download, and write the catalog with its sync record. The tests
// use two kinds of host: a real loopback server where headers and served bytes matter, and a fake
// session where counting requests is enough. Each test first creates this environment, which
// points the configuration and data folders into a scratch folder and clears the catalog address
// variable, so the machine's own settings do not decide the outcome. The members after folder
// build their paths from it, so it has to stay declared first.
struct CatalogEnvironment {
    ScratchFolder folder;
    ScopedEnvironment config{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
    ScopedEnvironment data{"XDG_DATA_HOME", (folder.path() / "data").string()};
    ScopedEnvironment variable{"VELLORO_AI_MODELS_URL", std::nullopt};
    // Only a path: the folder is not created here, and the first test relies on its absence to
    // show that loading alone writes nothing.
    std::filesystem::path cache = folder.path() / "cache" / "AI";
};

/// The shipped catalog with another version label, as text.
std::string catalogText(const std::string& version, bool withModels = true) {
    auto document = json::parse(readText(*resources::urlForResource("ai-models-default", "json")));
    document["catalogVersion"] = version;
    // Empties the list but keeps the rest of the document, so a rejection is due to the missing
    // models and not to broken JSON.
    if (!withModels) document["models"] = json::Value::array();
    return document.dump(1);
}

std::string isoAgo(std::chrono::seconds age) { return formatIsoDate(std::chrono::system_clock::now() - age); }

// Lists leftovers of interrupted writes. A folder that cannot be opened gives an empty list
// instead of an exception, so an empty result alone does not prove that the folder exists.
std::vector<std::string> temporaryFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

TEST(AIModelRegistry, ConditionalDownloadWithEntityTag) {
    CatalogEnvironment env;
    const std::string body = catalogText("remote-1");
    // The quotes belong to the entity tag itself, and the server compares the whole string with
    // If-None-Match.
    AIFakeServer server(json::Value{{"/models.json", {{"chunks", {body}}, {"etag", "\"v1\""}}}});
    IvraAIModelRegistry registry(env.cache, server.url("/models.json"));

    const auto before = registry.loadCurrent();
    EXPECT_EQ(before.meta.origin, IvraAICatalogOrigin::bundled);
    // Reading the current catalog falls back to the shipped one without creating the cache folder.
    EXPECT_FALSE(std::filesystem::exists(env.cache));

    auto first = registry.syncIfNeeded(false);
    EXPECT_TRUE(first.updated);
    EXPECT_EQ(first.document.catalogVersion, "remote-1");
    EXPECT_EQ(first.meta.origin, IvraAICatalogOrigin::remote);
    EXPECT_EQ(first.meta.etag, "\"v1\"");
    EXPECT_EQ(first.meta.sourceUrl, server.url("/models.json"));
    // A download counts as a check too, so both times are equal here; they part only after a later
    // 304.
    EXPECT_EQ(first.meta.lastCheckedAt, first.meta.lastSyncedAt);
    EXPECT_EQ(readText(registry.modelsFileURL()), body);  // the bytes as served
    const std::string metaText = readText(registry.metaFileURL());
    // The system's interpreter: a version manager's shim costs a second per start.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // Lets a parser other than the kit's own read the record; json.tool exits with a status other
    // than 0 on malformed JSON.
    EXPECT_EQ(std::system((python + " -m json.tool " + registry.metaFileURL().string() + " >/dev/null").c_str()), 0);
    EXPECT_NE(metaText.find("http:\\/\\/127.0.0.1"), std::string::npos);
    const auto keys = {"catalogVersion", "etag", "lastCheckedAt", "lastSyncedAt", "origin", "sourceUrl"};
    // Starting at 0 works because the opening brace comes before the first key, so even that key
    // is found at a position above 0. Each later key must then lie further on, which proves the
    // sorted order.
    std::size_t previous = 0;
    for (const char* key : keys) {
        const auto at = metaText.find(std::string("\"") + key + "\"");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    EXPECT_EQ(IvraAIModelSyncMeta::decode(metaText), first.meta);
    EXPECT_TRUE(temporaryFiles(env.cache).empty());

    // Fresh: no request at all.
    EXPECT_FALSE(registry.syncIfNeeded(false).updated);
    // Reading the log does not add to it, since the server answers "/__log" before it notes a
    // request. The one entry is the first download.
    EXPECT_EQ(server.requests().size(), 1U);

    // Stale: a new registry over the cache asks with the tag and hears 304.
    auto stale = first.meta;
    // Seven hours must exceed the time to live in the shipped catalog, from which the served one
    // is made; with a longer one, no second request would be sent.
    stale.lastCheckedAt = isoAgo(std::chrono::hours(7));
    // The writer returns an error text, and an empty string means success.
    ASSERT_EQ(writeFileAtomically(registry.metaFileURL(), stale.encoded()), "");
    IvraAIModelRegistry later(env.cache, server.url("/models.json"));
    const auto confirmed = later.syncIfNeeded(false);
    EXPECT_FALSE(confirmed.updated);
    EXPECT_EQ(confirmed.document.catalogVersion, "remote-1");
    EXPECT_NE(confirmed.meta.lastCheckedAt, stale.lastCheckedAt);
    // Puts the old check time back into a copy. If that makes it equal to the stale record, the
    // 304 changed the check time and nothing else: tag, sync time, origin and address stayed.
    auto onlyChecked = confirmed.meta;
    onlyChecked.lastCheckedAt = stale.lastCheckedAt;
    EXPECT_EQ(onlyChecked, stale);
    EXPECT_EQ(later.loadCurrent().meta, confirmed.meta);
    EXPECT_EQ(IvraAIModelSyncMeta::decode(readText(later.metaFileURL())), confirmed.meta);
    EXPECT_EQ(readText(later.modelsFileURL()), body);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    // The log runs from the server's start, so index 1 is the request of the second registry.
    // Header names are in lower case because the server stores them that way.
    EXPECT_EQ(requests[1]["headers"]["if-none-match"], "\"v1\"");
    EXPECT_EQ(requests[1]["headers"]["accept"], "application/json");
    EXPECT_EQ(requests[1]["headers"]["user-agent"], "IvraKit-AICatalog/1.0");

    // Forced: no tag, the whole catalog; a reply without ETag keeps the old tag.
    const std::string second = catalogText("remote-2");
    // Replaces the whole route table. The route helper sets no entity tag, so this reply carries
    // no ETag header.
    server.setRoutes(json::Value{{"/models.json", route(second)}});
    const auto forced = later.syncIfNeeded(true);
    EXPECT_TRUE(forced.updated);
    EXPECT_EQ(forced.meta.etag, "\"v1\"");
    EXPECT_EQ(readText(later.modelsFileURL()), second);
    requests = server.requests();
    // Sending the tag on a forced sync could bring back a 304 instead of the catalog.
    EXPECT_FALSE(requests[2]["headers"].contains("if-none-match"));

    // A catalog without models, a refusal and a non-JSON body change nothing.
    for (const auto& reply : {route(catalogText("empty", false)), route(second, 500), route("<html>")}) {
        server.setRoutes(json::Value{{"/models.json", reply}});
        const auto result = later.syncIfNeeded(true);
        EXPECT_FALSE(result.updated);
        // Compares the whole record, so even the check time must stay as it was: a failed attempt
        // does not count as a check.
        EXPECT_EQ(result.meta, forced.meta);
        EXPECT_EQ(readText(later.modelsFileURL()), second);
        EXPECT_EQ(IvraAIModelSyncMeta::decode(readText(later.metaFileURL())), forced.meta);
    }
}

TEST(AIModelRegistry, TimeToLiveAndAddresses) {
    CatalogEnvironment env;
    struct Row {
        const char* name;
        std::int64_t ttlSeconds;
        std::optional<std::string> lastCheckedAt;
        bool asks;
    };
    // The ages keep clear of the limits so that a slow run cannot flip a result. With a time to
    // live of 60 s, a check 120 s ago would be stale, but the floor of 300 s keeps it fresh; 3700
    // s is past 3600 s. A check time in the future counts as fresh, while a missing or unreadable
    // one counts as never checked.
    const std::vector<Row> rows = {
        {"ttl 60 checked 120 s ago: the floor is 300 s", 60, isoAgo(std::chrono::seconds(120)), false},
        {"ttl 3600 checked 3700 s ago", 3600, isoAgo(std::chrono::seconds(3700)), true},
        {"checked in the future", 60, formatIsoDate(std::chrono::system_clock::now() + std::chrono::hours(1)), false},
        {"never checked", 3600, std::nullopt, true},
        {"unreadable check time", 3600, "yesterday", true},
    };
    for (const auto& row : rows) {
        ScratchFolder cache;
        auto document = json::parse(catalogText("cached"));
        // The time to live is part of the catalog document, so it is set in the cached models.json
        // and not in the sync record.
        document["ttlSeconds"] = row.ttlSeconds;
        cache.write("models.json", document.dump());
        IvraAIModelSyncMeta meta;
        // The same address as the one given to the registry below, so that age is what differs
        // between the rows.
        meta.sourceUrl = "https://catalog.example/models.json";
        meta.lastCheckedAt = row.lastCheckedAt;
        meta.origin = IvraAICatalogOrigin::remote;
        cache.write("sync-meta.json", meta.encoded());
        auto session = std::make_shared<platform::FakeHttpSession>();
        // A 304 without a body is enough, as this loop looks only at whether a request was sent.
        session->setHandler([](const platform::HttpRequest&) { return platform::FakeHttpSession::Reply{304, {}, {}}; });
        IvraAIModelRegistry registry(cache.path(), "https://catalog.example/models.json", session);
        registry.syncIfNeeded(false);
        EXPECT_EQ(session->requests().size(), row.asks ? 1U : 0U) << row.name;
    }

    // Addresses: https anywhere, http only on this machine; nothing else is asked.
    for (const auto& [address, asks] : std::vector<std::pair<std::string, bool>>{
             {"http://catalog.example/models.json", false},
             {"not an address", false},
             {"file:///etc/passwd", false},
             {"https://catalog.example/models.json", true},
             {"http://127.0.0.1:9/models.json", true}}) {
        ScratchFolder cache;
        auto session = std::make_shared<platform::FakeHttpSession>();
        session->setHandler([](const platform::HttpRequest&) { return platform::FakeHttpSession::Reply{304, {}, {}}; });
        IvraAIModelRegistry registry(cache.path(), address, session);
        // Forced, so a missing request can only come from the address and not from a fresh cache.
        const auto result = registry.syncIfNeeded(true);
        EXPECT_EQ(session->requests().size(), asks ? 1U : 0U) << address;
        // Nothing was cached before and a 304 delivers no catalog, so the shipped one remains even
        // for the addresses that are asked.
        EXPECT_EQ(result.meta.origin, IvraAICatalogOrigin::bundled) << address;
    }

    // Precedence: override, environment, user default (trimmed), built-in.
    const std::string builtIn(IvraAIModelRegistry::defaultCatalogURL);
    // The sources are then added from weakest to strongest, so each step shows the new one winning
    // over those already set.
    EXPECT_EQ(IvraAIModelRegistry::resolvedCatalogURL(), builtIn);
    auto defaults = DefaultsStore::standard();
    // A value of blanks only counts as not set and lets the built-in address through.
    ASSERT_EQ(defaults.setString(IvraAIModelRegistry::catalogURLDefaultsKey, "  \n"), "");
    EXPECT_EQ(IvraAIModelRegistry::resolvedCatalogURL(), builtIn);
    // Only the surrounding spaces go; the final slash is part of the address and stays.
    ASSERT_EQ(defaults.setString(IvraAIModelRegistry::catalogURLDefaultsKey, "  https://defaults.example/m.json/ "), "");
    EXPECT_EQ(IvraAIModelRegistry::resolvedCatalogURL(), "https://defaults.example/m.json/");
    ScopedEnvironment variable("VELLORO_AI_MODELS_URL", " https://env.example/m.json ");
    EXPECT_EQ(IvraAIModelRegistry::resolvedCatalogURL(), "https://env.example/m.json");
    // A blank override is skipped like a blank user default, so the next source, the environment,
    // decides.
    EXPECT_EQ(IvraAIModelRegistry::resolvedCatalogURL(std::string(" ")), "https://env.example/m.json");
    EXPECT_EQ(IvraAIModelRegistry::resolvedCatalogURL(std::string("https://o.example")), "https://o.example");
}

TEST(AIModelRegistry, CacheFallbackAndFailedWrites) {
    CatalogEnvironment env;
    // A cached catalog without a record: local cache, never checked, so the next sync asks at once.
    {
        ScratchFolder cache;
        cache.write("models.json", catalogText("cached"));
        cache.write("sync-meta.json", R"({"origin":"Remote","sourceUrl":"x"})");  // unreadable: ignored
        auto session = std::make_shared<platform::FakeHttpSession>();
        // The refused request keeps the cached catalog in place, so the sync below reports no
        // update although it did ask.
        session->setHandler([](const platform::HttpRequest&) { return platform::FakeHttpSession::Reply{500, {}, {}}; });
        IvraAIModelRegistry registry(cache.path(), "https://catalog.example/m.json", session);
        // Without a usable record the registry makes one up: the version comes from the cached
        // document and the address from its own configuration, not the "x" in the file.
        const auto current = registry.loadCurrent();
        EXPECT_EQ(current.document.catalogVersion, "cached");
        EXPECT_EQ(current.meta.origin, IvraAICatalogOrigin::localCache);
        EXPECT_EQ(current.meta.catalogVersion, "cached");
        EXPECT_EQ(current.meta.sourceUrl, "https://catalog.example/m.json");
        EXPECT_FALSE(current.meta.lastCheckedAt.has_value());
        EXPECT_FALSE(registry.syncIfNeeded(false).updated);
        EXPECT_EQ(session->requests().size(), 1U);
    }
    // A cached catalog without models falls back to the shipped one; its record is dropped.
    {
        ScratchFolder cache;
        cache.write("models.json", catalogText("cached", false));
        IvraAIModelSyncMeta meta;
        meta.sourceUrl = "https://old.example";
        // This tag describes a catalog that is no longer used. Sent along with the shipped one, it
        // could bring a 304 and keep the registry from ever getting models, which is why the
        // record must go too.
        meta.etag = "\"old\"";
        meta.origin = IvraAICatalogOrigin::remote;
        cache.write("sync-meta.json", meta.encoded());
        IvraAIModelRegistry registry(cache.path(), "https://catalog.example/m.json",
                                     std::make_shared<platform::FakeHttpSession>());
        const auto current = registry.loadCurrent();
        EXPECT_EQ(current.meta.origin, IvraAICatalogOrigin::bundled);
        EXPECT_FALSE(current.meta.etag.has_value());
        EXPECT_EQ(current.document, IvraAIModelRegistry::loadBundledFallback());
    }
    // Oversized downloads and a replacement that fails: memory moves on, disk stays, no temporary file.
    {
        ScratchFolder cache;
        auto session = std::make_shared<platform::FakeHttpSession>();
        // One byte over the limit: 16 << 20 is 16777216, and the body has 16777217 bytes. The
        // request must carry that same limit, which is checked below.
        session->enqueue({200, {}, {std::string((16U << 20U) + 1, ' ')}});
        IvraAIModelRegistry registry(cache.path(), "https://catalog.example/m.json", session);
        EXPECT_FALSE(registry.syncIfNeeded(true).updated);
        EXPECT_EQ(session->requests().at(0).maxBodyBytes, 16U << 20U);
        EXPECT_EQ(session->requests().at(0).idleTimeout, std::chrono::milliseconds(8000));

        // Makes the write fail: a file cannot be renamed over a directory, and the folder inside
        // keeps this one from being removed as empty.
        std::filesystem::create_directories(cache / "models.json" / "occupied");
        session->enqueue({200, {{"ETag", "\"n\""}}, {catalogText("new")}});
        const auto result = registry.syncIfNeeded(true);
        // The update is reported because the new catalog is valid and in use in memory, even
        // though models.json could not be replaced.
        EXPECT_TRUE(result.updated);
        EXPECT_EQ(registry.loadCurrent().document.catalogVersion, "new");
        EXPECT_TRUE(std::filesystem::is_directory(cache / "models.json"));
        EXPECT_TRUE(temporaryFiles(cache.path()).empty());
        // The sync record is present although the catalog beside it could not be stored.
        EXPECT_TRUE(std::filesystem::exists(cache / "sync-meta.json"));
    }
}

/// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    // The close-on-exec flag keeps the descriptor from passing to a program started at the same
    // time, which would hold the port.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one, and getsockname then
    // tells which. The socket never listens and is closed before returning, so connections to that
    // port are refused as long as no other program takes it.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(AIModelRegistry, DiscoversLocalModels) {
    CatalogEnvironment env;
    // The lists mix good entries with damaged ones: a size given as text, an empty name, a missing
    // name and a numeric id.
    AIFakeServer server(json::Value{
        {"/api/tags", route(R"({"models":[{"name":"llama3.2","size":2019393189},{"name":"mystery","size":"big"},)"
                            R"({"name":""},{"size":1},{"name":"llama-3.2-3b-instruct","size":1.5e3}]})")},
        {"/v1/models", route(R"({"object":"list","data":[{"id":"llama-3.2-3b-instruct"},{"id":"other"},{"id":5}]})")}});
    ScratchFolder cache;
    // No session is passed, so the requests really go to the loopback server. The catalog address
    // is not used, since nothing here syncs.
    IvraAIModelRegistry registry(cache.path(), "https://catalog.example/m.json");

    const auto models = registry.discoverLocalModels(server.base() + "/", server.base() + "/v1/");
    // Ollama offers five entries and loses the empty and the missing name, leaving three; LM
    // Studio offers three and loses the id 5, leaving two. Ollama models come first, and the
    // checks below rely on that order.
    ASSERT_EQ(models.size(), 5U);
    // The one catalog entry expected for both "llama3.2" from Ollama and "llama-3.2-3b-instruct"
    // from LM Studio; it supplies their display name.
    const auto llama = IvraAIModelRegistry::loadBundledFallback().model("ollama/llama3.2");
    EXPECT_EQ(models[0], (IvraAIDiscoveredLocalModel{"ollama/llama3.2", "ollama", "llama3.2", llama->displayName,
                                                     2019393189, llama}));
    // An unreadable size drops only the size, not the model. A name the catalog does not know is
    // shown with its runtime in brackets.
    EXPECT_EQ(models[1], (IvraAIDiscoveredLocalModel{"ollama/mystery", "ollama", "mystery", "mystery (Ollama)",
                                                     std::nullopt, std::nullopt}));
    // A size written as 1.5e3 is accepted and becomes the whole number 1500.
    EXPECT_EQ(models[2].sizeBytes, 1500);
    EXPECT_EQ(models[3], (IvraAIDiscoveredLocalModel{"lmstudio/llama-3.2-3b-instruct", "lmstudio",
                                                     "llama-3.2-3b-instruct", llama->displayName, std::nullopt, llama}));
    EXPECT_EQ(models[4].displayName, "other (LM Studio)");
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request["method"], "GET");
        EXPECT_TRUE(request["path"] == "/api/tags" || request["path"] == "/v1/models");
    }
    // Without trailing "/" the same endpoints.
    EXPECT_EQ(registry.discoverLocalModels(server.base(), server.base() + "/v1"), models);

    // Servers that are not there, refuse or answer otherwise add nothing.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(closedPort());
    // The first call found five models, so an empty list also shows that earlier finds are not
    // reused.
    EXPECT_TRUE(registry.discoverLocalModels(nobody, nobody + "/v1").empty());
    // The first body would yield model "x" if the status 500 were ignored; the second has status
    // 200, but "data" is an object where a list is expected.
    server.setRoutes(json::Value{{"/api/tags", route(R"({"models":[{"name":"x"}]})", 500)},
                                 {"/v1/models", route(R"({"data":{"id":"x"}})")}});
    EXPECT_TRUE(registry.discoverLocalModels(server.base(), server.base() + "/v1").empty());
    EXPECT_TRUE(registry.discoverLocalModels("not an address", "").empty());
}

}  // namespace
}  // namespace ivra
