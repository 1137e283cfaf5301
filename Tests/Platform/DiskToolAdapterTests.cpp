#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/DeviceChild.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/DiskToolAdapter.hpp"
#include "Platform/FakeSysfs.hpp"
#include "Support/FaultFs.hpp"

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(LUMBRA_TEST_DATA_DIR) + "/lsblk/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

platform::DeviceEnvironment bareEnvironment(std::vector<platform::MountEntry> mounts = {}) {
    return {platform::BlockTopology("/nonexistent-sysfs"), std::move(mounts), nullptr};
}

std::vector<std::string> identifiers(const nlohmann::json& array) {
    std::vector<std::string> names;
    for (const auto& element : array) names.push_back(element.at("DeviceIdentifier").get<std::string>());
    return names;
}

struct ListCase {
    const char* fixture;
    std::vector<std::string> wholeDisks;
    std::vector<std::vector<std::string>> partitions;  // per whole disk
    std::vector<std::vector<std::string>> stacked;     // per whole disk ("APFSVolumes")
};

TEST(DiskToolAdapter, ListsWholeDisksPartitionsAndStackedVolumes) {
    const ListCase cases[] = {
        {"usb-stick.json", {"sdb"}, {{"sdb1"}}, {{}}},
        {"nvme-partitions.json", {"nvme0n1"}, {{"nvme0n1p1", "nvme0n1p2", "nvme0n1p3", "nvme0n1p4"}}, {{}}},
        {"loop-image.json", {"loop3"}, {{"loop3p1", "loop3p2"}}, {{}}},
        {"luks-partition.json", {"sdc"}, {{"sdc1"}}, {{"dm-0"}}},
        // The array is a disk of its own; its members' disks list only the member partitions.
        {"md-raid.json", {"sda", "sdb", "md0"}, {{"sda1"}, {"sdb1"}, {}}, {{}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const platform::DiskToolAdapter adapter(fixture(c.fixture), bareEnvironment());
        ASSERT_TRUE(adapter.isValid());
        const auto list = adapter.listDictionary();
        EXPECT_EQ(list.at("WholeDisks").get<std::vector<std::string>>(), c.wholeDisks);
        const auto& all = list.at("AllDisksAndPartitions");
        ASSERT_EQ(all.size(), c.wholeDisks.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(identifiers(all[i].at("Partitions")), c.partitions[i]);
            EXPECT_EQ(identifiers(all[i].at("APFSVolumes")), c.stacked[i]);
        }
    }
}

TEST(DiskToolAdapter, TheRaidArrayNamesItsMembersAsPhysicalStores) {
    const platform::DiskToolAdapter adapter(fixture("md-raid.json"), bareEnvironment());
    const auto list = adapter.listDictionary();
    EXPECT_EQ(identifiers(list.at("AllDisksAndPartitions")[2].at("APFSPhysicalStores")),
              (std::vector<std::string>{"sda1", "sdb1"}));
    const auto info = *adapter.info("md0");
    EXPECT_EQ(info.at("VirtualOrPhysical"), "Virtual");
    EXPECT_EQ(info.at("MountPoint"), "/srv/data");
    EXPECT_TRUE(info.at("Internal").get<bool>()) << "an array of internal SATA disks is internal";
}

// Info dictionaries per device kind: the keys the discovery reads.
struct InfoCase {
    const char* fixture;
    const char* identifier;
    nlohmann::json expected;  // subset of keys with their values
    std::vector<const char*> absent;
};

TEST(DiskToolAdapter, InfoDictionariesCarryTheDiskToolsKeys) {
    const InfoCase cases[] = {
        {"usb-stick.json", "sdb",
         {{"MediaName", "SanDisk Cruzer Blade"}, {"IORegistryEntryName", "Cruzer Blade"}, {"BusProtocol", "usb"},
          {"Internal", false}, {"RemovableMedia", true}, {"Ejectable", true}, {"Content", "dos"},
          {"TotalSize", 15610576896LL}, {"VirtualOrPhysical", "Physical"}},
         {"ParentWholeDisk", "MountPoint"}},
        {"usb-stick.json", "sdb1",
         {{"ParentWholeDisk", "sdb"}, {"MountPoint", "/media/ana/STICK"}, {"FilesystemType", "vfat"},
          {"VolumeName", "STICK"}, {"FreeSpace", 9876543488LL}, {"WritableVolume", true}, {"BusProtocol", "usb"},
          {"VolumeUUID", "1A2B-3C4D"}, {"Internal", false}},
         {}},
        {"nvme-partitions.json", "nvme0n1p1", {{"Content", "EFI"}, {"MountPoint", "/boot/efi"}, {"Internal", true}}, {}},
        {"nvme-partitions.json", "nvme0n1p4",
         {{"Content", "Microsoft basic data"}, {"FilesystemType", "ntfs"}, {"BusProtocol", "nvme"}},
         {"MountPoint", "FreeSpace", "WritableVolume"}},
        {"nvme-partitions.json", "nvme0n1",
         {{"MediaName", "Samsung SSD 970 EVO Plus 1TB"}, {"Internal", true}, {"Ejectable", false}, {"Content", "gpt"}},
         {}},
        {"loop-image.json", "loop3",
         {{"BusProtocol", "Disk Image"}, {"MediaName", "Disk Image"}, {"VirtualOrPhysical", "Virtual"},
          {"Internal", false}},
         {}},
        {"loop-image.json", "loop3p2",
         {{"BusProtocol", "Disk Image"}, {"ParentWholeDisk", "loop3"}, {"FilesystemType", "exfat"}}, {}},
        {"luks-partition.json", "sdc1", {{"FilesystemType", "crypto_LUKS"}, {"ParentWholeDisk", "sdc"}}, {"MountPoint"}},
        {"luks-partition.json", "dm-0",
         {{"ParentWholeDisk", "sdc"}, {"MountPoint", "/media/ana/vault"}, {"FilesystemType", "ext4"},
          {"BusProtocol", "usb"}, {"Content", "crypt"}, {"Ejectable", true}, {"Internal", false},
          {"MediaName", nullptr}},
         {"MediaName"}},
        {"luks-partition.json", "sdc", {{"MediaName", "WD Elements 25A2"}, {"Removable", true}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.identifier);
        const platform::DiskToolAdapter adapter(fixture(c.fixture), bareEnvironment());
        const auto info = adapter.info(c.identifier);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->at("DeviceIdentifier"), c.identifier);
        for (const auto& [key, value] : c.expected.items()) {
            if (value.is_null()) continue;
            ASSERT_TRUE(info->contains(key)) << key;
            EXPECT_EQ(info->at(key), value) << key;
        }
        for (const char* key : c.absent) EXPECT_FALSE(info->contains(key)) << key;
    }
    EXPECT_FALSE(platform::DiskToolAdapter(fixture("usb-stick.json"), bareEnvironment()).info("sdz").has_value());
}

TEST(DiskToolAdapter, AReadOnlyMountMakesTheVolumeReadOnly) {
    const auto mounts = platform::parseMountInfo("40 22 7:3 / /mnt/card ro,relatime - exfat /dev/loop3p2 rw\n");
    const platform::DiskToolAdapter adapter(fixture("loop-image.json"), bareEnvironment(mounts));
    EXPECT_EQ(adapter.info("loop3p2")->at("WritableVolume"), false);
    EXPECT_EQ(adapter.info("loop3p2")->at("Writable"), true);
}

TEST(DiskToolAdapter, DescriptionsUseTheDiskDescriptionKeys) {
    const platform::DiskToolAdapter adapter(fixture("nvme-partitions.json"), bareEnvironment());
    const auto root = *adapter.description("nvme0n1p2");
    EXPECT_EQ(root.at("DAVolumePath"), "/");
    EXPECT_EQ(root.at("DAVolumeKind"), "ext4");
    EXPECT_EQ(root.at("DAVolumeName"), "debian");
    EXPECT_EQ(root.at("DAVolumeUUID"), "3F1C2A9E-5B7D-4E8F-9A10-22C3D4E5F601");
    EXPECT_EQ(root.at("DADeviceProtocol"), "nvme");
    EXPECT_EQ(root.at("DADeviceInternal"), true);
    const auto disk = *adapter.description("nvme0n1");
    EXPECT_EQ(disk.at("DADeviceModel"), "Samsung SSD 970 EVO Plus 1TB");
    EXPECT_FALSE(disk.contains("DADeviceVendor"));
    EXPECT_EQ(disk.at("DAMediaContent"), "gpt");
    // A FAT serial number is not a UUID.
    const platform::DiskToolAdapter stick(fixture("usb-stick.json"), bareEnvironment());
    EXPECT_FALSE(stick.description("sdb1")->contains("DAVolumeUUID"));
    EXPECT_EQ(stick.description("sdb")->at("DADeviceVendor"), "SanDisk");
}

TEST(DiskToolAdapter, TheProbeFillsFileSystemColumnsLsblkLeftEmpty) {
    auto environment = bareEnvironment();
    int probes = 0;
    environment.probe = [&](const std::string& name) -> std::optional<platform::FileSystemProbe> {
        ++probes;
        if (name != "vda") return std::nullopt;
        return platform::FileSystemProbe{"ext4", "rootfs", "11111111-2222-4333-8444-555555555555", ""};
    };
    const char* listing = R"({"blockdevices":[{"name":"vda","kname":"vda","type":"disk","size":274877906944,
        "fstype":null,"mountpoint":"/","ro":false,"rm":false,"hotplug":false,"tran":null,"vendor":"0x1af4"}]})";
    const platform::DiskToolAdapter adapter(listing, std::move(environment));
    const auto info = *adapter.info("vda");
    EXPECT_EQ(info.at("FilesystemType"), "ext4");
    EXPECT_EQ(info.at("VolumeName"), "rootfs");
    adapter.description("vda");
    EXPECT_EQ(probes, 1) << "a device is probed once per listing";
}

