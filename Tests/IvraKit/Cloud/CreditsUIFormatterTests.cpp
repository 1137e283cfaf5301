// Credit amounts follow the view's language (grouping, decimal mark) whatever
// the process locale; sizes and spending-cap fields use C formatting.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "IvraKit/Cloud/IvraCreditsUIFormatter.hpp"

namespace ivra {
namespace {

namespace F = IvraCreditsUIFormatter;

TEST(CreditsUIFormatter, FormatsCreditsForTheLanguageNotTheProcessLocale) {
    // A process locale with a comma decimal mark must not leak into the English texts.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");

    struct Case {
        double value;
        IvraLanguage language;
        const char* expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {42, IvraLanguage::en, "42"},
        {7.5, IvraLanguage::en, "7.5"},
        {7.456, IvraLanguage::en, "7.46"},
        {3.0001, IvraLanguage::en, "3"},        // within 0.005 of a whole number
        {2.996, IvraLanguage::en, "3"},
        {99.996, IvraLanguage::en, "100"},      // rounds up to the next whole number
        {7.125, IvraLanguage::en, "7.12"},      // half to even
        {7.135, IvraLanguage::en, "7.14"},      // the shortest decimal is rounded, half to even
        {0.1, IvraLanguage::en, "0.1"},
        {1234.4, IvraLanguage::en, "1,234"},
        {1234.5, IvraLanguage::en, "1,234"},    // half to even at whole numbers too
        {1234567, IvraLanguage::en, "1,234,567"},
        {-5, IvraLanguage::en, "0"},
        {-0.0, IvraLanguage::en, "0"},  // not "-0"
        {-0.0, IvraLanguage::tr, "0"},
        {-0.001, IvraLanguage::en, "0"},
        {nan, IvraLanguage::en, "0"},
        {inf, IvraLanguage::en, "0"},
        {-inf, IvraLanguage::tr, "0"},
        {42, IvraLanguage::tr, "42"},
        {7.5, IvraLanguage::tr, "7,5"},
        {7.456, IvraLanguage::tr, "7,46"},
        {1234.4, IvraLanguage::tr, "1.234"},
        {1234567, IvraLanguage::tr, "1.234.567"},
        {7.5, IvraLanguage::de, "7,5"},
        {1234.4, IvraLanguage::de, "1.234"},
        {1234.4, IvraLanguage::ptBR, "1.234"},
        {7.5, IvraLanguage::ptBR, "7,5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(F::formatCredits(c.value, c.language), c.expected)
            << c.value << " in " << c.language.rawValue();
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(CreditsUIFormatter, FormatsModelSizesInBinaryUnits) {
    struct Case {
        std::int64_t bytes;
        const char* expected;
    };
    const Case cases[] = {
        {0, ""}, {-1, ""}, {1048576, "1 MB"}, {524288000, "500 MB"}, {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(F::formatBytes(c.bytes), c.expected) << c.bytes;
}

TEST(CreditsUIFormatter, ReadsSpendingCapFields) {
    using L = F::LimitInput;
    struct Case {
        const char* text;
        L expected;
    };
    const Case cases[] = {
        {"", {true, std::nullopt}},
        {"   ", {true, std::nullopt}},
        {"\u00a0\n", {true, std::nullopt}},   // a pasted no-break space is blank too
        {"12", {true, 12.0}},
        {"12,5", {true, 12.5}},
        {"1 000", {true, 1000.0}},
        {" 7.25 ", {true, 7.25}},
        {"1e3", {true, 1000.0}},
        {"0", {true, std::nullopt}},
        {"0,0", {true, std::nullopt}},
        {"-3", {false, std::nullopt}},
        {"abc", {false, std::nullopt}},
        {"inf", {false, std::nullopt}},
        {"nan", {false, std::nullopt}},
        {"1,000.5", {false, std::nullopt}},  // the comma is a decimal mark: 1.000.5
        {"12abc", {false, std::nullopt}},
        {"1e999", {false, std::nullopt}},    // out of range is not a cap
    };
    for (const Case& c : cases) EXPECT_EQ(F::parseLimitInput(c.text), c.expected) << '"' << c.text << '"';
}

TEST(CreditsUIFormatter, PrefillsSpendingCapFieldsThatReadBack) {
    struct Case {
        std::optional<double> value;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {0.0, ""},
        {-2.0, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
        {25.0, "25"},
        {25.004, "25"},
        {12.5, "12.50"},
        {0.75, "0.75"},
        {0.001, "0"},
        {1e19, "10000000000000000000"},  // beyond the 64-bit range: still exact, no overflow
    };
    for (const Case& c : cases) {
        EXPECT_EQ(F::editableNumberText(c.value), c.expected) << (c.value ? *c.value : -1.0);
    }
    // What the field shows reads back as the stored cap.
    for (double cap : {25.0, 12.5, 0.75, 1234.0}) {
        EXPECT_EQ(F::parseLimitInput(F::editableNumberText(cap)).value, cap);
    }
}

}  // namespace
}  // namespace ivra
