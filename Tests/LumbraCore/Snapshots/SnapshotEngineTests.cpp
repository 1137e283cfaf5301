// The snapshot engine without a Btrfs volume: the pure text builders and
// parsers, and the listing, mount and unmount against recorded tool runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/ScopedTimeZone.hpp"

namespace {

using lumbra::APFSSnapshotInfo;
using lumbra::APFSSnapshotRescueEngine;
using lumbra::SnapshotEngineSetup;

// A missing date becomes "-", so dated and undated rows can share one table of plain strings in
// the tests below.
std::string isoOf(const APFSSnapshotInfo& info) { return info.createdAt ? ivra::formatIsoDate(*info.createdAt) : "-"; }

// The listing text mixes real names with headings, a CRLF ending, leading noise, trailing spaces
// and a blank line. Of its ten lines, four are dropped (three headings and the blank one), which
// leaves six rows.
TEST(TmutilListing, ParsesNamesTimestampsAndKindsNewestFirst) {
    // Times in the snapshot names are local. POSIX zone strings count west of Greenwich as
    // positive, so "TRT-3" is UTC+3 and the name's 10:11:12 has to come back as 07:11:12Z. The
    // zone must be set before the parse.
    lumbra::testing::ScopedTimeZone zone("TRT-3");
    const std::string output =
        "Snapshots for disk /:\n"
        "SNAPSHOTS FOR DISK /System/Volumes/Data:\r\n"
        "com.apple.TimeMachine.2024-03-05-101112.local\n"
        "com.apple.os.update-ABCDEF0123456789\n"
        "   noise before com.apple.TimeMachine.2024-03-06-080000.local  \n"
        "my.custom.snapshot\n"
        "Heading without a full stop\n"
        "\n"
        "com.apple.TimeMachine.2024-13-05-101112.local\n"
        "com.apple.os.update-TimeMachine\n";
    const auto rows = APFSSnapshotRescueEngine::parseTmutilOutput(output, "/");
    struct Row {
        const char* id;
        const char* label;
        const char* created;
        const char* kind;
    };
    // Dated rows come first, newest on top; undated rows follow in their input order. Month 13
    // gives no date, yet the row stays and keeps its timestamp text as label. The last row shows
    // that "TimeMachine" anywhere in the name decides the kind, ahead of the os.update prefix.
    const Row expected[] = {
        {"com.apple.TimeMachine.2024-03-06-080000.local", "2024-03-06-080000", "2024-03-06T05:00:00Z",
         "Time Machine Local APFS"},
        {"com.apple.TimeMachine.2024-03-05-101112.local", "2024-03-05-101112", "2024-03-05T07:11:12Z",
         "Time Machine Local APFS"},
        {"com.apple.os.update-ABCDEF0123456789", "com.apple.os.update-ABCDEF0123456789", "-", "macOS Update Snapshot"},
        {"my.custom.snapshot", "my.custom.snapshot", "-", "APFS Local Snapshot"},
        {"com.apple.TimeMachine.2024-13-05-101112.local", "2024-13-05-101112", "-", "Time Machine Local APFS"},
        {"com.apple.os.update-TimeMachine", "com.apple.os.update-TimeMachine", "-", "Time Machine Local APFS"},
    };
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].id) << i;
        EXPECT_EQ(rows[i].timestampLabel, expected[i].label) << i;
        EXPECT_EQ(isoOf(rows[i]), expected[i].created) << i;
        EXPECT_EQ(rows[i].kindLabel, expected[i].kind) << i;
        EXPECT_EQ(rows[i].volumeMountPoint, "/");
    }
}

// Covers names that contain the quoting characters themselves, since each script is a single
// string that a shell parses again.
TEST(MountScripts, QuoteSingleQuotesAndEscapeTheElevatedStatement) {
    const APFSSnapshotInfo snapshot{"it's.snap", "/Volumes/Ana's Disk", "it's.snap", std::nullopt,
                                    "APFS Local Snapshot"};
    // Inside single quotes a shell has no escape, so each ' becomes '\'': close the quote, add an
    // escaped quote, open again. The path /tmp/a'b thus turns into '/tmp/a'\''b'.
    EXPECT_EQ(APFSSnapshotRescueEngine::buildReadOnlyMountScript(snapshot, "/tmp/a'b"),
              "mkdir -p '/tmp/a'\\''b'\n"
              "/sbin/mount_apfs -o rdonly,nobrowse -s 'it'\\''s.snap' '/Volumes/Ana'\\''s Disk' '/tmp/a'\\''b'");
    EXPECT_EQ(APFSSnapshotRescueEngine::buildUnmountScript("/tmp/a'b"), "/sbin/umount '/tmp/a'\\''b'");
    // Two layers apply in order: first the shell quoting, then AppleScript string escaping, which
    // puts a backslash before each " and each backslash. For x"y' the shell form ends in x"y'\'''
    // and the final text in x\"y'\\'''. The two commands are joined with && here, so a failed
    // mkdir prevents the mount.
    EXPECT_EQ(APFSSnapshotRescueEngine::buildElevatedShellStatement(snapshot, "/tmp/x\"y'"),
              "do shell script \"mkdir -p '/tmp/x\\\"y'\\\\''' && /sbin/mount_apfs -o rdonly,nobrowse -s "
              "'it'\\\\''s.snap' '/Volumes/Ana'\\\\''s Disk' '/tmp/x\\\"y'\\\\'''\" with administrator privileges");
}

