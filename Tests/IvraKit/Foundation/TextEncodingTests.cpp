#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IvraKit/Foundation/TextEncoding.hpp"

namespace {

// Names the demo writers store as UTF-16 must read back as the same text, and
// bytes that are not UTF-8 must become U+FFFD rather than stray units.
TEST(TextEncoding, Utf16FromUtf8RoundTripsAndReplacesMalformedBytes) {
    struct Case {
        const char* what;
        std::string utf8;
        std::vector<std::uint16_t> units;
        std::string readBack;
    };
    const std::vector<Case> cases = {
        {"ASCII", "a.txt", {'a', '.', 't', 'x', 't'}, "a.txt"},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", {0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
        {"above U+FFFF", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80" "b", {'a', 0xFFFD, 'b'}, "a\xEF\xBF\xBD" "b"},
        {"truncated sequence", "a\xE2\x82", {'a', 0xFFFD, 0xFFFD}, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint16_t> units = ivra::utf16FromUtf8(c.utf8);
        EXPECT_EQ(units, c.units) << c.what;
        EXPECT_EQ(ivra::utf8FromUtf16(units), c.readBack) << c.what;
    }
}

}  // namespace
