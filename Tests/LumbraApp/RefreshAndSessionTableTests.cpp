// The disk refresh under its generation counter, and the session table's
// keys, failures and releases.

#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "LumbraApp/StudioHarness.hpp"
#include "LumbraCore/Engine/Access/RawDeviceAccessError.hpp"

namespace lumbra::app {
namespace {

using namespace std::chrono_literals;
using testing::StudioHarness;

// The three flags are positional, in the order internal, disk image, boot volume: disk("sda",
// true, false, true) is an internal boot disk and disk("loop0", false, true, false) a disk image.
// Fields not set here keep their defaults.
tessul::PhysicalDiskInfo disk(std::string id, bool internal, bool image, bool boot) {
    tessul::PhysicalDiskInfo info;
    info.id = std::move(id);
    info.isInternal = internal;
    info.isDiskImage = image;
    info.containsBootVolume = boot;
    return info;
}

// Keeps the order of the disks, so comparing two results checks their order as well as their
// membership. Differences in other fields do not show.
std::vector<std::string> ids(const std::vector<tessul::PhysicalDiskInfo>& disks) {
    std::vector<std::string> result;
    for (const auto& info : disks) result.push_back(info.id);
    return result;
}

TEST(StudioRefresh, ANewerRefreshWinsAndTheSkeletonStaysItsMinimumTime) {
    // Counts the listings so that each result can be told apart: the first call names its leading
    // disk "old", later ones "sda". It is declared before the studio because the lambda holds it
    // by reference.
    int calls = 0;
    APFSSnapshotInfo snapshot;
    snapshot.id = "snap-1";
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.listDisks = [&] {
            ++calls;
            return std::vector<tessul::PhysicalDiskInfo>{disk(calls == 1 ? "old" : "sda", true, false, true),
                                                         disk("sdb", false, false, false),
                                                         disk("loop0", false, true, false)};
        };
        environment.listBootSnapshots = [&] { return std::vector<APFSSnapshotInfo>{snapshot}; };
        environment.probeFullDiskAccess = [] { return false; };
    });
    auto& model = *studio.model;
    int finished = 0;
    // Both refreshes are requested before any of their queued work has run, so the first is
    // already overtaken when its results arrive.
    model.refreshAll(true, [&] { ++finished; });
    model.refreshAll(true, [&] { ++finished; });
    // The first refresh's work runs first; the second's result replaces it.
    studio.settle();
    // Settling runs the queued work but does not move the test clock, so the minimum time has not
    // yet passed. The snapshot and scavenger flags have no such hold and are already down.
    EXPECT_TRUE(model.isLoadingDisks.get());  // the skeleton holds for 0.32 s
    EXPECT_FALSE(model.isLoadingSnapshots.get());
    EXPECT_FALSE(model.isLoadingScavenger.get());
    EXPECT_FALSE(model.hasFullDiskAccess.get());
    // The test selects no snapshot itself: the refresh has picked the one that was listed.
    EXPECT_EQ(model.selectedSnapshot.get(), std::optional<APFSSnapshotInfo>(snapshot));
    studio.clock->advance(320ms);
    studio.settle();
    EXPECT_FALSE(model.isLoadingDisks.get());
    // The overtaken refresh calls its completion too, so a caller waiting on it is not left
    // hanging.
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(ids(model.disks.get()), (std::vector<std::string>{"sda", "sdb", "loop0"}));
    // The three views split the same list by its flags: loop0 is an image and drops out of the
    // physical disks, then sda is internal and drops out of the external ones.
    EXPECT_EQ(ids(model.physicalDisks()), (std::vector<std::string>{"sda", "sdb"}));
    EXPECT_EQ(ids(model.externalPhysicalDisks()), std::vector<std::string>{"sdb"});
    EXPECT_EQ(ids(model.virtualImageDisks()), std::vector<std::string>{"loop0"});
    // "sda" comes from its boot volume flag. "disk0" is in the set although no listed disk has
    // that id, so the set is not just a filter over the list.
    EXPECT_EQ(model.bootWholeDiskIDs(), (std::set<std::string>{"disk0", "sda"}));

