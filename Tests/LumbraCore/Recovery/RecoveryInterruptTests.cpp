// A recovery that is stopped, killed, or shares its folder with another run:
// a copy takes its final name only when whole, the record of what was finished
// survives, and what a killed run left is removed by the next run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>

#include "../Carving/CarvingTestSupport.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Services/AuditReport/ForensicHTMLReportBuilder.hpp"

namespace lumbra {
namespace {

using namespace carving_test;
namespace fs = std::filesystem;

RecoverableFileItem rawItem(const fs::path& source, std::string name, std::uint64_t offset, std::int64_t length,
                            RescueIntegrity integrity = RescueIntegrity::excellent) {
    return rawCarvedItem(source, std::move(name), offset, length, RescueFileCategory::photo, integrity);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class RecoveryInterrupt : public ::testing::Test {
protected:
    void SetUp() override {
        image = randomBytes(4 * 1024 * 1024, 11);
        source = folder / "card.img";
        writeFile(source, image);
        destination = folder / "out";
    }
    RecoveryBatchResult recover(const std::vector<RecoverableFileItem>& items, const fs::path& into,
                                const FileCarvingEngine::ShouldCancel& shouldCancel = {},
                                bool preserveFolderStructure = false) const {
        return FileCarvingEngine().recoverItems(items, into.string(), source.string(), std::nullopt, true, true,
                                                preserveFolderStructure, shouldCancel);
    }
    Bytes slice(std::uint64_t offset, std::int64_t length) const {
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + static_cast<std::uint64_t>(length)));
    }
    // Five 600,000-byte files: three 256 KiB reads each.
    std::vector<RecoverableFileItem> fiveFiles() const {
        std::vector<RecoverableFileItem> items;
        for (int k = 0; k < 5; ++k)
            items.push_back(rawItem(source, std::string(1, static_cast<char>('a' + k)) + ".jpg",
                                    700'000u * static_cast<unsigned>(k), 600'000));
        return items;
    }

    ScratchFolder folder;
    Bytes image;
    fs::path source;
    fs::path destination;
};

TEST_F(RecoveryInterrupt, AStoppedRunLeavesOnlyWholeCopiesAndTheirRecord) {
    // Stopped after the first 256 KiB of the fourth file. Until then, no file
    // under way stands under its final name: only a hidden one does.
    const auto items = fiveFiles();
    int checksInFourth = 0;
    std::vector<std::string> seenWhileCopying;
    const auto result = recover(items, destination, [&] {
        std::set<std::string> names = namesIn(destination / "Photos");
        for (const std::string& name : names)
            if (name.front() == '.') seenWhileCopying.push_back(name);
        if (!names.contains("c.jpg")) return false;
        EXPECT_FALSE(names.contains("d.jpg")) << "a copy under way has its final name";
        return ++checksInFourth > 2;
    });

    EXPECT_EQ(result.recoveredCount, 3);
    EXPECT_EQ(result.uncopiedCount, 2);
    EXPECT_EQ(result.failedCount, 0);
    EXPECT_FALSE(result.isComplete());
    EXPECT_FALSE(seenWhileCopying.empty());
    for (const std::string& name : seenWhileCopying) EXPECT_EQ(name.rfind(".lumbra-incomplete-", 0), 0u) << name;
    // The copy under way is gone; the finished ones are whole and listed.
    EXPECT_EQ(namesIn(destination / "Photos"), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    const auto lines = linesOf(readText(destination / "Lumbra-Manifest.csv"));
    ASSERT_EQ(lines.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        const fs::path copy = destination / "Photos" / items[k].displayName;
        EXPECT_TRUE(readFile(copy) == slice(items[k].byteOffset, items[k].byteLength)) << copy;
        EXPECT_TRUE(lines[k + 1].ends_with(",\"" + copy.string() + "\"")) << lines[k + 1];
    }
    const std::string report = readText(destination / "Lumbra-Report.html");
    EXPECT_NE(report.find("The run was stopped: 2 item(s) were not copied."), std::string::npos);
    EXPECT_NE(report.find("Photos/c.jpg"), std::string::npos);
}

TEST_F(RecoveryInterrupt, TheNextRunRemovesWhatAKilledRunLeft) {
    // Left by killed runs, in the folders this run writes into: a copy in a
    // category folder, one deep in a kept tree, and the temporary files of the
    // report, also of one written under another name beside a user's file of
    // the report's name. A copy another run is writing (it holds its lock), a
    // link and a folder of the same name form, and names that only look alike stay.
    const fs::path photos = destination / "Photos";
    const fs::path deep = destination / "OriginalTree/DCIM/100";
    fs::create_directories(photos);
    fs::create_directories(deep);
    writeFile(destination / "Lumbra-Report.html", text("the user's own page"));
    const std::vector<fs::path> leftovers{photos / ".lumbra-incomplete-0123456789abcdef",
                                          deep / ".lumbra-incomplete-fedcba9876543210",
                                          destination / ".Lumbra-Report.html.tmp-Ab3xYz",
                                          destination / ".Lumbra-Report-1.html.tmp-Q1w2E3"};
    for (const fs::path& path : leftovers) writeFile(path, text("half a file"));
    const fs::path live = photos / ".lumbra-incomplete-00000000000000aa";
    writeFile(live, text("being written"));
    const int holder = open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    fs::create_symlink(source, photos / ".lumbra-incomplete-00000000000000bb");
    fs::create_directories(photos / ".lumbra-incomplete-00000000000000cc");
    const std::vector<fs::path> alike{photos / ".lumbra-incomplete-0123", photos / ".lumbra-incomplete-0123456789ABCDEF",
                                      photos / "lumbra-incomplete-0123456789abcdef"};
    for (const fs::path& path : alike) writeFile(path, text("kept"));

    RecoverableFileItem kept = rawItem(source, "b.jpg", 1000, 1000);
    kept.relativeOriginalPath = "DCIM/100/b.jpg";
    const auto result = recover({rawItem(source, "a.jpg", 0, 1000), kept}, destination, {}, true);
    close(holder);

    EXPECT_EQ(result.recoveredCount, 2);
    ASSERT_TRUE(result.htmlReportPath);
    EXPECT_EQ(*result.htmlReportPath, (destination / "Lumbra-Report-1.html").string());
    for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::is_symlink(photos / ".lumbra-incomplete-00000000000000bb"));
    EXPECT_TRUE(fs::is_directory(photos / ".lumbra-incomplete-00000000000000cc"));
    for (const fs::path& path : alike) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(readFile(source) == image);
}

TEST_F(RecoveryInterrupt, RunsAtTheSameTimeIntoOneFolderKeepBothRecords) {
    // Two runs of ten files each into one folder, started together: every
    // file of both is listed once, and the report has both runs' sections.
    // The runs race for the records, so the pair runs many times.
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const fs::path into = folder / ("shared-" + std::to_string(trial));
        std::vector<RecoverableFileItem> batches[2];
        for (int run = 0; run < 2; ++run)
            for (int k = 0; k < 10; ++k)
                batches[run].push_back(rawItem(source, "photo.jpg", 4096u * static_cast<unsigned>(10 * run + k), 4096));
        RecoveryBatchResult results[2];
        std::thread first([&] { results[0] = recover(batches[0], into); });
        std::thread second([&] { results[1] = recover(batches[1], into); });
        first.join();
        second.join();

        EXPECT_EQ(results[0].recoveredCount + results[1].recoveredCount, 20)
            << (results[0].errors.empty() ? "" : results[0].errors.front())
            << (results[1].errors.empty() ? "" : results[1].errors.front());
        const auto lines = linesOf(readText(into / "Lumbra-Manifest.csv"));
        ASSERT_EQ(lines.size(), 21u);
        std::set<std::string> listed;
        for (std::size_t k = 1; k < lines.size(); ++k) {
            const std::string destinationColumn = lines[k].substr(lines[k].rfind(",\"") + 2);
            listed.insert(destinationColumn.substr(0, destinationColumn.size() - 1));
        }
        std::set<std::string> present;
        for (const std::string& name : namesIn(into / "Photos")) present.insert((into / "Photos" / name).string());
        EXPECT_EQ(listed, present);
        EXPECT_EQ(present.size(), 20u);
        const auto sections = ForensicHTMLReportBuilder::runSections(readText(into / "Lumbra-Report.html"));
        ASSERT_TRUE(sections);
        EXPECT_EQ(sections->size(), 2u);
    }
}

