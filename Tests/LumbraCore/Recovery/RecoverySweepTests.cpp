// What a run removes before it copies, and what it never touches: it sweeps the
// leftovers of killed runs only in the destination and in the folders its own
// copies go into, on the destination's file system; the rest of the tree (a
// user's own folders, a share mounted below it) is neither read nor changed. A
// stop while another run holds the destination ends the wait.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "../Carving/CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Recovery/RecoveryManifest.hpp"
#include "LumbraCore/Engine/Recovery/RecoveryRecords.hpp"
#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"
#include "Support/FaultFs.hpp"

namespace lumbra {
namespace {

using namespace carving_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

RecoverableFileItem photoItem(const fs::path& source, std::string name, std::uint64_t offset, std::int64_t length) {
    return rawCarvedItem(source, std::move(name), offset, length, RescueFileCategory::photo);
}

class RecoverySweep : public ::testing::Test {
protected:
    void SetUp() override {
        image = randomBytes(256 * 1024, 5);
        source = folder / "card.img";
        writeFile(source, image);
        destination = folder / "out";
        fs::create_directories(destination);
    }
    // The run on a thread of its own, so a run that hangs fails the test instead of holding it.
    std::future<RecoveryBatchResult> start(std::vector<RecoverableFileItem> items,
                                           FileCarvingEngine::ShouldCancel shouldCancel = {}) const {
        return std::async(std::launch::async, [this, items = std::move(items), shouldCancel] {
            return FileCarvingEngine().recoverItems(items, destination.string(), source.string(), std::nullopt, true,
                                                    true, false, shouldCancel);
        });
    }

