// The raw pattern search against grep's byte offsets, its matches as items to
// recover, and the media repair lab's single and batch repairs.

#include <random>
#include <sstream>

#include "LumbraApp/StudioHarness.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::writeFile;
using testing::StudioHarness;
namespace fs = std::filesystem;

/// Random bytes with `phrase` written at each of `offsets`.
std::string bytesWithPhrase(std::size_t size, const std::string& phrase, const std::vector<std::size_t>& offsets) {
    // The fixed seed gives the same bytes on each run. The phrase must fit: replace() lengthens
    // the string when the phrase runs past the end and throws when the offset itself lies beyond
    // it. Offsets should not overlap, since a later phrase overwrites an earlier one.
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (auto& byte : bytes) byte = static_cast<char>('0' + random() % 10);  // digits: never part of a phrase
    for (const auto offset : offsets) bytes.replace(offset, phrase.size(), phrase);
    return bytes;
}

std::vector<std::uint64_t> grepOffsets(const std::string& phrase, const std::string& file) {
    // -o and -b print the byte offset of each match itself, -a and -U keep grep from treating the
    // file as binary or altering it, and -F takes the phrase literally. Each output line reads
    // "offset:phrase", so the number ends at the first colon. No match gives an empty list.
    const auto result = runProgram({"grep", "-obUaF", phrase, file});
    std::vector<std::uint64_t> offsets;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) offsets.push_back(std::stoull(line.substr(0, line.find(':'))));
    return offsets;
}

std::vector<std::uint64_t> matchOffsets(const RescueStudioViewModel& model) {
    std::vector<std::uint64_t> offsets;
    // The order is kept as the model has it, so comparing with grep's list also checks that
    // matches come in ascending order.
    for (const auto& match : model.rawPatternMatches.get()) offsets.push_back(match.matchOffset);
    return offsets;
}

