// The carver tab over the real view model on real threads: the demo scan, a
// stop that keeps the partial list, a GPT image whose primary header is gone,
// the drive picker over fixture and real disk lists, and the states' screenshots.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Shared/RescueConnectedDrivePickerBar.hpp"
#include "LumbraApp/Views/Carver/SectorHeatmapCanvas.hpp"
#include "LumbraCore/Engine/Access/OpenedRawSource.hpp"
#include "LumbraCore/Services/FastDiskDiscoveryService.hpp"
#include "StudioViewHarness.hpp"

using namespace lumbra::app;
using namespace lumbra::app::testing;
using namespace std::chrono_literals;
using lumbra::OpenedRawSource;
using lumbra::SectorCellState;

namespace {

// Runs the command through the shell and returns what it printed. Error output is folded in, so a
// failure shows up as text in the result, and the exit status is dropped: callers have to judge by
// the text. If the pipe cannot be opened the result is empty.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
        ::pclose(pipe);
    }
    return output;
}

// For a program on the search path the shell prints its full path, and for a missing one it prints
// no path, so a slash in the output decides.
bool hasTool(const std::string& tool) { return run("command -v " + tool).find('/') != std::string::npos; }

// Passed to the harness as its setup step, it swaps in a thread executor and a steady clock. Work
// then finishes at its own pace, so tests using it wait with pump for a condition instead of
// moving a clock by hand.
void realThreads(StudioEnvironment& environment) {
    environment.executor = std::make_shared<ThreadExecutor>();
    environment.clock = ivra::Clock::steady();
}

/// Runs the main queue and the views' re-reads until `done` holds.
bool pump(StudioHarness& harness, const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    // The steady clock keeps the limit true even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The order matters: results posted by workers reach the model first, then the views
        // handle their events, and only then is the condition tested. It therefore sees model and
        // widgets of the same pass, and it may touch widgets because it runs on the test's own
        // thread.
        harness.queue->drain();
        processEvents(1);
        if (done()) return true;
    }
    // A timeout is reported by the return value, so callers wrap the call in an assertion.
    return false;
}

// Counts each cell that is no longer pending, so cells that were read and found empty count as
// filled too.
int filledCells(const std::vector<SectorCellState>& cells) {
    int count = 0;
    for (auto cell : cells) count += cell != SectorCellState::pending;
    return count;
}

// The id is given without "/dev/", and the volume is marked removable like the disks that carry
// it.
tessul::DiskVolumeInfo volume(std::string id, std::string disk, std::string name, tessul::DiskFileSystemKind kind,
                              std::int64_t bytes) {
    tessul::DiskVolumeInfo info;
    info.id = std::move(id);
    info.wholeDiskID = std::move(disk);
    info.name = std::move(name);
    info.fileSystem = kind;
    info.totalBytes = bytes;
    info.isRemovable = true;
    return info;
}

