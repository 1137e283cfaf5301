/*
 * Checks how the text of a mount table becomes a judgement on which disks carry the running
 * system. Rows are parsed into entries, their device numbers and sources are looked up in a fake
 * sysfs tree, and the outcome is a set of disk names, with a reason in `unresolved` when a device
 * cannot be told. What neither table nor tree shows (journals, loop images, automount sources)
 * comes from reader callbacks that capture test variables by reference, so changing a variable
 * between calls changes the next judgement. Disks and links must be in the tree before a topology
 * is built on it. Two tests ask the live machine instead and skip where it cannot answer.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "LumbraCore/Imaging/RawToolSupport.hpp"

#include "Platform/Devices/MountTable.hpp"
#include "Platform/Devices/SystemDisks.hpp"
#include "Platform/LiveMachine.hpp"
#include "Platform/FakeSysfs.hpp"

namespace {

// Seven lines but six mounts, since one line is no mount. The rows carry a shared tag, a master
// tag or no tag before the lone dash, and the blank in "My Stick" is written as the octal escape
// \040.
constexpr const char* mountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "23 22 259:1 / /boot/efi rw,relatime shared:2 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "24 22 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
    "40 22 8:17 / /media/ana/My\\040Stick rw,nosuid master:9 - vfat /dev/sdb1 rw\n"
    "41 22 254:0 / /media/ana/vault ro,relatime - ext4 /dev/mapper/luks-b4d2 rw\n"
    "not a mount line\n"
    "42 22 8:33 /sub /srv/bind rw - ext4 /dev/sdc1 ro,errors=remount-ro\n";

// The broken line is dropped without leaving a gap, so the row with id 42, seventh in the text, is
// mounts[5].
TEST(MountTable, ParsesFieldsEscapesAndOptionalTags) {
    const auto mounts = platform::parseMountInfo(mountInfo);
    // Stops the test here on a wrong count, because the lines below index up to 5.
    ASSERT_EQ(mounts.size(), 6u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].major, 259u);
    EXPECT_EQ(mounts[0].minor, 2u);
    EXPECT_EQ(mounts[0].fileSystemType, "ext4");
    EXPECT_EQ(mounts[3].mountPoint, "/media/ana/My Stick");
    EXPECT_EQ(mounts[3].source, "/dev/sdb1");
    EXPECT_FALSE(mounts[3].isReadOnly());
    // This one is read-only by the mount's own flag. The next has rw there and ro among the
    // options of its file system, after the dash.
    EXPECT_TRUE(mounts[4].isReadOnly());
    EXPECT_TRUE(mounts[5].isReadOnly()) << "a file system mounted read-only counts, whatever the mount's flag";
    EXPECT_EQ(mounts[5].root, "/sub");
}

// New mounts are listed last: a table cut anywhere hides exactly those. It is
// read to its end, or, beyond the bound, not at all.
TEST(MountTable, ATableIsReadToItsEndOrNotAtAll) {
    const lumbra::testing::ScratchFolder folder;
    const std::string path = folder.file("mountinfo");
    std::string text;
    // A row takes about 270 bytes, so some 19,500 rows pass 5 MiB. Their ids stay far below 99998,
    // which is why the lookup of that id further down must find nothing.
    for (int id = 100; text.size() <= (std::size_t{5} << 20); ++id)
        text += std::to_string(id) + " 22 0:50 / /run/user/1000/" + std::string(200, 'f') + std::to_string(id) +
                " rw,nosuid - fuse.flood flood rw\n";
    // Goes in last, so that a reading that stops early loses exactly this row.
    text += "99999 22 8:33 / /var rw,relatime - ext4 /dev/sdc1 rw\n";
    lumbra::testing::writeFile(path, text);

    // The table is longer than 5 MiB and must still fit the default bound.
    const auto whole = platform::readWholeMountTable(path.c_str());
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->back().mountPoint, "/var");
    EXPECT_EQ(platform::readMountTable(path.c_str()).back().mountPoint, "/var");
    // Looked up by the id column: 99999 is far from the row's position in the list.
    const auto byID = platform::mountWithID(*whole, 99999);
    ASSERT_TRUE(byID.has_value());
    EXPECT_EQ(byID->source, "/dev/sdc1");
    EXPECT_FALSE(platform::mountWithID(*whole, 99998).has_value());

    // The bound is inclusive: a table of text.size() bytes passes with that bound and is refused
    // with one byte less, rather than being cut to fit.
    EXPECT_TRUE(platform::readWholeMountTable(path.c_str(), text.size()).has_value()) << "exactly the bound";
    EXPECT_FALSE(platform::readWholeMountTable(path.c_str(), text.size() - 1).has_value()) << "a byte beyond it";
    // A missing table gives this reader's callers an empty list, with no sign of the failure in
    // the type, unlike the optional of readWholeMountTable.
    EXPECT_TRUE(platform::readMountTable(folder.file("missing").c_str()).empty());
}

// The id in the table is the one the kernel gives for an open folder.
TEST(MountTable, TheKernelsMountIdOfAFolderFindsItsMount) {
    // An older kernel can let the call succeed and leave the bit in stx_mask clear, so both are
    // checked before stx_mnt_id is used.
    struct statx seen {};
    if (::statx(AT_FDCWD, "/proc", 0, STATX_MNT_ID, &seen) != 0 || (seen.stx_mask & STATX_MNT_ID) == 0)
        GTEST_SKIP() << "this kernel gives no mount id";
    const auto table = platform::readWholeMountTable();
    ASSERT_TRUE(table.has_value());
    // statx gives the id in 64 bits while the lookup takes an unsigned. STATX_MNT_ID asks for the
    // same id that mountinfo prints in its first column.
    const auto mount = platform::mountWithID(*table, static_cast<unsigned>(seen.stx_mnt_id));
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->mountPoint, "/proc");
    EXPECT_EQ(mount->fileSystemType, "proc");
}

// "/media/ana/My Sticker" begins with the mount point "/media/ana/My Stick", but an "e" follows
// where a slash or the end must come, so the path falls back to /. A path equal to a mount point
// belongs to that mount, and a relative path belongs to none.
TEST(MountTable, TheContainingMountIsTheLongestPrefixOnAComponentBoundary) {
    const auto mounts = platform::parseMountInfo(mountInfo);
    EXPECT_EQ(platform::mountContaining(mounts, "/media/ana/My Stick/DCIM")->source, "/dev/sdb1");
    EXPECT_EQ(platform::mountContaining(mounts, "/media/ana/My Sticker")->mountPoint, "/");
    EXPECT_EQ(platform::mountContaining(mounts, "/boot/efi")->mountPoint, "/boot/efi");
    EXPECT_EQ(platform::mountContaining(mounts, "relative/path"), std::nullopt);
}

// The column ends at a tab or at a blank, as the two rows pad it differently. A blank inside a
// name arrives as \040 and must be decoded after the split, or "/swap file" would be cut at
// "/swap".
TEST(MountTable, SwapAreasAreTheFirstColumnAfterTheHeader) {
    const auto areas = platform::parseSwapAreas(
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n/dev/nvme0n1p3                          partition\t16777212\t0\t-2\n"
        "/swap\\040file file 1024 0 -3\n");
    EXPECT_EQ(areas, (std::vector<std::string>{"/dev/nvme0n1p3", "/swap file"}));
}

// The row for /var names 254:2, which is dm-2; its slave is sdd1, a partition of sdd, so sdd is
// the disk in the set. sdb carries a mount too, but /media/ana/My Stick is no system folder.
TEST(MountTable, ProtectedDisksAreThoseUnderTheSystemMountsAndSwap) {
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("nvme0n1", "259:0");
    sysfs.addPartition("nvme0n1", "nvme0n1p1", "259:1");
    sysfs.addPartition("nvme0n1", "nvme0n1p2", "259:2");
    sysfs.addDisk("sdb", "8:16");
    sysfs.addPartition("sdb", "sdb1", "8:17");
    sysfs.addDisk("sdd", "8:48");
    sysfs.addPartition("sdd", "sdd1", "8:49");
    sysfs.addDisk("dm-2", "254:2");
    sysfs.addSlave("dm-2", "sdd1");
    const platform::BlockTopology topology(sysfs.root());
    // /var lives on an encrypted volume over sdd; sdb is an ordinary disk.
    auto mounts = platform::parseMountInfo(mountInfo);
    // Added to a copy of the parsed table, so the text shared with the other tests keeps its six
    // mounts.
    mounts.push_back(platform::parseMountInfo("50 22 254:2 / /var rw - ext4 /dev/mapper/var rw\n").front());
    const auto disks = platform::protectedSystemDisks(mounts, {}, topology);
    EXPECT_EQ(disks, (std::set<std::string>{"nvme0n1", "sdd"}));
    EXPECT_EQ(platform::mountsOnDisk(mounts, "sdb", topology).size(), 1u);
    // The row for /var gives the number of dm-2, yet it counts as a mount on sdd: the search for a
    // disk's mounts goes down through slaves just as the protection does.
    EXPECT_EQ(platform::mountsOnDisk(mounts, "sdd", topology).front().mountPoint, "/var");
}

// Every device a system mount rests on is protected, not only the one the
// table names; where they cannot all be named, nothing may pass as safe.
class SystemDiskStacks : public ::testing::Test {
protected:
    // Builds one machine that the fixture's tests share in shape: a plain disk vda for the root
    // and several stacks beside it. A test then picks a stack by the mount rows it passes; a stack
    // that no row mentions must stay out of the result.
    void SetUp() override {
        sysfs.addDisk("vda", "254:0");
        sysfs.addPartition("vda", "vda1", "254:1");
        const struct {
            const char *disk, *number, *partitionNumber;
        } disks[] = {{"sda", "8:0", "8:1"}, {"sdb", "8:16", "8:17"}, {"sdc", "8:32", "8:33"}, {"sdd", "8:48", "8:49"}};
        for (const auto& d : disks) {
            sysfs.addDisk(d.disk, d.number);
            sysfs.addPartition(d.disk, std::string(d.disk) + "1", d.partitionNumber);
        }
        // md0 over sdc1 and sdd1, an LVM volume over sda1 and sdb1, and a
        // two-device Btrfs over sde and sdf.
        sysfs.addDisk("md0", "9:0");
        // The slaves are partitions while the tests expect whole disks, so a lookup has to go from
        // md0 to sdc1 and on to sdc.
        sysfs.addSlave("md0", "sdc1");
        sysfs.addSlave("md0", "sdd1");
        sysfs.addDisk("dm-0", "253:0");
        sysfs.addSlave("dm-0", "sda1");
        sysfs.addSlave("dm-0", "sdb1");
        sysfs.addDisk("sde", "8:64");
        sysfs.addDisk("sdf", "8:80");
        // Must follow the two addDisk calls: addBtrfs resolves each member's sysfs path, and
        // canonical throws when it does not exist.
        addBtrfs("7e1d5f2a-0b6c-4d0e-9a51-3f2c7d9e8b10", {"sde", "sdf"});
    }
    // Lays out fs/btrfs/<fsid>/devices as the kernel does, with one link per member, named after
    // the device and leading to its sysfs folder. From any one member or from the fsid alone, the
    // others can be found here.
    void addBtrfs(const std::string& fsid, const std::vector<std::string>& members) {
        const auto folder = sysfs.root() / "fs" / "btrfs" / fsid / "devices";
        std::filesystem::create_directories(folder);
        for (const auto& member : members)
            std::filesystem::create_symlink(std::filesystem::canonical(sysfs.root() / "class" / "block" / member),
                                            folder / member);
    }
    // Builds a new topology for each call, so it sees whatever the test has added to the tree by
    // then. Without a reader there is no second way to learn the UUID of a Btrfs.
    platform::SystemDiskProtection protection(const std::string& systemMounts,
                                              const platform::BtrfsFileSystemReader& reader = {}) const {
        return platform::systemDiskProtection(platform::parseMountInfo(systemMounts), {},
                                              platform::BlockTopology(sysfs.root()), reader);
    }

    // GoogleTest makes a new fixture object for each test, so disks and links added by one do not
    // reach another.
    testsupport::FakeSysfs sysfs;
};

// The Btrfs row shows the anonymous number 0:45, which leads to no device; its source /dev/sde
// does, and the file system's member links then bring in sdf. For md0 and dm-0 the way down goes
// through slaves instead.
TEST_F(SystemDiskStacks, EveryDeviceBeneathTheSystemMountsIsProtected) {
    struct Case {
        const char* why;
        std::string mounts;
        std::set<std::string> disks;
    };
    // Put in front of the rows in each case, because a table with no mount at / is unresolved by
    // itself and would hide what the case is about.
    const std::string root = "1 0 254:1 / / rw - ext4 /dev/vda1 rw\n";
    const Case cases[] = {
        {"a plain root", root, {"vda"}},
        {"both members of a Btrfs RAID1 at /boot, named by one of them",
         root + "2 1 0:45 / /boot rw - btrfs /dev/sde rw,space_cache=v2,subvolid=5\n", {"vda", "sde", "sdf"}},
        {"every disk under an md RAID1 at /var", root + "3 1 9:0 / /var rw - ext4 /dev/md0 rw\n",
         {"vda", "sdc", "sdd"}},
        {"every physical volume under an LVM /usr", root + "4 1 253:0 / /usr rw - ext4 /dev/mapper/vg-usr rw\n",
         {"vda", "sda", "sdb"}},
        {"a tmpfs /var rests on no disk", root + "5 1 0:30 / /var rw - tmpfs tmpfs rw\n", {"vda"}},
    };
    for (const Case& c : cases) {
        const auto found = protection(c.mounts);
        EXPECT_EQ(found.disks, c.disks) << c.why;
        // A tmpfs has no device by nature, so it must not count as a device that could not be
        // told.
        EXPECT_EQ(found.unresolved, std::nullopt) << c.why;
    }
    const platform::BlockTopology topology(sysfs.root());
    // Takes the Btrfs case by its index, so a case inserted before it would change what is checked
    // here. Both members must be refused, while sdc1 passes because md0 is not mounted in that
    // table.
    const auto raid = protection(cases[1].mounts).disks;
    for (const char* member : {"sde", "sdf"}) EXPECT_TRUE(platform::holdsRunningSystem(member, raid, topology)) << member;
    EXPECT_FALSE(platform::holdsRunningSystem("sdc1", raid, topology));
}

TEST_F(SystemDiskStacks, TheKernelsAnswerForABtrfsCountsWhenTheTableNamesNoMember) {
    // The source names a node sysfs does not know (renamed, or given by label):
    // the file system's own UUID still leads to its members.
    const std::string mounts = "1 0 0:45 / / rw - btrfs /dev/disk/by-label/root rw\n";
    // Neither 0:45 nor the label link is known to the tree, and no reader is given, so the layout
    // has to stay unresolved instead of coming out as an empty set of disks.
    EXPECT_TRUE(protection(mounts).unresolved.has_value());
    const auto found = protection(mounts, [](const platform::MountEntry& mount) -> std::optional<std::string> {
        if (mount.mountPoint == "/") return "7e1d5f2a-0b6c-4d0e-9a51-3f2c7d9e8b10";
        return std::nullopt;
    });
    // The UUID from the reader leads to the member links made in SetUp. That is enough to clear
    // the unresolved state, though the source is still unknown.
    EXPECT_EQ(found.disks, (std::set<std::string>{"sde", "sdf"}));
    EXPECT_EQ(found.unresolved, std::nullopt);
}

// Devices a mount does not name: an XFS's log and realtime devices, an
// ext4's external journal, the disk that holds a loop's image (itself on a
// loop over an image on another disk). Each is protected; one that cannot be
// told closes all.
TEST_F(SystemDiskStacks, DevicesTheMountDoesNotNameAreProtectedToo) {
    // sdh (8:112) serves as log device and as journal, sdj as realtime device, and sdg1 (8:97)
    // holds the outermost loop image.
    for (const auto& [disk, number] : {std::pair{"sdg", "8:96"}, {"sdh", "8:112"}, {"sdj", "8:144"}})
        sysfs.addDisk(disk, number);
    sysfs.addPartition("sdg", "sdg1", "8:97");
    sysfs.addDisk("loop3", "7:3");
    sysfs.write("loop3", "loop/backing_file", "/srv/images/var.img");
    sysfs.addDisk("loop4", "7:4");
    sysfs.write("loop4", "loop/backing_file", "/srv/images/outer.img");
    const std::string root = "1 0 254:1 / / rw - ext4 /dev/vda1 rw\n";
    const std::string srv = "6 1 8:97 / /srv rw - ext4 /dev/sdg1 rw\n";
    // This mount makes the loops nest: the image of loop3 lies in /srv/images, which is on loop4,
    // whose own image lies in /srv on sdg1.
    const std::string nested = "7 1 7:4 / /srv/images rw - ext4 /dev/loop4 rw\n";

    platform::SystemDeviceReaders readers;
    // Known, with one device: 8:112, which is sdh. The second half of the test turns `known` off,
    // which must not be read as "has no journal".
    platform::ExternalJournal journal{true, {{8, 112}}};
    std::map<std::string, platform::DeviceNumber> imageHolders{{"loop3", {7, 4}}, {"loop4", {8, 97}}};
    // Captures `journal` by reference, so the later change takes effect without setting the reader
    // again. Devices other than sdc get a default answer, which leaves the root on vda1 resolved.
    readers.externalJournal = [&](const platform::MountEntry&, const std::string& device) {
        return device == "sdc" ? journal : platform::ExternalJournal{};
    };
    // Gives the device number of the file system that holds a loop's image. Nothing for a loop
    // means that it cannot be told, and that must close the layout.
    readers.loopImageFileSystem = [&](const std::string& loop) -> std::optional<platform::DeviceNumber> {
        const auto found = imageHolders.find(loop);
        if (found == imageHolders.end()) return std::nullopt;
        return found->second;
    };
    const auto protect = [&](const std::string& mounts) {
        return platform::systemDiskProtection(platform::parseMountInfo(mounts), {},
                                              platform::BlockTopology(sysfs.root()), readers);
    };
    struct Case {
        const char* why;
        std::string mounts;
        std::set<std::string> disks;
    };
    // In the last case loop3 leads to 7:4, which is loop4, and loop4 to 8:97, which is sdg1 on
    // sdg. The loops on the way are expected in the set together with the disk at the end.
    const Case cases[] = {
        {"the log and realtime devices of XFS at /var",
         root + "2 1 8:16 / /var rw - xfs /dev/sdb rw,attr2,logdev=/dev/sdh,rtdev=/dev/sdj,noquota\n",
         {"vda", "sdb", "sdh", "sdj"}},
        {"the external journal of ext4 at /var", root + "3 1 8:32 / /var rw - ext4 /dev/sdc rw\n",
         {"vda", "sdc", "sdh"}},
        {"a loop at /var over an image on a loop over an image on sdg",
         root + srv + nested + "4 1 7:3 / /var rw - ext4 /dev/loop3 rw\n", {"vda", "loop3", "loop4", "sdg"}},
    };
    for (const Case& c : cases) {
        const auto found = protect(c.mounts);
        EXPECT_EQ(found.disks, c.disks) << c.why;
        EXPECT_EQ(found.unresolved, std::nullopt) << c.why << ": " << found.unresolved.value_or("");
    }

    struct Unresolved {
        const char* why;
        std::string mounts;
        const char* named;
    };
    // Has to come after the loop above, whose cases need both answers. The entry for loop3 stays,
    // so the chain breaks one level down and the message must name loop4, not the mounted loop3.
    journal.known = false;
    imageHolders.erase("loop4");
    // The XFS case sits on sdb, for which the reader gives its default answer, so the lost journal
    // of sdc cannot be what closes it.
    const Unresolved closing[] = {
        {"an XFS log on a node nobody knows", root + "2 1 8:16 / /var rw - xfs /dev/sdb rw,logdev=/dev/sdz\n",
         "the XFS logdev /dev/sdz cannot be named"},
        {"an ext4 journal that cannot be told", root + "3 1 8:32 / /var rw - ext4 /dev/sdc rw\n",
         "the journal of sdc cannot be told"},
        {"an image whose file system cannot be told", root + srv + nested + "4 1 7:3 / /var rw - ext4 /dev/loop3 rw\n",
         "the file system holding the image of loop4 cannot be found"},
    };
    for (const Unresolved& c : closing) {
        const auto found = protect(c.mounts);
        // An assertion, because the next line reads the text out of the optional.
        ASSERT_TRUE(found.unresolved.has_value()) << c.why;
        EXPECT_NE(found.unresolved->find(c.named), std::string::npos) << c.why << ": " << *found.unresolved;
    }
}

// A name that leads to no block device must be reported, not skipped. In the last case the root
// resolves to vda and the unknown pool under /boot still closes the layout; in the one before, a
// resolved /srv does not make up for the missing root.
TEST_F(SystemDiskStacks, ARootOnNoNamedDeviceLeavesEveryDeviceRefused) {
    struct Case {
        const char* why;
        std::string mounts;
        const char* named;
    };
    const Case cases[] = {
        {"a ZFS root", "1 0 0:23 / / rw - zfs rpool/ROOT/debian rw,xattr,posixacl\n", "rpool/ROOT/debian"},
        {"an overlay root", "1 0 0:31 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w\n", "overlay"},
        {"no mount at /", "2 1 254:1 / /srv rw - ext4 /dev/vda1 rw\n", "no mount holds /"},
        {"a /boot on a ZFS pool", "1 0 254:1 / / rw - ext4 /dev/vda1 rw\n2 1 0:24 / /boot rw - zfs bpool/BOOT rw\n",
         "bpool/BOOT"},
    };
    for (const Case& c : cases) {
        const auto found = protection(c.mounts);
        ASSERT_TRUE(found.unresolved.has_value()) << c.why;
        EXPECT_NE(found.unresolved->find(c.named), std::string::npos) << c.why << ": " << *found.unresolved;
    }
}

// An automount of a system folder not yet used (systemd's x-systemd.automount,
// the ESP it mounts on demand) lists no device in the table: the device its
// mount would use is the one the fstab line or the mount unit names, found
// through the links udev keeps. Only one that names none, or names a device
// that is not there, leaves every device refused.
TEST_F(SystemDiskStacks, AnIdleAutomountIsJudgedByTheDeviceItWouldMount) {
    // A /dev of the test's own: the nodes, and udev's relative links to them.
    const auto devices = sysfs.root() / "devnodes";
    // Empty plain files take the place of device nodes. Their names match partitions in the fake
    // sysfs, and by those names a source leads to its disk.
    for (const char* node : {"sda1", "sdb1", "sdc1", "sdd1", "vda1"}) {
        std::filesystem::create_directories(devices);
        std::ofstream(devices / node) << "";
    }
    // The target is relative to the link's own folder: from disk/by-uuid, "../../sdb1" leads back
    // to devnodes/sdb1. An absolute target would leave the test's tree for the real /dev.
    const auto link = [&](const std::string& folder, const std::string& name, const std::string& node) {
        std::filesystem::create_directories(devices / "disk" / folder);
        std::filesystem::create_symlink("../../" + node, devices / "disk" / folder / name);
    };
    link("by-uuid", "abcd-1234", "sdb1");
    link("by-partuuid", "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "sdc1");
    // udev writes a blank in a label as \x20, while an fstab writes it as \040. The label case
    // below must decode the one form and encode the other to find this link.
    link("by-label", "EFI\\x20SYS", "sdd1");

    std::string fstab, unit;
    platform::SystemDeviceReaders readers;
    readers.devices = devices;
    // Joins the sources of both tables, since either may name the device. The unit's text is used
    // just for the mount point whose unit name is boot-efi.mount, so an automount elsewhere would
    // not pick it up.
    readers.automountSources = [&](const std::string& mountPoint) {
        auto sources = platform::fstabSources(fstab, mountPoint);
        if (platform::mountUnitName(mountPoint) == "boot-efi.mount")
            for (auto& source : platform::mountUnitSources(unit)) sources.push_back(source);
        return sources;
    };
    // The autofs row names no device: 0:40 is anonymous and systemd-1 marks the automounter. It is
    // not const because the end of the test puts another automounter in its place.
    std::string mounts = "1 0 254:1 / / rw - ext4 /dev/vda1 rw\n"
                         "2 1 0:40 / /boot/efi rw,relatime - autofs systemd-1 rw,fd=52,pgrp=1,direct\n";
    const auto protect = [&] {
        return platform::systemDiskProtection(platform::parseMountInfo(mounts), {},
                                              platform::BlockTopology(sysfs.root()), readers);
    };
    struct Case {
        const char* why;
        std::string fstab, unit;
        std::set<std::string> disks;
    };
    // The first fstab has a comment that mentions /boot/efi and /dev/sda1, a UUID in capitals and
    // a mount point with a slash at its end. It must still lead to by-uuid/abcd-1234 and so to
    // sdb, and must not bring in sda.
    const Case cases[] = {
        {"an fstab line by UUID, written in capitals",
         "# /boot/efi was on /dev/sda1 during installation\n"
         "UUID=ABCD-1234  /boot/efi/  vfat  umask=0077,x-systemd.automount,x-systemd.idle-timeout=120  0  1\n",
         "", {"vda", "sdb"}},
        {"a label with a blank", "LABEL=EFI\\040SYS /boot/efi vfat noauto,x-systemd.automount 0 2\n", "",
         {"vda", "sdd"}},
        {"a device path", "/dev/sda1 /boot/efi vfat x-systemd.automount 0 2\n", "", {"vda", "sda"}},
        {"a mount unit naming the partition by its PARTUUID", "",
         "[Unit]\nDescription=EFI System Partition Automount\n\n[Mount]\n"
         "What=/dev/disk/by-partuuid/c12a7328-f81f-11d2-ba4b-00a0c93ec93b\nWhere=/boot/efi\nType=vfat\n",
         {"vda", "sdc"}},
        {"both, each protected", "UUID=abcd-1234 /boot/efi vfat x-systemd.automount 0 1\n",
         "[Mount]\nWhat=PARTUUID=c12a7328-f81f-11d2-ba4b-00a0c93ec93b\n", {"vda", "sdb", "sdc"}},
    };
    for (const Case& c : cases) {
        // The reader holds references to these two strings, so setting them is all that a new case
        // needs.
        fstab = c.fstab;
        unit = c.unit;
        const auto found = protect();
        EXPECT_EQ(found.disks, c.disks) << c.why;
        EXPECT_EQ(found.unresolved, std::nullopt) << c.why << ": " << found.unresolved.value_or("");
    }

    struct Unresolved {
        const char* why;
        std::string fstab, unit;
        const char* named;
    };
    // A source that is named but not found gets another message than no source at all. In the
    // third case the empty What= clears the earlier one, so /dev/sda1 must not be taken, though it
    // exists.
    const Unresolved closing[] = {
        {"nothing names the folder", "UUID=abcd-1234 /boot vfat x-systemd.automount 0 1\n# /boot/efi\n", "",
         "/boot/efi (autofs systemd-1) is an automount that names no device"},
        {"a UUID no device carries", "UUID=0000-0000 /boot/efi vfat x-systemd.automount 0 1\n", "",
         "the device UUID=0000-0000 its automount would mount cannot be found"},
        {"a unit's What= emptied by a later line", "", "[Mount]\nWhat=/dev/sda1\nWhat=\n",
         "is an automount that names no device"},
        {"a network share", "nas:/export/boot /boot/efi nfs x-systemd.automount 0 0\n", "",
         "the device nas:/export/boot its automount would mount cannot be found"},
    };
    for (const Unresolved& c : closing) {
        fstab = c.fstab;
        unit = c.unit;
        const auto found = protect();
        ASSERT_TRUE(found.unresolved.has_value()) << c.why;
        EXPECT_NE(found.unresolved->find(c.named), std::string::npos) << c.why << ": " << *found.unresolved;
    }
    // The fstab says nothing of what another automounter's map mounts there.
    fstab = cases[0].fstab;
    mounts = "1 0 254:1 / / rw - ext4 /dev/vda1 rw\n"
             "2 1 0:41 / /boot/efi rw,relatime - autofs /etc/auto.direct rw,fd=7,pgrp=812,direct\n";
    const auto found = protect();
    ASSERT_TRUE(found.unresolved.has_value());
    EXPECT_NE(found.unresolved->find("an automount of another automounter than systemd"), std::string::npos)
        << *found.unresolved;
}

// The fstab and the mount units an idle automount is judged by, read from a
// folder laid out as the system's: a table that is there but cannot be read
// (here a folder where the file should be) may name the device the automount
// would mount, so it leaves the layout unresolved rather than judged by the
// tables that could be read. Tables that are not there name nothing.
TEST_F(SystemDiskStacks, AnAutomountWhoseTablesCannotBeReadLeavesEveryDeviceRefused) {
    // No udev links are needed here, because both tables name their device by its path.
    const auto devices = sysfs.root() / "devnodes";
    std::filesystem::create_directories(devices);
    for (const char* node : {"sdb1", "sdc1", "vda1"}) std::ofstream(devices / node) << "";
    const std::string mounts = "1 0 254:1 / / rw - ext4 /dev/vda1 rw\n"
                               "2 1 0:40 / /boot/efi rw,relatime - autofs systemd-1 rw,fd=52,pgrp=1,direct\n";
    // The fstab names sdb1 and the unit sdc1, so the set of disks shows which of the two was used.
    const std::string fstab = "/dev/sdb1 /boot/efi vfat x-systemd.automount 0 2\n";
    const std::string unit = "[Mount]\nWhat=/dev/sdc1\nWhere=/boot/efi\n";

    struct Case {
        const char* why;
        std::map<std::string, std::string> files;  // below the root; a value "/" makes a folder there
        std::set<std::string> disks;
        const char* untold;  // the table named when the layout is unresolved
    };
    // The unreadable table always stands beside one that can be read and names a device. Going by
    // that one alone would give a set that looks complete, and this is what must not happen. The
    // unit files lie in turn below etc, run and usr/lib, and one is a drop-in.
    const Case cases[] = {
        {"both read", {{"etc/fstab", fstab}, {"etc/systemd/system/boot-efi.mount", unit}}, {"vda", "sdb", "sdc"},
         nullptr},
        {"nothing names it", {}, {"vda"}, "is an automount that names no device"},
        {"the fstab unreadable", {{"etc/fstab", "/"}, {"etc/systemd/system/boot-efi.mount", unit}}, {}, "etc/fstab: "},
        {"a unit unreadable", {{"etc/fstab", fstab}, {"run/systemd/system/boot-efi.mount", "/"}}, {},
         "run/systemd/system/boot-efi.mount: "},
        {"a drop-in unreadable",
         {{"etc/fstab", fstab}, {"usr/lib/systemd/system/boot-efi.mount.d/where.conf", "/"}}, {},
         "usr/lib/systemd/system/boot-efi.mount.d/where.conf: "},
    };
    for (const Case& c : cases) {
        const auto root = sysfs.root() / "system";
        // Clears what the last case laid out: an fstab or a folder in its place would otherwise be
        // read by the next case as well.
        std::filesystem::remove_all(root);
        for (const auto& [path, text] : c.files) {
            std::filesystem::create_directories((root / path).parent_path());
            // Reading a folder as a file fails for root too, whereas an fstab with no read
            // permission would still open for a test run as root.
            if (text == "/")
                std::filesystem::create_directory(root / path);
            else
                std::ofstream(root / path) << text;
        }
        platform::SystemDeviceReaders readers;
        readers.devices = devices;
        // Both tables are looked up below the test's own root, never below the real /etc or /run.
        readers.automountSources = [&](const std::string& mountPoint) {
            return platform::automountSourcesIn(root, mountPoint);
        };
        const auto found = platform::systemDiskProtection(platform::parseMountInfo(mounts), {},
                                                          platform::BlockTopology(sysfs.root()), readers);
        // A null `untold` marks the case that must resolve. The others are judged by the text of
        // their reason.
        if (c.untold == nullptr) {
            EXPECT_EQ(found.disks, c.disks) << c.why;
            EXPECT_EQ(found.unresolved, std::nullopt) << c.why << ": " << found.unresolved.value_or("");
            continue;
        }
        // Records the failure and goes on, where an assertion would leave the test and the
        // remaining cases unchecked.
        if (!found.unresolved) {
            ADD_FAILURE() << c.why << ": judged by the tables that could be read";
            continue;
        }
        // The reason must name the mount that stays open and, on the next line, the table that
        // could not be read.
        EXPECT_NE(found.unresolved->find("/boot/efi (autofs systemd-1)"), std::string::npos) << *found.unresolved;
        EXPECT_NE(found.unresolved->find(c.untold), std::string::npos) << c.why << ": " << *found.unresolved;
    }
}

// Slashes at the ends are dropped and those within become dashes, so a dash in a name has to be
// escaped: /srv/my-disk gives srv-my\x2ddisk, apart from srv-my-disk for /srv/my/disk. A dot is
// escaped at the very start, and / alone becomes a single dash.
TEST(MountTable, MountUnitNamesAreSystemdsEscapeOfThePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/boot/efi", "boot-efi.mount"}, {"/boot/", "boot.mount"}, {"/", "-.mount"},
        {"/srv/my-disk", "srv-my\\x2ddisk.mount"}, {"/.hidden dir", "\\x2ehidden\\x20dir.mount"}};
    for (const auto& [path, unit] : cases) EXPECT_EQ(platform::mountUnitName(path), unit) << path;
}

// A file served by a FUSE program, or reached through a FUSE mount on its
// way, is found from the table before anything walks the path.
TEST(MountTable, AFuseMountOnAFilesWayIsFound) {
    // The last row is an ext4 mounted inside the sshfs and shares 254:1 with the root, so its
    // number alone gives no hint of FUSE. The fuseblk row has a real disk number, 8:17, and is
    // known as FUSE by its type.
    const auto mounts = platform::parseMountInfo(
        "1 0 254:1 / / rw - ext4 /dev/vda1 rw\n"
        "40 1 0:50 / /home/ana/shared rw,nosuid,nodev - fuse.sshfs ana@host:/ rw,user_id=1000,group_id=1000\n"
        "41 1 8:17 / /media/ana/Stick rw,nosuid - fuseblk /dev/sdb1 rw,user_id=0,allow_other\n"
        "42 40 254:1 /srv /home/ana/shared/over rw - ext4 /dev/vda1 rw\n");
    const struct {
        unsigned major, minor;
        const char* path;
        const char* found;  // the FUSE mount point, or "" for none
    } cases[] = {
        {0, 50, "/home/ana/elsewhere/disk.img", "/home/ana/shared"},   // the file system itself, by the loop's device
        {254, 1, "/home/ana/shared/over/disk.img", "/home/ana/shared"}, // a FUSE mount on the way, covered since
        {8, 17, "/media/ana/Stick/disk.img", "/media/ana/Stick"},
        {254, 1, "/home/ana/shared2/disk.img", ""},  // a name that only begins like the mount point
        {254, 1, "/srv/disk.img", ""},
    };
    // Device number and path are two separate ways to a match. 0:50 finds the sshfs though the
    // path lies outside it; 254:1 finds it through the path alone. shared2 must not match, as the
    // prefix ends in the middle of a name.
    for (const auto& c : cases) {
        const auto found = platform::fuseMountOnTheWay(mounts, c.major, c.minor, c.path);
        EXPECT_EQ(found ? found->mountPoint : std::string(), c.found) << c.path;
    }
}

TEST(MountTable, TheLiveSystemDiskIsProtected) {
    if (const auto reason = testsupport::rootNotOnABlockDevice()) GTEST_SKIP() << *reason;
    // Called without arguments, it judges the machine's own mounts, so no fixed disk name can be
    // expected here.
    const auto disks = platform::protectedSystemDisks();
    const auto mounts = platform::readMountTable();
    const auto root = platform::mountContaining(mounts, "/");
    ASSERT_TRUE(root.has_value());
    const auto device = platform::mountedDeviceName(*root, platform::BlockTopology());
    if (!device) GTEST_SKIP() << "the root file system is not on a block device here (" << root->source << ")";
    // Checks one direction: each disk under the root device must be protected. The set may hold
    // more, such as a disk under /boot or /var.
    for (const auto& disk : platform::BlockTopology().physicalDisks(*device)) EXPECT_TRUE(disks.contains(disk)) << disk;
}

}  // namespace
