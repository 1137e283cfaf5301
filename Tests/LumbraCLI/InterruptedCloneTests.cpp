// Ctrl-C, SIGTERM and SIGHUP during lumbra-cli clone of a failing card: a
// card whose 256 KiB stretch fails, each failing read taking 100 ms as a card
// reader's retries do, served by lumbra-test-faultfs (needs FUSE). The clone
// stops at the read under way, writes its map and ends with 128 + the
// signal's number; resume-clone then completes the image to what a clone
// never stopped makes. So it does after SIGKILL, from the map the clone keeps
// current while it runs. A second stop signal ends the clone at once.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Support/FaultFs.hpp"

#include "LumbraCLI/CardFixtures.hpp"
#include "LumbraCLI/RunningCli.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumbra::ForensicBadBlockRange;
using lumbra::ForensicImageMap;
using lumbra::cli::testing::cliBinary;
using lumbra::cli::testing::RunningCli;
using lumbra::cli::testing::waitFor;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;
using Ranges = std::vector<ForensicBadBlockRange>;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

/// Failed reads of one 512-byte sector in a faultfs log: the finest retries.
int failedSectorReads(const std::string& log) {
    std::ifstream lines(log);
    std::uint64_t offset = 0, length = 0;
    std::string outcome;
    int count = 0;
    while (lines >> offset >> length >> outcome)
        if (length == 512 && outcome == "EIO") ++count;
    return count;
}

ForensicImageMap readMap(const std::string& image) {
    return lumbra::decodeForensicImageMap(readFile(lumbra::forensicMapPath(image)));
}

/// Each serve() mounts the card anew: a new file system to a resume, which
/// reads on only from the file its clone read, however alike the bytes. The
/// map is told the file `source` is now, as though the card had stayed
/// mounted where the clone read it.
void followRemountedCard(const std::string& image, const std::string& source) {
    ForensicImageMap map = readMap(image);
    struct stat info {};
    struct statfs volume {};
    ASSERT_EQ(stat(source.c_str(), &info), 0);
    ASSERT_EQ(statfs(source.c_str(), &volume), 0);
    lumbra::ForensicSourceIdentity identity;
    identity.kind = lumbra::ForensicSourceIdentity::Kind::file;
    identity.fileSystem = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    static_assert(sizeof volume.f_fsid <= sizeof identity.fileSystemId);
    std::memcpy(&identity.fileSystemId, &volume.f_fsid, sizeof volume.f_fsid);
    ASSERT_TRUE(map.sourceIdentity) << "the clone did not note which file it read";
    map.sourceIdentity = identity;
    writeFile(lumbra::forensicMapPath(image), lumbra::encodeForensicImageMap(map));
}

/// The clone's image and map, the card served again at `source`, once
/// resume-clone has completed them, compared with those of the clone never
/// stopped.
void expectResumedTo(const std::string& image, const std::string& source, const std::string& uninterrupted) {
    followRemountedCard(image, source);
    const auto resumed = runProgram({cliBinary(), "resume-clone", lumbra::forensicMapPath(image)});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out;
    const ForensicImageMap done = readMap(image);
    const ForensicImageMap expected = readMap(uninterrupted);
    EXPECT_EQ(done.badRanges, expected.badRanges);
    EXPECT_EQ(done.rescuedBytes, expected.rescuedBytes);
    EXPECT_EQ(done.sha256, expected.sha256);
    EXPECT_TRUE(readFile(image) == readFile(uninterrupted)) << "the resumed image differs from the uninterrupted one";
}

class InterruptedClone : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
        std::string bytes(8 * MiB, '\0');
        std::mt19937 random(120);
        for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
        writeFile(card, bytes);
        fs::create_directories(mountpoint);
    }

    /// The card served at the mount point, each failing read taking
    /// `failDelayMs`, in place of what was served there before.
    bool serve(unsigned failDelayMs) {
        mount.reset();
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.failing = {{stretch.offset, stretch.length}};
        options.failDelayMs = failDelayMs;
        options.log = readsLog;
        mount.emplace(card, mountpoint, options);
        return mount->ok();
    }

    ScratchFolder folder;
    const std::string card = folder.file("card.img");
    const std::string mountpoint = folder.file("mnt");
    const std::string readsLog = folder.file("reads.log");
    const std::string source = mountpoint + "/disk.img";
    const ForensicBadBlockRange stretch{3 * MiB + 64 * KiB, 256 * KiB};
    std::optional<lumbra::testsupport::FaultFsMount> mount;  // goes before the folder
};