// A root file system that is also bind-mounted elsewhere: lsblk may pick the
// bind mount for its one MOUNTPOINT, but the volume is the one at "/".
TEST(DiskToolAdapter, AVolumeMountedAtSeveralPlacesIsKnownByTheSystemsFolder) {
    const char* listing = R"({"blockdevices":[{"name":"vda","kname":"vda","type":"disk","size":274877906944,
        "fstype":"ext4","mountpoint":"/root/.cache","mountpoints":["/root/.cache","/",null],"ro":false,"rm":false,
        "hotplug":false,"tran":null,"vendor":"0x1af4"},
        {"name":"vdb","kname":"vdb","type":"disk","size":1073741824,"fstype":"ext4","mountpoint":"/srv/a",
        "mountpoints":["/srv/a","/srv/b"],"ro":false,"rm":false,"hotplug":false,"tran":null,"vendor":"0x1af4"}]})";
    const platform::DiskToolAdapter adapter(listing, bareEnvironment());
    EXPECT_EQ(adapter.description("vda")->at("DAVolumePath"), "/");
    EXPECT_EQ(adapter.description("vdb")->at("DAVolumePath"), "/srv/a");
}

// Each probe of a device that does not answer waits out its bound: a
// listing probes its devices side by side, so three such devices cost it one
// bound, not three. Here each probe waits until all three are under way (or
// gives up after a while, as one after another would make it).
TEST(DiskToolAdapter, AListingProbesItsDevicesSideBySide) {
    auto environment = bareEnvironment();
    std::mutex lock;
    std::condition_variable changed;
    int underWay = 0;
    int metTheOthers = 0;
    environment.probe = [&](const std::string& name) -> std::optional<platform::FileSystemProbe> {
        std::unique_lock guard(lock);
        ++underWay;
        changed.notify_all();
        if (changed.wait_for(guard, std::chrono::seconds(5), [&] { return underWay >= 3; })) ++metTheOthers;
        return platform::FileSystemProbe{"vfat", name, "", ""};
    };
    const char* listing = R"({"blockdevices":[
        {"name":"loop1","kname":"loop1","type":"loop","size":4194304,"fstype":null},
        {"name":"loop2","kname":"loop2","type":"loop","size":4194304,"fstype":null},
        {"name":"loop3","kname":"loop3","type":"loop","size":4194304,"fstype":null}]})";
    const platform::DiskToolAdapter adapter(listing, std::move(environment));
    EXPECT_EQ(adapter.info("loop1")->at("VolumeName"), "loop1");
    EXPECT_EQ(adapter.info("loop3")->at("VolumeName"), "loop3");
    EXPECT_EQ(underWay, 3) << "a device was probed more than once";
    EXPECT_EQ(metTheOthers, 3) << "the probes ran one after another";
}

