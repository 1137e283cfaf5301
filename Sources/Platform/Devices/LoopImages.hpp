#pragma once
// What a loop device maps. First from sysfs and the mount table alone: a root
// helper must know that a loop's image lies on no FUSE file system before it
// asks anything of the loop, since every block the loop serves is then asked
// of a program a user may run, and a read waiting on it cannot be ended, not
// even by SIGKILL. Then by the file the loop holds, as the loop driver tells
// it: the name sysfs prints is a path of whatever namespace bound the loop,
// or of a mount detached since, and need not name that file here at all.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/BlockTopology.hpp"
#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/MountTable.hpp"

namespace platform {

/// Why a loop device's image is refused.
enum class LoopImageProblem {
    unbound,          ///< sysfs names no image: the loop maps nothing
    unnamed,          ///< the image's name is no absolute path, or holds a control character
    numbersUnread,    ///< its offset or size limit cannot be read
    onFuse,           ///< the image lies on or behind a FUSE file system
    elsewhere,        ///< the file the loop holds is not on the mount that holds the name sysfs gives
    onNoDevice,       ///< the file lies on a file system without a block device (overlay, tmpfs ...)
};

/// What sysfs says of a loop's image, when nothing refuses it.
struct LoopImage {
    std::string path;              ///< the image's path as sysfs gives it
    std::uint64_t offset = 0;      ///< where the loop starts in it
    std::uint64_t sizeLimit = 0;   ///< how much of it the loop maps (0: all)
};

struct LoopImageJudgement {
    std::optional<LoopImage> image;           ///< set when accepted
    std::optional<LoopImageProblem> problem;  ///< set when refused
    std::optional<MountEntry> fuse;           ///< the FUSE mount (onFuse)
    std::string why;                          ///< why it is refused, naming the image where it is known
};

/// Judges the loop device `loop` (a kernel name) by its sysfs attributes
/// (loop/backing_file, loop/offset, loop/sizelimit) and the whole mount table
/// `mounts`, where a FUSE mount on the image's path or any folder above it
/// (even one covered since) refuses it, and so does a name that holds a line
/// feed or another control character (sysfs ends the name at a line feed, so
/// the text before it would name a folder above the file). Nothing is asked
/// of the loop or of the image's file system.
LoopImageJudgement judgeLoopImage(const BlockTopology& topology, const std::string& loop,
                                  const std::vector<MountEntry>& mounts);

/// What the loop driver tells of the file a loop holds (LOOP_GET_STATUS64).
struct LoopStatus {
    std::uint64_t device = 0;     ///< the device number of the file's file system
    std::uint64_t inode = 0;      ///< the file's inode
    std::uint64_t rdevice = 0;    ///< the device a block node stands for (0 for a regular file)
    std::uint64_t offset = 0;
    std::uint64_t sizeLimit = 0;
};

/// What holds a loop's image, when nothing refuses it: either the block
/// device the loop is bound to, or the mount that holds the image file and
/// the block device under that mount.
struct LoopHolder {
    std::optional<std::string> boundDevice;  ///< kernel name, for a loop over a block device
    std::optional<MountEntry> mount;         ///< for a loop over a file
    std::string mountDevice;                 ///< kernel name of the block device under `mount`
};

struct LoopHolderJudgement {
    std::optional<LoopHolder> holder;         ///< set when accepted
    std::optional<LoopImageProblem> problem;  ///< set when refused
    std::optional<MountEntry> fuse;           ///< the FUSE mount (onFuse)
    std::string why;                          ///< why it is refused, naming the image
};

/// Judges what a loop holds by the loop driver's `status` (asked of the loop
/// itself), for a reader that opens the file only as the user could himself
/// and matches it by device and inode: a file on a FUSE file system, or
/// reached through one on `image.path`, is refused; a loop bound to a block
/// node gives that device (`boundDevice`); any other file is accepted with no
/// `mount`, wherever it lies (a Btrfs subvolume, a tmpfs, an overlay).
LoopHolderJudgement judgeLoopFile(const LoopImage& image, const LoopStatus& status,
                                  const std::vector<MountEntry>& mounts, const BlockTopology& topology);

/// Judges what a loop holds by the loop driver's `status` (asked of the loop
/// itself), never by what is found at the path sysfs gives: a loop bound to
/// a block node is judged by the device the node stands for; a loop over a
/// file is accepted only when the mount that holds `image.path` in `mounts`
/// is the file system the file lies on (its device number is the status's
/// device), is no FUSE file system, and rests on a block device sysfs
/// knows. A file in another namespace's mount or on a mount detached since,
/// or on a file system without a device (an overlay, a tmpfs), is refused.
LoopHolderJudgement judgeLoopHolder(const LoopImage& image, const LoopStatus& status,
                                    const std::vector<MountEntry>& mounts, const BlockTopology& topology);

/// How long the loop driver may take to tell a loop's status: it asks the
/// image's file system for the file's device and inode, and that may be a
/// user's FUSE server that never answers.
inline constexpr int loopStatusSeconds = 5;

/// LOOP_GET_STATUS64 of the open loop device `loop` (kernel name `name`,
/// bound to `image` as sysfs names it), asked in a child with `caller`'s ids
/// that holds the loop's lock (lockForChild) and is given up after
/// loopStatusSeconds. The ioctl needs no rights on a descriptor already
/// open; should the image's file system keep the child for good, what is
/// left behind is the caller's own process, and while it waits every later
/// request for the loop is refused at once. Nothing, and in `why` the reason
/// (naming the image), when it cannot be told.
std::optional<LoopStatus> askLoopStatus(int loop, const std::string& name, const std::string& image,
                                        const CallerIds& caller, std::string& why);

}  // namespace platform
