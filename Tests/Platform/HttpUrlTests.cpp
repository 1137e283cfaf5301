// Where an address sends a request, as the transfer itself reads it.

#include <gtest/gtest.h>

#include "Platform/Http/HttpUrl.hpp"

namespace platform {
namespace {

TEST(HttpUrl, OriginsAndWhereTheyMayGoInTheClear) {
    struct Row {
        const char* url;
        std::optional<HttpOrigin> origin;
        bool secureOrLoopback;
    };
    const std::vector<Row> rows = {
        {"https://API.Example.com/v1/x?y=1", HttpOrigin{"https", "api.example.com", 443}, true},
        {"HTTP://127.0.0.1:11434/api/chat", HttpOrigin{"http", "127.0.0.1", 11434}, true},
        {"http://127.8.9.10/x", HttpOrigin{"http", "127.8.9.10", 80}, true},
        {"http://localhost:1234/v1", HttpOrigin{"http", "localhost", 1234}, true},
        {"http://[::1]:8080/", HttpOrigin{"http", "[::1]", 8080}, true},
        {"http://gateway.example/v1", HttpOrigin{"http", "gateway.example", 80}, false},
        {"http://128.0.0.1/", HttpOrigin{"http", "128.0.0.1", 80}, false},
        {"http://127.0.0.1.example/", HttpOrigin{"http", "127.0.0.1.example", 80}, false},
        // The edge forms, decided by the host the transfer would connect to.
        {"HTTP://LOCALHOST:8/", HttpOrigin{"http", "localhost", 8}, true},
        {"http://127.1/", HttpOrigin{"http", "127.0.0.1", 80}, true},
        {"http://[0:0:0:0:0:0:0:1]/", HttpOrigin{"http", "[::1]", 80}, true},
        {"http://user:secret@127.0.0.1:9/", HttpOrigin{"http", "127.0.0.1", 9}, true},
        {"http://127.0.0.1@example.com/", HttpOrigin{"http", "example.com", 80}, false},
        {"http://localhost./", HttpOrigin{"http", "localhost.", 80}, false},
        {"http://localhost.example.com/", HttpOrigin{"http", "localhost.example.com", 80}, false},
        {"http://app.localhost/", HttpOrigin{"http", "app.localhost", 80}, false},
        {"http://[::ffff:127.0.0.1]/", HttpOrigin{"http", "[::ffff:127.0.0.1]", 80}, false},
        {"HTTPS://User@Example.com", HttpOrigin{"https", "example.com", 443}, true},
        {"ftp://127.0.0.1/x", std::nullopt, false},
        {"file:///etc/passwd", std::nullopt, false},
        {"http:///path", std::nullopt, false},
        {"not an address", std::nullopt, false},
        {"https://exa mple.com/", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& row : rows) {
        const auto origin = httpOrigin(row.url);
        EXPECT_EQ(origin, row.origin) << row.url;
        EXPECT_EQ(origin && isSecureOrLoopback(*origin), row.secureOrLoopback) << row.url;
        EXPECT_EQ(isSecureOrLoopbackURL(row.url), row.secureOrLoopback) << row.url;
    }
}

}  // namespace
}  // namespace platform