TEST(DiskToolAdapter, LoopBackingFileNamesTheImageAndEmptyDevicesAreLeftOut) {
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("loop3", "7:3");
    sysfs.write("loop3", "loop/backing_file", "/home/ana/images/card.img");
    const platform::DiskToolAdapter adapter(fixture("loop-image.json"),
                                            {platform::BlockTopology(sysfs.root()), {}, nullptr});
    EXPECT_EQ(adapter.info("loop3")->at("MediaName"), "Disk Image (card.img)");

    const char* listing = R"({"blockdevices":[
        {"name":"zram0","type":"disk","size":8589934592},
        {"name":"sdc","type":"disk","size":0,"rm":true,"tran":"usb"},
        {"name":"sr0","type":"rom","size":734003200,"rm":"1","ro":"1"}]})";
    const platform::DiskToolAdapter readers(listing, bareEnvironment());
    EXPECT_EQ(readers.listDictionary().at("WholeDisks").get<std::vector<std::string>>(),
              (std::vector<std::string>{"sr0"}));
    EXPECT_EQ(readers.info("sr0")->at("RemovableMedia"), true) << "older lsblk prints flags as strings";
}

// Under a Turkish locale the C library leaves 'I' upper-case (its lower case is
// the dotless i); the comparisons here must not depend on it.
TEST(DiskToolAdapter, CaseIsIgnoredTheSameUnderATurkishLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "tr_TR.UTF-8 is not installed (package locales-all)";
    const char* listing = R"({"blockdevices":[{"name":"sdd","type":"disk","size":31914983424,"rm":true,
        "tran":"usb","vendor":"KINGSTON","model":"Kingston DataTraveler 3.0"}]})";
    const platform::DiskToolAdapter adapter(listing, bareEnvironment());
    const auto info = adapter.info("sdd");
    const bool vendorInModel = platform::containsIgnoringCase("Kingston DataTraveler", "KINGSTON");
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->at("MediaName"), "Kingston DataTraveler 3.0") << "the vendor is already part of the model";
    EXPECT_TRUE(vendorInModel);
}