TEST(StudioRawSearch, OffsetsEqualGrepsAndStopAt200) {
    if (!haveProgram("grep")) GTEST_SKIP() << "grep is not installed";
    StudioHarness h;
    const std::string image = h.path("disk.img");
    std::vector<std::size_t> common;
    // The last of the 260 offsets is 4000 + 259 * 3001 = 781259, inside the 1 MiB image. The odd
    // step puts the hits at ever different places within a sector.
    for (std::size_t i = 0; i < 260; ++i) common.push_back(4000 + i * 3001);
    std::string bytes = bytesWithPhrase(1 << 20, "ZZQ", common);
    // The phrase is 14 bytes long, so at 4094 it crosses the 4096 boundary and at 65530 it crosses
    // 65536. A search that handles blocks separately, without overlap, would miss those. None of
    // the four places touches a "ZZQ", so that count stays 260.
    for (const std::size_t at : {70u, 4094u, 65530u, 900'001u}) bytes.replace(at, 14, "Wire To Xavier");
    writeFile(image, bytes);
    // The path and the query below carry stray white space on purpose: both must be trimmed before
    // use, and the toast shows the query without it.
    h.model->selectCarveDevice("  " + image + "\n");

    h.model->rawPatternMode = RawSearchMode::utf8Exact;
    h.model->rawPatternQuery = " Wire To Xavier ";
    h.model->runRawPatternSearch();
    h.settle();
    EXPECT_FALSE(h.model->isSearchingRawPattern);
    EXPECT_EQ(matchOffsets(*h.model), grepOffsets("Wire To Xavier", image));
    EXPECT_EQ(h.model->rawPatternMatches->size(), 4u);
    EXPECT_EQ(h.toast(), "Found 4 raw sector match(es) for 'Wire To Xavier'.");

    // A phrase with more hits than the cap: the first 200 of grep's.
    h.model->rawPatternQuery = "ZZQ";
    h.model->runRawPatternSearch();
    h.settle();
    auto expected = grepOffsets("ZZQ", image);
    ASSERT_EQ(expected.size(), 260u);
    // The cap must keep the first 200 in file order. The count of 260 is asserted first, because
    // otherwise resize() could pad a shorter list with zeros.
    expected.resize(200);
    EXPECT_EQ(matchOffsets(*h.model), expected);

    h.model->rawPatternQuery = "absent words";
    h.model->runRawPatternSearch();
    h.settle();
    EXPECT_TRUE(h.model->rawPatternMatches->empty());
    EXPECT_EQ(h.toast(), "No matches found for 'absent words' in raw sectors.");
    EXPECT_FALSE(h.model->toastIsError);
}

TEST(StudioRawSearch, RefusalsLeaveTheLastMatchesAndBadHexIsAnError) {
    StudioHarness h;
    const std::string image = h.path("disk.img");
    writeFile(image, bytesWithPhrase(64 * 1024, "needle", {100, 9000, 40000}));
    h.model->selectCarveDevice(image);
    h.model->rawPatternQuery = "NEEDLE";  // case-insensitive by default
    h.model->runRawPatternSearch();
    h.settle();
    ASSERT_EQ(h.model->rawPatternMatches->size(), 3u);

    const struct {
        std::string source;
        std::string query;
        std::string toast;
    } refusals[] = {
        {"", "needle", "Select a drive or disk image first for raw sector search."},
        {h.path(""), "needle", "Select a drive or disk image first for raw sector search."},
        {image, "  \n", "Enter a text string or hex bytes to search in raw sectors."},
    };
    for (const auto& c : refusals) {
        h.model->selectedCarveSourcePath = c.source;
        h.model->rawPatternQuery = c.query;
        h.model->runRawPatternSearch();
        h.settle();
        EXPECT_EQ(h.toast(), c.toast) << c.source;
        // A refusal comes before the old results are cleared, so the three matches of the earlier
        // search are still there for the user, whichever input was missing.
        EXPECT_EQ(h.model->rawPatternMatches->size(), 3u);
    }

    // Three matches join a list of two items at its front, ticked and numbered.
    RecoverableFileItem older;
    older.id = Uuid::random();
    older.displayName = "older.jpg";
    h.model->selectedCarveSourcePath = image;
    h.model->carvedItems = {older, older};
    // Emptied so that the final count of 3 selected items can only come from the matches being
    // added, not from the two older ones.
    h.model->selectedCarveIDs.set({});
    h.model->addRawPatternMatchesToRecoveryList();
    ASSERT_EQ(h.model->carvedItems->size(), 5u);
    for (int i = 0; i < 3; ++i) {
        const auto item = h.model->carvedItems->toVector().at(static_cast<std::size_t>(i));
        EXPECT_EQ(item.displayName.substr(0, 10), "Match_00" + std::to_string(i + 1) + "_");
        // Each match becomes a 4 KiB slice although "needle" has only 6 bytes, so the recovered
        // piece carries the surrounding data with it.
        EXPECT_EQ(item.byteLength, 4096);
        EXPECT_EQ(item.sourcePath, image);
        EXPECT_TRUE(h.model->selectedCarveIDs->count(item.id));
    }
    EXPECT_EQ(h.model->selectedCarveIDs->size(), 3u);
    EXPECT_EQ(h.toast(), "Added 3 matched 4 KiB sector slice(s) to recovery queue.");

    h.model->rawPatternMode = RawSearchMode::hexBytes;
    h.model->rawPatternQuery = "ABC";  // an odd number of digits
    h.model->runRawPatternSearch();
    h.settle();
    EXPECT_TRUE(h.model->toastIsError);
    // Bad hex passes the refusals and fails as a search, so the old matches are gone here, unlike
    // above. It is reported by an error toast alone, with no lastActionError set.
    EXPECT_TRUE(h.model->rawPatternMatches->empty());
    EXPECT_FALSE(h.model->lastActionError->has_value());
}

std::string damagedJPEG() {
    // Junk before the start of image: the header heal finds the real start.
    std::string jpeg = "junkjunk";
    // The lengths are given because the data contains zero bytes: built from a plain C string, the
    // text would end at the first of them. Here that is 6 + 4 + 10 = 20 bytes, and the true start
    // of the image is at offset 8, after the junk.
    jpeg += std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    jpeg += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    jpeg += std::string(64, '\x55');
    jpeg += std::string("\xFF\xD9", 2);
    return jpeg;
}

TEST(StudioMediaRepair, ASingleRepairNeverReplacesAFileAlreadyThere) {
    StudioHarness h;
    const std::string input = h.path("in/photo.jpeg");
    const std::string out = h.path("out");
    fs::create_directories(h.path("in"));
    fs::create_directories(out);
    writeFile(input, damagedJPEG());
    // This takes the name the repair would choose first, "photo.jpeg" becoming
    // "Repaired_photo.jpg", so the repair has to move on to a numbered name.
    writeFile(out + "/Repaired_photo.jpg", "an earlier repair the user kept");
    h.model->repairInputPath = input;

    // Two answers, one for each of the two repairs run in this test.
    h.panels->answers = {out, out};
    h.model->runMediaRepair(MediaRepairKind::jpegHeaderHeal);
    EXPECT_TRUE(h.model->isRepairing);
    h.settle();
    EXPECT_FALSE(h.model->isRepairing);
    ASSERT_EQ(h.model->repairReports->size(), 1u);
    EXPECT_TRUE(h.model->repairReports->front().succeeded);
    EXPECT_EQ(h.model->repairReports->front().outputPath, out + "/Repaired_photo_1.jpg");
    EXPECT_EQ(readFile(out + "/Repaired_photo.jpg"), "an earlier repair the user kept");
    EXPECT_EQ(readFile(out + "/Repaired_photo_1.jpg").substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(h.model->toastMessage.get(), h.model->repairReports->front().summaryEN);
    ASSERT_EQ(h.workspace->revealed.size(), 1u);

    h.model->runMediaRepair(MediaRepairKind::jpegHeaderHeal);
    h.settle();
    // Both earlier names are now taken, so the number goes up to 2. The newest report is at the
    // front of the list.
    EXPECT_EQ(h.model->repairReports->front().outputPath, out + "/Repaired_photo_2.jpg");
    EXPECT_EQ(h.model->repairReports->size(), 2u);
}

TEST(StudioMediaRepair, SingleRepairOutputsAreNamedByMethodAndFailuresAreErrors) {
    StudioHarness h;
    fs::create_directories(h.path("in"));
    const std::string out = h.path("out");
    const struct {
        std::string input;
        std::string content;
        MediaRepairKind kind;
        // A repair that throws adds no report, while one that runs and fails does; reportAdded
        // tells the two apart. Each of them must end in an error toast.
        std::string output;  // empty: the repair fails and writes nothing
        bool reportAdded;
    } cases[] = {
        {"clip.MOV", "not a movie", MediaRepairKind::mp4MoovReconstruct, "", false},  // no reference: thrown
        {"noext", "not a zip", MediaRepairKind::zipArchiveReconstruct, "", true},
        {"photo.jpeg", "no marker here", MediaRepairKind::jpegHeaderHeal, "", true},
    };
    for (const auto& c : cases) {
        const std::size_t before = h.model->repairReports->size();
        writeFile(h.path("in/" + c.input), c.content);
        h.model->repairInputPath = h.path("in/" + c.input);
        h.panels->answers = {out};
        h.model->runMediaRepair(c.kind);
        h.settle();
        EXPECT_TRUE(h.model->toastIsError) << c.input;
        EXPECT_EQ(h.model->repairReports->size(), before + (c.reportAdded ? 1 : 0)) << c.input;
    }
    // A failed repair gives its reserved name back.
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(h.workspace->revealed.empty());

    h.model->repairInputPath = "";
    h.model->runMediaRepair(MediaRepairKind::pdfStructureHeal);
    EXPECT_EQ(h.toast(), "Choose a damaged file first.");
}

TEST(StudioMediaRepair, ABatchOfThreeWithTwoRepairable) {
    StudioHarness h;
    fs::create_directories(h.path("in"));
    writeFile(h.path("in/a.jpg"), damagedJPEG());
    writeFile(h.path("in/b.jpg"), damagedJPEG());
    writeFile(h.path("in/notes.txt"), "plain text");
    h.panels->fileListAnswers = {{h.path("in/a.jpg"), h.path("in/notes.txt"), h.path("in/b.jpg")}};
    h.panels->answers = {h.path("out")};
    h.model->runBatchMediaRepair();
    h.settle();
    EXPECT_EQ(h.toast(), "Batch repair finished: 2 repaired, 1 failed.");
    // A batch with at least one repaired file counts as a success, even with a failure in it; the
    // second half of the test shows the opposite case.
    EXPECT_FALSE(h.model->toastIsError);
    ASSERT_EQ(h.model->repairReports->size(), 3u);
    // The text file was placed in the middle, so index 1 is right whether reports are listed
    // oldest or newest first.
    EXPECT_EQ(h.model->repairReports->at(1).inputPath, h.path("in/notes.txt"));
    ASSERT_EQ(h.workspace->revealed.size(), 1u);
    EXPECT_EQ(h.workspace->revealed.front(), fs::path(h.path("out")));

    // Everything fails: an error, and no folder is shown.
    h.panels->fileListAnswers = {{h.path("in/notes.txt")}};
    h.panels->answers = {h.path("out")};
    h.model->runBatchMediaRepair();
    h.settle();
    EXPECT_EQ(h.toast(), "Batch repair finished: 0 repaired, 1 failed.");
    EXPECT_TRUE(h.model->toastIsError);
    // Still the single entry from the first batch: with nothing repaired there is no result worth
    // showing.
    EXPECT_EQ(h.workspace->revealed.size(), 1u);

    // No files chosen: nothing happens.
    h.toastMessageReset();
    h.model->runBatchMediaRepair();
    // No settle() is needed before this check, and the toast was cleared above: leaving the file
    // panel without a choice is not an error and is not commented on.
    EXPECT_EQ(h.toast(), "");
}

}  // namespace
}  // namespace lumbra::app

namespace lumbra::app {
namespace {

TEST(StudioBusyFlags, OverlappingRunsStayBusyUntilTheLastOneEnds) {
    // Each kind brings its own way to start a run and to read its flag, so one loop can check that
    // three separate busy flags follow the same rule.
    struct Kind {
        const char* name;
        std::function<void(StudioHarness&, int run)> start;
        std::function<bool(const RescueStudioViewModel&)> busy;
    };
    const Kind kinds[] = {
        {"raw search",
         [](StudioHarness& h, int) {
             const std::string image = h.path("disk.img");
             // Written only when missing, so the second run finds the same file as the first
             // instead of having it rewritten under it.
             if (!fs::exists(image)) writeFile(image, bytesWithPhrase(64 * 1024, "needle", {100, 9000}));
             h.model->selectCarveDevice(image);
             h.model->rawPatternQuery = "needle";
             h.model->runRawPatternSearch();
         },
         [](const RescueStudioViewModel& m) { return m.isSearchingRawPattern.get(); }},
        {"media repair",
         [](StudioHarness& h, int) {
             fs::create_directories(h.path("in"));
             fs::create_directories(h.path("out"));
             writeFile(h.path("in/photo.jpeg"), damagedJPEG());
             h.model->repairInputPath = h.path("in/photo.jpeg");
             // Each run asks for its folder, so each start adds one answer.
             h.panels->answers.push_back(h.path("out"));
             h.model->runMediaRepair(MediaRepairKind::jpegHeaderHeal);
         },
         [](const RescueStudioViewModel& m) { return m.isRepairing.get(); }},
        {"forensic clone",
         [](StudioHarness& h, int run) {
             const std::string source = h.path("card.img");
             if (!fs::exists(source)) writeFile(source, std::string(256 * 1024, 'c'));
             h.model->cloneSourcePath = source;
             // The run number gives each clone a destination of its own, so the two copies do not
             // write to the same file.
             h.model->cloneDestinationPath = h.path("out/copy-" + std::to_string(run) + ".img");
             h.model->startForensicClone();
         },
         [](const RescueStudioViewModel& m) { return m.isCloning.get(); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        StudioHarness h;
        kind.start(h, 1);
        // Both runs are started before any background step is taken, so they truly overlap.
        kind.start(h, 2);
        h.drainMain();
        // Some operations may first have to open their source and raise the flag only later. The
        // strict checks below therefore begin once the flag has been seen up for the first time.
        bool wasBusy = kind.busy(*h.model);
        int steps = 0;
        // One background step at a time: while any run still has work queued,
        // the flag and the quit confirmation's question stay up.
        while (h.executor->pendingCount() > 0 && steps++ < 100) {
            h.executor->runNext();
            h.drainMain();
            if (!wasBusy) {
                wasBusy = kind.busy(*h.model);
                continue;
            }
            // With work still queued, at least one run is unfinished, so a flag cleared by the
            // first run to end is caught at this point. When the queue is empty the flag may go
            // down, and nothing is checked.
            if (h.executor->pendingCount() > 0) {
                EXPECT_TRUE(kind.busy(*h.model)) << "after step " << steps;
                EXPECT_TRUE(h.model->hasActiveLongRunningWork()) << "after step " << steps;
            }
        }
        h.settle();
        // Guards against an empty pass: had the flag not come up at all, the loop would have
        // skipped its checks and the two below would hold anyway.
        EXPECT_TRUE(wasBusy);
        EXPECT_FALSE(kind.busy(*h.model));
        EXPECT_FALSE(h.model->hasActiveLongRunningWork());
    }
}

}  // namespace
}  // namespace lumbra::app
