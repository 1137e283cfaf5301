/*
 * Pins down how the command line is read and how results reach the terminal. The first half feeds
 * word lists to the argument model and checks offsets, flags, positionals and ASCII lowercasing.
 * The second half checks what is printed: control characters are escaped in plain text, and JSON
 * goes to one stream while its errors go to another. Each console test uses fresh string streams,
 * so it can assert that a failed encoding leaves standard output empty.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCLI/Arguments.hpp"
#include "LumbraCLI/Output.hpp"

namespace {

using lumbra::cli::Arguments;
using lumbra::cli::parseOffsetOption;

TEST(OffsetOption, FollowsTheDecimalGrammarAndOnlyTheFirstOptionCounts) {
    struct Case {
        std::vector<std::string> elements;
        std::optional<std::uint64_t> expected;
        bool malformed;
    };
    // An absent option and one with no word after it both give no value without being malformed;
    // malformed means a word was there but did not parse. The largest accepted offset is 2^64 - 1,
    // and one more overflows. In the last row "bad" decides the result, with no fallback to the
    // later 512.
    const std::vector<Case> cases = {
        {{"scan", "x.img", "--offset", "4096"}, 4096, false},
        {{"scan", "x.img", "--offset", "+4096"}, 4096, false},
        {{"scan", "x.img", "--offset", "-0"}, 0, false},
        {{"scan", "x.img", "--offset", "18446744073709551615"}, 18446744073709551615ULL, false},
        {{"scan", "x.img", "--offset", "18446744073709551616"}, std::nullopt, true},
        {{"scan", "x.img", "--offset", "0x1000"}, std::nullopt, true},
        {{"scan", "x.img", "--offset", "40 96"}, std::nullopt, true},
        {{"scan", "x.img", "--offset", "-5"}, std::nullopt, true},
        {{"scan", "x.img", "--offset", "+"}, std::nullopt, true},
        {{"scan", "x.img", "--offset"}, std::nullopt, false},
        {{"scan", "x.img"}, std::nullopt, false},
        {{"scan", "x.img", "--offset", "bad", "--offset", "512"}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const auto option = parseOffsetOption(Arguments(c.elements));
        EXPECT_EQ(option.value, c.expected) << c.elements.back();
        EXPECT_EQ(option.malformed, c.malformed) << c.elements.back();
    }
}

TEST(ArgumentsModel, PositionalsDoNotSkipOptionValuesAndFlagsAreExact) {
    const Arguments arguments({"scan", "--offset", "512", "image.img", "--JSON", "--json"});
    // The command word "scan" is not a positional, and "--offset" is passed over without claiming
    // its value, so 512 comes before the image name.
    EXPECT_EQ(arguments.positional(), "512");
    EXPECT_EQ(arguments.positionals(), (std::vector<std::string>{"512", "image.img"}));
    EXPECT_TRUE(arguments.hasFlag("--json"));
    // Needs its own list, because the one above holds both spellings and could not show that case
    // matters.
    EXPECT_FALSE(Arguments({"scan", "--JSON"}).hasFlag("--json"));
    EXPECT_EQ(Arguments({"scan", "x", "--out"}).valueAfterFirst("--out"), std::nullopt);
    EXPECT_EQ(Arguments({"scan", "x", "--out", "d", "--out", "e"}).valueAfterFirst("--out"), "d");
}

TEST(ArgumentsModel, CommandWordsLowerCaseInAsciiOnly) {
    EXPECT_EQ(ivra::asciiLowercased("VERSION"), "version");
    // A dotted capital I must not turn into a Turkish dotless i, nor anything else.
    EXPECT_EQ(ivra::asciiLowercased("\xC4\xB0SCAN"), "\xC4\xB0scan");
}

TEST(TerminalSafe, EscapesControlCharactersButKeepsTabAndText) {
    EXPECT_EQ(lumbra::cli::terminalSafe("a\tb"), "a\tb");
    // Only the ESC byte is rewritten; without it "[2J" is ordinary text and no longer clears the
    // screen.
    EXPECT_EQ(lumbra::cli::terminalSafe("evil\x1B[2Jname"), "evil\\x1B[2Jname");
    EXPECT_EQ(lumbra::cli::terminalSafe("del\x7F"), "del\\x7F");
    // C2 9B is the UTF-8 form of U+009B, a control character, so it is escaped as one code point
    // rather than as two bytes.
    EXPECT_EQ(lumbra::cli::terminalSafe("c1\xC2\x9B" "x"), "c1\\u009Bx");
    EXPECT_EQ(lumbra::cli::terminalSafe("line\nbreak"), "line\\x0Abreak");
    // The literal is split because a hex escape takes in every hex digit that follows, and "e" is
    // one.
    EXPECT_EQ(lumbra::cli::terminalSafe("T\xC3\xBCrk\xC3\xA7" "e"), "T\xC3\xBCrk\xC3\xA7" "e");
    EXPECT_EQ(lumbra::cli::terminalSafe("bad\xFF"), "bad\xEF\xBF\xBD");
}

TEST(ConsoleJson, PrintsPrettyJsonAndNeverDropsOutputSilently) {
    std::ostringstream out, err;
    const lumbra::cli::Console console{out, err};
    EXPECT_EQ(console.json(ivra::json::Value::parse(R"({"b":1,"a":"x/y"})")), 0);
    // Keys come out sorted, not in input order, and the slash is escaped.
    EXPECT_EQ(out.str(), "{\n  \"a\" : \"x\\/y\",\n  \"b\" : 1\n}\n");

    std::ostringstream out2, err2;
    const lumbra::cli::Console broken{out2, err2};
    ivra::json::Value invalid = ivra::json::Value::object();
    // JSON has no way to write NaN, so encoding must fail.
    invalid["ratio"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(broken.json(invalid), 1);
    EXPECT_EQ(out2.str(), "");
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(err2.str().rfind("Error: ", 0), 0u);
}

TEST(ConsoleJson, RefusesTextThatIsNotUtf8WhereverItStands) {
    using ivra::json::Value;
    Value badKey = Value::object();
    badKey["name\xFF"] = 1;
    Value badValue = Value::object();
    badValue["name"] = "caf\xC3";
    Value badNested = Value::object();
    // C0 80 is an overlong form of NUL, which UTF-8 forbids; it sits in the second array item, so
    // the check must reach nested values.
    badNested["items"] = Value::array({Value::object({{"path", "ok"}}), Value::object({{"path", "\xC0\x80"}})});
    for (const Value& value : {badKey, badValue, badNested}) {
        std::ostringstream out, err;
        const lumbra::cli::Console console{out, err};
        EXPECT_EQ(console.json(value), 1);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str().rfind("Error: cannot encode JSON output: ", 0), 0u) << err.str();
    }
}

}  // namespace