TEST(DiskToolAdapter, UnreadableListingsGiveAnEmptyAdapter) {
    for (const char* text : {"", "not json", "[]", R"({"blockdevices": 3})", R"({"other": []})"}) {
        const platform::DiskToolAdapter adapter(text, bareEnvironment());
        EXPECT_FALSE(adapter.isValid()) << text;
        EXPECT_TRUE(adapter.listDictionary().empty());
    }
}

TEST(DiskToolAdapter, AListingThatNamesADeviceBelowItselfStillEnds) {
    // Forged listings (fuzzing found the first): a partition that holds its own
    // disk, and a crypt volume that holds itself. Before, listing them recursed
    // until the stack ran out.
    const char* listings[] = {
        R"({"blockdevices": [{"name": "sdb", "type": "disk", "size": 1048576, "children": [
            {"name": "sdb1", "type": "part", "size": 524288, "children": [
                {"name": "sdb", "type": "disk", "size": 1048576}]}]}]})",
        R"({"blockdevices": [{"name": "sdb", "type": "disk", "size": 1048576, "children": [
            {"name": "sdb1", "type": "part", "size": 524288, "children": [
                {"name": "dm-0", "type": "crypt", "size": 500000, "children": [
                    {"name": "dm-0", "type": "crypt", "size": 500000}]}]}]}]})",
    };
    const std::vector<std::vector<std::string>> stacked = {{}, {"dm-0"}};
    for (std::size_t i = 0; i < std::size(listings); ++i) {
        SCOPED_TRACE(i);
        const platform::DiskToolAdapter adapter(listings[i], bareEnvironment());
        ASSERT_TRUE(adapter.isValid());
        const auto list = adapter.listDictionary();
        EXPECT_EQ(list.at("WholeDisks").get<std::vector<std::string>>(), std::vector<std::string>{"sdb"});
        const auto& all = list.at("AllDisksAndPartitions");
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(identifiers(all[0].at("Partitions")), std::vector<std::string>{"sdb1"});
        EXPECT_EQ(identifiers(all[0].at("APFSVolumes")), stacked[i]);
        EXPECT_TRUE(adapter.info("sdb1").has_value());
    }
}

// A small FAT card ("HELDCARD") in `folder`, served through a FUSE file
// whose reads the test can hold: null when the card could not be made.
std::unique_ptr<lumbra::testsupport::FaultFsMount> heldCard(const lumbra::testing::ScratchFolder& folder) {
    const std::string image = folder.file("card.img");
    if (lumbra::testing::runProgram({"mkfs.vfat", "-C", "-n", "HELDCARD", image, "4096"}).exitCode != 0) return nullptr;
    std::filesystem::create_directory(folder.file("served"));
    lumbra::testsupport::FaultFsOptions options;
    options.directIo = true;
    return std::make_unique<lumbra::testsupport::FaultFsMount>(image, folder.file("served"), options);
}