TEST(BtrfsRows, BecomeSnapshotInfosNewestFirst) {
    // With UTC as the local zone, the otime text, the label and the ISO date all show the same
    // clock time.
    lumbra::testing::ScopedTimeZone zone("UTC0");
    // The undated line sits in the middle, so both the newest-first order and the rule that
    // undated rows go last need a real sort.
    const auto rows = APFSSnapshotRescueEngine::parseBtrfsOutput(
        "ID 257 gen 7 cgen 7 top level 256 otime 2026-12-13 12:45:21 path data/.snapshots/1/snapshot\n"
        "ID 260 gen 7 cgen 7 top level 256 otime - path undated\n"
        "ID 258 gen 8 cgen 8 top level 256 otime 2026-12-13 12:45:23 path data/.snapshots/2/snapshot\n",
        "/mnt/vol");
    ASSERT_EQ(rows.size(), 3u);
    // Compares whole records: the path serves as id, the label is the otime with its separators
    // turned into dashes (2026-12-13 12:45:23 gives 2026-12-13-124523), and the number after ID
    // becomes the subvolume id.
    EXPECT_EQ(rows[0], (APFSSnapshotInfo{"data/.snapshots/2/snapshot", "/mnt/vol", "2026-12-13-124523",
                                         ivra::parseIsoDate("2026-12-13T12:45:23Z"), "Btrfs Local Snapshot", 258}));
    EXPECT_EQ(rows[1].id, "data/.snapshots/1/snapshot");
    EXPECT_EQ(rows[1].subvolumeID, 257u);
    // An otime of "-" leaves no date, and the label falls back to the path.
    EXPECT_EQ(rows[2], (APFSSnapshotInfo{"undated", "/mnt/vol", "undated", std::nullopt, "Btrfs Local Snapshot", 260}));
}

// Records every tool run and answers with the canned result (or throws).
struct RecordingRunner {
    // Each entry is the executable followed by its arguments, in call order.
    std::vector<std::vector<std::string>> runs;
    ivra::IvraProcessResult answer;
    // The throw happens after the run is recorded, so a failed start still appears in runs.
    bool fails = false;
};

// Builds an engine setup that starts no real program. The closure shares ownership of the recorder
// and reads it on each call, so a test may change answer or fails after the engine has been
// constructed. Passing nullopt for btrfs stands for a system without the tool.
SnapshotEngineSetup recordingSetup(const std::shared_ptr<RecordingRunner>& recorder,
                                   std::optional<std::filesystem::path> btrfs = "/usr/bin/btrfs") {
    SnapshotEngineSetup setup;
    setup.helperPath = "/usr/libexec/lumbra/lumbra-snapshot-helper";
    setup.locateBtrfs = [btrfs] { return btrfs; };
    setup.run = [recorder](const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
        std::vector<std::string> run{executable.string()};
        run.insert(run.end(), arguments.begin(), arguments.end());
        recorder->runs.push_back(run);
        // ENOENT imitates a program that could not be started at all, as opposed to one that ran
        // and returned a failing status.
        if (recorder->fails) throw std::system_error(ENOENT, std::generic_category(), "spawn");
        return recorder->answer;
    };
    return setup;
}

ivra::IvraProcessResult resultOf(int status, std::string out, std::string err) {
    ivra::IvraProcessResult result;
    result.exitCode = status;
    result.stdout.assign(out.begin(), out.end());
    result.stderr.assign(err.begin(), err.end());
    return result;
}

// The record carries no subvolume id, so the 257 in the mounted path below can only come from the
// helper's answer.
const APFSSnapshotInfo listedSnapshot{"data/.snapshots/1/snapshot", "/mnt/vol", "2026-12-13-124521", std::nullopt,
                                      "Btrfs Local Snapshot"};