TEST_F(InterruptedClone, AStopEndsTheCloneWithItsMapAndResumeCloneCompletesIt) {
    // The image a clone that is never stopped makes.
    const std::string uninterrupted = folder.file("uninterrupted.img");
    ASSERT_TRUE(serve(0)) << "lumbra-test-faultfs did not mount";
    const auto run = runProgram({cliBinary(), "clone", source, uninterrupted});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const ForensicImageMap expected = readMap(uninterrupted);
    ASSERT_EQ(expected.badRanges, Ranges{stretch});

    struct Case {
        int signal;
        int status;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(strsignal(c.signal));
        const std::string image = folder.file("stopped.img");
        const std::string said = folder.file("clone.log");
        {
            fs::remove(readsLog);
            ASSERT_TRUE(serve(100)) << "lumbra-test-faultfs did not mount";
            RunningCli clone({"clone", source, image}, said);
            // Stopped while it retries the failing stretch sector by sector,
            // which alone would take a minute at 100 ms a failing read.
            ASSERT_TRUE(waitFor([&] { return failedSectorReads(readsLog) >= 2; })) << readFile(said);
            clone.signal(c.signal);
            ASSERT_TRUE(clone.endsWithin(10s)) << "the clone went on after the stop: " << readFile(said);
            EXPECT_EQ(clone.wait(), c.status) << readFile(said);
        }
        const std::string output = readFile(said);
        EXPECT_NE(output.find("Stopped at "), std::string::npos) << output;
        EXPECT_NE(output.find("lumbra resume-clone " + lumbra::forensicMapPath(image)), std::string::npos) << output;

        // What was read is in the image; only the fast block that failed is
        // listed as bad, the rest of it not retried yet.
        const ForensicImageMap stopped = readMap(image);
        EXPECT_TRUE(stopped.pendingRanges.empty());
        EXPECT_EQ(stopped.rescuedBytes + stopped.badBytes, stopped.totalBytes);
        for (const auto& range : stopped.badRanges) {
            EXPECT_GE(range.offset, 3 * MiB);
            EXPECT_LE(range.offset + range.length, 4 * MiB);
        }
        EXPECT_LT(stopped.rescuedBytes, expected.rescuedBytes);

        ASSERT_TRUE(serve(0)) << "lumbra-test-faultfs did not mount";
        expectResumedTo(image, source, uninterrupted);
    }
}

// A closed terminal (SIGHUP) stops the clone as Ctrl-C does; SIGKILL ends it
// where it is, and the map it keeps current while it runs is one that
// resume-clone completes.
TEST_F(InterruptedClone, AHangUpOrAKillLeavesAMapThatResumeCloneCompletes) {
    const std::string uninterrupted = folder.file("uninterrupted.img");
    ASSERT_TRUE(serve(0)) << "lumbra-test-faultfs did not mount";
    const auto run = runProgram({cliBinary(), "clone", source, uninterrupted});
    ASSERT_EQ(run.exitCode, 0) << run.out;

    struct Case {
        int signal;
        int status;  ///< as RunningCli::wait gives it: minus the signal that ended the process
    };
    for (const Case c : {Case{SIGKILL, -SIGKILL}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(c.signal));
        const std::string image = folder.file("stopped.img");
        const std::string said = folder.file("clone.log");
        {
            fs::remove(readsLog);
            ASSERT_TRUE(serve(100)) << "lumbra-test-faultfs did not mount";
            RunningCli clone({"clone", source, image}, said);
            ASSERT_TRUE(waitFor([&] { return failedSectorReads(readsLog) >= 2; })) << readFile(said);
            clone.signal(c.signal);
            EXPECT_EQ(clone.wait(), c.status) << readFile(said);
        }
        if (c.signal == SIGHUP) {
            EXPECT_NE(readFile(said).find("Stopped at "), std::string::npos) << readFile(said);
        }
        ASSERT_TRUE(fs::exists(lumbra::forensicMapPath(image))) << "no map was left";
        const ForensicImageMap left = readMap(image);
        std::uint64_t pending = 0;
        for (const auto& range : left.pendingRanges) pending += range.length;
        EXPECT_EQ(left.rescuedBytes + left.badBytes + pending, left.totalBytes);
        EXPECT_FALSE(left.sha256);

        ASSERT_TRUE(serve(0)) << "lumbra-test-faultfs did not mount";
        expectResumedTo(image, source, uninterrupted);
    }
}

