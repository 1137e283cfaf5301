// Remembered files and folders on real temporary folders, with the defaults
// file read back by jq.

#include <gtest/gtest.h>

#include <fstream>

#include "IvraKit/Foundation/Base64.hpp"
#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/IvraSecurityBookmarkStore.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

// The dots are part of one flat key, so the jq programs below quote it as `.["..."]`; unquoted, jq
// would read nested objects.
constexpr const char* storageKey = "com.velloro.test.bookmarks";

// The tests write through `store` and read the file back through jq, so the stored form is checked
// by something other than the code that wrote it.
class BookmarkStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, which is why `jq` below can
        // dereference the located path unchecked.
        if (!IvraBinaryLocator::locate("jq")) GTEST_SKIP() << "jq is not installed";
        // The capital in "Zeta" matters: byte order puts 'Z' (0x5A) before 'a' (0x61), while a
        // sort that ignores case would put alpha first.
        std::filesystem::create_directories(folder / "data" / "alpha");
        std::filesystem::create_directories(folder / "data" / "Zeta");
        std::ofstream(folder / "data" / "report.txt") << "text";
    }

    /// jq's answer for `program` over the defaults file, one line per result.
    std::vector<std::string> jq(const std::string& program) const {
        const auto result = IvraProcessRunner::run(*IvraBinaryLocator::locate("jq"),
                                                   {"-r", program, defaultsFile.string()}, std::nullopt,
                                                   std::nullopt, true);
        EXPECT_EQ(result.exitCode, 0) << result.stderrString();
        std::vector<std::string> lines;
        std::string text = result.stdoutString();
        // Takes just the text before each newline, so "a\nb\n" gives two lines, empty output gives
        // none, and a last line without its newline would be dropped.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // jq's `keys` sorts by itself, so this shows which keys exist; the store's own order is seen
    // through `resolveAllBookmarks`.
    std::vector<std::string> storedKeys() const { return jq(std::string(".[\"") + storageKey + "\"] | keys[]"); }
    std::string data(const std::string& name) const { return (folder / "data" / name).string(); }

    // Declaration order matters: `defaultsFile` is built from `folder`, and `store` from
    // `defaultsFile`.
    ivra::testing::ScratchFolder folder;
    std::filesystem::path defaultsFile = folder / "config" / "defaults.json";
    IvraSecurityBookmarkStore store{storageKey, DefaultsStore(defaultsFile)};
};

TEST_F(BookmarkStoreTest, OneEntryPerStandardizedPathSortedAsPlainText) {
    store.saveBookmark(data("report.txt"));
    // Normalizes to the same data/report.txt as the line above, so it must replace that entry and
    // not add a second.
    store.saveBookmark(folder / "data" / "." / "alpha" / ".." / "report.txt");
    // Saving drops the trailing slash, whereas removal further down compares the key as given.
    store.saveBookmark(data("alpha") + "/");
    store.saveBookmark(data("Zeta"));
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{data("Zeta"), data("alpha"), data("report.txt")}));
    // `unique[]` folds the value types together, so a single "string" means that no entry holds
    // another type.
    EXPECT_EQ(jq(std::string(".[\"") + storageKey + "\"] | map(type) | unique[]"), (std::vector<std::string>{"string"}));
    const std::vector<std::filesystem::path> expected = {data("Zeta"), data("alpha"), data("report.txt")};
    EXPECT_EQ(store.resolveAllBookmarks(), expected);

    // A key that differs from the stored one (a trailing "/") removes nothing.
    store.removeBookmark(data("alpha") + "/");
    EXPECT_EQ(store.resolveAllBookmarks(), expected);
    store.removeBookmark(data("alpha"));
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{data("Zeta"), data("report.txt")}));
}

TEST_F(BookmarkStoreTest, GoneItemsAreLeftOutButKeptAndReplacedOnesStillResolve) {
    store.saveBookmark(data("report.txt"));
    store.saveBookmark(data("alpha"));
    std::filesystem::remove(data("alpha"));
    EXPECT_EQ(store.resolveAllBookmarks(), (std::vector<std::filesystem::path>{data("report.txt")}));
    // Resolving must not prune: alpha is missing from the result above, yet its key is still in
    // the file.
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{data("alpha"), data("report.txt")}));

    // Written anew, the file has another inode: the bookmark is stale, not lost.
    std::filesystem::remove(data("report.txt"));
    std::ofstream(data("report.txt")) << "new";
    EXPECT_EQ(store.resolveAllBookmarks(), (std::vector<std::filesystem::path>{data("report.txt")}));
}

TEST_F(BookmarkStoreTest, MissingItemsAndForeignValuesStoreNothingOrReadEmpty) {
    EXPECT_THROW(store.saveBookmark(data("missing.txt")), std::system_error);
    // The failed save must throw before anything is written, so not even an empty defaults file
    // appears.
    EXPECT_FALSE(std::filesystem::exists(defaultsFile));

    // A second store on the same file plants the values, so `store` has to notice what was written
    // past it.
    DefaultsStore defaults(defaultsFile);
    // In turn: neither object nor list, a list, an object with a non-text value, and an object
    // whose text is not base64. None may throw.
    for (const json::Value& foreign : {json::Value(42), json::Value::array({"x"}),
                                        json::Value({{"/a", "QUJD"}, {"/b", 7}}), json::Value({{"/a", "not base64!"}})}) {
        ASSERT_EQ(defaults.setValue(storageKey, foreign), "");
        EXPECT_TRUE(store.resolveAllBookmarks().empty()) << foreign.dump();
    }
    // The last foreign object, with its "/a" entry, is still stored here; the save replaces it,
    // since report.txt is the one key left.
    store.saveBookmark(data("report.txt"));
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{data("report.txt")}));

    // Records that are not ours, or of another version, resolve to nothing.
    auto record = IvraSecurityBookmarkStore::bookmarkData(data("report.txt"));
    EXPECT_EQ(IvraSecurityBookmarkStore::resolveBookmarkData(record), std::filesystem::path(data("report.txt")));
    // One changed byte in an otherwise valid record is enough to have it refused.
    record[4] = 2;
    EXPECT_FALSE(IvraSecurityBookmarkStore::resolveBookmarkData(record).has_value());
    // Shorter than the index changed above, so the length has to be checked before the fields are
    // read.
    EXPECT_FALSE(IvraSecurityBookmarkStore::resolveBookmarkData(std::vector<std::uint8_t>{'I', 'V'}).has_value());
}

TEST_F(BookmarkStoreTest, ScopedAccessRunsTheBody) {
    // alpha was not saved in this test: access needs no bookmark, and the body's result is handed
    // back.
    EXPECT_EQ(store.withScopedAccess(data("alpha"), [] { return 7; }), 7);
    // The body's own exception type must come through unwrapped. `-> int` is spelled out because a
    // lambda that just throws would deduce void.
    EXPECT_THROW(store.withScopedAccess(data("alpha"), []() -> int { throw std::logic_error("body"); }),
                 std::logic_error);
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
    // Lengths 0 to 3 cover no, two and one padding signs. The last case reaches the two symbols of
    // the alphabet: FB FF splits into 62, 63, 63 and, filled with two zero bits, 60, which gives
    // "+//8"
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {{{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{0xFB, 0xFF}, "+/8="}};
    for (const auto& item : cases) {
        EXPECT_EQ(base64::encode(item.bytes), item.text);
        EXPECT_EQ(base64::decode(item.text), item.bytes) << item.text;
    }
    // In turn: a length that is no multiple of four, data after padding, too much padding, a
    // trailing newline, and a sign from the URL alphabet.
    for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v\n", "Zm-v"}) EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace ivra
