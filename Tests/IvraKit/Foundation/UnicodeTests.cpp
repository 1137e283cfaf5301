/*
 * Checks case mapping, case folding, NFC composition, grapheme clusters and collation on UTF-8
 * strings written as hex escapes, so the bytes under test stay visible. The cluster tests hold
 * counting, slicing, prefix and suffix to one shared text, so the four must agree on where a
 * cluster ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IvraKit/Foundation/Unicode.hpp"

namespace ivra::unicode {
namespace {

TEST(Unicode, CaseMappingFollowsTheLanguage) {
    EXPECT_EQ(uppercased("istanbul"), "ISTANBUL");
    EXPECT_EQ(uppercased("istanbul", "tr"), "\xC4\xB0STANBUL");  // İSTANBUL
    EXPECT_EQ(lowercased("I", "tr"), "\xC4\xB1");                 // ı
    EXPECT_EQ(lowercased("\xC3\x84PFEL"), "\xC3\xA4pfel");       // ÄPFEL -> äpfel
    // The literal is split after \x9F because a following "e" would be read as one more hex digit
    // of the escape.
    EXPECT_EQ(uppercased("stra\xC3\x9F" "e"), "STRASSE");         // ß expands
}

TEST(Unicode, CaseFoldingMakesCaselessKeys) {
    EXPECT_EQ(caseFolded("Stra\xC3\x9F" "e"), caseFolded("STRASSE"));
    // The lower-case word ends in final sigma (CF 82) but starts with the ordinary one (CF 83);
    // folding has to bring both to the same letter.
    EXPECT_EQ(caseFolded("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3"), caseFolded("\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82"));  // ΣΟΦΟΣ / σοφος
}

TEST(Unicode, NfcComposes) {
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");  // e + combining acute -> é
    EXPECT_EQ(nfc("plain"), "plain");
    EXPECT_EQ(nfc("a\xFF"), "a\xEF\xBF\xBD");  // a malformed byte reads as U+FFFD
}

TEST(Unicode, GraphemeClustersCountWhatTheUserSees) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👨‍👩‍👧
    const std::string flag = "\xF0\x9F\x87\xB9\xF0\x9F\x87\xB7";                                           // 🇹🇷
    const std::string text = "e\xCC\x81" + family + "\r\n" + flag + "x";
    // The family is 18 bytes, three emoji held together by two U+200D joiners, yet one cluster, as
    // CR LF is.
    const std::vector<std::string> expected{"e\xCC\x81", family, "\r\n", flag, "x"};
    EXPECT_EQ(graphemeClusters(text), expected);
    EXPECT_EQ(graphemeCount(text), 5u);
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemePrefix(text, 2), "e\xCC\x81" + family);
    EXPECT_EQ(graphemeSuffix(text, 2), flag + "x");
    EXPECT_EQ(graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(graphemeSuffix("ab", 0), "");
}

TEST(Unicode, GraphemesOfMalformedTextAreSlicesOfTheOriginalBytes) {
    const std::string text = "a\xFF\xC3\xA9z\xE2\x82";  // a, a stray byte, é, z, a truncated sequence
    const auto boundaries = graphemeBoundaries(text);
    EXPECT_EQ(boundaries.front(), 0u);
    EXPECT_EQ(boundaries.back(), text.size());
    std::string joined;
    for (const auto& cluster : graphemeClusters(text)) joined += cluster;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(graphemePrefix(text, 3), "a\xFF\xC3\xA9");
    // The clusters are a, FF, é, z and E2 82: the truncated sequence counts once, not once per
    // byte.
    EXPECT_EQ(graphemeCount(text), 5u);
}

TEST(Unicode, CollationOrdersByLanguageAndIgnoresCaseWhenAsked) {
    EXPECT_LT(compareLocalized("apple", "Banana"), 0);
    EXPECT_EQ(compareLocalized("Hello", "hello"), 0);
    EXPECT_NE(compareLocalized("Hello", "hello", "", Strength::full), 0);
    EXPECT_NE(compareLocalized("resume", "r\xC3\xA9sum\xC3\xA9"), 0);
    // Swedish sorts ä after z; German sorts it with a.
    EXPECT_GT(compareLocalized("\xC3\xA4r", "zebra", "sv"), 0);
    EXPECT_LT(compareLocalized("\xC3\xA4r", "zebra", "de"), 0);
}

}  // namespace
}  // namespace ivra::unicode
