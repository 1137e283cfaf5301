/*
 * Works out what a loop device reads from, in steps that go from passive reading to asking the
 * driver. judgeLoopImage takes the image's path, offset and size limit from sysfs and checks the
 * path against the mount table. askLoopStatus then puts the ioctl to the loop from a bounded
 * child, and judgeLoopFile or judgeLoopHolder weighs its answer against that path and the mounts.
 * judgeLoopImage belongs before askLoopStatus, because the ioctl can wait on the image's file
 * system. The judges keep no state: a refusal comes back as a value with its problem and reason
 * set and its image or holder empty.
 */
#include "Platform/Devices/LoopImages.hpp"

#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Devices/SmallFiles.hpp"

namespace platform {

namespace {

// One number of the loop's own sysfs attributes (its offset or size limit).
std::optional<std::uint64_t> loopNumber(const BlockTopology& topology, const std::string& name, const char* attribute) {
    const auto text = topology.attribute(name, std::string("loop/") + attribute);
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused
    // before any arithmetic.
    if (!text || text->empty() || text->size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : *text) {
        // Any byte that is no digit refuses the whole text, be it a sign, a space or a line feed,
        // so a partly read number is never returned.
        if (c < '0' || c > '9') return std::nullopt;
        // "512" builds up as 5, 51, 512.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Serves both judgement types, which share the problem and why members. The image or holder stays
// unset, and that is what callers test for acceptance.
template <typename Judgement = LoopImageJudgement>
Judgement refused(LoopImageProblem problem, std::string why) {
    Judgement judged;
    judged.problem = problem;
    judged.why = std::move(why);
    return judged;
}

// The name sysfs gives for the loop's file, whole: the attribute is the name
// and one line feed. A name that holds a line feed itself would be read up to
// it, naming a folder above the file, so any control character refuses it.
std::optional<std::string> backingFileName(const BlockTopology& topology, const std::string& loop, bool& controlled) {
    // Set before the first return, so the caller's flag is defined even when there is no name.
    controlled = false;
    // Tested for presence only; the name itself comes from the file read below, where its line
    // feeds can still be seen.
    if (!topology.attribute(loop, "loop/backing_file")) return std::nullopt;
    auto text = readSmallFile(topology.sysRoot() / "class" / "block" / loop / "loop" / "backing_file", 65536);
    if (!text) return std::nullopt;
    // Removes one line feed at most: a name that itself ends in one still holds it afterwards and
    // is caught by the loop below.
    if (text->ends_with('\n')) text->pop_back();
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there and pass
    // for a control character.
    for (const char c : *text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) controlled = true;
    return text;
}

std::string mountText(const MountEntry& mount) { return mount.mountPoint + " (" + mount.fileSystemType + ")"; }

}  // namespace

LoopImageJudgement judgeLoopImage(const BlockTopology& topology, const std::string& loop,
                                  const std::vector<MountEntry>& mounts) {
    bool controlled = false;
    const auto image = backingFileName(topology, loop, controlled);
    if (!image) return refused(LoopImageProblem::unbound, "an unbound loop device");
    // Comes before any message that quotes the image, so control characters do not reach the
    // reason text.
    if (controlled)
        return refused(LoopImageProblem::unnamed,
                       "a loop device whose image's name holds a line feed or another control character");
    // An empty name ends here too, as it does not start with a slash.
    if (!image->starts_with("/"))
        return refused(LoopImageProblem::unnamed, "a loop device whose image cannot be named");
    const auto offset = loopNumber(topology, loop, "offset");
    const auto sizeLimit = loopNumber(topology, loop, "sizelimit");
    // Tests whether the numbers were read, not their values: 0 is valid for both.
    if (!offset || !sizeLimit)
        return refused(LoopImageProblem::numbersUnread,
                       "a loop device over " + *image + " whose offset and size limit cannot be read");
    if (const auto fuse = fuseMountOnThePath(mounts, *image)) {
        auto judged = refused(LoopImageProblem::onFuse, "a loop device whose image " + *image +
                                                            " lies on the FUSE file system at " + fuse->mountPoint +
                                                            " (" + fuse->fileSystemType + "), which may never answer");
        judged.fuse = fuse;
        return judged;
    }
    LoopImageJudgement judged;
    judged.image = LoopImage{*image, *offset, *sizeLimit};
    return judged;
}

LoopHolderJudgement judgeLoopFile(const LoopImage& image, const LoopStatus& status,
                                  const std::vector<MountEntry>& mounts, const BlockTopology& topology) {
    const auto fileSystem = static_cast<dev_t>(status.device);
    // Looks at the device number of the file actually held as well as at the path. It precedes the
    // block node case, so a node reached through FUSE is refused even if its device is known.
    if (const auto fuse = fuseMountOnTheWay(mounts, major(fileSystem), minor(fileSystem), image.path)) {
        auto judged = refused<LoopHolderJudgement>(
            LoopImageProblem::onFuse, "a loop device whose image " + image.path + " lies on the FUSE file system at " +
                                          mountText(*fuse) + ", which may never answer");
        judged.fuse = fuse;
        return judged;
    }
    LoopHolderJudgement judged;
    // A block node: the device it stands for is what the loop reads.
    if (status.rdevice != 0) {
        const auto device = static_cast<dev_t>(status.rdevice);
        const auto name = topology.nameForDeviceNumber(major(device), minor(device));
        if (!name)
            return refused<LoopHolderJudgement>(LoopImageProblem::onNoDevice,
                                                "a loop device bound to " + image.path +
                                                    ", a device that sysfs does not know");
        judged.holder = LoopHolder{name, std::nullopt, {}};
        return judged;
    }
    // A holder with nothing filled in still means accepted; judgeLoopHolder relies on the unset
    // boundDevice to go on with its stricter checks.
    judged.holder = LoopHolder{};
    return judged;
}

LoopHolderJudgement judgeLoopHolder(const LoopImage& image, const LoopStatus& status,
                                    const std::vector<MountEntry>& mounts, const BlockTopology& topology) {
    auto judged = judgeLoopFile(image, status, mounts, topology);
    // A refusal and a bound block device are both final. Past this point the loop holds a file
    // whose mount is still to be found.
    if (!judged.holder || judged.holder->boundDevice) return judged;
    const auto fileSystem = static_cast<dev_t>(status.device);
    const auto holding = mountContaining(mounts, image.path);
    // With the path on a mount of device 8:1 and a status that says 8:17, the name leads to
    // another file system than the loop's file, so the path cannot be used.
    if (!holding || holding->major != major(fileSystem) || holding->minor != minor(fileSystem))
        return refused<LoopHolderJudgement>(
            LoopImageProblem::elsewhere,
            "a loop device whose file is not the one " + image.path +
                " names here (it lies in another mount namespace, on a mount detached since, or on a file system "
                "that gives its files a device of their own, as a Btrfs subvolume does)");
    // An anonymous device number (major 0) stands for no block device: an
    // overlay, a tmpfs, a FUSE file system, whose files come from elsewhere.
    const auto device = holding->major != 0 ? topology.nameForDeviceNumber(holding->major, holding->minor)
                                            : std::nullopt;
    // Catches both an anonymous number, which was not looked up, and a real one that sysfs has no
    // name for.
    if (!device)
        return refused<LoopHolderJudgement>(LoopImageProblem::onNoDevice,
                                            "a loop device whose image " + image.path + " lies on " +
                                                mountText(*holding) + ", which rests on no block device that can be "
                                                "followed");
    judged.holder = LoopHolder{std::nullopt, holding, *device};
    return judged;
}

std::optional<LoopStatus> askLoopStatus(int loop, const std::string& name, const std::string& image,
                                        const CallerIds& caller, std::string& why) {
    std::string busy;
    const auto lock = lockForChild(name, loopStatusSeconds, busy);
    if (!lock) {
        why = "a loop device over " + image + " that is not checked now: " + busy;
        return std::nullopt;
    }
    const int keep[] = {loop};
    const auto answer = runInBoundedChild(
        caller, keep,
        [loop] {
            loop_info64 status {};
            ChildMessage message;
            // A failed ioctl leaves the message empty, which the parent recognises by its size.
            if (::ioctl(loop, LOOP_GET_STATUS64, &status) == 0) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&status);
                message.data.assign(bytes, bytes + sizeof status);
            }
            return message;
        },
        loopStatusSeconds, &lock);
    // Closed ahead of the checks, so that neither return below leaks a descriptor that came with
    // the answer.
    if (answer.fd >= 0) ::close(answer.fd);
    // The exact size is required because the bytes are copied over a whole loop_info64 below.
    if (!answer.answered || answer.data.size() != sizeof(loop_info64)) {
        why = answer.timedOut ? "a loop device whose image " + image + " did not tell its device within " +
                                    std::to_string(loopStatusSeconds) + " seconds (its file system does not answer)"
                              : "a loop device over " + image + " whose status cannot be read";
        return std::nullopt;
    }
    loop_info64 status {};
    std::memcpy(&status, answer.data.data(), sizeof status);
    // Filled by position, so this order must stay that of the members of LoopStatus; all are
    // 64-bit integers, and a swap would compile unnoticed.
    return LoopStatus{status.lo_device, status.lo_inode, status.lo_rdevice, status.lo_offset, status.lo_sizelimit};
}

}  // namespace platform
