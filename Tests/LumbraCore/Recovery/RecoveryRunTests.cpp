/*
 * Runs the recovery engine end to end against small disk images and plain files, then checks what
 * lands on disk. The fixture writes a random image and keeps the same bytes in memory, each test
 * builds a list of items and passes it to recoverItems, and the copies are compared with slices of
 * the in-memory image. The same run is then judged by its counts, its error texts, the CSV
 * manifest and the HTML report. Manifest rows follow the order of the items, with no row for an
 * item that was skipped or failed, so the order of a list decides both row numbers and name
 * suffixes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "../Carving/CarvingTestSupport.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Services/AuditReport/ForensicHTMLReportBuilder.hpp"

namespace lumbra {
namespace {

using namespace carving_test;
namespace fs = std::filesystem;

// The SHA-256 of zero bytes. An item of length 0 still gets a copy and a manifest row, and this is
// the digest that row must carry.
const char* emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The fixed note matters to OriginalTreeAndFileItems, which looks for it in the report under an
// item that has no original path. Changing the text here breaks that test.
RecoverableFileItem rawItem(const fs::path& source, std::string name, std::uint64_t offset, std::int64_t length,
                            RescueFileCategory category = RescueFileCategory::photo) {
    RecoverableFileItem item = rawCarvedItem(source, std::move(name), offset, length, category);
    item.notes = "Test Item";
    return item;
}

// Index 0 is the header, so the first copied item is at index 1. The file ends without a newline,
// and getline still returns that last row. Only the manifest under its usual name is read; a
// record written beside it has to be read separately.
std::vector<std::string> manifestLines(const fs::path& destination) {
    std::istringstream text(readText(destination / "Lumbra-Manifest.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

class RecoveryRun : public ::testing::Test {
protected:
    // The destination is only named here, not created, so a test that wants something planted
    // there makes the folder itself, and in the others the run has to create it.
    void SetUp() override {
        image = randomBytes(1024 * 1024, 42);
        source = folder / "source.img";
        writeFile(source, image);
        destination = folder / "out";
    }
    // With no descriptor given, the engine has to open the source by its path. The source argument
    // is always this fixture's image, so tests that recover from another main source call the
    // engine directly.
    RecoveryBatchResult recover(const std::vector<RecoverableFileItem>& items, bool preserve = false,
                                std::optional<int> fd = std::nullopt) {
        return FileCarvingEngine().recoverItems(items, destination.string(), source.string(), fd, true, true,
                                                preserve);
    }
    // Reads the bytes in memory, not the file, so it still gives the original contents after a
    // test has shortened the image on disk. There is no bounds check: offset + length must not
    // exceed image.size().
    Bytes slice(std::size_t offset, std::size_t length) const {
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }

    ScratchFolder folder;
    Bytes image;
    fs::path source;
    fs::path destination;
};

// A run with nothing to copy still leaves its records: a manifest of just the header, with no
// newline after it, and a report whose table body is empty. Both are compared to the exact
// character, whitespace included.
TEST_F(RecoveryRun, EmptyListStillWritesManifestAndReport) {
    const auto result = recover({});
    EXPECT_EQ(result.recoveredCount + result.skippedCount + result.failedCount + result.totalRecoveredBytes, 0);
    EXPECT_EQ(readText(destination / "Lumbra-Manifest.csv"), "Name,Category,Source,Bytes,Integrity,SHA256,Destination");
    EXPECT_TRUE(result.htmlReportPath);
    EXPECT_NE(readText(destination / "Lumbra-Report.html").find("<tbody>\n    </tbody>"), std::string::npos);
}

TEST_F(RecoveryRun, CopiesRangesAndRuns) {
    auto sparse = rawItem(source, "sparse.bin", 0, 0, RescueFileCategory::other);
    // The runs are joined in list order: 10 bytes from offset 100, then 100,000 zeros, then 5
    // bytes from offset 200, 100,015 bytes in all. The item's own offset and length are 0 and play
    // no part once there are runs.
    sparse.extents = std::vector<FileByteExtent>{{100, 10, false}, {0, 100000, true}, {200, 5, false}};
    auto emptyRuns = rawItem(source, "contiguous.bin", 300, 1000, RescueFileCategory::other);
    // A list of runs that is present but empty counts as no list: the copy falls back to the
    // item's offset and length, here 1000 bytes from 300, and does not come out empty.
    emptyRuns.extents = std::vector<FileByteExtent>{};
    const auto result = recover({rawItem(source, "photo.jpg", 5000, 70000), rawItem(source, "zero.jpg", 10, 0),
                                 sparse, emptyRuns});
    EXPECT_EQ(result.recoveredCount, 4);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(readFile(destination / "Photos/photo.jpg"), slice(5000, 70000));
    EXPECT_EQ(readFile(destination / "Photos/zero.jpg"), Bytes{});
    Bytes expectedSparse = slice(100, 10);
    // Growing the 10 bytes to 100,010 appends the 100,000 zeros that the sparse run stands for.
    expectedSparse.resize(100010, 0);
    const Bytes tail = slice(200, 5);
    expectedSparse.insert(expectedSparse.end(), tail.begin(), tail.end());
    EXPECT_EQ(readFile(destination / "Other/sparse.bin"), expectedSparse);
    EXPECT_EQ(readFile(destination / "Other/contiguous.bin"), slice(300, 1000));
    EXPECT_EQ(result.totalRecoveredBytes, 70000 + 0 + 100015 + 1000);
    const auto lines = manifestLines(destination);
    ASSERT_EQ(lines.size(), 5u);
    // The zero-length item is second in the list, so its row is at index 2. It is graded Excellent
    // with 0 bytes: nothing was asked for, so nothing is missing.
    EXPECT_EQ(lines[2], std::string("\"zero.jpg\",\"Photos\",\"rawCarve\",0,\"Excellent\",\"") + emptyDigest +
                            "\",\"" + (destination / "Photos/zero.jpg").string() + "\"");
    EXPECT_NE(lines[3].find(sha256sumOf(destination / "Other/sparse.bin")), std::string::npos);
}

TEST_F(RecoveryRun, SparseRunsBecomeHolesWithTheSameContentAndDigest) {
    // A run's length comes from the disk being rescued: written out as zeros
    // it could fill the destination, so it must take (next to) no space.
    constexpr std::int64_t holeBytes = 16 * 1024 * 1024;
    // The three cases put the hole between data, at the end, and alone. The last two end in a
    // hole, where no later write extends the file, so its full length has to be set in some other
    // way.
    struct Case {
        const char* name;
        std::vector<FileByteExtent> runs;
    };
    const Case cases[] = {
        {"hole.bin", {{100, 10, false}, {0, holeBytes, true}, {200, 5, false}}},
        {"trailing-hole.bin", {{100, 10, false}, {0, holeBytes, true}}},
        {"only-hole.bin", {{0, holeBytes, true}}},
    };
    std::vector<RecoverableFileItem> items;
    for (const Case& c : cases) {
        items.push_back(rawItem(source, c.name, 0, 0, RescueFileCategory::other));
        items.back().extents = c.runs;
    }
    const auto result = recover(items);
    EXPECT_EQ(result.recoveredCount, 3);
    EXPECT_TRUE(result.errors.empty());
    const auto lines = manifestLines(destination);
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        Bytes expected;
        for (const FileByteExtent& run : c.runs) {
            // Builds the expected contents in full, with real zeros for a sparse run, so the copy
            // must read back the same although it has holes.
            const Bytes part = run.isSparse ? Bytes(static_cast<std::size_t>(run.length), 0)
                                            : slice(run.offset, static_cast<std::size_t>(run.length));
            expected.insert(expected.end(), part.begin(), part.end());
        }
        const fs::path copy = destination / "Other" / c.name;
        EXPECT_TRUE(readFile(copy) == expected);
        struct stat info {};
        ASSERT_EQ(stat(copy.c_str(), &info), 0);
        // st_blocks counts units of 512 bytes actually allocated, whatever the file's length. The
        // limit is 4 MiB for a 16 MiB hole, which leaves room for data blocks and file system
        // overhead but fails if the zeros were written out. The test needs a file system that
        // supports holes.
        EXPECT_LT(static_cast<std::int64_t>(info.st_blocks) * 512, holeBytes / 4);
        const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        // Digests the runs straight from the source, without the copy. The copied file, the
        // manifest and this reader must all agree, so the digest has to cover the zeros of a hole
        // too.
        const auto readerDigest = RawSourceReader::computeExtentDigest(fd, c.runs, INT64_MAX);
        close(fd);
        EXPECT_EQ(sha256sumOf(copy), readerDigest.sha256);
        // The listed size is the full length, hole included: 16,777,216 + 15 = 16,777,231 bytes
        // for hole.bin.
        EXPECT_NE(lines[k + 1].find("," + std::to_string(expected.size()) + ",\"Excellent\",\"" +
                                    readerDigest.sha256 + "\""),
                  std::string::npos)
            << lines[k + 1];
    }
}

TEST_F(RecoveryRun, ShortCopiesAreGradedPartial) {
    // A range that runs past the end of the image, and runs of which one lies
    // beyond the end: the first keeps what was read, the second writes zeros
    // where the source gave nothing, exactly as the reader's run digest sees it.
    auto runs = rawItem(source, "runs.mov", 0, 0, RescueFileCategory::video);
    // The second run starts 100 bytes before the end and asks for 300, so 200 bytes are missing.
    // The runs after it are still copied, which means a short run must not end the copy or shift
    // what follows.
    runs.extents = std::vector<FileByteExtent>{{1000, 500, false}, {image.size() - 100, 300, false}, {0, 50, true},
                                               {2000, 70, false}};
    const auto result = recover({rawItem(source, "tail.jpg", image.size() - 1000, 5000), runs});
    EXPECT_EQ(result.recoveredCount, 0);
    EXPECT_EQ(result.partialCount, 2);
    EXPECT_EQ(result.failedCount, 0);
    ASSERT_EQ(result.errors.size(), 2u);
    // The range starts 1000 bytes before the end and asks for 5000, so 4000 are missing.
    EXPECT_EQ(result.errors[0],
              "tail.jpg: 4000 of 5000 bytes lie beyond the end of the source (the source now ends at byte 1048576)");
    // The total of 870 is 500 + 300 + 70: the 50 sparse bytes are left out because they are never
    // read from the source. The manifest row further down says 920, since the zeros do count in
    // the copy's size.
    EXPECT_EQ(result.errors[1],
              "runs.mov: 200 of 870 bytes lie beyond the end of the source (the source now ends at byte 1048576)");
    // A plain range is cut where the source ends, with no padding. Padding is kept for runs, where
    // later data must stay at its place.
    EXPECT_EQ(readFile(destination / "Photos/tail.jpg"), slice(image.size() - 1000, 1000));
    Bytes expectedRuns = slice(1000, 500);
    const Bytes lastHundred = slice(image.size() - 100, 100);
    expectedRuns.insert(expectedRuns.end(), lastHundred.begin(), lastHundred.end());
    // Adds 250 zeros at once: 200 for the part of the second run that lies beyond the end, and 50
    // for the sparse run.
    expectedRuns.resize(expectedRuns.size() + 200 + 50, 0);
    const Bytes end = slice(2000, 70);
    expectedRuns.insert(expectedRuns.end(), end.begin(), end.end());
    EXPECT_EQ(readFile(destination / "Videos/runs.mov"), expectedRuns);
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const auto readerDigest = RawSourceReader::computeExtentDigest(fd, *runs.extents, INT64_MAX);
    close(fd);
    EXPECT_TRUE(readerDigest.hadReadFailure);
    const auto lines = manifestLines(destination);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(",1000,\"Partial\",\"" + sha256sumOf(destination / "Photos/tail.jpg") + "\""),
              std::string::npos);
    EXPECT_NE(lines[2].find(",920,\"Partial\",\"" + readerDigest.sha256 + "\""), std::string::npos);
    EXPECT_EQ(sha256sumOf(destination / "Videos/runs.mov"), readerDigest.sha256);
    EXPECT_NE(readText(destination / "Lumbra-Report.html").find("<span class=\"badge warn\">Partial</span>"),
              std::string::npos);
}

// Names are cleaned first and then made unique within the folder, so the order of the cases
// matters: each suffix depends on the names taken before it. The number goes before the extension.
// Separators and control characters become underscores one for one, and the string with an
// embedded NUL is given its length of 13 because a plain literal would end at the NUL.
TEST_F(RecoveryRun, NamesBecomeOneSafeComponent) {
    // A 300-character stem is too long for a name limit of 255 bytes. The extension is kept and
    // the stem is cut: 251 + 4 = 255, and with a suffix 249 + 2 + 4 = 255, so the stem has to be
    // cut again once a suffix is needed.
    const std::string longStem(300, 'n');
    const struct {
        std::string displayName;
        std::string expected;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"photo.jpg", "photo_1.jpg"},
        {"photo.jpg", "photo_2.jpg"},
        {"notes", "notes"},
        {"notes", "notes_1"},
        {"../../x", ".._.._x"},
        {"a/b\\c", "a_b_c"},
        {std::string("tab\there\x01\0end", 13), "tab_here__end"},
        {"..", "__"},
        {".", "_"},
        {"", "__1"},  // "_" is taken by "." above
        {longStem + ".jpg", std::string(251, 'n') + ".jpg"},
        {longStem + ".jpg", std::string(249, 'n') + "_1.jpg"},
    };
    std::vector<RecoverableFileItem> items;
    for (const auto& entry : cases) items.push_back(rawItem(source, entry.displayName, 0, 64));
    const auto result = recover(items);
    EXPECT_EQ(result.recoveredCount, static_cast<std::int64_t>(items.size()));
    const auto lines = manifestLines(destination);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const fs::path expected = destination / "Photos" / cases[i].expected;
        // symlink_status looks at the entry itself, so a link to a regular file would not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(expected))) << cases[i].expected;
        EXPECT_NE(lines[i + 1].find(",\"" + expected.string() + "\""), std::string::npos) << lines[i + 1];
    }
    // Nothing escaped the destination.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_TRUE(entry.path() == source || entry.path() == destination) << entry.path();
    // Apart from the records, which are regular files, only the category folder may appear: a name
    // such as ".._.._x" must not have made a folder of its own.
    for (const auto& entry : fs::directory_iterator(destination))
        EXPECT_TRUE(entry.is_regular_file() || entry.path().filename() == "Photos") << entry.path();
}

TEST_F(RecoveryRun, PlantedSymbolicLinksAreNeverFollowed) {
    fs::create_directories(destination / "Photos");
    fs::create_directories(folder / "outside");
    // The link's target does not exist, so a check that follows links would report the name as
    // free, and opening it to create a file could write into the other folder. The name has to
    // count as taken.
    fs::create_symlink(folder / "outside/dangling.jpg", destination / "Photos/Carved_0001.jpg");
    fs::create_symlink(folder / "outside", destination / "Videos");
    auto csvName = rawItem(source, "=HYPERLINK(\"x\")", 0, 64, RescueFileCategory::photo);
    const auto result = recover({rawItem(source, "Carved_0001.jpg", 0, 100),
                                 rawItem(source, "clip.mp4", 0, 100, RescueFileCategory::video), csvName});
    // exists() follows the planted link's path to its target, so this shows that no file was
    // created through the link.
    EXPECT_FALSE(fs::exists(folder / "outside/dangling.jpg"));
    EXPECT_TRUE(fs::is_empty(folder / "outside"));
    // The taken name gets a suffix, just as it would for a regular file, and the link itself stays
    // in place.
    EXPECT_EQ(readFile(destination / "Photos/Carved_0001_1.jpg"), slice(0, 100));
    EXPECT_TRUE(fs::is_symlink(destination / "Photos/Carved_0001.jpg"));
    // The linked category folder fails its item; the run goes on.
    EXPECT_EQ(result.recoveredCount, 2);
    EXPECT_EQ(result.failedCount, 1);
    ASSERT_EQ(result.errors.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // rest of the message is left unchecked.
    EXPECT_EQ(result.errors[0].rfind("clip.mp4: cannot create folder " + (destination / "Videos").string(), 0), 0u);
    const auto lines = manifestLines(destination);
    ASSERT_EQ(lines.size(), 3u);
    // The failed clip has no row, so the third item is at index 2. Quotes inside a field are
    // doubled, and a name that begins with "=" gets an apostrophe in front, so that a spreadsheet
    // shows it as text and does not run it as a formula.
    EXPECT_EQ(lines[2].rfind("\"'=HYPERLINK(\"\"x\"\")\",\"Photos\",\"rawCarve\",64,", 0), 0u) << lines[2];
}

TEST_F(RecoveryRun, FolderFailuresFailOnlyTheirItem) {
    fs::create_directories(destination);
    // A regular file holds the name of the category folder, so the folder for b.pdf cannot be
    // made. The item after it must still be copied, so the failure stays with the one item.
    writeFile(destination / "Documents", text("a file where a folder should be"));
    const auto result = recover({rawItem(source, "a.jpg", 0, 100),
                                 rawItem(source, "b.pdf", 0, 100, RescueFileCategory::document),
                                 rawItem(source, "c.jpg", 200, 100)});
    EXPECT_EQ(result.recoveredCount, 2);
    EXPECT_EQ(result.failedCount, 1);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].rfind("b.pdf: cannot create folder", 0), 0u);
    EXPECT_EQ(manifestLines(destination).size(), 3u);
    const std::string report = readText(destination / "Lumbra-Report.html");
    EXPECT_NE(report.find("<div class=\"label\">Skipped / Failed</div><div class=\"value\">0 / 1</div>"),
              std::string::npos);
}

TEST_F(RecoveryRun, OriginalTreeAndFileItems) {
    fs::create_directories(folder / "files");
    writeFile(folder / "files/kept.txt", text("kept contents"));
    auto fileItem = rawItem(folder / "files/kept.txt", "kept.txt", 0, 13, RescueFileCategory::document);
    // This kind makes the source path a file to copy, not an image to cut a range from. The length
    // of 13 is the whole of "kept contents".
    fileItem.sourceKind = RescueSourceKind::trashScavenge;
    // The file of this item does not exist. A missing file item is counted as skipped and gives no
    // error, while a missing raw source fails its item, as SourcesAndRefusals shows.
    auto gone = fileItem;
    gone.sourcePath = (folder / "files/gone.txt").string();
    gone.displayName = "gone.txt";
    // Both kinds of slash separate parts. Parts that are "." or ".." or empty are dropped, not
    // resolved, so "a\\..\\Report.docx" keeps the folder a, and a leading "C:" is dropped too.
    // "..:" is an ordinary name and stays. When no part is left, the item goes to its category
    // folder under its display name, as one without a path does; the two therefore share a name
    // and the second gets "_1".
    const struct {
        std::optional<std::string> original;
        std::string expected;
    } cases[] = {
        {"..\\Users\\a\\..\\Report.docx", "OriginalTree/Users/a/Report.docx"},
        {"C:/x/y.txt", "OriginalTree/x/y.txt"},
        // A name holding ":" keeps its place: the file stays in its folder
        // and never takes the folder's place.
        {"pics/a:1.txt", "OriginalTree/pics/a:1.txt"},
        {"pics/b.txt", "OriginalTree/pics/b.txt"},
        {"../..:/./..", "OriginalTree/..:"},
        {".././/..", "Documents/tree-item"},
        {std::nullopt, "Documents/tree-item_1"},
    };
    std::vector<RecoverableFileItem> items{fileItem, gone};
    for (const auto& entry : cases) {
        auto item = rawItem(source, "tree-item", 0, 50, RescueFileCategory::document);
        item.relativeOriginalPath = entry.original;
        items.push_back(item);
    }
    const auto result = recover(items, true);
    // The seven cases plus kept.txt make eight copies; with the header that gives the nine
    // manifest lines below.
    EXPECT_EQ(result.recoveredCount, 8);
    EXPECT_EQ(result.skippedCount, 1);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(readText(destination / "Documents/kept.txt"), "kept contents");
    for (const auto& entry : cases) EXPECT_EQ(readFile(destination / entry.expected), slice(0, 50)) << entry.expected;
    EXPECT_TRUE(fs::is_directory(destination / "OriginalTree/pics"));
    const auto lines = manifestLines(destination);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1].rfind("\"kept.txt\",\"Documents\",\"trashScavenge\",13,\"Excellent\",\"" +
                                 sha256sumOf(folder / "files/kept.txt") + "\"",
                             0),
              0u);
    // The report shows the original path, or the notes when there is none.
    const std::string report = readText(destination / "Lumbra-Report.html");
    // The report keeps the path as it was recorded, ".." and backslashes included, although the
    // copy was placed under the reduced one.
    EXPECT_NE(report.find("<div class=\"sub\">..\\Users\\a\\..\\Report.docx</div>"), std::string::npos);
    EXPECT_NE(report.find("<div class=\"sub\">Test Item</div>"), std::string::npos);
}

TEST_F(RecoveryRun, AFileItemIsCopiedOnlyWhileItIsARegularFile) {
    // Listed as regular files, then swapped: one for a link to a private file, one for a FIFO.
    fs::create_directories(folder / "trash");
    writeFile(folder / "secret.key", text("private key"));
    fs::create_symlink(folder / "secret.key", folder / "trash/notes.txt");
    // Opening a FIFO for reading normally waits until a writer appears. There is none here, so a
    // run that simply opened the path would hang and not just fail.
    ASSERT_EQ(mkfifo((folder / "trash/stream.txt").c_str(), 0600), 0);
    std::vector<RecoverableFileItem> items;
    for (const char* name : {"notes.txt", "stream.txt"}) {
        // The listed length of 11 is exactly that of "private key", so a copy made through the
        // link would hold the whole text and be caught by the comparison below.
        auto item = rawItem(folder / "trash" / name, name, 0, 11, RescueFileCategory::document);
        item.sourceKind = RescueSourceKind::trashScavenge;
        items.push_back(item);
    }
    const auto result = recover(items);
    EXPECT_EQ(result.recoveredCount, 0);
    // Both count as failed, not skipped: something is still there under the name, but it is no
    // longer a regular file.
    EXPECT_EQ(result.failedCount, 2);
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
        if (entry.is_regular_file()) {
            EXPECT_NE(readText(entry.path()), "private key") << entry.path();
        }
    }
}

TEST_F(RecoveryRun, SourcesAndRefusals) {
    // The caller's descriptor serves its path and stays open; another source
    // path is opened by the run; a missing raw source fails its item.
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    writeFile(folder / "second.img", text("second image contents, long enough"));
    auto viaDescriptor = rawItem(source, "one.jpg", 10, 20);
    auto other = rawItem(folder / "second.img", "two.jpg", 0, 6);
    auto missing = rawItem(folder / "missing.img", "three.jpg", 0, 6);
    auto result = FileCarvingEngine().recoverItems({viaDescriptor, other, missing}, destination.string(),
                                                   source.string(), fd, true, true, false);
    // F_GETFD returns the descriptor's flags, or -1 once it is closed. Getting FD_CLOEXEC back
    // shows both that the run left the descriptor open and that its flag is unchanged.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    close(fd);
    EXPECT_EQ(result.recoveredCount, 2);
    EXPECT_EQ(readText(destination / "Photos/two.jpg"), "second");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], "three.jpg: Cannot open source for read-only scan (" +
                                    (folder / "missing.img").string() + "): No such file or directory.");

    // A refused destination creates nothing.
    EXPECT_THROW(FileCarvingEngine().recoverItems({viaDescriptor}, "  ", source.string(), std::nullopt, true, true,
                                                  false),
                 RecoverySafetyError);
}

TEST_F(RecoveryRun, ASessionsItemsAreCheckedAgainstTheSourceAsItIsNow) {
    // Items of a session saved from the 1 MiB image, recovered after the image
    // was cut to 256 KiB: what lies beyond the new end is marked, never read as
    // zeros or as whatever follows.
    constexpr std::uint64_t cut = 256 * 1024;
    auto runsBeyond = rawItem(source, "runs-beyond.bin", 0, 0, RescueFileCategory::other);
    // The only run with data lies wholly beyond the end. The 50 sparse bytes do not rescue the
    // item: a copy made of zeros alone would hold nothing from the source, so the item fails and
    // is not graded partial.
    runsBeyond.extents = std::vector<FileByteExtent>{{cut + 10, 100, false}, {0, 50, true}};
    const std::vector<RecoverableFileItem> items{
        rawItem(source, "inside.jpg", 1000, 4000),
        rawItem(source, "straddling.jpg", cut - 1000, 5000),
        rawItem(source, "beyond.jpg", cut + 4096, 70000),
        rawItem(source, "huge.mov", 100, 149'798'400, RescueFileCategory::video),
        runsBeyond,
    };
    // The cut comes after the items are built, so their offsets and lengths still describe the 1
    // MiB image.
    fs::resize_file(source, cut);
    const auto result = recover(items);

    EXPECT_EQ(result.recoveredCount, 1);
    EXPECT_EQ(result.partialCount, 2);
    EXPECT_EQ(result.failedCount, 2);
    EXPECT_FALSE(result.isComplete());
    const std::string end = " (the source now ends at byte 262144)";
    // For huge.mov, 262,144 - 100 = 262,044 bytes are left, and 149,798,400 - 262,044 =
    // 149,536,356 are missing. An item with nothing left gets the shorter message without counts.
    EXPECT_EQ(result.errors, (std::vector<std::string>{
                                 "straddling.jpg: 4000 of 5000 bytes lie beyond the end of the source" + end,
                                 "beyond.jpg: lies beyond the end of the source" + end,
                                 "huge.mov: 149536356 of 149798400 bytes lie beyond the end of the source" + end,
                                 "runs-beyond.bin: lies beyond the end of the source" + end,
                             }));
    EXPECT_EQ(readFile(destination / "Photos/inside.jpg"), slice(1000, 4000));
    EXPECT_EQ(readFile(destination / "Photos/straddling.jpg"), slice(cut - 1000, 1000));
    EXPECT_EQ(readFile(destination / "Videos/huge.mov"), slice(100, cut - 100));
    EXPECT_FALSE(fs::exists(destination / "Photos/beyond.jpg"));
    // runs-beyond.bin is the only item of this category, so a failed item must not even leave an
    // empty folder behind.
    EXPECT_FALSE(fs::exists(destination / "Other"));
    // Partial copies add the bytes they obtained, not the length listed: 4000 + 1000 + 262,044 =
    // 267,044.
    EXPECT_EQ(result.totalRecoveredBytes, static_cast<std::int64_t>(4000 + 1000 + cut - 100));

    const auto lines = manifestLines(destination);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find(",1000,\"Partial\","), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("," + std::to_string(cut - 100) + ",\"Partial\","), std::string::npos) << lines[3];
    const std::string report = readText(destination / "Lumbra-Report.html");
    EXPECT_NE(
        report.find("<div class=\"kpi warn\"><div class=\"label\">Partial Files</div><div class=\"value\">2</div>"),
        std::string::npos);
    EXPECT_NE(report.find("<div class=\"label\">Skipped / Failed</div><div class=\"value\">0 / 2</div>"),
              std::string::npos);
    EXPECT_NE(report.find("<li>beyond.jpg: lies beyond the end of the source" + end + "</li>"), std::string::npos);
}

TEST_F(RecoveryRun, ACopyThatObtainedNoByteFailsAndLeavesNoFile) {
    // A directory opens read-only, and every read of it fails.
    fs::create_directories(folder / "unreadable");
    const auto result = recover({rawItem(folder / "unreadable", "lost.jpg", 0, 10), rawItem(source, "kept.jpg", 0, 10),
                                 rawItem(source, "empty.jpg", 0, 0)});
    // empty.jpg obtained no byte either, yet it counts as recovered because it asked for none.
    // Only a copy that wanted bytes and got none fails and has its file removed.
    EXPECT_EQ(result.recoveredCount, 2);
    EXPECT_EQ(result.failedCount, 1);
    EXPECT_EQ(result.partialCount, 0);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].rfind("lost.jpg: ", 0), 0u) << result.errors[0];
    EXPECT_FALSE(fs::exists(destination / "Photos/lost.jpg"));
    EXPECT_EQ(readFile(destination / "Photos/kept.jpg"), slice(0, 10));
    EXPECT_EQ(manifestLines(destination).size(), 3u);
}

TEST_F(RecoveryRun, TwoRunsIntoOneFolderKeepOneRecordOfBoth) {
    writeFile(folder / "second.img", text("the second card's bytes"));
    const auto first = recover({rawItem(source, "a.jpg", 0, 100), rawItem(source, "b.jpg", 100, 100)});
    // The second run has its own source, so it calls the engine directly. Offset 4 with length 6
    // gives "second". Its a.jpg meets the copy from the first run and becomes a_1.jpg, which shows
    // that names are checked against the folder and not just within one run.
    const auto second = FileCarvingEngine().recoverItems(
        {rawItem(folder / "second.img", "c.jpg", 4, 6), rawItem(folder / "second.img", "a.jpg", 0, 3)},
        destination.string(), (folder / "second.img").string(), std::nullopt, true, true, false);
    EXPECT_EQ(first.manifestPath, second.manifestPath);
    EXPECT_TRUE(second.recordNotices.empty());
    const auto lines = manifestLines(destination);
    // One header and two rows from each run: the second run adds its rows after the existing ones
    // and does not repeat the header.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Name,Category,Source,Bytes,Integrity,SHA256,Destination");
    const char* files[] = {"Photos/a.jpg", "Photos/b.jpg", "Photos/c.jpg", "Photos/a_1.jpg"};
    for (std::size_t k = 0; k < std::size(files); ++k) {
        const fs::path copy = destination / files[k];
        EXPECT_NE(lines[k + 1].find(",\"" + sha256sumOf(copy) + "\",\"" + copy.string() + "\""), std::string::npos)
            << lines[k + 1];
    }
    // The manifest still ends without a newline after rows were added, so a run that adds to it
    // has to write the line break before its first row.
    EXPECT_NE(readText(destination / "Lumbra-Manifest.csv").back(), '\n');
    const std::string report = readText(destination / "Lumbra-Report.html");
    const auto sections = ForensicHTMLReportBuilder::runSections(report);
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), 2u);
    EXPECT_NE((*sections)[0].find("Source: <code>" + source.string() + "</code>"), std::string::npos);
    EXPECT_NE((*sections)[1].find("Source: <code>" + (folder / "second.img").string() + "</code>"),
              std::string::npos);
    EXPECT_NE((*sections)[1].find("Photos/a_1.jpg"), std::string::npos);
}

TEST_F(RecoveryRun, RecordsThatCannotBeReadBackAreKeptAndTheRunWritesBesideThem) {
    // A manifest someone edited into another shape, and a folder where the
    // report should be: both stay as they are, and the run's records go beside them.
    fs::create_directories(destination / "Lumbra-Report.html/kept");
    // The semicolons and the different columns make the header unlike the one the run writes, so
    // adding rows would spoil a file that belongs to someone else.
    writeFile(destination / "Lumbra-Manifest.csv", text("Name;Size\nholiday.jpg;12"));
    const auto first = recover({rawItem(source, "a.jpg", 0, 100)});
    EXPECT_EQ(readText(destination / "Lumbra-Manifest.csv"), "Name;Size\nholiday.jpg;12");
    EXPECT_TRUE(fs::is_directory(destination / "Lumbra-Report.html/kept"));
    EXPECT_EQ(first.manifestPath, (destination / "Lumbra-Manifest-1.csv").string());
    EXPECT_EQ(first.htmlReportPath, (destination / "Lumbra-Report-1.html").string());
    // One notice for each record that was moved aside, the manifest's first. It names both the
    // file left alone and the one written in its place.
    ASSERT_EQ(first.recordNotices.size(), 2u);
    EXPECT_EQ(first.recordNotices[0], (destination / "Lumbra-Manifest.csv").string() +
                                          " is not a record this program can add to; it is left as it is, and this "
                                          "run's record is " +
                                          (destination / "Lumbra-Manifest-1.csv").string() + ".");
    // The next run adds to the record written beside them.
    const auto second = recover({rawItem(source, "b.jpg", 0, 100)});
    // The usual name is still taken by the foreign file, so the second run must recognise the
    // numbered record as one it can add to. Otherwise each run would start a new file, which the
    // check for Lumbra-Manifest-2.csv rules out.
    EXPECT_EQ(second.manifestPath, first.manifestPath);
    EXPECT_EQ(readText(destination / "Lumbra-Manifest-1.csv").find("Name,Category"), 0u);
    std::istringstream beside(readText(destination / "Lumbra-Manifest-1.csv"));
    std::size_t count = 0;
    for (std::string line; std::getline(beside, line);) ++count;
    // The header and one row from each of the two runs.
    EXPECT_EQ(count, 3u);
    EXPECT_FALSE(fs::exists(destination / "Lumbra-Manifest-2.csv"));
    EXPECT_EQ(ForensicHTMLReportBuilder::runSections(readText(destination / "Lumbra-Report-1.html"))->size(), 2u);
}

}  // namespace
}  // namespace lumbra