TEST(SnapshotMount, RunsTheHelperThroughPkexecWithAnArgumentVector) {
    auto recorder = std::make_shared<RecordingRunner>();
    recorder->answer = resultOf(0, "/run/lumbra/snapshots/1000/Lumbra-Snapshot-2026-12-13-124521-257\n", "");
    const APFSSnapshotRescueEngine engine(recordingSetup(recorder));
    // The result is the path the helper printed, without its newline, and not the /tmp path the
    // caller asked for. Callers have to use the returned path.
    EXPECT_EQ(engine.mountSnapshotReadOnlyWithElevation(listedSnapshot, "/tmp/Lumbra-Snapshot-2026-12-13-124521"),
              "/run/lumbra/snapshots/1000/Lumbra-Snapshot-2026-12-13-124521-257");
    // A trailing slash must not produce an empty folder name: the helper still receives
    // Lumbra-Snapshot-x.
    engine.mountSnapshotReadOnlyWithElevation(listedSnapshot, "/tmp/Lumbra-Snapshot-x/");
    // Only the last component of the requested path is passed on. Arguments stay separate, so this
    // route needs no shell quoting.
    const std::vector<std::vector<std::string>> expected{
        {"/usr/bin/pkexec", "/usr/libexec/lumbra/lumbra-snapshot-helper", "mount", "/mnt/vol",
         "data/.snapshots/1/snapshot", "Lumbra-Snapshot-2026-12-13-124521"},
        {"/usr/bin/pkexec", "/usr/libexec/lumbra/lumbra-snapshot-helper", "mount", "/mnt/vol",
         "data/.snapshots/1/snapshot", "Lumbra-Snapshot-x"},
    };
    EXPECT_EQ(recorder->runs, expected);
}

