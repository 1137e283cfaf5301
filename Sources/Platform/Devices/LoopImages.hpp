#pragma once
// What a loop device maps, judged from sysfs and the mount table alone: a root
// helper must know that a loop's image lies on no FUSE file system before it
// asks anything of the loop, since every block the loop serves is then asked
// of a program a user may run, and a read waiting on it cannot be ended, not
// even by SIGKILL.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/BlockTopology.hpp"
#include "Platform/Devices/MountTable.hpp"

namespace platform {

/// Why a loop device's image is refused.
enum class LoopImageProblem {
    unbound,          ///< sysfs names no image: the loop maps nothing
    unnamed,          ///< the image's name is no absolute path (its file cannot be told)
    numbersUnread,    ///< its offset or size limit cannot be read
    onFuse,           ///< the image lies on or behind a FUSE file system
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
/// (even one covered since) refuses it. Nothing is asked of the loop or of
/// the image's file system.
LoopImageJudgement judgeLoopImage(const BlockTopology& topology, const std::string& loop,
                                  const std::vector<MountEntry>& mounts);

}  // namespace platform