    // Without the skeleton on a filled list the disk flag stays down and the result comes at once.
    model.refreshAll(false);
    // Checked before settling, so it covers the refresh while its work is still queued.
    EXPECT_FALSE(model.isLoadingDisks.get());
    studio.settle();
    EXPECT_FALSE(model.isLoadingSnapshots.get());
}

// A refresh without placeholders, as a volume mounted elsewhere starts, keeps
// the disks, snapshots and scavenged items on screen until its results
// replace them; results equal to what is shown change nothing, so the page
// is not redrawn for them.
TEST(StudioRefresh, ARefreshWithoutPlaceholdersKeepsWhatIsShownAndAnEqualResultChangesNothing) {
    // The environment's lambda reads this list by reference, so a disk appended later appears in
    // the next refresh without a new studio.
    std::vector<tessul::PhysicalDiskInfo> listed = {disk("sda", true, false, true), disk("loop0", false, true, false)};
    APFSSnapshotInfo snapshot;
    snapshot.id = "snap-1";
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.listDisks = [&] { return listed; };
        environment.listBootSnapshots = [&] { return std::vector<APFSSnapshotInfo>{snapshot}; };
    });
    auto& model = *studio.model;
    // The first load runs to its end, skeleton time included, before anything is watched.
    // Otherwise its own changes would be counted as those of the later refreshes.
    model.refreshAll(true);
    studio.settle();
    studio.clock->advance(320ms);
    studio.settle();
    ASSERT_FALSE(model.isLoadingDisks.get());

    // A field that publishes nothing gets no entry at all, so an empty map means that none of the
    // watched fields changed.
    std::map<std::string, int> changes;
    // Declared after the studio and the counters, so the subscriptions are destroyed before the
    // model they watch and the map their callbacks write to.
    std::vector<ivra::Subscription> watching;
    const auto watch = [&](auto& published, const char* name) {
        watching.push_back(published.subscribe([&changes, name](const auto&) { ++changes[name]; }));
    };
    watch(model.disks, "disks");
    watch(model.isLoadingDisks, "isLoadingDisks");
    watch(model.snapshots, "snapshots");
    watch(model.isLoadingSnapshots, "isLoadingSnapshots");
    watch(model.scavengedItems, "scavengedItems");
    watch(model.isLoadingScavenger, "isLoadingScavenger");
    watch(model.hasFullDiskAccess, "hasFullDiskAccess");

    // The unchanged round must come first: the disk added in the second round stays in the list,
    // and each round is compared with what the one before left on screen.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a new volume" : "the same disks");
        changes.clear();
        if (changed) listed.push_back(disk("loop1", false, true, false));
        model.refreshAll(false);
        // Under way: what was shown is still shown.
        EXPECT_FALSE(model.isLoadingDisks.get());
        EXPECT_FALSE(model.isLoadingSnapshots.get());
        EXPECT_FALSE(model.isLoadingScavenger.get());
        studio.settle();
        EXPECT_EQ(ids(model.disks.get()), ids(listed));
        EXPECT_EQ(model.snapshots->size(), 1u);
        // Comparing the whole map also covers the loading flags: had one gone up and down again
        // between the checks above, it would have an entry here. With loop1 added, a single
        // "disks" notification is allowed and nothing else.
        EXPECT_EQ(changes, changed ? (std::map<std::string, int>{{"disks", 1}}) : (std::map<std::string, int>{}));
    }
}

// The mounts change faster than the disks can be listed: each refresh is
// overtaken by the next before its results arrive. Each result is shown all
// the same, each newer over the older.
TEST(StudioRefresh, ARefreshOvertakenByTheNextStillShowsItsResult) {
    // The number of the listing becomes the disk's id, so the id on screen tells which refresh
    // supplied it: the third listing gives "sd3".
    int calls = 0;
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.listDisks = [&] {
            ++calls;
            return std::vector<tessul::PhysicalDiskInfo>{disk("sd" + std::to_string(calls), false, false, false)};
        };
        environment.listBootSnapshots = [] { return std::vector<APFSSnapshotInfo>{APFSSnapshotInfo{}}; };
    });
    auto& model = *studio.model;
    // Leaves one refresh queued before the loop starts, so each round adds a newer one behind it.
    // In round 2 the first refresh's work runs and shows sd1; in round 5 the fourth's shows sd4,
    // and the fifth is left for the final settle.
    model.refreshAll(false);
    for (int round = 2; round <= 5; ++round) {
        SCOPED_TRACE(round);
        model.refreshAll(false);
        // The older refresh's four parts, then what they post.
        for (int part = 0; part < 4; ++part) ASSERT_TRUE(studio.executor->runNext());
        // Delivers the posted results without running the newer refresh's queued work. Settling
        // here would run that as well, and the intermediate result could not be observed.
        studio.drainMain();
        EXPECT_FALSE(model.isLoadingDisks.get());
        EXPECT_EQ(ids(model.disks.get()), std::vector<std::string>{"sd" + std::to_string(round - 1)});
        EXPECT_FALSE(model.isLoadingSnapshots.get());
        EXPECT_FALSE(model.isLoadingScavenger.get());
    }
    // The last refresh's result follows.
    studio.settle();
    EXPECT_EQ(ids(model.disks.get()), std::vector<std::string>{"sd5"});
}

