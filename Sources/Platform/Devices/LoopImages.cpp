#include "Platform/Devices/LoopImages.hpp"

namespace platform {

namespace {

// One number of the loop's own sysfs attributes (its offset or size limit).
std::optional<std::uint64_t> loopNumber(const BlockTopology& topology, const std::string& name, const char* attribute) {
    const auto text = topology.attribute(name, std::string("loop/") + attribute);
    if (!text || text->empty() || text->size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

LoopImageJudgement refused(LoopImageProblem problem, std::string why) {
    LoopImageJudgement judged;
    judged.problem = problem;
    judged.why = std::move(why);
    return judged;
}

}  // namespace

LoopImageJudgement judgeLoopImage(const BlockTopology& topology, const std::string& loop,
                                  const std::vector<MountEntry>& mounts) {
    const auto image = topology.attribute(loop, "loop/backing_file");
    if (!image) return refused(LoopImageProblem::unbound, "an unbound loop device");
    if (!image->starts_with("/"))
        return refused(LoopImageProblem::unnamed, "a loop device whose image cannot be named");
    const auto offset = loopNumber(topology, loop, "offset");
    const auto sizeLimit = loopNumber(topology, loop, "sizelimit");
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

}  // namespace platform
