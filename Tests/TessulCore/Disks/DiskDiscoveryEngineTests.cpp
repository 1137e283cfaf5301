/*
 * Drives disk discovery with canned tool output instead of real hardware. The parsing and building
 * tests hand JSON straight to static functions. The scan tests go the whole way: a fake runner
 * answers with an lsblk listing, the engine turns it into disk records with volumes, and the test
 * compares identifiers, names and flags. The fake runner also keeps the command lines it was
 * given, so a test can check what was run as well as what came out. A test has to set the
 * recorder's answer before the first scan that runs a tool.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>

#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"

namespace {

using nlohmann::json;
using tessul::DiskDiscoveryEngine;

// Reads a recorded listing whole. The stream is not checked: a missing or misspelt file gives an
// empty string, and the test using it then fails later, on its disk count, rather than here.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(LUMBRA_TEST_DATA_DIR) + "/lsblk/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shared between a test and the runner inside the engine's setup. The respond function gets the
// same flat list that is stored, executable first. It starts empty, and calling an empty
// std::function throws, so a test that lets a tool run must assign it.
struct RecordingRunner {
    std::vector<std::vector<std::string>> calls;
    std::function<platform::CommandResult(const std::vector<std::string>&)> respond;
};

// Builds a setup whose tool runs end in the recorder and whose mounts come from the caller. The
// lambdas own copies of the shared pointer, the mounts and the flag, so the setup does not depend
// on this call's arguments staying alive.
tessul::DiskToolSetup fakeSetup(std::shared_ptr<RecordingRunner> recorder, bool udisks = false,
                                std::vector<platform::MountEntry> mounts = {}) {
    tessul::DiskToolSetup setup;
    setup.runner = [recorder](const std::string& executable, const std::vector<std::string>& arguments) {
        // Executable and arguments are joined into one list, so a test can compare a whole command
        // line at once or look at the last element for the device.
        std::vector<std::string> call{executable};
        call.insert(call.end(), arguments.begin(), arguments.end());
        // Stored before the answer is asked for, so a call whose answer throws is still on record.
        recorder->calls.push_back(call);
        return recorder->respond(call);
    };
    // The topology root is a folder that is not meant to exist, which keeps the disks of the
    // machine running the tests out of the results.
    setup.environment = [mounts] {
        return platform::DeviceEnvironment{platform::BlockTopology("/nonexistent-sysfs"), mounts, nullptr};
    };
    setup.lsblkPath = "/bin/true";  // any executable file: the fake answers for it
    setup.udisksRuns = [udisks] { return udisks; };
    return setup;
}

TEST(DiskDiscoveryParsing, WholeDiskIdentifiersComeFromWholeDisksElseFromEveryEntry) {
    // The middle entry has no DeviceIdentifier and must be passed over, leaving sdb and sdc in
    // list order. A WholeDisks key that is present wins even when its list is empty; the entries
    // count only when the key is absent. Output that is not JSON gives an empty list, not an
    // exception.
    const json entries = {{{"DeviceIdentifier", "sdb"}}, {{"Content", "x"}}, {{"DeviceIdentifier", "sdc"}}};
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiers(
                    json{{"WholeDisks", json::array()}, {"AllDisksAndPartitions", entries}})
                    .empty());
    EXPECT_EQ(DiskDiscoveryEngine::parseWholeDiskIdentifiers(json{{"AllDisksAndPartitions", entries}}),
              (std::vector<std::string>{"sdb", "sdc"}));
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiers(json{{"Other", 1}}).empty());
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiersFromOutput("garbage").empty());
}

TEST(DiskDiscoveryParsing, HiddenPartitionsAndVolumesAppearOnlyWhenMounted) {
    // Of the two EFI partitions p1 is dropped and p2 stays, because only p2 has a mount point. p3
    // is hidden for its content type, p4 is ordinary, and the fifth entry has no identifier to
    // report. The volumes come after the partitions under the same rule: Preboot is dropped, VM
    // stays for its mount at /vm, and vault is not a hidden name.
    const json list = {{"AllDisksAndPartitions",
                        {{{"DeviceIdentifier", "nvme0n1"},
                          {"Partitions",
                           {{{"DeviceIdentifier", "nvme0n1p1"}, {"Content", "EFI"}},
                            {{"DeviceIdentifier", "nvme0n1p2"}, {"Content", "EFI"}, {"MountPoint", "/boot/efi"}},
                            {{"DeviceIdentifier", "nvme0n1p3"}, {"Content", "Apple_APFS_ISC"}},
                            {{"DeviceIdentifier", "nvme0n1p4"}, {"Content", "Linux filesystem"}},
                            {{"Content", "no identifier"}}}},
                          {"APFSVolumes",
                           {{{"DeviceIdentifier", "dm-0"}, {"VolumeName", "Preboot"}},
                            {{"DeviceIdentifier", "dm-1"}, {"VolumeName", "VM"}, {"MountPoint", "/vm"}},
                            {{"DeviceIdentifier", "dm-2"}, {"VolumeName", "vault"}}}}}}}};
    EXPECT_EQ(DiskDiscoveryEngine::parsePartitionIdentifiers(list, "nvme0n1"),
              (std::vector<std::string>{"nvme0n1p2", "nvme0n1p4", "dm-1", "dm-2"}));
    // A disk that is not in the list gives an empty result, not an error.
    EXPECT_TRUE(DiskDiscoveryEngine::parsePartitionIdentifiers(list, "sdz").empty());
}

TEST(DiskDiscoveryBuilding, VolumeFieldsFollowTheirPreferenceOrder) {
    // The values are chosen so that a wrong preference shows: Content has to lose to
    // FilesystemType, a true WritableVolume must not outweigh a false Writable, and a blank
    // VolumeName has to give way to MediaName.
    const json info = {{"DeviceIdentifier", "sdb1"},       {"MountPoint", "  /media/x \n"}, {"FilesystemType", "vfat"},
                       {"Content", "ignored"},             {"Size", 10},                     {"FreeSpace", -4},
                       {"WritableVolume", true},           {"Writable", false},              {"BusProtocol", "usb"},
                       {"VolumeName", "  "},               {"MediaName", " Media "},         {"RemovableMedia", true}};
    // The optional is dereferenced without a check, which relies on the non-empty DeviceIdentifier
    // in the input; the last check of this block shows that an empty one gives no record.
    const auto volume = *DiskDiscoveryEngine::buildVolumeInfo(info, "sdb");
    EXPECT_EQ(volume.wholeDiskID, "sdb");
    EXPECT_EQ(volume.mountPoint, "/media/x");
    EXPECT_EQ(volume.fileSystem, tessul::DiskFileSystemKind::fat32);
    EXPECT_EQ(volume.totalBytes, 10);
    // A negative count is raised to zero, so -4 reads as 0.
    EXPECT_EQ(volume.freeBytes, 0);
    EXPECT_TRUE(volume.isReadOnly) << "a writable volume on an unwritable device is read-only";
    // Blankness is judged without the surrounding spaces, but the chosen name keeps them. The
    // mount point above is different: its spaces and newline are cut off.
    EXPECT_EQ(volume.name, " Media ");
    EXPECT_EQ(volume.deviceModel, " Media ");
    EXPECT_EQ(volume.busProtocol, tessul::DiskBusProtocol::usb);
    EXPECT_FALSE(DiskDiscoveryEngine::buildVolumeInfo(json{{"DeviceIdentifier", ""}}, "sdb").has_value());

    // The size is the largest unsigned 64-bit number. A plain conversion to a signed one would
    // give -1, so the builder has to stop at the signed maximum. The size is given as TotalSize
    // here, which has to serve when Size is absent.
    const json huge = {{"DeviceIdentifier", "md0"}, {"TotalSize", 18446744073709551615ULL}, {"MountPoint", "/"},
                       {"VirtualOrPhysical", "Virtual"}};
    const auto root = *DiskDiscoveryEngine::buildVolumeInfo(huge, "md0");
    EXPECT_EQ(root.totalBytes, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(root.isBootVolume);
    EXPECT_TRUE(root.isDiskImage) << "a virtual device with no bus text";
}

TEST(DiskDiscoveryBuilding, DiskFlagsImagesAndContainers) {
    // Both inputs carry the same empty APFSPhysicalStores list, so that key alone does not settle
    // the matter: loop3, which states a disk image bus, is not a container, while md0, which
    // states no bus, is one and still gets the diskImage protocol.
    const json image = {{"DeviceIdentifier", "loop3"}, {"BusProtocol", "Disk Image"}, {"APFSPhysicalStores", json::array()}};
    const auto loop = *DiskDiscoveryEngine::buildPhysicalDiskInfo(image, {});
    EXPECT_TRUE(loop.isDiskImage);
    EXPECT_FALSE(loop.isVirtualAPFSContainer);
    const json array = {{"DeviceIdentifier", "md0"}, {"MediaName", " RAID "}, {"APFSPhysicalStores", json::array()}};
    const auto md = *DiskDiscoveryEngine::buildPhysicalDiskInfo(array, {});
    EXPECT_TRUE(md.isVirtualAPFSContainer);
    // Unlike a volume name, the media name of a disk is trimmed, and it also serves as the model
    // when the input gives none.
    EXPECT_EQ(md.mediaName, "RAID");
    EXPECT_EQ(md.deviceModel, "RAID");
    EXPECT_EQ(md.busProtocol, tessul::DiskBusProtocol::diskImage);
    // There are no volumes here and so no mount at / to go by: the identifier disk0 is enough to
    // mark the boot disk.
    EXPECT_TRUE(DiskDiscoveryEngine::buildPhysicalDiskInfo(json{{"DeviceIdentifier", "disk0"}}, {})->containsBootVolume);
}

TEST(DiskDiscoveryBuilding, SortingGivesThreeRunsOrderedByIdentifier) {
    const auto disk = [](std::string id, bool internal, bool image, bool boot) {
        tessul::PhysicalDiskInfo d;
        d.id = std::move(id);
        d.isInternal = internal;
        d.isDiskImage = image;
        d.containsBootVolume = boot;
        return d;
    };
    // The three runs are external disks, then disk images, then internal disks. The input mixes
    // them on purpose. Within a run the identifier decides, with digits read as numbers, so loop2
    // comes before loop10. The boot flag of sda gives it no lead: it still follows nvme0n1.
    std::vector<tessul::PhysicalDiskInfo> disks = {disk("sda", true, false, true), disk("loop10", false, true, false),
                                                   disk("sdc", false, false, false), disk("loop2", false, true, false),
                                                   disk("sdb", false, false, false), disk("nvme0n1", true, false, false)};
    DiskDiscoveryEngine::sortDisks(disks);
    std::vector<std::string> order;
    for (const auto& d : disks) order.push_back(d.id);
    EXPECT_EQ(order, (std::vector<std::string>{"sdb", "sdc", "loop2", "loop10", "nvme0n1", "sda"}));
}

// Numbers compare as numbers and letters without case, A-Z only: under a
// Turkish locale the C library would leave 'I' upper-case.
TEST(DiskDiscoveryBuilding, IdentifierOrderIgnoresCaseInEveryLocale) {
    const struct {
        const char* left;
        const char* right;
        bool precedes;
    } cases[] = {{"sdb2", "sdb10", true}, {"sdb10", "sdb2", false}, {"loop02", "loop10", true},
                 {"sdi2", "sdI10", true}, {"sdI10", "sdi2", false}, {"SDA", "sdb", true},
                 {"sdb", "sdb1", true},   {"sdb1", "sdb", false}};
    // Kept as a lambda so that the same pairs run twice, under the locale in force and under the
    // Turkish one.
    const auto expectCases = [&] {
        for (const auto& c : cases)
            EXPECT_EQ(tessul::identifierPrecedes(c.left, c.right), c.precedes) << c.left << " < " << c.right;
    };
    expectCases();
    // A null name only asks for the current locale. The answer is copied into a string because a
    // later setlocale call may overwrite the text it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "tr_TR.UTF-8 is not installed (package locales-all)";
    expectCases();
    // The locale belongs to the whole process, so tests that run later would inherit the Turkish
    // one. A failed EXPECT does not leave the function, so a mismatch above still reaches this
    // line.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(DiskDiscoveryScan, RecordsFromRecordedListings) {
    struct Case {
        const char* fixture;
        std::vector<std::string> disks;
        // Parallel to the disks list: entry i holds the volume identifiers expected on disk i, so
        // both lists need the same length.
        std::vector<std::vector<std::string>> volumes;
    };
    const Case cases[] = {
        {"usb-stick.json", {"sdb"}, {{"sdb1"}}},
        // The unmounted EFI partition would be hidden; this one is mounted.
        {"nvme-partitions.json", {"nvme0n1"}, {{"nvme0n1p1", "nvme0n1p2", "nvme0n1p3", "nvme0n1p4"}}},
        {"loop-image.json", {"loop3"}, {{"loop3p1", "loop3p2"}}},
        {"luks-partition.json", {"sdc"}, {{"sdc1", "dm-0"}}},
        // The array has no partitions but is mounted itself: one volume named after it.
        {"md-raid.json", {"md0", "sda", "sdb"}, {{"md0"}, {"sda1"}, {"sdb1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // A new recorder for each row, because the number of calls is checked below and would
        // otherwise add up over the rows.
        auto recorder = std::make_shared<RecordingRunner>();
        const std::string listing = fixture(c.fixture);
        // The same full listing answers the first run and the runs for single disks, so the engine
        // has to pick the right device out of it. The text is captured by reference and must
        // outlive the scan.
        recorder->respond = [&](const std::vector<std::string>&) { return platform::CommandResult{0, listing, ""}; };
        const auto disks = DiskDiscoveryEngine(fakeSetup(recorder)).scanAllDisks();
        // This must stop the test on a mismatch, since the loop below uses positions in the result
        // to index the expected lists.
        ASSERT_EQ(disks.size(), c.disks.size());
        for (std::size_t i = 0; i < disks.size(); ++i) {
            EXPECT_EQ(disks[i].id, c.disks[i]);
            std::vector<std::string> volumes;
            for (const auto& v : disks[i].volumes) volumes.push_back(v.id);
            EXPECT_EQ(volumes, c.volumes[i]);
        }
        ASSERT_FALSE(recorder->calls.empty());
        // The column list is taken from the adapter, so a new column does not break this check,
        // while the flags before it are spelt out.
        EXPECT_EQ(recorder->calls[0], (std::vector<std::string>{"/bin/true", "--json", "--bytes", "--output",
                                                                platform::DiskToolAdapter::lsblkArguments()[3]}));
        // For md-raid.json that is 1 + 3 = 4 runs.
        EXPECT_EQ(recorder->calls.size(), 1 + c.disks.size()) << "the listing, then one run per whole disk";
    }
}

TEST(DiskDiscoveryScan, RecordValuesOfTheLuksDisk) {
    auto recorder = std::make_shared<RecordingRunner>();
    const std::string listing = fixture("luks-partition.json");
    recorder->respond = [&](const std::vector<std::string>&) { return platform::CommandResult{0, listing, ""}; };
    // The scan returns a temporary list, so the disk is copied out of it and stays valid after
    // this statement. An empty list makes at() throw, which fails the test instead of reading past
    // the end.
    const auto disk = DiskDiscoveryEngine(fakeSetup(recorder)).scanAllDisks().at(0);
    EXPECT_EQ(disk.mediaName, "WD Elements 25A2");
    EXPECT_EQ(disk.busProtocol, tessul::DiskBusProtocol::usb);
    EXPECT_TRUE(disk.isExternalPhysical());
    EXPECT_EQ(disk.partitionScheme, "gpt");
    const auto& vault = disk.volumes.at(1);
    EXPECT_EQ(vault.name, "vault");
    // The opened mapping dm-0 is a block device of its own, yet it must be filed under sdc, the
    // disk that its data lies on.
    EXPECT_EQ(vault.wholeDiskID, "sdc");
    EXPECT_EQ(vault.fileSystem, tessul::DiskFileSystemKind::linuxExt);
    EXPECT_TRUE(vault.isMounted);
    EXPECT_EQ(vault.freeBytes, 1500000000000);
    EXPECT_TRUE(vault.canSafelyEject());
    // The encrypted partition itself matches none of the known file system kinds; only the mapping
    // opened from it shows one.
    EXPECT_EQ(disk.volumes.at(0).fileSystem, tessul::DiskFileSystemKind::unknown);
}

// What lsblk reports of a disk's maker decides its title; a vendor field that is
// only a number (a virtio disk's PCI vendor id) is never shown as a name.
TEST(DiskDiscoveryScan, ADiskIsTitledByWhatItIsNeverByAVendorNumber) {
    struct Case {
        const char* what;
        const char* name;
        // This field and the next two are pasted into the listing as they stand, because null and
        // an empty string must reach the engine as different JSON values.
        const char* tran;    // JSON text: null or a quoted string
        const char* vendor;
        const char* model;
        const char* title;
    };
    // The name is tried in steps. For sdc the vendor is a number even with its trailing blanks, so
    // the model stands alone. For sdd no model is left either, and the transport gives SATA Disk.
    // For sdf the model already begins with the maker, which must not appear twice. With no usable
    // field at all, the kernel name remains.
    const Case cases[] = {
        {"virtio disk, no model, transport left empty", "vda", "null", "\"0x1af4\"", "null", "Virtio Disk"},
        {"virtio disk with its transport", "vdb", "\"virtio\"", "\"0x1af4\"", "\"\"", "Virtio Disk"},
        {"numeric vendor before a model", "sdc", "\"usb\"", "\"0x0781  \"", "\"Cruzer Blade\"", "Cruzer Blade"},
        {"decimal vendor and no model", "sdd", "\"sata\"", "\"4098\"", "null", "SATA Disk"},
        {"maker and model", "sde", "\"usb\"", "\"WD\"", "\"Elements 25A2\"", "WD Elements 25A2"},
        {"model that names its maker", "sdf", "\"usb\"", "\"SanDisk\"", "\"SanDisk Extreme\"", "SanDisk Extreme"},
        {"maker without a model", "sdg", "\"usb\"", "\"ADATA\"", "null", "ADATA"},
        {"NVMe namespace without a model", "nvme1n1", "\"nvme\"", "null", "null", "NVMe Disk"},
        {"nothing known: the kernel name", "sdh", "null", "null", "null", "sdh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A whole disk carrying its file system directly, as a cloud image's root disk does.
        const std::string listing = std::string(R"({"blockdevices":[{"name":")") + c.name + R"(","kname":")" + c.name +
                                    R"(","type":"disk","size":21474836480,"fstype":"ext4","label":null,"mountpoint":"/srv",)" +
                                    R"("ro":false,"rm":false,"hotplug":false,"tran":)" + c.tran + R"(,"vendor":)" +
                                    c.vendor + R"(,"model":)" + c.model + "}]}";
        auto recorder = std::make_shared<RecordingRunner>();
        recorder->respond = [&](const std::vector<std::string>&) { return platform::CommandResult{0, listing, ""}; };
        const auto disks = DiskDiscoveryEngine(fakeSetup(recorder)).scanAllDisks();
        ASSERT_EQ(disks.size(), 1u);
        EXPECT_EQ(disks[0].displayTitle(), c.title);
        // A disk without partitions that carries a file system counts as its own single volume.
        // The check must stop the test on failure, because the next line reads the first element.
        ASSERT_EQ(disks[0].volumes.size(), 1u);
        EXPECT_EQ(disks[0].volumes[0].name, c.title) << "the unlabelled volume takes the disk's name";
    }
}

TEST(DiskDiscoveryScan, FailuresGiveEmptyOrShorterResults) {
    auto recorder = std::make_shared<RecordingRunner>();
    recorder->respond = [](const std::vector<std::string>&) { return platform::CommandResult{1, "", "lsblk: failed"}; };
    EXPECT_TRUE(DiskDiscoveryEngine(fakeSetup(recorder)).scanAllDisks().empty());

    auto missing = fakeSetup(recorder);
    missing.lsblkPath = "/nonexistent/lsblk";
    // The failed listing above has left an entry, which would spoil the check that nothing ran.
    recorder->calls.clear();
    EXPECT_TRUE(DiskDiscoveryEngine(missing).scanAllDisks().empty());
    EXPECT_TRUE(recorder->calls.empty()) << "no tool run when the tool is missing";

    // The info run of sda fails: sda is left out, the others stay.
    const std::string listing = fixture("md-raid.json");
    // In the run for a single disk the device path is the last argument, so call.back() tells the
    // run for sda from the listing and from the runs for md0 and sdb.
    recorder->respond = [&](const std::vector<std::string>& call) {
        if (call.back() == "/dev/sda") return platform::CommandResult{32, "", "not a block device"};
        return platform::CommandResult{0, listing, ""};
    };
    const auto disks = DiskDiscoveryEngine(fakeSetup(recorder)).scanAllDisks();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].id, "md0");
    EXPECT_EQ(disks[1].id, "sdb");

    // The return type is written out because a lambda that only throws would be deduced to return
    // void, which does not fit the runner's answer. The exception, such as one raised when a
    // program cannot be started, must not leave scanAllDisks.
    recorder->respond = [](const std::vector<std::string>&) -> platform::CommandResult {
        throw std::system_error(ENOENT, std::generic_category());
    };
    EXPECT_TRUE(DiskDiscoveryEngine(fakeSetup(recorder)).scanAllDisks().empty());
}

}  // namespace