// Builds an opener that fails with whatever the given function throws. The function is captured by
// value because the opener is called long after this returns; the null result is reached only if
// it does not throw.
StudioEnvironment::RawSourceOpener throwing(std::function<void()> thrower) {
    return [thrower](const std::string&, const std::set<std::string>&, bool,
                     const std::function<bool()>&) -> std::shared_ptr<OpenedRawSource> {
        thrower();
        return nullptr;
    };
}

TEST(StudioSessionTable, OpenFailuresAreMappedOnce) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
        // The three expectations vary separately. A cancelled authorization is the user's own
        // choice and leaves no error, while a privacy denial is the one case that also asks for
        // the privacy settings.
        bool errorSet;
        bool privacy;
        bool errorToast;
    };
    const Case cases[] = {
        {"cancelled authorization", [] { throw RawDeviceAccessError::userCancelled(); }, false, false, false},
        {"privacy denial", [] { throw RawDeviceAccessError::tccPermissionRequired("/dev/sdz", "denied"); }, true, true,
         true},
        {"busy", [] { throw RawDeviceAccessError::deviceBusy("/dev/sdz", "in use"); }, true, false, true},
        {"other", [] { throw std::runtime_error("cannot open"); }, true, false, true},
    };
    for (const Case& c : cases) {
        // Each case gets a new studio, so an error or toast left by one failure cannot satisfy the
        // checks of the next.
        StudioHarness studio([&](StudioEnvironment& environment) { environment.openRawSource = throwing(c.thrower); });
        auto& model = *studio.model;
        model.selectCarveDevice("/dev/sdz");
        model.startDeepCarveScan();
        studio.settle();
        EXPECT_EQ(model.lastActionError->has_value(), c.errorSet) << c.what;
        EXPECT_EQ(model.lastActionRequiresPrivacySettings.get(), c.privacy) << c.what;
        EXPECT_EQ(model.toastIsError.get(), c.errorToast) << c.what;
        EXPECT_FALSE(model.isCarving.get()) << c.what;
        EXPECT_FALSE(model.isUnlockingRawDevice.get()) << c.what;
        EXPECT_TRUE(model.activeRawSessions->empty()) << c.what;
        // A failed open does not block the next scan.
        model.startDeepCarveScan();
        // The queue was emptied by the settle above, so the single pending task belongs to the
        // second scan. A busy flag left standing by the failure would have kept it from being
        // queued.
        EXPECT_EQ(studio.executor->pendingCount(), 1u) << c.what;
    }
}