TEST_F(RecoveryInterrupt, AnItemTheScanGradedPartialIsCountedPartial) {
    // Copied to the last byte the scan listed, but the scan could not prove
    // the file whole: the run says partial, in its counts, names and records.
    const auto result = recover({rawItem(source, "whole.jpg", 0, 5000),
                                 rawItem(source, "cut.jpg", 5000, 262'144, RescueIntegrity::partial)},
                                destination);
    EXPECT_EQ(result.recoveredCount, 1);
    EXPECT_EQ(result.partialCount, 1);
    EXPECT_EQ(result.partialNames, std::vector<std::string>{"cut.jpg"});
    EXPECT_FALSE(result.isComplete());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].rfind("cut.jpg: listed Partial by the scan", 0), 0u) << result.errors[0];
    EXPECT_TRUE(readFile(destination / "Photos/cut.jpg") == slice(5000, 262'144));
    const auto lines = linesOf(readText(destination / "Lumbra-Manifest.csv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("\"cut.jpg\",\"Photos\",\"rawCarve\",262144,\"Partial\",", 0), 0u) << lines[2];
    const std::string report = readText(destination / "Lumbra-Report.html");
    EXPECT_NE(report.find("<div class=\"label\">Recovered Files</div><div class=\"value\">1</div>"),
              std::string::npos);
    EXPECT_NE(report.find("<div class=\"label\">Partial Files</div><div class=\"value\">1</div>"), std::string::npos);
}

TEST_F(RecoveryInterrupt, TheReportIsEnglishWhateverTheInterfaceLanguage) {
    // The page is an English document: a run from a Turkish interface gives it
    // no Turkish headings and no Turkish causes, while the run's own account
    // (shown to the user) is Turkish.
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::tr);
    const auto result = recover({rawItem(source, "cut.jpg", 0, 1000, RescueIntegrity::partial),
                                 rawItem(source, "gone.jpg", 64 * 1024 * 1024, 1000)},
                                destination);
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_NE(result.errors[0].find("tarama Kısmi olarak listeledi"), std::string::npos) << result.errors[0];
    EXPECT_NE(result.errors[1].find("kaynağın sonunun ötesinde"), std::string::npos) << result.errors[1];
    const std::string report = readText(destination / "Lumbra-Report.html");
    for (const char* english : {"Partial Files", "Not recovered in full", "cut.jpg: listed Partial by the scan",
                                "gone.jpg: lies beyond the end of the source (the source now ends at byte 4194304)"})
        EXPECT_NE(report.find(english), std::string::npos) << english;
    for (const char* turkish : {"Kısmi Dosyalar", "Tam kurtarılamayanlar", "tarama", "kaynağın"})
        EXPECT_EQ(report.find(turkish), std::string::npos) << turkish;
}

}  // namespace
}  // namespace lumbra