// A device that stops answering (here a FAT image whose FUSE server holds
// every request) is given up within a few seconds, and is not probed again
// while that read still waits; once it answers it is probed as before.
TEST(DiskToolAdapterProbe, ADeviceThatStopsAnsweringIsGivenUpAndProbedAgainOnceItAnswers) {
    if (const auto why = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *why;
    if (!lumbra::testing::haveProgram("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat is not installed (dosfstools)";
    const lumbra::testing::ScratchFolder folder;
    const auto held = heldCard(folder);
    ASSERT_TRUE(held && held->ok()) << "the FAT card or its FUSE server could not be made";
    const lumbra::testsupport::FaultFsMount& served = *held;
    const std::string device = served.file().string();

    const auto answered = platform::probeFileSystem(device);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->type, "vfat");
    EXPECT_EQ(answered->label, "HELDCARD");

    // Each probe runs on a thread the test can leave behind if it never returns.
    const auto probeWithin = [&](std::chrono::seconds limit) -> std::optional<std::optional<platform::FileSystemProbe>> {
        auto promise = std::make_shared<std::promise<std::optional<platform::FileSystemProbe>>>();
        auto result = promise->get_future();
        std::thread([promise, device] { promise->set_value(platform::probeFileSystem(device)); }).detach();
        if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return result.get();
    };
    served.hold();
    for (const char* round : {"the first probe of the held device", "a probe while that one still waits"}) {
        const auto held = probeWithin(std::chrono::seconds(60));
        ASSERT_TRUE(held.has_value()) << round << " never returned";
        EXPECT_FALSE(held->has_value()) << round;
    }
    served.release();
    std::optional<platform::FileSystemProbe> again;
    for (int attempt = 0; attempt < 100 && !again; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto probed = probeWithin(std::chrono::seconds(60));
        ASSERT_TRUE(probed.has_value()) << "a probe after the release never returned";
        again = *probed;
    }
    ASSERT_TRUE(again.has_value()) << "the device was never probed again after it answered";
    EXPECT_EQ(again->label, "HELDCARD");
}

// A disk another program holds under an exclusive flock of its node (as a
// partitioner or a tool reading a failing card holds it) is left alone by the
// probe, and so are its partitions; once that program lets go, each is
// probed as before.
TEST(DiskToolAdapterProbe, ADiskAnotherProgramHoldsIsLeftAloneWithItsPartitions) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    for (const char* tool : {"losetup", "sfdisk", "partx", "mkfs.vfat"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed (util-linux, dosfstools)";
    const lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("disk.img");
    { std::ofstream made(image, std::ios::binary); }
    ASSERT_EQ(::truncate(image.c_str(), 32 << 20), 0);
    ASSERT_EQ(lumbra::testing::runProgram({"sh", "-c", "echo 'start=2048, type=c' | sfdisk -q \"$0\"", image}).exitCode, 0);
    const auto attached = lumbra::testing::runProgram({"losetup", "--find", "--show", "--partscan", image});
    ASSERT_EQ(attached.exitCode, 0) << attached.out;
    const std::string disk = platform::trimmed(attached.out);
    struct Detach {
        std::string device;
        ~Detach() { lumbra::testing::runProgram({"losetup", "-d", device}); }
    } detach{disk};
    const std::string partition = disk + "p1";
    // A kernel that reads no MBR itself is told the partition.
    if (::access(partition.c_str(), F_OK) != 0) lumbra::testing::runProgram({"partx", "--add", disk});
    for (int waited = 0; waited < 100 && ::access(partition.c_str(), F_OK) != 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(lumbra::testing::runProgram({"mkfs.vfat", "-n", "HELDDISK", partition}).exitCode, 0);

    struct Row {
        const char* held;
        std::string holder, probed;
    };
    for (const Row& row : {Row{"the disk held, the disk probed", disk, disk},
                           Row{"the disk held, its partition probed", disk, partition},
                           Row{"the partition held, the partition probed", partition, partition}}) {
        SCOPED_TRACE(row.held);
        {
            const int holder = ::open(row.holder.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
            EXPECT_FALSE(platform::probeFileSystem(row.probed).has_value()) << "a held disk was probed";
            ::close(holder);
        }
        const auto probed = platform::probeFileSystem(row.probed);
        ASSERT_TRUE(probed.has_value()) << "not probed once let go";
        if (row.probed == disk) {
            EXPECT_EQ(probed->partitionTableType, "dos");
        } else {
            EXPECT_EQ(probed->type, "vfat");
            EXPECT_EQ(probed->label, "HELDDISK");
        }
    }
}

// The state and parent of process `pid` from /proc/<pid>/stat, whose name
// field may hold blanks but ends at the last ')'.
std::pair<std::string, std::string> stateAndParent(const std::filesystem::path& process) {
    const std::string text = lumbra::testing::readFile((process / "stat").string());
    const auto close = text.rfind(')');
    std::string state, parent;
    if (close != std::string::npos) std::istringstream(text.substr(close + 1)) >> state >> parent;
    return {state, parent};
}

// This process and its children.
std::vector<std::filesystem::path> processTree() {
    const std::string self = std::to_string(::getpid());
    std::vector<std::filesystem::path> tree;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid == self || stateAndParent(process.path()).second == self) tree.push_back(process.path());
    }
    return tree;
}

// Descriptors open on `device` in this process and its children: one for
// each probe of it that waits (a probe holds the device open while it reads).
int probesWaitingOn(const std::string& device) {
    int open = 0;
    for (const auto& process : processTree()) {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(process / "fd", error)) {
            std::error_code unread;
            if (std::filesystem::read_symlink(fd.path(), unread).string() == device) ++open;
        }
    }
    return open;
}

// A held FAT card (heldCard) served through a loop device, for the tests
// that list the disks beside a card that stops answering.
struct HeldLoop {
    std::string missing;  ///< what this machine lacks for it (the test skips)
    std::unique_ptr<lumbra::testsupport::FaultFsMount> card;
    std::string device;  ///< "/dev/loopN", empty when none could be attached
    std::string name;    ///< "loopN"
};

HeldLoop heldLoop(const lumbra::testing::ScratchFolder& folder) {
    HeldLoop loop;
    if (::geteuid() != 0) {
        loop.missing = "needs root to attach a loop device";
        return loop;
    }
    if (const auto why = lumbra::testsupport::FaultFsMount::unavailableReason()) {
        loop.missing = *why;
        return loop;
    }
    for (const char* tool : {"mkfs.vfat", "losetup"})
        if (!lumbra::testing::haveProgram(tool)) {
            loop.missing = std::string(tool) + " is not installed (dosfstools, util-linux)";
            return loop;
        }
    loop.card = heldCard(folder);
    if (!loop.card || !loop.card->ok()) return loop;
    const auto attached = lumbra::testing::runProgram({"losetup", "--find", "--show", loop.card->file().string()});
    if (attached.exitCode != 0) return loop;
    loop.device = platform::trimmed(attached.out);
    loop.name = loop.device.substr(loop.device.rfind('/') + 1);
    return loop;
}

// The children of this process that have ended and were not reaped.
int unreapedChildren() {
    int zombies = 0;
    for (const auto& process : processTree())
        if (stateAndParent(process).first == "Z" && process.filename() != std::to_string(::getpid())) ++zombies;
    return zombies;
}

// A loop device over a FAT image whose FUSE server holds every request, as a
// card that stops answering: the listings made while it does not answer, one
// after another during the first probe's bound and together after it, start
// one probe of it at a time between them and each lists it without a file
// system within the bound; once it answers, no probe is left unreaped and the
// next listing reads its file system.
TEST(DiskToolAdapterProbe, ListingsWhileADeviceDoesNotAnswerStartOneProbeOfIt) {
    const lumbra::testing::ScratchFolder folder;
    const HeldLoop loop = heldLoop(folder);
    if (!loop.missing.empty()) GTEST_SKIP() << loop.missing;
    ASSERT_TRUE(loop.card && loop.card->ok()) << "the FAT card or its FUSE server could not be made";
    if (loop.device.empty()) GTEST_SKIP() << "no loop device could be attached over the FUSE file";
    const lumbra::testsupport::FaultFsMount& served = *loop.card;
    const std::string& device = loop.device;
    const std::string& name = loop.name;
    // The device answers again and goes, however the test ends.
    struct Detach {
        const lumbra::testsupport::FaultFsMount& served;
        std::string device;
        ~Detach() {
            served.release();
            lumbra::testing::runProgram({"losetup", "-d", device});
        }
    } detach{served, device};

    const std::string listing = R"({"blockdevices":[{"name":")" + name + R"(","kname":")" + name +
                                R"(","type":"loop","size":4194304,"fstype":null,"ro":false,"rm":false}]})";
    // One listing on a thread the test can leave behind if it never returns:
    // the file system it read, or "none".
    const auto startListing = [&] {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto result = promise->get_future();
        std::thread([promise, listing, name] {
            const platform::DiskToolAdapter adapter(listing, platform::DeviceEnvironment::live());
            const auto info = adapter.info(name);
            const auto type = info ? info->find("FilesystemType") : nlohmann::json::const_iterator();
            promise->set_value(info && type != info->end() && type->is_string() ? type->get<std::string>()
                                                                                  : std::string("none"));
        }).detach();
        return result;
    };

    served.hold();
    std::vector<std::future<std::string>> listings;
    for (int listed = 0; listed < 4; ++listed) {
        listings.push_back(startListing());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(probesWaitingOn(device), 1) << "listings during the first probe's bound each started another";
    for (auto& listed : listings) {
        ASSERT_EQ(listed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a listing waited on the device";
        EXPECT_EQ(listed.get(), "none");
    }
    // After the bound: a probe given up is killed, or, where the kernel holds
    // it, left to end while the device is not probed again; either way
    // listings made together keep to one probe.
    std::vector<std::future<std::string>> later;
    for (int listed = 0; listed < 3; ++listed) later.push_back(startListing());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(probesWaitingOn(device), 1) << "listings after the bound each probed the held device";
    for (auto& listed : later) {
        ASSERT_EQ(listed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a later listing waited on the device";
        EXPECT_EQ(listed.get(), "none");
    }

    served.release();
    std::string type = "none";
    for (int attempt = 0; attempt < 100 && type == "none"; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto again = startListing();
        ASSERT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        type = again.get();
    }
    EXPECT_EQ(type, "vfat") << "the device was never probed again after it answered";
    EXPECT_EQ(probesWaitingOn(device), 0);
    EXPECT_EQ(unreapedChildren(), 0) << "a probe given up was never reaped";
}


constexpr const char* startDeviceVariable = "LUMBRA_PROBE_START_DEVICE";

// The listing lsblk would give of loop device `name` without a file system.
std::string loopListing(const std::string& name) {
    return R"({"blockdevices":[{"name":")" + name + R"(","kname":")" + name +
           R"(","type":"loop","size":4194304,"fstype":null,"ro":false,"rm":false}]})";
}