TEST(StudioSessionTable, KeysAreTrimmedAndReleasesRemountWhatWasUnmounted) {
    lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("device.img");
    lumbra::testing::writeFile(image, std::string(8192, 'x'));
    // Shared and captured by value, so the list stays valid for a remount callback for as long as
    // a session holds it.
    auto remounted = std::make_shared<std::vector<std::string>>();
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.openRawSource = [image, remounted](const std::string& path, const std::set<std::string>&, bool,
                                                       const std::function<bool()>&) {
            // The descriptor reads the scratch image while the session carries the path the model
            // asked for, so no real device is needed. The callback records the id instead of
            // mounting anything.
            return std::make_shared<OpenedRawSource>(open(image.c_str(), O_RDONLY | O_CLOEXEC), path,
                                                     std::string("sdz"), true, true,
                                                     [remounted](const std::string& id) { remounted->push_back(id); });
        };
    });
    auto& model = *studio.model;
    std::shared_ptr<OpenedRawSource> opened;
    // The padding is trimmed before the path becomes the table's key. Lookups are not trimmed: the
    // same padded text finds nothing below, so callers of activeFD must pass the clean path.
    model.ensureOpenedRawSource(" /dev/sdz \n", {}, [&](auto session, auto) { opened = session; });
    studio.settle();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(model.activeFD("/dev/sdz"));
    EXPECT_FALSE(model.activeFD(" /dev/sdz \n"));
    EXPECT_EQ(model.unlockedDevicePaths(), std::set<std::string>{"/dev/sdz"});

    // Releasing a path that has no session queues no work, so there is nothing to close or
    // remount.
    model.releaseRawSession("/dev/nothing", true);
    EXPECT_EQ(studio.executor->pendingCount(), 0u);
    bool released = false;
    model.releaseRawSession("/dev/sdz", true, [&] { released = true; });
    studio.settle();
    // Moving the clock between two settles lets queued work, and then anything the release has
    // timed, finish before the checks.
    studio.clock->advance(1s);
    studio.settle();
    EXPECT_TRUE(released);
    // The test still holds a reference, so the descriptor was closed by the release itself and not
    // by the last owner going away.
    EXPECT_FALSE(opened->isOpen());
    // The callback receives the id given when the session was opened, "sdz", not the device path
    // that serves as the key.
    EXPECT_EQ(*remounted, std::vector<std::string>{"sdz"});
    EXPECT_EQ(studio.toast(), "Read-only session closed and drive remounted.");

    // The release removed the session from the table, so this opens a new one with its own remount
    // callback. The total of two below is one remount for each release.
    model.ensureOpenedRawSource("/dev/sdz", {}, [](auto, auto) {});
    studio.settle();
    model.releaseAllRawSessions(true);
    studio.settle();
    studio.clock->advance(1s);
    studio.settle();
    EXPECT_EQ(studio.toast(), "Released all raw drive locks and remounted external volumes.");
    EXPECT_EQ(remounted->size(), 2u);
    EXPECT_TRUE(model.activeRawSessions->empty());

    // An image opened without elevation is handed back, never kept.
    StudioHarness plain;
    // This studio keeps its default opener. The caller's pointer is the one to hold on to here, as
    // the table has no entry through which the session could be found or released.
    std::shared_ptr<OpenedRawSource> imageSession;
    plain.model->ensureOpenedRawSource(image, {}, [&](auto session, auto) { imageSession = session; });
    plain.settle();
    ASSERT_TRUE(imageSession);
    EXPECT_TRUE(plain.model->activeRawSessions->empty());
}


