// Dates, UUIDs, atomic writing and the XDG paths.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using namespace std::chrono;
using testing::ScopedEnvironment;
using testing::ScratchFolder;

TEST(IsoDate, FormatsWholeSecondsRoundingDown) {
    const Date date = Date{seconds{1700000000} + milliseconds{999}};
    EXPECT_EQ(formatIsoDate(date), "2023-11-14T22:13:20Z");
    EXPECT_EQ(formatIsoDateMilliseconds(date), "2023-11-14T22:13:20.999Z");
    // Before 1970 the fraction still rounds toward the past.
    EXPECT_EQ(formatIsoDate(Date{-milliseconds{1}}), "1969-12-31T23:59:59Z");
    // One millisecond before the epoch is second -1 plus 999 milliseconds. Cutting toward zero
    // would give 1970-01-01T00:00:00 instead.
    EXPECT_EQ(formatIsoDateMilliseconds(Date{-milliseconds{1}}), "1969-12-31T23:59:59.999Z");
}

TEST(IsoDate, ParsesStrictFormsAndOffsets) {
    EXPECT_EQ(parseIsoDate("2023-11-14T22:13:20Z"), Date{seconds{1700000000}});
    // The offset is subtracted to reach UTC: 00:13:20 on the 15th less two hours is 22:13:20 on
    // the 14th. The negative offset below adds its hour and lands on the same instant.
    EXPECT_EQ(parseIsoDate("2023-11-15T00:13:20+02:00"), Date{seconds{1700000000}});
    EXPECT_EQ(parseIsoDate("2023-11-14T21:13:20-01:00"), Date{seconds{1700000000}});
    // A fraction is taken only when the second argument allows it; the same text without that
    // argument heads the list of refused ones.
    EXPECT_EQ(parseIsoDate("2023-11-14T22:13:20.5Z", true), Date{seconds{1700000000} + milliseconds{500}});
    // Apart from the shape of the text, the values are checked too: 30 February, hour 24, an
    // offset of 24 hours and one of 60 minutes are refused. Text after the Z is refused as well,
    // rather than ignored.
    for (const char* bad : {"2023-11-14T22:13:20.5Z", "2023-11-14 22:13:20Z", "2023-11-14T22:13:20", "2023-02-30T00:00:00Z",
                            "2023-11-14T24:00:00Z", "2023-11-14T22:13:20Zjunk", "", "2023-11-14T22:13:20+0200",
                            "2023-11-14T22:13:20+24:00", "2023-11-14T22:13:20-01:60",
                            // Outside the clock's 64-bit nanosecond span (a map from a hostile disk held these).
                            "1013-12-13T12:59:03Z", "9999-12-31T23:59:59Z", "1677-01-01T00:00:00Z", "2262-06-01T00:00:00Z"})
        EXPECT_EQ(parseIsoDate(bad), std::nullopt) << bad;
    // Signed 64-bit nanoseconds around 1970 reach from September 1677 to April 2262. These two
    // dates lie inside that span, so the range check must not turn away everything far from today.
    EXPECT_EQ(parseIsoDate("1700-01-01T00:00:00Z"), Date{seconds{-8520336000}});
    EXPECT_EQ(parseIsoDate("2250-01-01T00:00:00Z"), Date{seconds{8835955200}});
    const Date now = system_clock::now();
    // Formatting drops the fraction, so the round trip gives back the whole second and not now
    // itself.
    EXPECT_EQ(parseIsoDate(formatIsoDate(now)), wholeSeconds(now));
}

