// A loop's image judged from sysfs and the mount table alone.

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <optional>
#include <string>

#include "Platform/Devices/LoopImages.hpp"
#include "Platform/FakeSysfs.hpp"

namespace {

// Order and parents matter here. The tmpfs at remote/inner has parent 20, the same as the sshfs
// row above it, so only its path shows that it lies behind FUSE. /srv/shared is listed twice,
// first as fuse and then as ext4 on top, so a lookup that stopped at the topmost mount would miss
// the covered one.
const char* const mountInfo =
    "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "30 20 0:50 / /home/ann/remote rw,nosuid - fuse.sshfs ann@far: rw\n"
    "31 20 0:51 / /home/ann/remote/inner rw - tmpfs tmpfs rw\n"
    "32 20 0:52 / /srv/shared rw - fuse ntfs-3g rw\n"
    "33 20 0:53 / /srv/shared rw - ext4 /dev/sdb1 rw\n";

// Each case lays out one loop in sysfs and expects either an image or one problem. An attribute
// that is nullopt is left out of the tree, which is a different input from one that is there but
// unreadable, such as the offset "12x".
TEST(LoopImages, AnImageIsRefusedWhenItsFileCannotBeToldOrLiesBehindFuse) {
    const struct {
        std::optional<std::string> image, offset, sizeLimit;
        std::optional<platform::LoopImageProblem> problem;
        const char* fuseMount;
        const char* why;
    } cases[] = {
        {"/var/images/disk.img", "0", "0", std::nullopt, "", "a file on a plain file system"},
        {std::nullopt, "0", "0", platform::LoopImageProblem::unbound, "", "no image"},
        {"disk.img (deleted)", "0", "0", platform::LoopImageProblem::unnamed, "", "a name that is no absolute path"},
        {"/var/images/disk.img", "12x", "0", platform::LoopImageProblem::numbersUnread, "",
         "an offset that is no number"},
        {"/var/images/disk.img", "0", std::nullopt, platform::LoopImageProblem::numbersUnread, "", "no size limit"},
        {"/home/ann/remote/disk.img", "0", "0", platform::LoopImageProblem::onFuse, "/home/ann/remote",
         "a file on a FUSE mount"},
        {"/home/ann/remote/inner/disk.img", "0", "0", platform::LoopImageProblem::onFuse, "/home/ann/remote",
         "a file on a mount reached through a FUSE mount"},
        {"/srv/shared/disk.img", "0", "0", platform::LoopImageProblem::onFuse, "/srv/shared",
         "a file below a FUSE mount covered since"},
        {"/var/images/a\nb/disk.img", "0", "0", platform::LoopImageProblem::unnamed, "",
         "a name whose folder holds a line feed (read up to it, it names the folder above)"},
        {"/var/images/tab\there.img", "0", "0", platform::LoopImageProblem::unnamed, "", "a name with a tab"},
    };
    const auto mounts = platform::parseMountInfo(mountInfo);
    for (const auto& c : cases) {
        // A fresh tree for each case: an attribute written by an earlier case would otherwise
        // stand in for one that this case leaves out.
        testsupport::FakeSysfs sysfs;
        sysfs.addDisk("loop7", "7:7");
        if (c.image) sysfs.write("loop7", "loop/backing_file", *c.image);
        if (c.offset) sysfs.write("loop7", "loop/offset", *c.offset);
        if (c.sizeLimit) sysfs.write("loop7", "loop/sizelimit", *c.sizeLimit);
        const auto judged = platform::judgeLoopImage(platform::BlockTopology(sysfs.root()), "loop7", mounts);
        EXPECT_EQ(judged.problem, c.problem) << c.why << ": " << judged.why;
        // Image and problem exclude each other, so a refused loop must not hand out a path as
        // well.
        EXPECT_EQ(judged.image.has_value(), !c.problem.has_value()) << c.why;
        if (judged.image) {
            EXPECT_EQ(judged.image->path, *c.image) << c.why;
        }
        // An empty fuseMount means that no FUSE mount may be reported, so a mount given along with
        // some other problem fails too.
        EXPECT_EQ(judged.fuse ? judged.fuse->mountPoint : std::string(), c.fuseMount) << c.why;
    }
}

// What a loop holds, as its own status tells it, against the name sysfs
// gives: only a file on the very mount that holds that name, with a block
// device under it, passes.
TEST(LoopImages, ALoopIsJudgedByTheFileItHoldsNotByTheNameSysfsGives) {
    // The two added rows give the cases a tmpfs, which has no block device under it, and a mounted
    // loop, which has one: 7:3 is loop3 in the tree below.
    const auto mounts = platform::parseMountInfo(std::string(mountInfo) +
                                                 "34 20 0:54 / /dev/shm rw - tmpfs tmpfs rw\n"
                                                 "35 20 7:3 / /media/ann/stick rw - ext4 /dev/loop3 rw\n");
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("sda", "8:0");
    sysfs.addPartition("sda", "sda1", "8:1");
    sysfs.addDisk("sdb", "8:16");
    sysfs.addPartition("sdb", "sdb1", "8:17");
    sysfs.addDisk("loop3", "7:3");
    const platform::BlockTopology topology(sysfs.root());
    // Packs the numbers as the kernel's device number. The first value of a status is the device
    // of the file system holding the file; the third is set just for a block node. So /dev/sdb1
    // sits on 0:6, which no row lists, and still passes through its own number 8:17.
    const auto number = [](unsigned major, unsigned minor) { return static_cast<std::uint64_t>(makedev(major, minor)); };
    const struct {
        const char* path;
        platform::LoopStatus status;
        std::optional<platform::LoopImageProblem> problem;
        const char* device;  // the block device followed next
        const char* why;
    } cases[] = {
        {"/var/images/disk.img", {number(8, 1), 12, 0, 0, 0}, std::nullopt, "sda1", "a file on the root's disk"},
        {"/media/ann/stick/disk.img", {number(7, 3), 12, 0, 0, 0}, std::nullopt, "loop3", "a file on a mounted loop"},
        {"/dev/sdb1", {number(0, 6), 400, number(8, 17), 0, 0}, std::nullopt, "sdb1", "a block node"},
        {"/u/ov/disk.img", {number(0, 60), 12, 0, 0, 0}, platform::LoopImageProblem::elsewhere, "",
         "a file of another namespace's overlay, its name a plain folder here"},
        {"/disk.img", {number(0, 61), 2, 0, 0, 0}, platform::LoopImageProblem::elsewhere, "",
         "a file of a FUSE mount detached since"},
        {"/var/images/disk.img", {number(7, 3), 12, 0, 0, 0}, platform::LoopImageProblem::elsewhere, "",
         "a file on another mount than the one holding its name"},
        {"/tmp/disk.img", {number(0, 50), 2, 0, 0, 0}, platform::LoopImageProblem::onFuse, "",
         "a file of a FUSE mount listed elsewhere"},
        {"/dev/shm/disk.img", {number(0, 54), 2, 0, 0, 0}, platform::LoopImageProblem::onNoDevice, "",
         "a file on a tmpfs"},
    };
    // The name and the status are weighed against each other. /var/images/disk.img lies on /
    // (8:1), so a status of 7:3 makes it elsewhere, though 7:3 is mounted at /media/ann/stick.
    // /tmp/disk.img also lies on /, but its 0:50 is the sshfs row, so the answer is onFuse.
    for (const auto& c : cases) {
        const auto judged = platform::judgeLoopHolder(platform::LoopImage{c.path, 0, 0}, c.status, mounts, topology);
        EXPECT_EQ(judged.problem, c.problem) << c.why << ": " << judged.why;
        std::string followed;
        // A block node bound directly is followed itself; for a plain file it is the device of its
        // mount. A refused loop has no holder, so the name stays empty and must match the empty
        // device of its case.
        if (judged.holder) followed = judged.holder->boundDevice.value_or(judged.holder->mountDevice);
        EXPECT_EQ(followed, c.device) << c.why;
    }
}

}  // namespace
