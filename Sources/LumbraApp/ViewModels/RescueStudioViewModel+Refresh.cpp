// The disk refresh: disks, NVMe health, boot-volume snapshots and the quick
// scavenger, read in parallel. A result is shown unless a newer refresh's is
// already shown: when the mounts change faster than the disks can be listed,
// each refresh is overtaken by the next, and waiting for the newest would
// keep the list from ever showing. A refresh without placeholders keeps what
// is shown until its result replaces it, and a result equal to what is shown
// changes nothing, so that a volume mounted and unmounted elsewhere every
// second costs the page no redraw.

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"

namespace lumbra::app {

namespace {

using namespace std::chrono_literals;

constexpr auto diskSkeletonMinimum = 320ms;

// Counts the children of one refresh and calls `done` after the last.
struct RefreshJoin {
    int remaining = 4;
    RescueStudioViewModel::Done done;
    void childFinished() {
        if (--remaining == 0 && done) done();
    }
};

/// Whether the result of refresh `generation` is newer than the one `shown`; it is shown from now on when it is.
bool takesOver(std::uint64_t& shown, std::uint64_t generation) {
    if (generation <= shown) return false;
    shown = generation;
    return true;
}

// Sets `field` only to a value it does not hold: an equal result changes
// nothing shown.
template <class T>
void change(ivra::Published<T>& field, T value) {
    if (field.get() != value) field = std::move(value);
}

}  // namespace

void RescueStudioViewModel::refreshAll(bool showDiskSkeleton, Done done) {
    const std::uint64_t generation = ++refreshGeneration_;
    if (showDiskSkeleton || disks->empty()) change(isLoadingDisks, true);
    if (showDiskSkeleton) {
        change(isLoadingSnapshots, true);
        change(isLoadingScavenger, true);
    }
    std::erase_if(refreshTimers_, [](const ivra::Timer& timer) { return !timer.isActive(); });
    auto join = std::make_shared<RefreshJoin>();
    join->done = std::move(done);

    const auto clock = environment_.clock;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), generation, showDiskSkeleton, join, clock,
                                                   listDisks = environment_.listDisks] {
        const auto started = clock->now();
        auto found = listDisks();
        const auto took = clock->now() - started;
        post([this, generation, showDiskSkeleton, join, took, found = std::move(found)]() mutable {
            auto publish = [this, generation, join, found = std::move(found)] {
                if (takesOver(shownRefresh_.disks, generation)) {
                    change(disks, found);
                    change(isLoadingDisks, false);
                }
                join->childFinished();
            };
            if (!showDiskSkeleton || took >= diskSkeletonMinimum) {
                publish();
                return;
            }
            // The skeleton stays up for its minimum time; the main thread stays free meanwhile.
            refreshTimers_.push_back(environment_.clock->schedule(
                diskSkeletonMinimum - took, [post = mainPoster(), publish = std::move(publish)] { post(publish); }));
        });
    });

    runInBackground(TaskPriority::utility, [this, post = mainPoster(), generation, join, read = environment_.readPrimaryHealthReport] {
        auto report = read();
        post([this, generation, join, report = std::move(report)] {
            if (takesOver(shownRefresh_.health, generation)) primaryNVMeReport = report;
            join->childFinished();
        });
    });

    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), generation, join, list = environment_.listBootSnapshots] {
        auto found = list();
        post([this, generation, join, found = std::move(found)] {
            if (takesOver(shownRefresh_.snapshots, generation)) {
                change(snapshots, found);
                if (!selectedSnapshot->has_value() && !found.empty()) selectedSnapshot = std::optional(found.front());
                change(isLoadingSnapshots, false);
            }
            join->childFinished();
        });
    });

    runInBackground(TaskPriority::utility, [this, post = mainPoster(), generation, join, scavenge = environment_.scavenge,
                                            probe = environment_.probeFullDiskAccess] {
        auto items = scavenge();
        const bool access = probe();
        post([this, generation, join, access, items = std::move(items)] {
            if (takesOver(shownRefresh_.scavenger, generation)) {
                change(scavengedItems, items);
                change(hasFullDiskAccess, access);
                change(isLoadingScavenger, false);
            }
            join->childFinished();
        });
    });
}

std::vector<tessul::PhysicalDiskInfo> RescueStudioViewModel::physicalDisks() const {
    std::vector<tessul::PhysicalDiskInfo> result;
    for (const auto& disk : disks.get())
        if (!disk.isDiskImage && !disk.isVirtualAPFSContainer) result.push_back(disk);
    return result;
}

std::vector<tessul::PhysicalDiskInfo> RescueStudioViewModel::externalPhysicalDisks() const {
    std::vector<tessul::PhysicalDiskInfo> result;
    for (const auto& disk : disks.get())
        if (disk.isExternalPhysical()) result.push_back(disk);
    return result;
}

std::vector<tessul::PhysicalDiskInfo> RescueStudioViewModel::virtualImageDisks() const {
    std::vector<tessul::PhysicalDiskInfo> result;
    for (const auto& disk : disks.get())
        if (disk.isDiskImage && !disk.isVirtualAPFSContainer) result.push_back(disk);
    return result;
}

}  // namespace lumbra::app
