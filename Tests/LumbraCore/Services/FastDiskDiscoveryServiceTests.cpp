/*
 * Checks a disk discovery that runs the listing tool once and builds its disk and volume records
 * from per-device descriptions, against a discovery that runs the tool once more for each disk.
 * Most tests feed in recorded or hand-written data, either through a fake runner that counts its
 * runs or straight into the static builders, so the results do not depend on the host's disks. The
 * interface language is state shared by the whole process, and the one test that changes it puts
 * English back. The live test at the end scans the real machine with both discoveries and is
 * skipped where the comparison cannot hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "Platform/Devices/DiskToolAdapter.hpp"
#include "Platform/FakeSysfs.hpp"
#include "Platform/LiveMachine.hpp"
#include "LumbraCore/Access/AccessTestSupport.hpp"
#include "LumbraCore/Services/FastDiskDiscoveryService.hpp"
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"

namespace {

using lumbra::FastDiskDiscoveryService;
using nlohmann::json;

// A file that cannot be opened gives an empty string and no error, so a wrong name shows up later
// as a listing without disks.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(LUMBRA_TEST_DATA_DIR) + "/lsblk/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shared by the test and the runner's lambda: the test may swap the listing between two scans and
// reads the run count afterwards.
struct Fake {
    std::string listing;
    int runs = 0;
};

// The runner holds its own shared pointer, so the Fake lives as long as any copy of the setup. It
// ignores the program and its arguments and answers each call with exit code 0 and the current
// listing.
tessul::DiskToolSetup fakeSetup(std::shared_ptr<Fake> fake) {
    tessul::DiskToolSetup setup;
    setup.runner = [fake](const std::string&, const std::vector<std::string>&) {
        ++fake->runs;
        return platform::CommandResult{0, fake->listing, ""};
    };
    // The sysfs root does not exist, so nothing of the host's block devices can slip into the
    // records.
    setup.environment = [] {
        return platform::DeviceEnvironment{platform::BlockTopology("/nonexistent-sysfs"), {}, nullptr};
    };
    // The runner ignores the path it is given, so the output of this program never matters.
    setup.lsblkPath = "/bin/true";
    return setup;
}

TEST(FastDiskDiscovery, OneToolRunAndRecordsFromTheDescriptions) {
    auto fake = std::make_shared<Fake>();
    fake->listing = fixture("luks-partition.json");
    const FastDiskDiscoveryService service(fakeSetup(fake), [] { return true; },
                                           [](const std::string& mountPoint, std::string_view) -> std::optional<platform::VolumeCapacity> {
                                               if (mountPoint != "/media/ana/vault") return std::nullopt;
                                               // The free count of -5 must come out as 0, while the
                                               // total of 1000 is taken as the volume's size.
                                               return platform::VolumeCapacity{1000, -5, true};
                                           });
    const auto disks = service.scanAllDisks();
    EXPECT_EQ(fake->runs, 1);
    ASSERT_EQ(disks.size(), 1u);
    const auto& disk = disks[0];
    EXPECT_EQ(disk.mediaName, "WD Elements 25A2");
    EXPECT_EQ(disk.deviceModel, "Elements 25A2");
    EXPECT_EQ(disk.busProtocol, tessul::DiskBusProtocol::usb);
    EXPECT_EQ(disk.smartStatusText, "");
    ASSERT_EQ(disk.volumes.size(), 2u);
    // The capacity lookup returns nothing for this volume, so its total is the size given by the
    // listing.
    const auto& locked = disk.volumes[0];
    EXPECT_EQ(locked.totalBytes, 2000397795328);
    EXPECT_EQ(locked.freeBytes, 0) << "an unmounted volume reports no free space";
    const auto& vault = disk.volumes[1];
    EXPECT_EQ(vault.wholeDiskID, "sdc");
    EXPECT_EQ(vault.totalBytes, 1000);
    EXPECT_EQ(vault.freeBytes, 0);
    EXPECT_TRUE(vault.isReadOnly);
    EXPECT_EQ(vault.uuid, "E1F2A3B4-C5D6-4E7F-8091-A2B3C4D5E6F7");
}

TEST(FastDiskDiscovery, WithoutDescriptionsTheToolOnlyDiscoveryRuns) {
    auto fake = std::make_shared<Fake>();
    fake->listing = fixture("md-raid.json");
    const auto fallback = FastDiskDiscoveryService(fakeSetup(fake), [] { return false; }).scanAllDisks();
    // Read the count before the next line: the comparison scan there uses the same Fake and adds
    // its own runs.
    EXPECT_EQ(fake->runs, 1 + static_cast<int>(fallback.size())) << "the disks are listed once, then one run per disk";
    EXPECT_EQ(fallback, tessul::DiskDiscoveryEngine(fakeSetup(fake)).scanAllDisks());
    // With no disk found, each of the two scans would run the tool once, 2 runs in all. More than
    // 2 shows that the equality above did not compare two empty lists.
    EXPECT_GT(fake->runs, 2);
    // The Fake is shared, so the next setup sees this empty listing. It must give no disks instead
    // of an error.
    fake->listing = "";
    EXPECT_TRUE(FastDiskDiscoveryService(fakeSetup(fake), [] { return true; }).scanAllDisks().empty());
}

TEST(FastDiskDiscovery, VolumeMountPointsAndNames) {
    // With no capacity to go by, the volume's size has to come from DAMediaSize, as the 50 below
    // shows.
    const auto noCapacity = [](const std::string&, std::string_view) { return std::optional<platform::VolumeCapacity>{}; };
    // The trailing slash of the mount point is dropped, and with no name in the description the
    // volume goes by its identifier, sdb1.
    const auto slash = FastDiskDiscoveryService::buildVolumeInfo(
        "sdb1", "sdb", json{{"DAVolumePath", "/media/x/"}, {"DAMediaSize", 50}, {"DAMediaWritable", false}}, noCapacity);
    EXPECT_EQ(slash.mountPoint, "/media/x");
    EXPECT_EQ(slash.totalBytes, 50);
    EXPECT_TRUE(slash.isReadOnly);
    EXPECT_EQ(slash.name, "sdb1");
    // The root path is itself a trailing slash and must survive the trimming; being mounted there
    // is also what makes the volume the boot volume.
    const auto root = FastDiskDiscoveryService::buildVolumeInfo("vda", "vda", json{{"DAVolumePath", "/"}}, noCapacity);
    EXPECT_EQ(root.mountPoint, "/");
    EXPECT_TRUE(root.isBootVolume);
    const auto flags = FastDiskDiscoveryService::buildVolumeInfo(
        "sdb1", "sdb", json{{"DAMediaRemovable", 1}, {"DAMediaEjectable", 0}, {"DAVolumeType", " Type "}}, noCapacity);
    EXPECT_TRUE(flags.isRemovable) << "a flag stored as a number counts by its value";
    EXPECT_FALSE(flags.isEjectable);
    EXPECT_EQ(flags.fileSystemRaw, "Type");
}

TEST(FastDiskDiscovery, DiskNamesFromVendorAndModel) {
    struct Case {
        json desc;
        const char* mediaName;
    };
    // The model follows the vendor unless it already carries the vendor's name in whatever case:
    // "samsung" adds nothing to "Samsung SSD 980", but "SanDisk" and "Cruzer" are joined. A media
    // name wins over a lone model, and with nothing known the identifier is used. The last row
    // spells out json::object() because empty braces would make a JSON null.
    const Case cases[] = {
        {{{"DADeviceVendor", "samsung"}, {"DADeviceModel", "Samsung SSD 980"}}, "Samsung SSD 980"},
        {{{"DADeviceVendor", "SanDisk"}, {"DADeviceModel", "Cruzer"}}, "SanDisk Cruzer"},
        {{{"DADeviceModel", "Cruzer"}, {"DAMediaName", "Media"}}, "Media"},
        {{{"DADeviceModel", "Cruzer"}}, "Cruzer"},
        {json::object(), "sdb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FastDiskDiscoveryService::buildPhysicalDiskInfo("sdb", c.desc, nullptr, {}).mediaName, c.mediaName)
            << c.desc.dump();
    // The list of physical stores is empty on purpose: the presence of the key is enough to make
    // the disk a container.
    const json entry = {{"APFSPhysicalStores", json::array()}, {"Size", 77}, {"Content", "gpt"}};
    const auto container = FastDiskDiscoveryService::buildPhysicalDiskInfo("md0", json::object(), &entry, {});
    EXPECT_TRUE(container.isVirtualAPFSContainer);
    EXPECT_EQ(container.sizeBytes, 77);
    EXPECT_EQ(container.partitionScheme, "gpt");
    // The same entry again, but now the protocol marks a disk image, and that wins over the
    // container key.
    const auto image =
        FastDiskDiscoveryService::buildPhysicalDiskInfo("loop0", json{{"DADeviceProtocol", "Virtual Interface"}}, &entry, {});
    EXPECT_TRUE(image.isDiskImage);
    EXPECT_FALSE(image.isVirtualAPFSContainer);
}

// An image card is named in the interface language, from what the listing
// of a loop device gives: its backing file's name, or none.
TEST(FastDiskDiscovery, AnImageIsNamedInTheInterfaceLanguage) {
    const struct {
        const char* backingFile;  ///< nullptr: the loop names no file
        ivra::IvraLanguage language;
        const char* mediaName;
    } cases[] = {
        {"/home/ana/images/card.img", ivra::IvraLanguage::en, "Disk Image (card.img)"},
        {"/home/ana/images/card.img", ivra::IvraLanguage::tr, "Disk İmajı (card.img)"},
        {nullptr, ivra::IvraLanguage::en, "Disk Image"},
        {nullptr, ivra::IvraLanguage::tr, "Disk İmajı"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.backingFile ? c.backingFile : "no file") + ", " +
                     std::string(c.language.englishName()));
        // A fresh tree for each case, so the backing file of one case cannot name the image of the
        // next.
        testsupport::FakeSysfs sysfs;
        sysfs.addDisk("loop3", "7:3");
        if (c.backingFile != nullptr) sysfs.write("loop3", "loop/backing_file", c.backingFile);
        const platform::DiskToolAdapter adapter(fixture("loop-image.json"),
                                                {platform::BlockTopology(sysfs.root()), {}, nullptr});
        const auto description = adapter.description("loop3");
        const auto info = adapter.info("loop3");
        ASSERT_TRUE(description.has_value() && info.has_value());
        const auto noCapacity = [](const std::string&, std::string_view) { return std::optional<platform::VolumeCapacity>{}; };
        // The name is put into words while a record is built, so the language must be set before
        // the four builder calls below.
        ivra::IvraLanguage::setCurrent(c.language);
        const auto disk = FastDiskDiscoveryService::buildPhysicalDiskInfo("loop3", *description, nullptr, {});
        // A file system on the whole image, without a label, goes by the image's name too.
        const auto volume = FastDiskDiscoveryService::buildVolumeInfo("loop3", "loop3", *description, noCapacity);
        // The tool-only discovery builds the same device from the adapter's info, and both ways
        // must arrive at the same name.
        const auto listed = tessul::DiskDiscoveryEngine::buildPhysicalDiskInfo(*info, {});
        const auto listedVolume = tessul::DiskDiscoveryEngine::buildVolumeInfo(*info, "loop3");
        // English comes back before the checks, because a failing ASSERT leaves the test at once
        // and would hand the other language to the tests that follow.
        ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
        EXPECT_EQ(disk.mediaName, c.mediaName);
        EXPECT_TRUE(disk.isDiskImage);
        EXPECT_EQ(volume.name, c.mediaName);
        ASSERT_TRUE(listed.has_value() && listedVolume.has_value());
        EXPECT_EQ(listed->mediaName, c.mediaName);
        EXPECT_TRUE(listed->isDiskImage);
        EXPECT_EQ(listedVolume->name, c.mediaName);
    }
}

TEST(FastDiskDiscovery, ImagesSortAfterTheOtherDisksOfTheirExternalRank) {
    const auto disk = [](std::string id, bool internal, bool image, bool container) {
        tessul::PhysicalDiskInfo d;
        d.id = std::move(id);
        d.isInternal = internal;
        d.isDiskImage = image;
        d.isVirtualAPFSContainer = container;
        return d;
    };
    std::vector<tessul::PhysicalDiskInfo> disks = {disk("loop1", false, true, false), disk("md0", false, false, true),
                                                   disk("sda", true, false, false), disk("sdb", false, false, false)};
    FastDiskDiscoveryService::sortDisks(disks);
    std::vector<std::string> order;
    for (const auto& d : disks) order.push_back(d.id);
    // Plain external disks come first, then the container md0, then the internal sda. The image
    // loop1 is flagged external like sdb, yet ends up last. Sorting by identifier alone would have
    // put loop1 first.
    EXPECT_EQ(order, (std::vector<std::string>{"sdb", "md0", "sda", "loop1"}));
}

TEST(FastDiskDiscovery, AccessProbeReportsOnlyARefusal) {
    testsupport::TemporaryFolder folder;
    // The trash really exists, so the refusal below comes from the folder's permissions and not
    // from a missing path.
    std::filesystem::create_directories(folder / "data/Trash");
    // The probe runs as an unprivileged user because root passes the permission checks and would
    // never be refused. The variable is set inside the callback, so the access check looks under
    // the given data folder.
    const auto probe = [&](const std::filesystem::path& dataHome) {
        return testsupport::runAsNobody([&] {
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
            return std::string(FastDiskDiscoveryService::hasFullDiskAccess() ? "granted" : "denied");
        });
    };
    const auto refused = probe(folder / "data");
    // No result means the identity could not be changed, which says nothing about the probe
    // itself.
    if (!refused) GTEST_SKIP() << "cannot drop to uid 65534 here";
    EXPECT_EQ(*refused, "denied") << "a 0700 folder of root's";
    EXPECT_EQ(*probe("/nonexistent-data"), "granted") << "a missing trash is no refusal";
}

}  // namespace

namespace {

TEST(FastDiskDiscoveryLive, AgreesWithTheToolOnlyDiscoveryOnThisMachine) {
    if (!platform::isExecutableFile("/usr/bin/lsblk")) GTEST_SKIP() << "lsblk is not installed";
    // Where / does not sit on a block device, no listed disk could hold the boot volume and the
    // last check would fail.
    if (const auto reason = testsupport::rootNotOnABlockDevice()) GTEST_SKIP() << *reason;
    const auto fast = FastDiskDiscoveryService().scanAllDisks();
    const auto full = tessul::DiskDiscoveryEngine().scanAllDisks();
    // Loop devices of other test runs come and go between the two scans, and
    // the two sorts differ by design: compare the other disks as a set.
    const auto shape = [](const std::vector<tessul::PhysicalDiskInfo>& disks) {
        std::vector<std::string> names;
        for (const auto& disk : disks) {
            if (disk.id.starts_with("loop")) continue;
            names.push_back(disk.id);
            // Each volume is written with its disk and mount point, so a volume listed under the
            // wrong disk counts as a difference too.
            for (const auto& volume : disk.volumes) names.push_back(disk.id + " " + volume.id + " " + volume.mountPoint.value_or(""));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(shape(fast), shape(full));
    bool bootFound = false;
    // Both flags must agree: a boot volume on a disk that is not marked as holding one does not
    // count.
    for (const auto& disk : fast)
        for (const auto& volume : disk.volumes) bootFound = bootFound || (volume.isBootVolume && disk.containsBootVolume);
    EXPECT_TRUE(bootFound) << "the disk that holds / is listed with its boot volume";
}

}  // namespace
