// Trimming white space and line breaks in the Unicode sense.

#include <gtest/gtest.h>

#include "IvraKit/Formatting/TrimmedText.hpp"

namespace ivra {
namespace {

TEST(TrimmedText, UnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
    // The malformed rows show where trimming must stop. In the first, a lone lead byte and a stray
    // FF stand at the ends, so the blanks beside them are inner text. In the second, E2 80 is also
    // how U+2003 (E2 80 83) begins, yet the cut-off pair must not be taken for a space.
    const struct {
        const char* name;
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"ascii blanks", " \t\r\n\v\fword \n", "word"},
        {"no-break spaces", "\u00A0\u00A0on\u00A0", "on"},
        {"ideographic and em spaces", "\u3000\u2003özet\u2009", "özet"},
        {"line and paragraph separators, NEL", "\u2028\u0085x\u2029", "x"},
        {"narrow no-break and medium math space", "\u202F\u205Fy", "y"},
        {"inner blanks stay", "\u00A0a \u00A0 b\u00A0", "a \u00A0 b"},
        {"only blanks", "\u00A0 \u3000\n", ""},
        {"empty", "", ""},
        // Not white space: zero-width space and the byte-order mark are format characters.
        {"zero width space stays", "\u200Bz\u200B", "\u200Bz\u200B"},
        {"byte order mark stays", "\uFEFFz", "\uFEFFz"},
        {"malformed bytes stay", "\xC2 x \xFF", "\xC2 x \xFF"},
        {"a truncated sequence at the end stays", " x\xE2\x80", "x\xE2\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmedText(c.text), c.trimmed) << c.name;
        // A text is blank exactly when trimming leaves nothing, so the same row checks both
        // functions against each other.
        EXPECT_EQ(isBlankText(c.text), c.trimmed.empty()) << c.name;
    }
    EXPECT_TRUE(isUnicodeWhiteSpace(U'\u00A0'));
    EXPECT_FALSE(isUnicodeWhiteSpace(U'\u200B'));
}

}  // namespace
}  // namespace ivra