// This process's children that wait where no signal reaches them.
std::vector<pid_t> childrenWaitingInTheKernel() {
    std::vector<pid_t> waiting;
    const std::string self = std::to_string(::getpid());
    for (const auto& process : processTree())
        if (process.filename() != self && stateAndParent(process).first == "D")
            waiting.push_back(static_cast<pid_t>(std::stol(process.filename().string())));
    return waiting;
}

// Programs started one after another beside a card that stops answering (a
// loop device over a FAT image whose FUSE server holds every request), each
// listing the disks and ending: the first one's probe of the card is left
// waiting in the kernel, and no later start probes the card again while it
// waits, so however many starts there are, one child at most waits on it.
TEST(DiskToolAdapterProbe, StartsBesideADeviceThatDoesNotAnswerLeaveOneChildWaitingOnIt) {
    const lumbra::testing::ScratchFolder folder;
    const HeldLoop loop = heldLoop(folder);
    if (!loop.missing.empty()) GTEST_SKIP() << loop.missing;
    ASSERT_TRUE(loop.card && loop.card->ok()) << "the FAT card or its FUSE server could not be made";
    if (loop.device.empty()) GTEST_SKIP() << "no loop device could be attached over the FUSE file";
    const lumbra::testsupport::FaultFsMount& served = *loop.card;
    const std::string& device = loop.device;
    const std::string& name = loop.name;
    // The children each start leaves behind come to this process when it ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string runtime = folder.file("runtime");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const char* earlierRuntime = std::getenv("XDG_RUNTIME_DIR");
    // However the test ends: the card answers again, the children left
    // waiting end and are reaped, and the loop goes.
    struct Ending {
        const lumbra::testsupport::FaultFsMount& served;
        std::string device;
        std::optional<std::string> earlierRuntime;
        ~Ending() {
            served.release();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (std::vector<pid_t> left = childrenWaitingInTheKernel();
                 !left.empty() && std::chrono::steady_clock::now() < deadline;
                 left = childrenWaitingInTheKernel())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
            lumbra::testing::runProgram({"losetup", "-d", device});
            if (earlierRuntime) ::setenv("XDG_RUNTIME_DIR", earlierRuntime->c_str(), 1);
            else ::unsetenv("XDG_RUNTIME_DIR");
        }
    } ending{served, device, earlierRuntime ? std::optional<std::string>(earlierRuntime) : std::nullopt};
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    served.hold();
    constexpr int starts = 5;
    for (int start = 1; start <= starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ::setenv(startDeviceVariable, name.c_str(), 1);
        const auto ran = lumbra::testing::runProgram(
            {"/proc/self/exe", "--gtest_filter=DiskToolAdapterProbeStart.*"});
        ::unsetenv(startDeviceVariable);
        EXPECT_EQ(ran.exitCode, 0) << ran.out;
    }
    const std::vector<pid_t> waiting = childrenWaitingInTheKernel();
    std::string which;
    for (const pid_t child : waiting) {
        std::string line = lumbra::testing::readFile("/proc/" + std::to_string(child) + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        which += "\n  " + std::to_string(child) + ": " + line;
    }
    EXPECT_LE(waiting.size(), 1u) << starts << " starts left these children waiting on " << device << which;
}

// One start beside the card: it lists the card, without a file system, and
// ends. Runs only inside the test above.
TEST(DiskToolAdapterProbeStart, ListsTheCardAndEnds) {
    const char* name = std::getenv(startDeviceVariable);
    if (name == nullptr) GTEST_SKIP() << "runs only inside DiskToolAdapterProbe.StartsBeside...";
    const platform::DiskToolAdapter adapter(loopListing(name), platform::DeviceEnvironment::live());
    const auto info = adapter.info(name);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->contains("FilesystemType")) << "the card answered";
}

