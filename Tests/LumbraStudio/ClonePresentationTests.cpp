// The cloner's rules without a display: the action row, the remaining-time
// suffix, the progress line, the result line and the question a Start over an
// existing image asks.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <limits>
#include <vector>

#include "LumbraApp/Views/RepairClone/RepairClonePresentation.hpp"

using namespace lumbra;
using namespace lumbra::app;

namespace {

// Checks the cloner's wording and button rules as plain functions: values go in, and the returned
// string or struct is compared whole. Tables hold the cases where several inputs or both languages
// matter. The remaining-time suffix is tested alone first and then as the tail of the progress
// line. One test changes the numeric locale, which belongs to the whole process, and has to put it
// back for whatever runs next.
const ivra::IvraLanguage en(ivra::IvraLanguage::en);
const ivra::IvraLanguage tr(ivra::IvraLanguage::tr);

TEST(CloneActionRowState, CancelAloneWhileCloningOrUnlocking) {
    struct Case {
        bool cloning;
        bool unlocking;
        // The third flag is Cancel. It is set exactly when the first two are clear, so the row
        // never mixes starting a job with stopping one.
        CloneActionRow row;
    };
    // Two flags give four combinations and all are listed, including both jobs at once, which
    // looks the same as either alone.
    const Case cases[] = {
        {false, false, {true, true, false}},
        {true, false, {false, false, true}},
        {false, true, {false, false, true}},
        {true, true, {false, false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloneActionRow(c.cloning, c.unlocking), c.row) << c.cloning << " " << c.unlocking;
}

TEST(CloneETASuffix, RoundsHalvesAwayAndNeverUsesHours) {
    struct Case {
        std::optional<double> seconds;
        const char* english;
        const char* turkish;
    };
    // Rounding comes before the split into minutes: 59.6 becomes 60 and then 1m 0s, where
    // splitting first would give 60s. Minutes run on past the hour, so 3725 is 62 * 60 + 5. NaN
    // compares false with every number, so a plain "less than one" test would let it through; it
    // must give an empty suffix too.
    const Case cases[] = {
        {std::nullopt, "", ""},
        {0.6, "", ""},  // tested before rounding
        {0.999, "", ""},
        {-5, "", ""},
        {std::numeric_limits<double>::quiet_NaN(), "", ""},
        {1, " · ~1s left", " · ~1 sn kaldı"},
        {1.5, " · ~2s left", " · ~2 sn kaldı"},
        {59.4, " · ~59s left", " · ~59 sn kaldı"},
        {59.6, " · ~1m 0s left", " · ~1 dk 0 sn kaldı"},
        {125, " · ~2m 5s left", " · ~2 dk 5 sn kaldı"},
        {3725, " · ~62m 5s left", " · ~62 dk 5 sn kaldı"},
        {1'209'599, " · ~20159m 59s left", " · ~20159 dk 59 sn kaldı"},
    };
    for (const auto& c : cases) {
        // An empty optional must not be dereferenced, so the case without an estimate gets a name
        // of its own.
        const std::string name = c.seconds ? std::to_string(*c.seconds) : "none";
        EXPECT_EQ(cloneETASuffix(c.seconds, en), c.english) << name;
        EXPECT_EQ(cloneETASuffix(c.seconds, tr), c.turkish) << name;
    }
}

TEST(CloneProgressLine, RescuedBytesOverTotalWithRateAndSuffix) {
    ForensicCloneProgress progress;
    progress.totalBytes = 2'000'000'000;
    progress.bytesProcessed = 1'000'000'000;
    progress.rescuedBytes = 999'000'000;  // the line shows rescued, the bar processed
    progress.throughputBytesPerSec = 8'000'000;
    // The time left comes from the bytes still to process: 1'000'000'000 at 8'000'000 a second is
    // 125 seconds, or 2m 5s.
    EXPECT_EQ(cloneProgressLine(progress, en), "999.0 MB / 2.00 GB · 8.0 MB/s · ~2m 5s left");
    EXPECT_EQ(cloneProgressLine(progress, tr), "999.0 MB / 2.00 GB · 8.0 MB/s · ~2 dk 5 sn kaldı");
    // Too slow for an estimate, and finished: the line ends with the rate.
    progress.throughputBytesPerSec = 1000;
    // At this rate the rest would take 1'000'000 seconds. The suffix table above still words a
    // longer time, so the estimate is dropped before it gets that far.
    EXPECT_EQ(cloneProgressLine(progress, en), "999.0 MB / 2.00 GB · 1.0 KB/s");
    progress.throughputBytesPerSec = 8'000'000;
    progress.bytesProcessed = progress.totalBytes;
    // Processed bytes have reached the total while rescued ones have not, so it is the processed
    // count that ends the estimate.
    EXPECT_EQ(cloneProgressLine(progress, en), "999.0 MB / 2.00 GB · 8.0 MB/s");
}

TEST(CloneResultLine, PercentWithTwoDecimalsAndTheBadRangeCount) {
    ForensicImageMap map;
    // With a total of zero there is nothing to divide by, so an empty map has to count as fully
    // rescued.
    EXPECT_EQ(cloneResultLine(map), "Rescued: 100.00% · Bad Sectors: 0");  // an empty source
    map.totalBytes = 4 * 1024 * 1024;
    map.rescuedBytes = map.totalBytes - 8192;
    map.badRanges.resize(2);
    // 8192 of 4'194'304 bytes are missing, about 0.195%, which leaves 99.80%. The last number
    // counts the entries in badRanges, not the bytes or sectors they cover.
    EXPECT_EQ(cloneResultLine(map), "Rescued: 99.80% · Bad Sectors: 2");

    // The desktop takes the user's locale for C formatting; the line stays English.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale changes nothing, so the skip has no locale to restore.
    if (std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "no tr_TR.UTF-8 locale on this machine";
    // The line is made under the Turkish locale, where C formatting would write 99,80, and
    // compared only after the old locale is back.
    const std::string withComma = cloneResultLine(map);
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(withComma, "Rescued: 99.80% · Bad Sectors: 2");
}

TEST(CloneDestinationQuestion, NamesThePathAndOffersTheResumeOnlyWithItsMapInBothLanguages) {
    struct Case {
        bool canResume;
        ivra::IvraLanguage::Case language;
        // Title, text and three button captions, in that order. An empty resume caption means that
        // the choice is not offered.
        CloneDestinationQuestion expected;
    };
    // Declared before the cases because their expected texts are built from it.
    const std::string path = "/home/ada/Lumbra_sdb.img";
    const std::vector<Case> cases{
        {true, ivra::IvraLanguage::en,
         {"Replace Existing Image?",
          path + " already holds an image and its .lumbra.map.json bad-block map. Replacing overwrites both; Resume "
                 "from Map retries only the bad blocks the map lists.",
          "Replace Image", "Resume from Map", "Cancel"}},
        {false, ivra::IvraLanguage::en,
         {"Replace Existing Image?", path + " already exists. Replacing overwrites it and its .lumbra.map.json map.",
          "Replace Image", "", "Cancel"}},
        {true, ivra::IvraLanguage::tr,
         {"Mevcut İmaj Değiştirilsin mi?",
          path + " konumunda zaten bir imaj ve .lumbra.map.json bozuk blok haritası var. Değiştirmek ikisinin de "
                 "üzerine yazar; Haritadan Devam Et yalnızca haritadaki bozuk blokları yeniden dener.",
          "İmajı Değiştir", "Haritadan Devam Et", "İptal"}},
        {false, ivra::IvraLanguage::tr,
         {"Mevcut İmaj Değiştirilsin mi?", path + " zaten var. Değiştirmek onun ve .lumbra.map.json haritasının üzerine yazar.",
          "İmajı Değiştir", "", "İptal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.canResume) + " " + std::string(ivra::IvraLanguage(c.language).rawValue()));
        // The comparison covers the whole question, so a wrong caption fails as surely as a wrong
        // text.
        EXPECT_EQ(cloneDestinationQuestion(path, c.canResume, ivra::IvraLanguage(c.language)), c.expected);
    }
}

}  // namespace