// One stick with three volumes and one reader without volumes make five chips. The internal disk
// is there to be filtered out: if it got through, there would be six.
std::vector<tessul::PhysicalDiskInfo> twoUsbDisks() {
    tessul::PhysicalDiskInfo stick;
    stick.id = "sdb";
    stick.mediaName = "SanStick Ultra";
    stick.sizeBytes = 32'000'000'000;
    stick.isRemovable = true;
    stick.busProtocol = tessul::DiskBusProtocol::usb;
    stick.volumes = {volume("sdb1", "sdb", "PHOTOS", tessul::DiskFileSystemKind::exFAT, 16'000'000'000),
                     volume("sdb2", "sdb", "BACKUP", tessul::DiskFileSystemKind::ntfs, 8'000'000'000),
                     volume("sdb3", "sdb", "LINUX", tessul::DiskFileSystemKind::linuxExt, 4'000'000'000)};
    tessul::PhysicalDiskInfo reader;
    reader.id = "sdc";
    reader.mediaName = "Card Reader";
    reader.sizeBytes = 2'000'000'000;
    reader.isRemovable = true;
    reader.busProtocol = tessul::DiskBusProtocol::usb;
    tessul::PhysicalDiskInfo internal;
    internal.id = "nvme0n1";
    internal.isInternal = true;
    internal.sizeBytes = 512'000'000'000;
    return {stick, reader, internal};
}

TEST(CarverDrivePicker, FixtureDisksGiveFiveChipsWithTheSelectedOneMarked) {
    // Replaces the disk listing, so the result does not depend on the hardware of the machine
    // running the test.
    StudioHarness harness([](StudioEnvironment& environment) { environment.listDisks = [] { return twoUsbDisks(); }; });
    DeepCarveView view(*harness.model);
    view.resize(1100, 700);
    view.show();
    settleAll(harness);
    EXPECT_EQ(view.drivePicker()->skeletonCount(), 3);  // disks not discovered yet

    harness.model->refreshAll(true);
    settleAll(harness);
    // Time is moved by hand instead of sleeping, so a delay of up to two seconds counted on this
    // clock is over at once.
    harness.clock->advance(2s);
    settleAll(harness);
    ASSERT_FALSE(harness.model->isLoadingDisks.get());
    auto chips = view.drivePicker()->chipButtons();
    ASSERT_EQ(chips.size(), 5u);  // the internal disk never shows
    // Index 0 is the stick and 1 is PHOTOS, so 2 is BACKUP, whose path is /dev/sdb2.
    QTest::mouseClick(chips[2], Qt::LeftButton);  // BACKUP
    settleAll(harness);
    EXPECT_EQ(harness.model->selectedCarveSourcePath.get(), "/dev/sdb2");
    // The buttons are fetched again because the bar may rebuild them after a change, and the
    // pointers taken before the click might then be stale.
    chips = view.drivePicker()->chipButtons();
    for (std::size_t index = 0; index < chips.size(); ++index) EXPECT_EQ(chips[index]->look().selected, index == 2);
    EXPECT_EQ(view.runButton()->text(), "Start Deep Carve");
    EXPECT_TRUE(view.drivePicker()->releaseButton()->isHidden());
    for (auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        // The object needs a name: it lives to the end of this pass, so the language holds while
        // the views settle and the picture is taken.
        const lumbra::app::testing::ShotLanguage shotLanguage(*harness.model, ivra::IvraLanguage(language));
        settleAll(harness);
        writeScreenshot(view, "carver-drives", language);
    }
}

// Skeletons stand for a list still loading and the empty row for a finished list with nothing to
// show. Once the refresh is over, the first must be gone and the second visible.
TEST(CarverDrivePicker, NoExternalDiskShowsTheEmptyRow) {
    StudioHarness harness;
    RescueConnectedDrivePickerBar bar(*harness.model, {});
    harness.model->refreshAll(true);
    settleAll(harness);
    harness.clock->advance(2s);
    settleAll(harness);
    EXPECT_TRUE(bar.showsEmptyRow());
    EXPECT_EQ(bar.skeletonCount(), 0);
}

// One open session is followed through the states that decide about its strip: shown for its own
// device, hidden for another source, hidden during authorization, back after Stop, and gone once
// it is closed.
TEST(CarverRawSession, TheStripShowsTheOpenDeviceAndNeverClaimsATypedFolder) {
    StudioHarness harness([](StudioEnvironment& environment) { environment.listDisks = [] { return twoUsbDisks(); }; });
    const std::string image = harness.path("device.img");
    // The file holds 1,048,576 bytes, which is the 1.0 MB that the strip's text has to show.
    lumbra::testing::writeFile(image, std::string(1 << 20, 'x'));
    harness.model->activeRawSessions.mutate([&](auto& table) {
        // An ordinary file stands in for the device: the descriptor is the image's, while the
        // table key and the session's path say /dev/sdb. No real device or permission is needed.
        table["/dev/sdb"] = std::make_shared<OpenedRawSource>(::open(image.c_str(), O_RDONLY | O_CLOEXEC), "/dev/sdb",
                                                              std::string("sdb"), false, true, nullptr);
    });
    DeepCarveView view(*harness.model);
    view.resize(1100, 700);
    view.show();
    harness.model->selectedCarveSourcePath = std::string("/dev/sdb ");  // found under the trimmed path
    settleAll(harness);
    ASSERT_FALSE(view.sessionStrip()->isHidden());
    EXPECT_TRUE(view.sessionText()->text().contains("/dev/sdb (1.0 MB)"));
    writeScreenshot(view, "carver-session", ivra::IvraLanguage::en);
    {
        const lumbra::app::testing::ShotLanguage turkish(*harness.model, ivra::IvraLanguage(ivra::IvraLanguage::tr));
        settleAll(harness);
        writeScreenshot(view, "carver-session", ivra::IvraLanguage::tr);
    }
    // The button text is compared in English further down, so the language is set back explicitly.
    harness.model->language = ivra::IvraLanguage(ivra::IvraLanguage::en);

    const std::string folder = harness.path("typed");
    // Created before it is typed, so the path already names a real folder when the field's text is
    // read.
    std::filesystem::create_directories(folder);
    // Selecting everything first makes the typed path replace the device path instead of being
    // added to it.
    view.sourceField()->selectAll();
    QTest::keyClicks(view.sourceField(), QString::fromStdString(folder));
    settleAll(harness);
    EXPECT_TRUE(view.sessionStrip()->isHidden());
    EXPECT_FALSE(view.folderNotice()->isHidden());
    // The session is still open at this point, so its text must go on naming its own device and
    // must not take over the new source.
    EXPECT_FALSE(view.sessionText()->text().contains(QString::fromStdString(folder)));

    // The authorization wait hides the strip even when a session is open.
    harness.model->selectedCarveSourcePath = std::string("/dev/sdb");
    // Setting the flag directly stands for the wait, so no system prompt appears.
    harness.model->isUnlockingRawDevice = true;
    settleAll(harness);
    EXPECT_TRUE(view.sessionStrip()->isHidden());
    EXPECT_FALSE(view.authorizationStrip()->isHidden());
    EXPECT_EQ(view.runButton()->text(), "Stop");
    QTest::mouseClick(view.runButton(), Qt::LeftButton);  // Stop ends the wait
    settleAll(harness);
    EXPECT_FALSE(harness.model->isUnlockingRawDevice.get());
    // Stop ended the wait but left the session in the table, so the strip comes back without the
    // device being opened again.
    EXPECT_FALSE(view.sessionStrip()->isHidden());

    QTest::mouseClick(view.closeAndRemountButton(), Qt::LeftButton);
    settleAll(harness);
    // Hiding the strip would not be enough: the entry itself has to leave the table.
    EXPECT_TRUE(harness.model->activeRawSessions->empty());
    EXPECT_TRUE(view.sessionStrip()->isHidden());
}

// Polls a running scan and notes what the views show on the way, since those states are gone by
// the end. The later checks use these notes together with the final state.
TEST(CarverScan, TheDemoScanShowsPhasesTheFillingMapAndTheSkeletonThenGoesIdle) {
    StudioHarness harness(realThreads);
    DeepCarveView view(*harness.model);
    view.resize(1100, 760);
    view.show();
    processEvents();
    std::set<std::string> phases;
    int mostFilled = 0;
    // Minus one means that no map has been seen yet. Zero could not serve, because it is the very
    // value expected of the first map.
    int firstFilled = -1;
    bool sawSkeleton = false;
    bool ended = false;
    bool shotScanning = false;
    // This callback and the condition below write to the locals above by reference, so the test
    // has to wait for the end of the scan before leaving their scope.
    harness.model->runSyntheticDemoScan([&] { ended = true; });
    ASSERT_TRUE(pump(harness, [&] {
        // The model can have progress before the view has re-read it. Waiting for the block to be
        // visible makes sure that label and map are read as shown.
        if (const auto& progress = harness.model->carveProgress.get(); progress && !view.progressBlock()->isHidden()) {
            phases.insert(view.phaseLabel()->text().toStdString());
            const int filled = filledCells(view.heatmap()->cells());
            if (firstFilled < 0) firstFilled = filled;
            mostFilled = std::max(mostFilled, filled);
        }
        if (view.resultState() == DeepCarveView::ResultState::scanning) {
            sawSkeleton = true;
            EXPECT_EQ(view.runButton()->text(), "Stop");
            // The condition runs many times during the scan, and this flag keeps it to one set of
            // pictures.
            if (!shotScanning && !view.progressBlock()->isHidden()) {
                shotScanning = true;
                writeScreenshot(view, "carver-scanning", ivra::IvraLanguage::en);
                {
                    const lumbra::app::testing::ShotLanguage turkish(*harness.model,
                                                                     ivra::IvraLanguage(ivra::IvraLanguage::tr));
                    processEvents();
                    writeScreenshot(view, "carver-scanning", ivra::IvraLanguage::tr);
                }
                // Later passes of this same condition compare the button with the English "Stop",
                // so the language has to be back before the next one.
                harness.model->language = ivra::IvraLanguage::en;
                processEvents();
            }
        }
        return ended;
    }));
    settleAll(harness);
    EXPECT_TRUE(sawSkeleton);
    // Polling can miss a short phase, so the number of phases seen depends on the machine and one
    // is all that can be required.
    EXPECT_GE(phases.size(), 1u);
    // The map must start with all cells pending and, at some moment, have been completely filled.
    EXPECT_EQ(firstFilled, 0);
    EXPECT_EQ(mostFilled, static_cast<int>(view.heatmap()->cells().size()));
    EXPECT_FALSE(view.statisticsLabel()->text().isEmpty());
    EXPECT_EQ(view.runButton()->text(), "Start Deep Carve");
    EXPECT_FALSE(view.progressBlock()->isHidden());  // the last values stay
    EXPECT_EQ(view.resultState(), DeepCarveView::ResultState::list);

    // With the results filtered away, the idle placeholder takes the area.
    harness.model->carveSearchQuery = std::string("no-such-file-anywhere");
    settleAll(harness);
    EXPECT_EQ(view.resultState(), DeepCarveView::ResultState::idle);
    for (auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        const lumbra::app::testing::ShotLanguage shotLanguage(*harness.model, ivra::IvraLanguage(language));
        settleAll(harness);
        writeScreenshot(view, "carver-scan-finished", language);
    }
    // Items, progress and source are all cleared, so the next pictures show the page as it looks
    // before a first scan.
    harness.model->carvedItems.set({});
    harness.model->carveProgress = std::nullopt;
    harness.model->selectedCarveSourcePath = std::string();
    for (auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        const lumbra::app::testing::ShotLanguage shotLanguage(*harness.model, ivra::IvraLanguage(language));
        settleAll(harness);
        writeScreenshot(view, "carver-idle", language);
    }
}

TEST(CarverScan, StopCancelsAndKeepsThePartialList) {
    StudioHarness harness(realThreads);
    // A large image full of JPEG-looking runs keeps the scan busy long enough to stop it.
    const std::string image = harness.path("big.img");
    {
        std::string block(1 << 20, '\0');
        // A run starts every 65,536 bytes, which makes 16 per block. The limit keeps the 4,096
        // bytes of each run inside the block.
        for (std::size_t offset = 0; offset + 4096 <= block.size(); offset += 65536) {
            // Start of image, a JFIF segment, a 16x16 frame header and a scan header.
            const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01,
                                          0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x0B,
                                          0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA, 0x00,
                                          0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
            std::copy(jpeg, jpeg + sizeof jpeg, block.begin() + static_cast<long>(offset));
            // FF D9 is JPEG's end-of-image marker. It closes each run 4,002 bytes after its start,
            // so the scan meets pictures with an end and not just headers.
            block[offset + 4000] = '\xFF';
            block[offset + 4001] = '\xD9';
        }
        std::FILE* out = std::fopen(image.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // The same block 768 times gives 805,306,368 bytes with 12,288 runs. Finds come early
        // while most of the image is still unread.
        for (int index = 0; index < 768; ++index) std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    DeepCarveView view(*harness.model);
    view.resize(1100, 760);
    view.show();
    harness.model->selectedCarveSourcePath = image;
    settleAll(harness);
    QTest::mouseClick(view.runButton(), Qt::LeftButton);
    // Both conditions are needed: Stop has to be pressed while the scan runs, and at least one
    // item must be found already, or there would be no partial list to keep.
    ASSERT_TRUE(pump(harness, [&] { return harness.model->isCarving.get() && !harness.model->carvedItems->empty(); }));
    ASSERT_EQ(view.runButton()->text(), "Stop");
    QTest::mouseClick(view.runButton(), Qt::LeftButton);
    // The worker runs on its own thread, so the test waits for the flag to fall instead of
    // expecting it right after the click.
    ASSERT_TRUE(pump(harness, [&] { return !harness.model->isCarving.get(); }));
    settleAll(harness);
    const auto& progress = harness.model->carveProgress.get();
    ASSERT_TRUE(progress.has_value());
    // Fewer bytes scanned than the total proves that the scan was cut short and did not simply
    // finish before the click.
    EXPECT_LT(progress->bytesScanned, progress->totalBytes);
    EXPECT_FALSE(harness.model->carvedItems->empty());
    EXPECT_EQ(view.runButton()->text(), "Start Deep Carve");
}

TEST(CarverPartitions, ABackupGPTOfAnImageWithAZeroedPrimaryHeaderShowsAsChips) {
    if (!hasTool("sgdisk")) GTEST_SKIP() << "sgdisk (package gdisk) is not installed";
    StudioHarness harness(realThreads);
    const std::string image = harness.path("gpt.img");
    run("truncate -s 64M " + image);
    // A start of 0 lets sgdisk choose the first free place for the second partition. That is why
    // the expected positions are read from its own listing and not written down here.
    run("sgdisk -n 1:2048:+16M -t 1:0700 -c 1:DATA -n 2:0:+20M -t 2:8300 -c 2:ROOT " + image);
    // Has to be read while the table is still whole, before the primary header is overwritten
    // below.
    const std::string table = run("sgdisk -p " + image);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;  // first sector, sector count
    // Matches rows that begin with three numbers: partition number, first sector and last sector.
    // The heading and summary lines of the listing do not fit.
    const std::regex line(R"(^\s+(\d+)\s+(\d+)\s+(\d+)\s)");
    std::istringstream lines(table);
    for (std::string row; std::getline(lines, row);) {
        std::smatch match;
        // The last sector belongs to the partition, hence the plus one: sectors 2048 to 34815 are
        // 32,768 sectors, or 16 MiB.
        if (std::regex_search(row, match, line))
            expected.emplace_back(std::stoull(match[2]), std::stoull(match[3]) - std::stoull(match[2]) + 1);
    }
    ASSERT_EQ(expected.size(), 2u) << table;
    // Clears the second 512-byte sector, where the primary GPT header lies. The notrunc option
    // matters: without it dd would cut the file off after that sector, and the backup table at its
    // end would be lost.
    run("dd if=/dev/zero of=" + image + " bs=512 seek=1 count=1 conv=notrunc");

    DeepCarveView view(*harness.model);
    view.resize(1100, 760);
    view.show();
    harness.model->selectedCarveSourcePath = image;
    settleAll(harness);
    ASSERT_FALSE(view.lostPartitionsButton()->isHidden());
    QTest::mouseClick(view.lostPartitionsButton(), Qt::LeftButton);
    // Not hunting is also true before the hunt has begun, so the list must have entries as well.
    ASSERT_TRUE(pump(harness, [&] { return !harness.model->isHuntingPartitions.get() &&
                                           !harness.model->discoveredLostPartitions->empty(); }));
    settleAll(harness);
    ASSERT_FALSE(view.partitionsPanel()->isHidden());
    const auto& candidates = harness.model->discoveredLostPartitions.get();
    int backups = 0;
    // Other candidates may be in the list, so they are picked by status and offset. Sectors become
    // bytes by a factor of 512: first sector 2048 is offset 1,048,576.
    for (const auto& [first, count] : expected) {
        for (const auto& candidate : candidates) {
            if (candidate.status != lumbra::VolumeDiscoveryStatus::backupGPT || candidate.byteOffset != first * 512) continue;
            ++backups;
            EXPECT_EQ(candidate.estimatedBytes, count * 512);
        }
    }
    EXPECT_EQ(backups, 2) << table;
    bool chipShowsBackup = false;
    // Read before the language loop below, while the titles are still in English.
    for (auto* chip : view.partitionChips()) chipShowsBackup |= chip->look().title.contains("Backup GPT");
    EXPECT_TRUE(chipShowsBackup);
    for (auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        const lumbra::app::testing::ShotLanguage shotLanguage(*harness.model, ivra::IvraLanguage(language));
        settleAll(harness);
        writeScreenshot(view, "carver-partitions", language);
    }
}

// A loop device is an attached image: the disk listing reports it, and the bar, which lists
// physical external disks only, leaves it out.
TEST(CarverDrivePicker, ARealLoopDeviceIsListedAsAnImageAndLeftOutOfTheBar) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    if (!hasTool("losetup")) GTEST_SKIP() << "losetup is not installed";
    lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("loop.img");
    run("truncate -s 32M " + image);
    // The --find option picks a free loop device and --show prints its name, followed by a line
    // break that is trimmed next.
    std::string device = run("losetup --find --show " + image);
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    // Error text is part of the output, so a failed attach gives a message instead of a device
    // name and is shown as the reason for skipping.
    if (device.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device could be attached: " << device;
    // The destructor detaches the device even when the test leaves early. Its place matters:
    // declared after the scratch folder and before the harness, it runs once harness and bar are
    // gone but before the folder holding the image is.
    struct Detach {
        std::string device;
        ~Detach() { run("losetup -d " + device); }
    } detach{device};

    StudioHarness harness([](StudioEnvironment& environment) {
        environment.listDisks = [] { return lumbra::FastDiskDiscoveryService().scanAllDisks(); };
    });
    RescueConnectedDrivePickerBar bar(*harness.model, {});
    harness.model->refreshAll(true);
    // Each round moves the harness clock by one second, up to 20 in all, and stops as soon as
    // loading is over, so the test does not really wait that long.
    for (int round = 0; round < 20 && harness.model->isLoadingDisks.get(); ++round) {
        settleAll(harness);
        harness.clock->advance(1s);
    }
    settleAll(harness);
    // Drops the five characters of "/dev/", since disk ids come without it: "/dev/loop7" becomes
    // "loop7".
    const std::string name = device.substr(5);
    bool listedAsImage = false;
    for (const auto& disk : harness.model->disks.get()) listedAsImage |= disk.id == name && disk.isDiskImage;
    EXPECT_TRUE(listedAsImage) << device;
    // Chips hold the full path, so here the untouched device name is compared and not the
    // shortened one.
    for (const auto& chip : bar.chips()) EXPECT_NE(chip.path, device);
}

}  // namespace