// A run reads the disk through its own duplicate descriptor: releasing (and
// remounting) while it reads would let the disk change under it. Every
// release is refused with a toast that says why until the run has ended.
TEST(StudioSessionTable, AReleaseIsRefusedWhileAnOperationReadsASession) {
    lumbra::testing::ScratchFolder folder;
    const std::string device = folder.file("device.img");
    lumbra::testing::writeFile(device, std::string(2 * 1024 * 1024, 'x'));
    const std::string refused = "A clone, scan, search or recovery is still reading the drive: wait for it to finish "
                                "or cancel it, then release it.";
    struct Case {
        const char* operation;
        // Starts one kind of operation on /dev/sdz. The scratch path is used by the clone alone,
        // which needs somewhere to write its copy.
        std::function<void(RescueStudioViewModel&, const std::string& scratch)> start;
    };
    const std::vector<Case> cases{
        {"clone",
         [](RescueStudioViewModel& model, const std::string& scratch) {
             model.cloneSourcePath = "/dev/sdz";
             model.cloneDestinationPath = scratch + "/copy.img";
             model.startForensicClone();
         }},
        {"deep scan",
         [](RescueStudioViewModel& model, const std::string&) {
             model.selectCarveDevice("/dev/sdz");
             model.startDeepCarveScan();
         }},
        {"raw search",
         [](RescueStudioViewModel& model, const std::string&) {
             model.selectCarveDevice("/dev/sdz");
             model.rawPatternQuery = std::string("xxxx");
             model.runRawPatternSearch();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        auto remounted = std::make_shared<int>(0);
        StudioHarness studio([&](StudioEnvironment& environment) {
            environment.openRawSource = [device, remounted](const std::string& path, const std::set<std::string>&,
                                                            bool, const std::function<bool()>&) {
                return std::make_shared<OpenedRawSource>(open(device.c_str(), O_RDONLY | O_CLOEXEC), path,
                                                         std::string("sdz"), true, true,
                                                         [remounted](const std::string&) { ++*remounted; });
            };
        });
        auto& model = *studio.model;
        // Starting an operation only queues the opening of the device, so the first pass of the
        // loop meets a run that has no session yet.
        c.start(model, studio.path("tmp"));
        // Before the device is even open, and while the engine runs on it.
        for (int step = 0; step < 2; ++step) {
            // Clears the previous toast, so the second pass cannot succeed on the text left by the
            // first.
            studio.toastMessageReset();
            model.releaseAllRawSessions(true);
            model.releaseRawSession("/dev/sdz", true);
            EXPECT_EQ(studio.toast(), refused);
            EXPECT_TRUE(model.toastIsError);
            // Runs whatever the refused releases may have posted before the remounts are counted,
            // so a delayed one would show as well.
            studio.drainMain();
            EXPECT_EQ(*remounted, 0);
            // In the first pass this task opens the device, and draining the main queue afterwards
            // lets the operation queue its engine work. The second pass makes its checks before
            // running that.
            ASSERT_TRUE(studio.executor->runNext());  // the open, then the engine
            studio.drainMain();
        }
        EXPECT_TRUE(model.activeRawSessions->contains("/dev/sdz"));
        studio.settle();
        // The release below is accepted only once no long work is active, so the test stops here
        // if the operation has not ended.
        ASSERT_FALSE(model.hasActiveLongRunningWork());
        model.releaseAllRawSessions(true);
        studio.settle();
        // Exactly one remount, from the release just accepted: the four refused ones, two in each
        // pass, were dropped and not kept for later.
        EXPECT_EQ(*remounted, 1);
        EXPECT_TRUE(model.activeRawSessions->empty());
    }
}

TEST(StudioSessionTable, StopDuringTheAuthorizationWaitEndsItAndKeepsNoSession) {
    lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("device.img");
    lumbra::testing::writeFile(image, std::string(8192, 'x'));
    auto remounted = std::make_shared<std::vector<std::string>>();
    // An outer shared pointer that the opener fills in when it runs. It lets the test inspect the
    // session after the model has let go of it.
    auto opened = std::make_shared<std::shared_ptr<OpenedRawSource>>();
    // The helper's answer arrives after Stop: the user authorized just as they stopped.
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.openRawSource = [image, remounted, opened](const std::string& path, const std::set<std::string>&,
                                                               bool, const std::function<bool()>&) {
            *opened = std::make_shared<OpenedRawSource>(open(image.c_str(), O_RDONLY | O_CLOEXEC), path,
                                                        std::string("sdz"), true, true,
                                                        [remounted](const std::string& id) { remounted->push_back(id); });
            return *opened;
        };
    });
    auto& model = *studio.model;
    model.selectedCarveSourcePath = std::string("/dev/sdz");
    model.startDeepCarveScan();
    // Drains only the main queue, so the open is still waiting in the executor and the model is
    // still waiting for authorization when Stop comes.
    studio.drainMain();
    ASSERT_TRUE(model.isUnlockingRawDevice.get());

    model.cancelActiveWork();
    EXPECT_FALSE(model.isUnlockingRawDevice.get());  // at once, not when the helper answers

    // The opener runs only now and returns a session to a scan that has already been stopped.
    studio.settle();
    studio.clock->advance(1s);
    studio.settle();
    EXPECT_FALSE(model.isUnlockingRawDevice.get());
    EXPECT_FALSE(model.isCarving.get());
    EXPECT_TRUE(model.activeRawSessions->empty());
    ASSERT_TRUE(*opened);
    // The late session is closed although the test still holds it, and its drive is remounted
    // once, so a stop at this moment leaves neither an open descriptor nor an unmounted drive.
    EXPECT_FALSE((*opened)->isOpen());
    EXPECT_EQ(*remounted, std::vector<std::string>{"sdz"});
}

}  // namespace
}  // namespace lumbra::app
