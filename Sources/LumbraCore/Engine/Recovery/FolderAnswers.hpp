#pragma once
// Folders of the destination that another file system is mounted on (a
// network share, a FUSE volume), and whether such a folder answers. A share
// that stops answering holds every request made into it in the kernel, where
// no signal reaches once the share has read the request: the process that
// made it cannot even end. So the run asks such a folder first from a child
// process of its own, which it can leave waiting when the user stops the run.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/MountTable.hpp"

namespace lumbra {

class FolderAnswers {
public:
    /// Reads the mount table once; `destinationFD` is the destination folder.
    explicit FolderAnswers(int destinationFD);

    /// How many of `components` (folders one below the other from the
    /// destination) lead to the first that another file system is mounted on,
    /// judged from the mount table alone; nothing when they all lie on the
    /// destination's own.
    std::optional<std::size_t> mountOnTheWay(const std::vector<std::string>& components) const;

    enum class Answer { answered, stopped };

    /// Opens `components` one below the other from the destination and asks
    /// each for its attributes, in a child process, waiting until it is done
    /// (a missing folder is an answer too) or until `stop` answers true; the
    /// child is then left to end whenever its request does. Folders that
    /// answered less than a second ago are taken to answer still: a child
    /// costs milliseconds, a copy of a small file less.
    Answer ask(const std::vector<std::string>& components, const std::function<bool()>& stop);

private:
    int destinationFD_;
    std::filesystem::path destination_;
    std::vector<platform::MountEntry> mounts_;
    std::map<std::vector<std::string>, std::chrono::steady_clock::time_point> answeredAt_;
};

}  // namespace lumbra
