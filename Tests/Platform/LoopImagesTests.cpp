// A loop's image judged from sysfs and the mount table alone.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Devices/LoopImages.hpp"
#include "Platform/FakeSysfs.hpp"

namespace {

const char* const mountInfo =
    "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "30 20 0:50 / /home/ann/remote rw,nosuid - fuse.sshfs ann@far: rw\n"
    "31 20 0:51 / /home/ann/remote/inner rw - tmpfs tmpfs rw\n"
    "32 20 0:52 / /srv/shared rw - fuse ntfs-3g rw\n"
    "33 20 0:53 / /srv/shared rw - ext4 /dev/sdb1 rw\n";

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
    };
    const auto mounts = platform::parseMountInfo(mountInfo);
    for (const auto& c : cases) {
        testsupport::FakeSysfs sysfs;
        sysfs.addDisk("loop7", "7:7");
        if (c.image) sysfs.write("loop7", "loop/backing_file", *c.image);
        if (c.offset) sysfs.write("loop7", "loop/offset", *c.offset);
        if (c.sizeLimit) sysfs.write("loop7", "loop/sizelimit", *c.sizeLimit);
        const auto judged = platform::judgeLoopImage(platform::BlockTopology(sysfs.root()), "loop7", mounts);
        EXPECT_EQ(judged.problem, c.problem) << c.why << ": " << judged.why;
        EXPECT_EQ(judged.image.has_value(), !c.problem.has_value()) << c.why;
        if (judged.image) {
            EXPECT_EQ(judged.image->path, *c.image) << c.why;
        }
        EXPECT_EQ(judged.fuse ? judged.fuse->mountPoint : std::string(), c.fuseMount) << c.why;
    }
}

}  // namespace