    ScratchFolder folder;
    Bytes image;
    fs::path source;
    fs::path destination;
};

TEST_F(RecoverySweep, AShareThatStoppedAnsweringBelowACategoryFolderNeitherHoldsTheRunNorIsTouched) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount the test's FUSE file system";
    if (const auto reason = testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    const fs::path share = destination / "Videos/nas";
    fs::create_directories(share);
    const fs::path served = folder / "served.bin";
    writeFile(served, text("a file on the share"));
    const testsupport::FaultFsMount mount(served, share, {});
    ASSERT_TRUE(mount.ok()) << "cannot mount lumbra-test-faultfs at " << share;

    // The share stops answering; this run copies photos only.
    mount.hold();
    auto run = start({photoItem(source, "a.jpg", 0, 4096)});
    const bool ended = run.wait_for(30s) == std::future_status::ready;
    mount.release();
    const RecoveryBatchResult result = run.get();
    ASSERT_TRUE(ended) << "the run waited on a share it copies nothing into";

    EXPECT_EQ(result.recoveredCount, 1);
    EXPECT_TRUE(readFile(destination / "Photos/a.jpg") == Bytes(image.begin(), image.begin() + 4096));
    std::set<std::string> onShare;
    for (const auto& entry : fs::directory_iterator(share)) onShare.insert(entry.path().filename().string());
    EXPECT_EQ(onShare, std::set<std::string>{"disk.img"});
    EXPECT_TRUE(readFile(share / "disk.img") == text("a file on the share"));
}

TEST_F(RecoverySweep, NamesThatLookLikeALeftoverAreKeptWhereThisRunWritesNothingOrAWriterIsAlive) {
    // The run copies one photo into Photos. The user's files named like a
    // killed run's copy in folders it never writes into stay, whether someone
    // is writing them (without a lock) or not; so does a copy another run is
    // writing in Photos itself, which holds the lock such a writer takes.
    const fs::path deep = destination / "Documents/deep";
    const fs::path videos = destination / "Videos";
    fs::create_directories(deep);
    fs::create_directories(videos);
    fs::create_directories(destination / "Photos");
    const struct {
        const char* name;
        fs::path path;
    } untouched[] = {
        {"a user's file deep in Documents", deep / ".lumbra-incomplete-0123456789abcdef"},
        {"a user's file being written", deep / ".lumbra-incomplete-00000000000000aa"},
        {"a category folder this run does not write into", videos / ".lumbra-incomplete-fedcba9876543210"},
    };
    for (const auto& c : untouched) writeFile(c.path, text("the user's bytes"));
    const int unlockedWriter = open(untouched[1].path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(unlockedWriter, 0);
    const int photos = open((destination / "Photos").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(photos, 0);
    const SafeOutputNames::CreatedFile otherRun = SafeOutputNames::createIncompleteFile(photos);
    ASSERT_GE(otherRun.fd, 0);

    const RecoveryBatchResult result = start({photoItem(source, "a.jpg", 0, 4096)}).get();
    EXPECT_EQ(result.recoveredCount, 1);
    for (const auto& c : untouched) {
        ASSERT_TRUE(fs::exists(c.path)) << c.name;
        EXPECT_TRUE(readFile(c.path) == text("the user's bytes")) << c.name;
    }
    EXPECT_TRUE(fs::exists(destination / "Photos" / otherRun.name)) << "another run's copy under way";
    close(otherRun.fd);
    close(photos);
    close(unlockedWriter);
}

TEST_F(RecoverySweep, AStopWhileAnotherRunHoldsTheDestinationEndsTheWait) {
    // Another run holds the destination for as long as the test wants.
    const int holder = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::atomic<bool> stop = false;
    auto run = start({photoItem(source, "a.jpg", 0, 4096), photoItem(source, "b.jpg", 4096, 4096)},
                     [&stop] { return stop.load(); });
    EXPECT_NE(run.wait_for(300ms), std::future_status::ready) << "the run did not wait for the destination";
    stop = true;
    const bool ended = run.wait_for(10s) == std::future_status::ready;
    close(holder);
    const RecoveryBatchResult result = run.get();
    ASSERT_TRUE(ended) << "a stop did not end the wait for the destination";

    EXPECT_EQ(result.recoveredCount, 0);
    EXPECT_EQ(result.failedCount, 0);
    EXPECT_EQ(result.uncopiedCount, 2);
    EXPECT_FALSE(result.manifestPath);
    EXPECT_FALSE(result.htmlReportPath);
    EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(RecoverySweep, ARunThatAddsNothingToAnEarlierManifestDoesNotClaimIt) {
    const RecoveryBatchResult first = start({photoItem(source, "a.jpg", 0, 4096)}).get();
    ASSERT_TRUE(first.manifestPath);
    const Bytes manifest = readFile(*first.manifestPath);

    // The second run's only item lies beyond the source's end: it writes no row.
    const RecoveryBatchResult second = start({photoItem(source, "b.jpg", 1 << 30, 4096)}).get();
    EXPECT_EQ(second.failedCount, 1);
    EXPECT_FALSE(second.manifestPath) << *second.manifestPath;
    EXPECT_FALSE(second.unwrittenManifest);
    EXPECT_TRUE(second.recordNotices.empty()) << second.recordNotices.front();
    EXPECT_TRUE(second.htmlReportPath);
    EXPECT_TRUE(readFile(*first.manifestPath) == manifest);
}

TEST_F(RecoverySweep, TheNextRunListsOnceEachFileAKilledRunNamedWithoutItsRow) {
    // Three runs were killed while their copies took their names: one after
    // the name, before its row; one after its row too; one before the name.
    const fs::path photos = destination / "Photos";
    fs::create_directories(photos);
    writeFile(destination / RecoveryManifest::fileName, text(RecoveryManifest::headerLine));
    const int root = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder = open(photos.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    ASSERT_GE(folder, 0);
    auto killedRun = [&](const std::string& name, bool named, bool listed) {
        const SafeOutputNames::CreatedFile copy = SafeOutputNames::createIncompleteFile(folder);
        ASSERT_GE(copy.fd, 0);
        ASSERT_EQ(write(copy.fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
        const std::string start = RecoveryManifest::lineStart(name, RescueFileCategory::photo,
                                                              RescueSourceKind::rawCarve, 5, RescueIntegrity::excellent,
                                                              std::string(64, 'a'));
        PendingRow note(root, copy.fd, copy.name, RecoveryManifest::fileName, {"Photos"}, start);
        if (named) {
            ASSERT_EQ(renameat(folder, copy.name.c_str(), folder, name.c_str()), 0);
        }
        if (listed) {
            std::ofstream manifest(destination / RecoveryManifest::fileName, std::ios::app);
            manifest << "\n" << start << RecoveryManifest::destinationColumn((photos / name).string());
        }
        note.keep();  // the run dies here: its note stays, and its locks go
        close(copy.fd);
    };
    killedRun("named.jpg", true, false);
    killedRun("listed.jpg", true, true);
    killedRun("unnamed.jpg", false, false);
    // A note of an earlier build, which held the folder's path as well, is read too.
    const SafeOutputNames::CreatedFile earlier = SafeOutputNames::createIncompleteFile(folder);
    ASSERT_GE(earlier.fd, 0);
    struct stat copy {};
    ASSERT_EQ(fstat(earlier.fd, &copy), 0);
    close(earlier.fd);
    ASSERT_EQ(renameat(folder, earlier.name.c_str(), folder, "earlier.jpg"), 0);
    std::string earlierNote;
    for (const std::string& field :
         {std::to_string(copy.st_ino), std::string(RecoveryManifest::fileName), std::string("Photos"), photos.string(),
          RecoveryManifest::lineStart("earlier.jpg", RescueFileCategory::photo, RescueSourceKind::rawCarve, 5,
                                      RescueIntegrity::good, std::string(64, 'b'))})
        earlierNote += std::to_string(field.size()) + ":" + field;
    writeFile(destination / (".lumbra-row-" + earlier.name.substr(SafeOutputNames::incompletePrefix.size())),
              text(earlierNote));

    const RecoveryBatchResult result = start({photoItem(source, "a.jpg", 0, 4096)}).get();
    close(folder);
    close(root);
    EXPECT_EQ(result.recoveredCount, 1);
    std::istringstream manifest(std::string(readText(destination / RecoveryManifest::fileName)));
    std::multiset<std::string> listed;
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) listed.insert(line.substr(line.rfind(",\"") + 2));
    const std::multiset<std::string> expected{(photos / "a.jpg").string() + "\"", (photos / "listed.jpg").string() + "\"",
                                              (photos / "named.jpg").string() + "\"",
                                              (photos / "earlier.jpg").string() + "\""};
    EXPECT_EQ(listed, expected);
    std::set<std::string> left;
    for (const fs::path& where : {destination, photos})
        for (const auto& entry : fs::directory_iterator(where))
            if (entry.path().filename().string().front() == '.') left.insert(entry.path().string());
    EXPECT_TRUE(left.empty()) << *left.begin();
}

// A note is a file anyone could leave in the destination: one whose folder
// leads up out of it, or whose manifest name is a path, lists nothing.
TEST_F(RecoverySweep, ANoteLeadingOutOfTheDestinationListsNothing) {
    const fs::path outside = destination.parent_path() / "outside";
    fs::create_directories(outside);
    writeFile(destination / RecoveryManifest::fileName, text(RecoveryManifest::headerLine));
    const int root = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int there = open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    ASSERT_GE(there, 0);
    const struct {
        const char* name;
        std::vector<std::string> folders;
        std::string manifest;
    } notes[] = {
        {"up.jpg", {"..", "outside"}, RecoveryManifest::fileName},
        {"path.jpg", {}, "../out/" + std::string(RecoveryManifest::fileName)},
    };
    for (const auto& n : notes) {
        const int folder = n.folders.empty() ? root : there;
        const SafeOutputNames::CreatedFile copy = SafeOutputNames::createIncompleteFile(folder);
        ASSERT_GE(copy.fd, 0);
        const std::string start = RecoveryManifest::lineStart(n.name, RescueFileCategory::photo,
                                                              RescueSourceKind::rawCarve, 5, RescueIntegrity::excellent,
                                                              std::string(64, 'a'));
        PendingRow note(root, copy.fd, copy.name, n.manifest, n.folders, start);
        ASSERT_EQ(renameat(folder, copy.name.c_str(), folder, n.name), 0);
        note.keep();
        close(copy.fd);
    }
    const RecoveryBatchResult result = start({photoItem(source, "a.jpg", 0, 4096)}).get();
    close(there);
    close(root);
    EXPECT_EQ(result.recoveredCount, 1);
    const std::string manifest = readText(destination / RecoveryManifest::fileName);
    EXPECT_EQ(manifest.find("up.jpg"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("path.jpg"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace lumbra

namespace lumbra {
namespace {

// The manifest's records: a line feed inside quotes belongs to its record.
std::multiset<std::string> manifestRecords(const std::string& manifest) {
    std::multiset<std::string> records;
    std::string record;
    bool quoted = false;
    for (const char c : manifest + "\n") {
        if (c == '\n' && !quoted) {
            records.insert(std::exchange(record, {}));
            continue;
        }
        if (c == '"') quoted = !quoted;
        record.push_back(c);
    }
    records.erase(std::string(RecoveryManifest::headerLine));
    return records;
}

TEST_F(RecoverySweep, TheNextRunListsOnceFilesOfAKilledRunWhoseNamesHoldATabOrALineFeed) {
    // Names from a folder scan or a deleted entry may hold any character; the
    // copy's name on disk is made safe, the manifest keeps the name as found.
    const fs::path photos = destination / "Photos";
    fs::create_directories(photos);
    writeFile(destination / RecoveryManifest::fileName, text(RecoveryManifest::headerLine));
    const int root = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder = open(photos.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    ASSERT_GE(folder, 0);
    const struct {
        std::string name;
        const char* onDisk;
        bool listed;  // killed after its row was appended, before its note was removed
    } killed[] = {
        {"tab\there.jpg", "tab_here.jpg", false},
        {"\tleading tab.jpg", "_leading tab.jpg", false},
        {"line\nfeed.jpg", "line_feed.jpg", false},
        {"listed\nline \"feed\".jpg", "listed_line _feed_.jpg", true},
    };
    std::multiset<std::string> expected;
    for (const auto& k : killed) {
        const SafeOutputNames::CreatedFile copy = SafeOutputNames::createIncompleteFile(folder);
        ASSERT_GE(copy.fd, 0);
        const std::string start = RecoveryManifest::lineStart(k.name, RescueFileCategory::photo,
                                                              RescueSourceKind::rawCarve, 0, RescueIntegrity::excellent,
                                                              std::string(64, 'c'));
        PendingRow note(root, copy.fd, copy.name, RecoveryManifest::fileName, {"Photos"}, start);
        ASSERT_EQ(renameat(folder, copy.name.c_str(), folder, k.onDisk), 0);
        const std::string row = start + RecoveryManifest::destinationColumn((photos / k.onDisk).string());
        if (k.listed) {
            std::ofstream manifest(destination / RecoveryManifest::fileName, std::ios::app);
            manifest << "\n" << row;
        }
        note.keep();  // the run dies here
        close(copy.fd);
        expected.insert(row);
    }

    const RecoveryBatchResult result = start({photoItem(source, "a.jpg", 0, 4096)}).get();
    close(folder);
    close(root);
    ASSERT_EQ(result.recoveredCount, 1);
    std::multiset<std::string> listed = manifestRecords(readText(destination / RecoveryManifest::fileName));
    const auto own = std::find_if(listed.begin(), listed.end(),
                                  [](const std::string& row) { return row.starts_with("\"a.jpg\""); });
    ASSERT_NE(own, listed.end());
    listed.erase(own);
    EXPECT_EQ(listed, expected);
    for (const auto& entry : fs::directory_iterator(destination))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(RecoverySweep, ANoteOfThisUserThatAWriterLeftUnfinishedIsRemoved) {
    // What a run killed while it wrote a note in place (as an earlier build
    // did) left: an empty note or a cut one. A whole note that does not read
    // as one is named and kept; another user's note and one whose writer
    // still holds it are not this run's to judge.
    writeFile(destination / RecoveryManifest::fileName, text(RecoveryManifest::headerLine));
    const std::string whole = "3:123" + std::string("19:") + RecoveryManifest::fileName + "6:Photos" + "5:a,b,c";
    enum class Left { removed, named, kept };
    const struct {
        const char* what;
        const char* name;
        std::string contents;
        Left left;
    } notes[] = {
        {"an empty note", ".lumbra-row-00000000000000a1", "", Left::removed},
        {"a note cut in a field", ".lumbra-row-00000000000000a2", whole.substr(0, 20), Left::removed},
        {"a note cut in a length", ".lumbra-row-00000000000000a3", whole.substr(0, 28), Left::removed},
        {"a whole note whose line is not a manifest line", ".lumbra-row-00000000000000a4", whole, Left::named},
        {"an empty note a live writer holds", ".lumbra-row-00000000000000a5", "", Left::kept},
        {"another user's empty note", ".lumbra-row-00000000000000a6", "", Left::kept},
    };
    for (const auto& n : notes) writeFile(destination / n.name, text(n.contents));
    const int held = open((destination / notes[4].name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const bool otherUser = geteuid() == 0 && chown((destination / notes[5].name).c_str(), 65534, 65534) == 0;

    const RecoveryBatchResult result = start({photoItem(source, "a.jpg", 0, 4096)}).get();
    close(held);
    EXPECT_EQ(result.recoveredCount, 1);
    std::string notices;
    for (const std::string& notice : result.recordNotices) notices += notice + "\n";
    for (const auto& n : notes) {
        if (&n == &notes[5] && !otherUser) continue;  // only root can give a file to another user
        EXPECT_EQ(fs::exists(destination / n.name), n.left != Left::removed) << n.what;
        EXPECT_EQ(notices.find(n.name) != std::string::npos, n.left == Left::named) << n.what << "\n" << notices;
    }
    EXPECT_EQ(manifestRecords(readText(destination / RecoveryManifest::fileName)).size(), 1u);
}

}  // namespace
}  // namespace lumbra
