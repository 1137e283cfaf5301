/*
 * Checks the texts made for byte counts, transfer rates and durations, the savings percentage and
 * the quoting of CSV fields. The first three are driven by tables of input and expected text,
 * which one function runs through. That function is called once under the locale in force and
 * again under Turkish and German ones, since the output must not depend on it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"

namespace ivra {
namespace {

struct SizeCase { std::int64_t bytes; const char* text; };
struct RateCase { double rate; const char* text; };
struct DurationCase { double seconds; const char* text; };

// Units step by 1000, and the unit is chosen before rounding: 999'999 is below a million, so it
// stays in KB and is shown as 1000.0. KB and MB have one decimal, GB and TB two. TB is the last
// unit, so the largest value just grows.
const SizeCase sizeCases[] = {
    {-1, "0 B"}, {0, "0 B"}, {999, "999 B"}, {1000, "1.0 KB"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
    {999'949, "999.9 KB"}, {999'999, "1000.0 KB"}, {1'000'000, "1.0 MB"}, {1'048'576, "1.0 MB"},
    {999'999'999, "1000.0 MB"}, {1'000'000'000, "1.00 GB"}, {1'073'741'824, "1.07 GB"},
    {999'999'999'999, "1000.00 GB"}, {1'000'000'000'000, "1.00 TB"}, {2'000'398'934'016, "2.00 TB"},
    {std::numeric_limits<std::int64_t>::max(), "9223372.04 TB"},
};
// NaN and negative rates count as zero. Halves round up, so 0.5 gives 1, and 999.5 gives 1000 B/s
// because the unit was already chosen. Rates end at GB/s.
const RateCase rateCases[] = {
    {std::nan(""), "0 B/s"}, {-5, "0 B/s"}, {0, "0 B/s"}, {0.5, "1 B/s"}, {999.4, "999 B/s"}, {999.5, "1000 B/s"},
    {1000, "1.0 KB/s"}, {999'999, "1000.0 KB/s"}, {1'500'000, "1.5 MB/s"}, {2'500'000'000, "2.50 GB/s"},
    {std::numeric_limits<double>::infinity(), "inf GB/s"},
};
// Seconds are rounded before they are split, so 3599.5 becomes 3600 and gains an hour field. Hours
// are not turned into days: 90'061 is 25 hours, 1 minute and 1 second.
const DurationCase durationCases[] = {
    {-5, "00:00"}, {0, "00:00"}, {0.49, "00:00"}, {59.5, "01:00"}, {3599, "59:59"}, {3599.5, "1:00:00"},
    {3600, "1:00:00"}, {90'061, "25:01:01"}, {360'000, "100:00:00"},
};

void expectTables() {
    for (const auto& c : sizeCases) EXPECT_EQ(IvraByteFormatter::format(c.bytes), c.text) << c.bytes;
    for (const auto& c : rateCases) EXPECT_EQ(IvraByteFormatter::formatRate(c.rate), c.text) << c.rate;
    for (const auto& c : durationCases) EXPECT_EQ(IvraByteFormatter::formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(IvraByteFormatter, Tables) { expectTables(); }

// The tables must hold whatever the user's locale: "1.5 KB", never "1,5 KB".
TEST(IvraByteFormatter, TablesHoldUnderTurkishAndGermanLocales) {
    // Copied into a string because later setlocale calls may overwrite the buffer it returns.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    int tried = 0;
    for (const char* name : {"tr_TR.UTF-8", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) == nullptr) continue;
        ++tried;
        SCOPED_TRACE(name);
        expectTables();
    }
    // The locale belongs to the whole process, so it must be put back or later tests would run
    // under the last one set.
    std::setlocale(LC_ALL, previous.c_str());
    if (tried == 0) GTEST_SKIP() << "tr_TR.UTF-8 and de_DE.UTF-8 are not installed (package locales-all)";
}

TEST(IvraByteFormatter, SavingsPercent) {
    EXPECT_DOUBLE_EQ(IvraByteFormatter::savingsPercent(200, 50), 75);
    EXPECT_DOUBLE_EQ(IvraByteFormatter::savingsPercent(100, 150), -50);
    // A size of zero or less before saving gives 0, which avoids dividing by it.
    EXPECT_DOUBLE_EQ(IvraByteFormatter::savingsPercent(0, 10), 0);
    EXPECT_DOUBLE_EQ(IvraByteFormatter::savingsPercent(-4, 10), 0);
}

TEST(IvraByteFormatter, CsvSafeField) {
    // A leading apostrophe keeps a spreadsheet from reading the field as a formula. Only the start
    // matters, so "x=1" gets none. The literals with \x81 are split because the "c" of "cmd" would
    // otherwise be read as another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"-42", "\"'-42\""},
        {"@cmd", "\"'@cmd\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        // Judged by the first scalar: a CR LF pair or a lone LF at the start, and
        // "=" carrying a combining mark, are all caught.
        {"\r\n=cmd", "\"'\r\n=cmd\""},
        {"\n=cmd", "\"'\n=cmd\""},
        {"=\xCC\x81" "cmd", "\"'=\xCC\x81" "cmd\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"x=1", "\"x=1\""},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(IvraByteFormatter::csvSafeField(text), field) << text;
}

}  // namespace
}  // namespace ivra