// The kept authorization covers only snapshots the user could reach; the
// helper answers 3 for any other, and the mount asks for its own action once.
TEST(SnapshotMount, ASnapshotBeyondTheUsersReachIsAskedForWithItsOwnAction) {
    // The answers are handed out one per run. An empty mounted means that the call threw.
    struct Case {
        std::vector<ivra::IvraProcessResult> answers;
        std::vector<std::string> verbs;
        std::optional<std::string> mounted;
    };
    const std::string path = "/run/lumbra/snapshots/1000/x-257";
    // Status 3 leads to exactly one second try with mount-restricted, whose outcome is final: 0
    // mounts, while 126 or another 3 fails. Status 2 is a plain refusal and gets no second try.
    const Case cases[] = {
        {{resultOf(3, "", "behind folders"), resultOf(0, path + "\n", "")}, {"mount", "mount-restricted"}, path},
        {{resultOf(3, "", "behind folders"), resultOf(126, "", "")}, {"mount", "mount-restricted"}, std::nullopt},
        {{resultOf(3, "", "behind folders"), resultOf(3, "", "behind folders")}, {"mount", "mount-restricted"},
         std::nullopt},
        {{resultOf(2, "", "refused")}, {"mount"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> verbs;
        auto setup = recordingSetup(std::make_shared<RecordingRunner>());
        // Replaces the recording run with one that answers by position. It captures locals of this
        // loop pass by reference, so the engine must not outlive the pass.
        setup.run = [&](const std::filesystem::path&, const std::vector<std::string>& arguments) {
            // The executable is passed separately, so argument 0 is the helper's path and argument
            // 1 the verb.
            verbs.push_back(arguments.at(1));
            // at() throws out_of_range if the engine runs more often than the case allows, so an
            // extra retry cannot pass unnoticed.
            return c.answers.at(verbs.size() - 1);
        };
        const APFSSnapshotRescueEngine engine(setup);
        std::optional<std::string> mounted;
        try {
            mounted = engine.mountSnapshotReadOnlyWithElevation(listedSnapshot, "/tmp/x");
        } catch (const lumbra::RecoverySafetyError&) {
        }
        EXPECT_EQ(verbs, c.verbs);
        EXPECT_EQ(mounted, c.mounted);
    }
}

TEST(SnapshotMount, FailuresBecomeInvalidPathWithTheToolsMessage) {
    // The expected messages are compared literally, so the language has to be fixed first.
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
    struct Case {
        int status;
        const char* out;
        const char* err;
        const char* message;
    };
    // The tool's stderr, trimmed of surrounding blanks and newlines, becomes the message; empty
    // stderr gives the general text. The last case exits with 0 but prints no path, which also
    // counts as a failure because there is nothing to return.
    const Case cases[] = {
        {126, "", "", "Invalid path: Snapshot mount cancelled or failed."},
        {127, "", "  Error executing command as another user: Not authorized\n\n",
         "Invalid path: Error executing command as another user: Not authorized"},
        {2, "", "lumbra-snapshot-helper: ../x: not a single folder name\n",
         "Invalid path: lumbra-snapshot-helper: ../x: not a single folder name"},
        {0, "\n", "", "Invalid path: Snapshot mount cancelled or failed."},
    };
    for (const auto& c : cases) {
        auto recorder = std::make_shared<RecordingRunner>();
        recorder->answer = resultOf(c.status, c.out, c.err);
        const APFSSnapshotRescueEngine engine(recordingSetup(recorder));
        try {
            engine.mountSnapshotReadOnlyWithElevation(listedSnapshot, "/tmp/Lumbra-Snapshot-x");
            ADD_FAILURE() << "status " << c.status << " mounted";
        } catch (const lumbra::RecoverySafetyError& error) {
            EXPECT_EQ(error.kind(), lumbra::RecoverySafetyError::Kind::invalidPath);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    auto recorder = std::make_shared<RecordingRunner>();
    recorder->fails = true;
    const APFSSnapshotRescueEngine engine(recordingSetup(recorder));
    // The system_error passes through unchanged and is not turned into an invalidPath error.
    EXPECT_THROW(engine.mountSnapshotReadOnlyWithElevation(listedSnapshot, "/tmp/x"), std::system_error)
        << "a launcher that cannot start reports its own error";
}

// Unmounting is best effort: neither a refusal nor a launcher that fails to start reaches the
// caller.
TEST(SnapshotUnmount, SkipsEmptyAndMissingPathsAndIgnoresTheOutcome) {
    lumbra::testing::ScratchFolder folder;
    auto recorder = std::make_shared<RecordingRunner>();
    recorder->answer = resultOf(2, "", "refused");
    const APFSSnapshotRescueEngine engine(recordingSetup(recorder));
    // Both calls must return before any program starts, so the user gets no authorization prompt
    // for nothing.
    engine.unmountSnapshot("");
    engine.unmountSnapshot(folder.file("never-mounted"));
    EXPECT_TRUE(recorder->runs.empty());
    engine.unmountSnapshot(folder.path().string());
    ASSERT_EQ(recorder->runs.size(), 1u);
    // Unlike mount, which sends a bare folder name, unmount sends the full path.
    EXPECT_EQ(recorder->runs[0], (std::vector<std::string>{"/usr/bin/pkexec",
                                                           "/usr/libexec/lumbra/lumbra-snapshot-helper", "unmount",
                                                           folder.path().string()}));
    recorder->fails = true;
    EXPECT_NO_THROW(engine.unmountSnapshot(folder.path().string()));
}

TEST(SnapshotListing, AsksBtrfsPerExistingMountPointAndKeepsEachIdOnce) {
    lumbra::testing::ScopedTimeZone zone("UTC0");
    lumbra::testing::ScratchFolder folder;
    auto recorder = std::make_shared<RecordingRunner>();
    // The row for path a appears twice, so three lines must give two rows, with the later b first.
    recorder->answer = resultOf(0,
                                "ID 257 gen 7 cgen 7 top level 256 otime 2026-12-13 12:45:21 path a\n"
                                "ID 258 gen 8 cgen 8 top level 256 otime 2026-12-13 12:45:23 path b\n"
                                "ID 257 gen 7 cgen 7 top level 256 otime 2026-12-13 12:45:21 path a\n",
                                "");
    const APFSSnapshotRescueEngine engine(recordingSetup(recorder));
    const auto rows = engine.listSnapshots(folder.path().string());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "b");
    EXPECT_EQ(rows[1].id, "a");
    EXPECT_EQ(rows[0].volumeMountPoint, folder.path().string());
    // The mount point is the last argument, which the check for "/" below relies on.
    EXPECT_EQ(recorder->runs.back(), (std::vector<std::string>{"/usr/bin/btrfs", "subvolume", "list", "-s", "-r",
                                                               folder.path().string()}));

    // "/" also asks the data volume, which does not exist here.
    recorder->runs.clear();
    engine.listSnapshots("/");
    EXPECT_EQ(recorder->runs.size(), 1u);
    EXPECT_EQ(recorder->runs[0].back(), "/");

    // Cleared so that the emptiness check covers just the next call.
    recorder->runs.clear();
    EXPECT_TRUE(engine.listSnapshots(folder.file("missing")).empty());
    EXPECT_TRUE(recorder->runs.empty()) << "a missing path is not asked";

    // The output holds a line that looks like a snapshot row, so an empty result proves that a
    // failing status discards the output as a whole.
    recorder->answer = resultOf(1, "ID 257 gen 7 top level 5 otime - path a\n", "ERROR: not a btrfs filesystem");
    EXPECT_TRUE(engine.listSnapshots(folder.path().string()).empty());
    // A start failure also gives an empty list here, while the mount lets the same error through.
    recorder->fails = true;
    EXPECT_TRUE(engine.listSnapshots(folder.path().string()).empty());

    // Without a btrfs program the listing ends before the runner is called.
    auto unused = std::make_shared<RecordingRunner>();
    const APFSSnapshotRescueEngine withoutBtrfs(recordingSetup(unused, std::nullopt));
    EXPECT_TRUE(withoutBtrfs.listSnapshots(folder.path().string()).empty());
    EXPECT_TRUE(unused->runs.empty());
}

}  // namespace
