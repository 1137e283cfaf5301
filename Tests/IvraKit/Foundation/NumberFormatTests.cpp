/*
 * Checks the conversion between numbers and text in both directions. The expected texts are those
 * of C's formatting with a decimal point, and one test repeats the work under a locale with a
 * decimal comma, which setlocale switches on for the whole process. Parsers must use up the entire
 * text and give no value otherwise.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "IvraKit/Foundation/NumberFormat.hpp"

namespace ivra::numberformat {
namespace {

// A locale with "," as its decimal point, when the machine has one.
class CommaLocale {
public:
    CommaLocale() {
        // With a null name setlocale only asks for the current locale. The result belongs to the C
        // library and a later call may overwrite it, so it is copied before the loop.
        const char* old = std::setlocale(LC_ALL, nullptr);
        previous_ = old ? old : "C";
        // The first installed locale wins. If none is, nothing has changed and active() stays
        // false, so the test can skip.
        for (const char* name : {"de_DE.UTF-8", "tr_TR.UTF-8", "de_DE.utf8", "tr_TR.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_ALL, name) != nullptr) { active_ = true; break; }
    }
    // Without this the comma would stay in force for the tests that run later in the same process.
    ~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

TEST(NumberFormat, FixedMatchesCStyleRounding) {
    // Rounding works on the stored binary value: 0.05 is held slightly above 0.05 and gives 0.1.
    // Exact ties go to the even digit, so 0.25 gives 0.2 and 12.5 gives 12.
    struct Case { double value; int digits; const char* expected; };
    const Case cases[] = {
        {1.5, 1, "1.5"}, {0.05, 1, "0.1"}, {0.25, 1, "0.2"}, {999.95, 1, "1000.0"}, {2.0003989, 2, "2.00"},
        {-0.004, 2, "-0.00"}, {9223372.036854775807, 2, "9223372.04"}, {12.5, 0, "12"}, {1e20, 1, "100000000000000000000.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed(c.value, c.digits), c.expected) << c.value;
    EXPECT_EQ(fixed(std::numeric_limits<double>::infinity(), 2), "inf");
    EXPECT_EQ(fixed(-std::numeric_limits<double>::infinity(), 2), "-inf");
    EXPECT_EQ(fixed(std::nan(""), 2), "nan");
    // The largest double has 309 digits before the point; the point and two decimals make 312.
    EXPECT_EQ(fixed(std::numeric_limits<double>::max(), 2).size(), 312u);
}

TEST(NumberFormat, IgnoresTheProcessLocale) {
    CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    char probe[16];
    // The probe shows that the locale does affect printf; without that, the checks below would
    // prove nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale really uses a decimal comma";
    EXPECT_EQ(fixed(1.5, 1), "1.5");
    EXPECT_EQ(shortest(0.1), "0.1");
    EXPECT_EQ(integer(std::int64_t{1234567}), "1234567");
    EXPECT_EQ(parseDouble("1.5"), 1.5);
}

TEST(NumberFormat, IntegersPrintAndParseExactly) {
    EXPECT_EQ(integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(integer(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parseInt64("+42"), 42);
    EXPECT_EQ(parseInt64("007"), 7);
    // The long number is one above the largest signed value, and an overflow must give no value
    // rather than the nearest limit.
    for (const char* bad : {"", "+", "-", "9223372036854775808", " 1", "1 ", "0x10", "1.0", "--1"})
        EXPECT_EQ(parseInt64(bad), std::nullopt) << bad;
    EXPECT_EQ(parseUInt64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // Minus zero is still zero and is accepted, but -1 must not wrap round to the largest unsigned
    // value.
    EXPECT_EQ(parseUInt64("-0"), 0u);
    EXPECT_EQ(parseUInt64("-1"), std::nullopt);
    EXPECT_EQ(parseUInt64("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parseDouble("1,5"), std::nullopt);
    EXPECT_EQ(parseDouble("-2.5e3"), -2500.0);
}

TEST(NumberFormat, UpperHexIsBareUpperCaseDigits) {
    // No prefix and no padding: zero prints as a single digit and the largest value as sixteen.
    struct Case { std::uint64_t value; const char* expected; };
    const Case cases[] = {
        {0, "0"}, {0xA, "A"}, {0x7E00, "7E00"}, {0xC805000, "C805000"}, {0xabcdef, "ABCDEF"},
        {0x1000000000000000, "1000000000000000"}, {std::numeric_limits<std::uint64_t>::max(), "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(upperHex(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace ivra::numberformat