// A process that makes the last close of loop device `device` while reads it
// asked ahead wait on the card's held server: that close keeps the device's
// open lock until they end, and every open of the device waits behind it
// where no signal reaches it, as behind a studio's last close of a card that
// stopped answering. Its id once it waits so, or -1.
pid_t holdLastClose(const std::string& device) {
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) ::_exit(1);
        ::readahead(fd, 0, 1 << 20);
        ::close(fd);
        ::_exit(0);
    }
    for (int tenth = 0; holder > 0 && tenth < 100; ++tenth) {
        if (stateAndParent("/proc/" + std::to_string(holder)).first == "D") return holder;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// The device children of this process that wait where no signal reaches them.
std::vector<pid_t> deviceChildrenWaitingInTheKernel() {
    std::vector<pid_t> waiting;
    for (const pid_t child : childrenWaitingInTheKernel()) {
        const std::string line = lumbra::testing::readFile("/proc/" + std::to_string(child) + "/cmdline");
        if (line.find("lumbra-device-child") != std::string::npos) waiting.push_back(child);
    }
    return waiting;
}

// A held loop device (heldLoop) whose last close waits (holdLastClose), let go
// however the test ends: the card answers again, the close ends and so do
// the children that waited behind it, which are reaped.
struct HeldLastClose {
    const HeldLoop& loop;
    pid_t holder = -1;
    ~HeldLastClose() {
        if (loop.card) loop.card->release();
        if (holder > 0) ::waitpid(holder, nullptr, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!childrenWaitingInTheKernel().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (!loop.device.empty()) lumbra::testing::runProgram({"losetup", "-d", loop.device});
    }
};

// A probe of a device that does not answer (its last close waits, holding
// its open lock) waits in the kernel for its bound and is then left there;
// an open of the device asked meanwhile waits for that probe within its own
// bound and is refused once the probe is left behind, never joining it in
// the kernel.
TEST(DeviceChildOpen, AnOpenAskedWhileAProbeOfTheHeldDeviceWaitsLeavesOneChildInTheKernel) {
    const lumbra::testing::ScratchFolder folder;
    const HeldLoop loop = heldLoop(folder);
    if (!loop.missing.empty()) GTEST_SKIP() << loop.missing;
    ASSERT_TRUE(loop.card && loop.card->ok()) << "the FAT card or its FUSE server could not be made";
    if (loop.device.empty()) GTEST_SKIP() << "no loop device could be attached over the FUSE file";
    HeldLastClose held{loop};
    loop.card->hold();
    held.holder = holdLastClose(loop.device);
    ASSERT_GT(held.holder, 0) << "the last close of the held device did not wait";

    const std::string device = loop.device;
    auto probed = std::async(std::launch::async, [device] { return platform::probeFileSystem(device); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto opened = std::async(std::launch::async, [device] {
        return platform::openDeviceBounded(device, O_RDONLY, platform::deviceOpenSeconds);
    });
    // Sampled while the open waits, and once both have answered.
    std::size_t most = 0;
    std::string which;
    const auto sample = [&] {
        const auto waiting = deviceChildrenWaitingInTheKernel();
        if (waiting.size() <= most) return;
        most = waiting.size();
        which.clear();
        for (const pid_t child : waiting) {
            std::string line = lumbra::testing::readFile("/proc/" + std::to_string(child) + "/cmdline");
            std::replace(line.begin(), line.end(), '\0', ' ');
            which += "\n  " + std::to_string(child) + ": " + line;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (opened.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        sample();
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the open never returned";
    ASSERT_EQ(probed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the probe never returned";
    sample();
    EXPECT_FALSE(probed.get().has_value());
    const platform::BoundedOpen open = opened.get();
    if (open.fd >= 0) ::close(open.fd);
    EXPECT_LT(open.fd, 0);
    EXPECT_TRUE(open.timedOut) << std::strerror(open.error);
    EXPECT_EQ(most, 1u) << "device children waiting on " << device << which;
}

constexpr const char* highDescriptorDeviceVariable = "LUMBRA_HIGH_DESCRIPTOR_DEVICE";

// A device child started by a process that lowered its limit of open files
// below a descriptor it holds (a pipe's writing end at 251 under a limit of
// 64, as a shell's `ulimit -n 64` leaves one) does not hold that descriptor:
// when the child is left behind on a device that does not answer, the
// pipe's reader still sees its end. The limit is set in a child process of
// this program, which runs the half below.
TEST(DeviceChildOpen, AChildStartedWithADescriptorAboveALoweredLimitDoesNotHoldIt) {
    const lumbra::testing::ScratchFolder folder;
    const HeldLoop loop = heldLoop(folder);
    if (!loop.missing.empty()) GTEST_SKIP() << loop.missing;
    ASSERT_TRUE(loop.card && loop.card->ok()) << "the FAT card or its FUSE server could not be made";
    if (loop.device.empty()) GTEST_SKIP() << "no loop device could be attached over the FUSE file";
    // The children the process leaves behind come to this one when it ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Subreaper {
        ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } subreaper;
    HeldLastClose held{loop};
    loop.card->hold();
    held.holder = holdLastClose(loop.device);
    ASSERT_GT(held.holder, 0) << "the last close of the held device did not wait";
    const auto result = lumbra::testing::runProgram({"/proc/self/exe", "--gtest_filter=DeviceChildOpenChild.*"},
                                                    {{highDescriptorDeviceVariable, loop.device}});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    EXPECT_EQ(deviceChildrenWaitingInTheKernel().size(), 1u) << "the probe was not left waiting on the device";
}

TEST(DeviceChildOpenChild, LeavesNoDescriptorAboveTheLimitToTheChild) {
    const char* device = std::getenv(highDescriptorDeviceVariable);
    if (device == nullptr) GTEST_SKIP() << "runs only inside DeviceChildOpen.AChildStartedWith...";
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    constexpr int high = 251;
    ASSERT_EQ(::dup2(pipe[1], high), high);
    ::close(pipe[1]);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    EXPECT_FALSE(platform::probeFileSystem(device).has_value()) << "the held device answered";
    ::close(high);
    pollfd end{pipe[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 1000), 1);
    EXPECT_NE(end.revents & POLLHUP, 0) << "the child left behind holds the pipe's writing end";
}

}  // namespace