TEST(Uuid, RandomIsVersion4AndPrintsUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        const std::string text = uuid.string();
        ASSERT_EQ(text.size(), 36u);
        // With groups of 8, 4, 4, 4 and 12 digits, index 14 is the first digit of the third group,
        // which holds the version.
        EXPECT_EQ(text[14], '4');
        // Index 19 opens the fourth group. Its top two bits are the variant, binary 10, which
        // leaves only 8, 9, A and B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        EXPECT_EQ(Uuid::parse(text), uuid);
        seen.insert(text);
    }
    // The set drops duplicates, so 64 entries mean that no value came twice. With 122 random bits
    // a chance repeat is out of the question in practice.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, ParsesOnlyTheCanonicalForm) {
    EXPECT_EQ(Uuid::parse("00000000-0000-0000-0000-000000000000"), Uuid());
    // Lower case is accepted when reading, but printing gives upper case, so the text of a parsed
    // UUID can differ from its source.
    EXPECT_EQ(Uuid::parse("abcdef01-2345-6789-abcd-ef0123456789")->string(), "ABCDEF01-2345-6789-ABCD-EF0123456789");
    // The last entry has the right length and the right number of digits with only its first dash
    // one place late, so counting characters isn't enough.
    for (const char* bad : {"", "abcdef0123456789abcdef0123456789", "{abcdef01-2345-6789-abcd-ef0123456789}",
                            "abcdef01-2345-6789-abcd-ef012345678g", "abcdef01+2345-6789-abcd-ef0123456789",
                            "abcdef012-345-6789-abcd-ef0123456789"})
        EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
}

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
    ScratchFolder scratch;
    const auto file = scratch / "state.json";
    ASSERT_EQ(writeFileAtomically(file, "first", 0600), "");
    ASSERT_EQ(writeFileAtomically(file, "second"), "");
    std::string contents;
    ASSERT_TRUE(readWholeFile(file, 1024, contents));
    EXPECT_EQ(contents, "second");
    int entries = 0;
    // Only the number of entries matters: a second one would be a temporary file left by either
    // write.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, FailureLeavesTargetUntouchedAndNamesTheReason) {
    ScratchFolder scratch;
    // The writer doesn't create missing parent folders; it reports the failure as a non-empty
    // text.
    EXPECT_NE(writeFileAtomically(scratch / "missing-folder" / "x", "data"), "");
    EXPECT_FALSE(std::filesystem::exists(scratch / "missing-folder"));
}

TEST(AtomicFile, ReadRefusesMissingFilesFoldersAndFifosWithoutBlocking) {
    ScratchFolder scratch;
    std::string contents, error;
    EXPECT_FALSE(readWholeFile(scratch / "absent", 1024, contents, &error));
    EXPECT_NE(error.find("absent"), std::string::npos);
    EXPECT_FALSE(readWholeFile(scratch.path(), 1024, contents, &error));
    const auto fifo = scratch / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to this fifo, so a reader that opened it in the ordinary blocking way would
    // hang the test here instead of failing it.
    EXPECT_FALSE(readWholeFile(fifo, 1024, contents, &error));
}

// The three variables cover the three cases: an absolute path is used as it is, while a relative
// one and an unset one both fall back to the default folder under HOME.
TEST(AppPaths, FollowXdgVariablesAndIgnoreRelativeOnes) {
    ScopedEnvironment home("HOME", "/home/tester");
    ScopedEnvironment data("XDG_DATA_HOME", "/xdg/data");
    ScopedEnvironment cache("XDG_CACHE_HOME", "relative/cache");
    ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(paths::applicationSupportDirectory("Velloro"), "/xdg/data/Velloro");
    EXPECT_EQ(paths::cacheDirectory("lumbra"), "/home/tester/.cache/lumbra");
    EXPECT_EQ(paths::defaultsFile(), "/home/tester/.config/Velloro/defaults.json");
}

TEST(AppPaths, PrivateTemporaryFolderIsOursAndClosed) {
    const auto folder = paths::privateTemporaryDirectory();
    struct stat info {};
    // lstat doesn't follow links, so a symbolic link standing in for the folder would fail the
    // S_ISDIR check.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    // The mask 0077 covers all permission bits of group and others; none of them may be set.
    EXPECT_EQ(info.st_mode & 0077, 0u);
    EXPECT_EQ(paths::privateTemporaryDirectory(), folder);
}

TEST(AppPaths, FolderMadeUnderTmpdirIsRemovedAtExitWhenEmpty) {
    // The child gets this variable in its environment. Should it ever reach this test, it stops
    // here instead of starting a child of its own.
    if (std::getenv("IVRA_TEST_CHILD") != nullptr) GTEST_SKIP() << "runs only as the parent";
    ScratchFolder scratch;
    // A fresh process of this test binary makes its folder under TMPDIR and exits.
    std::vector<std::string> environment{"TMPDIR=" + scratch.path().string(), "IVRA_TEST_CHILD=1", "HOME=/nonexistent"};
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, so that vector must stay unchanged
    // until the spawn. The null entry after them ends the list, as posix_spawn expects.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The link leads to the running test binary, so the child is the same program whatever name it
    // was started under.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=AppPaths.PrivateTemporaryFolderIsOursAndClosed";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The folder is removed as the child exits, so the scratch folder can be judged only after the
    // child has been waited for.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

}  // namespace
}  // namespace ivra