/// Failed reads of any size in a faultfs log.
int failedReads(const std::string& log) {
    std::ifstream lines(log);
    std::uint64_t offset = 0, length = 0;
    std::string outcome;
    int count = 0;
    while (lines >> offset >> length >> outcome)
        if (outcome == "EIO") ++count;
    return count;
}

// The map is brought up to date while the retry pass runs, so a clone killed
// there leaves the retries it made to the map: the resume makes only those
// that were not made yet, and ends with the image of a clone never stopped.
TEST_F(InterruptedClone, AKilledCloneIsResumedFromItsMapsLastUpdateInTheRetryPass) {
    const std::string uninterrupted = folder.file("uninterrupted.img");
    ASSERT_TRUE(serve(0)) << "lumbra-test-faultfs did not mount";
    const auto run = runProgram({cliBinary(), "clone", source, uninterrupted});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const int uninterruptedFailures = failedReads(readsLog);

    const std::string image = folder.file("killed.img");
    const std::string said = folder.file("clone.log");
    {
        ASSERT_TRUE(serve(100)) << "lumbra-test-faultfs did not mount";
        RunningCli clone({"clone", source, image}, said);
        // At 100 ms a failing read, the retries take about a minute: the map
        // is updated while they run.
        const auto retriesNoted = [&] {
            try {
                return readMap(image).retriedBefore.value_or(0) > stretch.offset;
            } catch (const std::exception&) {
                return false;  // not written yet
            }
        };
        ASSERT_TRUE(waitFor(retriesNoted)) << "the map was not updated during the retry pass: " << readFile(said);
        clone.signal(SIGKILL);
        EXPECT_EQ(clone.wait(), -SIGKILL);
    }
    const ForensicImageMap left = readMap(image);
    EXPECT_TRUE(left.pendingRanges.empty());
    EXPECT_EQ(left.rescuedBytes + left.badBytes, left.totalBytes);

    fs::remove(readsLog);
    ASSERT_TRUE(serve(0)) << "lumbra-test-faultfs did not mount";
    expectResumedTo(image, source, uninterrupted);
    // Not one failing read below the position the map noted is made again.
    EXPECT_LT(failedReads(readsLog), uninterruptedFailures);
    std::ifstream lines(readsLog);
    std::uint64_t offset = 0, length = 0;
    std::string outcome;
    while (lines >> offset >> length >> outcome)
        if (outcome == "EIO") {
            EXPECT_GE(offset, left.retriedBefore.value_or(0)) << "asked again: " << offset << " " << length;
        }
}

/// Whether the clone (`clone`) waits in the kernel for an answer that the
/// held server (`server`) keeps back: one of the server's threads pauses.
bool waitsOnHeldServer(pid_t clone, pid_t server) {
    if (readFile("/proc/" + std::to_string(clone) + "/stack").find("request_wait_answer") == std::string::npos)
        return false;
    std::error_code error;
    for (fs::directory_iterator task("/proc/" + std::to_string(server) + "/task", error), end; !error && task != end;
         task.increment(error))
        if (readFile((task->path() / "wchan").string()).find("pause") != std::string::npos) return true;
    return false;
}

// After a first stop signal, a second one ends the clone at once, whatever
// the first was, even while the clone waits on a read: here the card's server
// holds the read under way, and the second signal ends the process with that
// signal, not with the first one's orderly stop.
TEST_F(InterruptedClone, ASecondStopSignalEndsTheCloneAtOnce) {
    std::string ownStack;
    if (!(std::ifstream("/proc/self/stack") >> ownStack))
        GTEST_SKIP() << "the kernel's stack of a process cannot be read here (needs root): cannot tell a held read";
    struct Case {
        int first;
        int second;
    };
    for (const Case c : {Case{SIGINT, SIGTERM}, Case{SIGHUP, SIGINT}}) {
        SCOPED_TRACE(std::string(strsignal(c.first)) + ", then " + strsignal(c.second));
        const std::string said = folder.file("clone.log");
        fs::remove(readsLog);
        ASSERT_TRUE(serve(100)) << "lumbra-test-faultfs did not mount";
        RunningCli clone({"clone", source, folder.file("stopped.img")}, said);
        ASSERT_TRUE(waitFor([&] { return failedSectorReads(readsLog) >= 2; })) << readFile(said);
        mount->hold();
        ASSERT_TRUE(waitFor([&] { return waitsOnHeldServer(clone.pid(), mount->pid()); }))
            << "the clone did not come to a held read";
        clone.signal(c.first);
        clone.signal(c.second);
        mount->release();
        EXPECT_EQ(clone.wait(), -c.second) << readFile(said);
    }
}

}  // namespace
