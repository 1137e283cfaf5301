// The suite folder's file rules: private folders and files, and a reader that
// takes only small regular files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "IvraKit/System/IvraSuiteFiles.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra::suite {
namespace {

// The mask 07777 keeps setuid, setgid and sticky as well as the nine rwx bits, so a comparison
// with 0700 also fails if one of those is set. The struct starts zeroed, so a path that stat
// cannot reach reads as 0, which matches neither 0700 nor 0600.
unsigned permissions(const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SuiteFiles, FoldersAre0700AndFiles0600WrittenWhole) {
    testing::ScratchFolder scratch;
    const auto file = scratch / "Velloro/SuiteTelemetry/Commands/lumbra-cmd.json";
    const mode_t previousMask = umask(0);  // a permissive umask must not widen them
    ASSERT_TRUE(writeSuiteFile(file, "{\"a\":1}"));
    umask(previousMask);
    EXPECT_EQ(permissions(scratch / "Velloro"), 0700U);
    EXPECT_EQ(permissions(scratch / "Velloro/SuiteTelemetry"), 0700U);
    EXPECT_EQ(permissions(file.parent_path()), 0700U);
    EXPECT_EQ(permissions(file), 0600U);
    EXPECT_EQ(readSuiteFile(file), "{\"a\":1}");
    // The second text is one byte shorter than the first (6 against 7), so a rewrite that did not
    // drop the old contents would leave a stray last byte for the next read to show.
    ASSERT_TRUE(writeSuiteFile(file, "second"));
    EXPECT_EQ(readSuiteFile(file), "second");
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1U);

    // An existing suite folder made with wider bits is tightened.
    std::filesystem::create_directories(scratch / "wide");
    // The mode given to a new folder is cut down by the umask, so chmod sets 0755 exactly.
    chmod((scratch / "wide").c_str(), 0755);
    ASSERT_TRUE(makePrivateFolder(scratch / "wide"));
    EXPECT_EQ(permissions(scratch / "wide"), 0700U);
    // A file where a folder should be fails.
    EXPECT_FALSE(writeSuiteFile(file / "below.json", "x"));
}

TEST(SuiteFiles, OnlySmallRegularFilesAreRead) {
    testing::ScratchFolder scratch;
    const auto regular = scratch.write("regular.json", "{}");
    const auto fifo = scratch / "lumbra-cmd.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(regular, scratch / "link.json");
    std::filesystem::create_directories(scratch / "folder.json");
    const auto large = scratch / "large.json";
    // One byte over the limit. The unnamed stream is destroyed at the end of the statement, which
    // flushes and closes the file before it is read.
    std::ofstream(large) << std::string(maxSuiteFileBytes + 1, ' ');
    const auto limit = scratch / "limit.json";
    std::ofstream(limit) << std::string(maxSuiteFileBytes, ' ');

    EXPECT_EQ(readSuiteFile(regular), "{}");
    // The limit is inclusive: a file of exactly maxSuiteFileBytes is still read whole.
    EXPECT_EQ(readSuiteFile(limit)->size(), maxSuiteFileBytes);
    // A FIFO with no writer would block an ordinary open for ever.
    for (const auto& refused : {fifo, scratch / "link.json", scratch / "folder.json", large, scratch / "missing.json"}) {
        // The link is refused even though its target is the same regular file that was read above.
        // Each refusal, the missing file included, is an empty optional.
        EXPECT_FALSE(readSuiteFile(refused).has_value()) << refused;
    }
}

TEST(SuiteFiles, SumsSaturateAndTextIsTrimmedOfUnicodeSpace) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // A plain max + 1 would be signed overflow, which is undefined, so the sum has to stop at the
    // bound.
    EXPECT_EQ(saturatingAdd(max, 1), max);
    EXPECT_EQ(saturatingAdd(min, -1), min);
    EXPECT_EQ(saturatingAdd(40, 2), 42);
    EXPECT_EQ(saturatingSubtract(min, 1), min);
    EXPECT_EQ(saturatingSubtract(max, -1), max);
    // The three escaped bytes form one character and must go together, along with the ASCII space
    // on both sides of it.
    EXPECT_EQ(trimmed(" \t\n/Volumes/Data \xE2\x80\xA8\r\n"), "/Volumes/Data");
    EXPECT_EQ(trimmed(" \xC2\x85 "), "");
    // Only the ends are trimmed; a space inside the text stays.
    EXPECT_EQ(trimmed("a b"), "a b");
}

TEST(SuiteFiles, FreshnessNeedsAgeWithinLimitAndALivingWriter) {
    const Date now = std::chrono::system_clock::now();
    const auto self = static_cast<std::int32_t>(getpid());
    using std::chrono::seconds;
    EXPECT_TRUE(isFreshRecord(now - seconds(10), self, now, 10));
    // A timestamp ahead of now is held to the same limit as one behind it: 10 seconds passes and
    // 11 fails in both directions.
    EXPECT_TRUE(isFreshRecord(now + seconds(10), self, now, 10));
    EXPECT_FALSE(isFreshRecord(now - seconds(11), self, now, 10));
    EXPECT_FALSE(isFreshRecord(now + seconds(11), self, now, 10));
    EXPECT_FALSE(isFreshRecord(now, 0, now, 10));
    EXPECT_FALSE(isFreshRecord(now, -1, now, 10));
    // The age is zero and the writer is this process, so the NaN limit alone makes the record
    // stale.
    EXPECT_FALSE(isFreshRecord(now, self, now, std::numeric_limits<double>::quiet_NaN()));

    // A reaped child's process id names no process.
    const pid_t child = fork();
    // _exit skips the exit handlers and stdio flushing that the child inherited from the test
    // runner.
    if (child == 0) _exit(0);
    // Until it is waited for, an exited child stays a zombie that still holds its process id.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(isProcessAlive(child));
}

}  // namespace
}  // namespace ivra::suite
